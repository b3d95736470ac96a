#pragma once

#include <cstddef>

// Whether font-file data can be made into a typeface: the toolkit takes font data for granted and
// fails hard on data it cannot read, so the data is tried first on its own. One implementation per
// platform (ZKFontData_posix.cpp, ...).
namespace ZKFontData
{
bool isReadable (const void* data, size_t size);
} // namespace ZKFontData
