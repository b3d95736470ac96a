#include "platform/ZKFontData.h"

#include <cstdint>
#include <initializer_list>

namespace ZKFontData
{
namespace
{
// A font file of one face, TrueType or OpenType outlines: a table directory whose tables all lie
// within the data, with the tables a typeface is made of, and a naming table that names the family.
class FontFile
{
public:
    FontFile (const void* d, size_t s) : data (static_cast<const std::uint8_t*> (d)), size (s) {}

    bool isReadable() const
    {
        if (data == nullptr || size < 12)
            return false;

        const auto version = u32 (0);
        if (version != 0x00010000u && version != tag ("OTTO") && version != tag ("true"))
            return false;

        const auto tables = u16 (4);
        if (tables == 0 || 12 + 16 * (size_t) tables > size)
            return false;

        for (size_t i = 0; i < tables; ++i)
        {
            const auto record = 12 + 16 * i;
            if ((std::uint64_t) u32 (record + 8) + u32 (record + 12) > size)
                return false;
        }

        for (const char* required : { "cmap", "head", "hhea", "hmtx", "maxp", "name" })
            if (! findTable (required, tables).found)
                return false;

        return namesFamily (findTable ("name", tables));
    }

private:
    struct Table
    {
        bool found = false;
        size_t offset = 0, length = 0;
    };

    static std::uint32_t tag (const char* t)
    {
        return ((std::uint32_t) (std::uint8_t) t[0] << 24) | ((std::uint32_t) (std::uint8_t) t[1] << 16)
               | ((std::uint32_t) (std::uint8_t) t[2] << 8) | (std::uint32_t) (std::uint8_t) t[3];
    }

    // Big-endian fields; callers keep within the data.
    std::uint32_t u32 (size_t at) const
    {
        return ((std::uint32_t) data[at] << 24) | ((std::uint32_t) data[at + 1] << 16) | ((std::uint32_t) data[at + 2] << 8) | data[at + 3];
    }

    std::uint16_t u16 (size_t at) const { return (std::uint16_t) ((data[at] << 8) | data[at + 1]); }

    Table findTable (const char* name, size_t tables) const
    {
        for (size_t i = 0; i < tables; ++i)
        {
            const auto record = 12 + 16 * i;
            if (u32 (record) == tag (name))
                return { true, (size_t) u32 (record + 8), (size_t) u32 (record + 12) };
        }
        return {};
    }

    // A name record with the family's name (name 1) whose text lies within the table.
    bool namesFamily (const Table& names) const
    {
        if (names.length < 6)
            return false;

        const auto count = (size_t) u16 (names.offset + 2);
        const auto strings = (size_t) u16 (names.offset + 4);

        if (6 + 12 * count > names.length)
            return false;

        for (size_t i = 0; i < count; ++i)
        {
            const auto record = names.offset + 6 + 12 * i;
            const auto length = (size_t) u16 (record + 8);
            const auto offset = (size_t) u16 (record + 10);

            if (u16 (record + 6) == 1 && length > 0 && strings + offset + length <= names.length)
                return true;
        }

        return false;
    }

    const std::uint8_t* data;
    size_t size;
};
} // namespace

bool isReadable (const void* data, size_t size)
{
    return FontFile (data, size).isReadable();
}
} // namespace ZKFontData
