#include "platform/ZKFontData.h"

#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace ZKFontData
{
// FreeType, which makes the toolkit's typefaces here, must open the data as a face with a family name.
bool isReadable (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<FT_Long>::max())
        return false;

    FT_Library library = nullptr;
    if (FT_Init_FreeType (&library) != 0)
        return false;

    FT_Face face = nullptr;
    auto readable = FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0;
    if (readable)
    {
        readable = face->family_name != nullptr;
        FT_Done_Face (face);
    }
    FT_Done_FreeType (library);
    return readable;
}
} // namespace ZKFontData
