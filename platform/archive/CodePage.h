#pragma once
// Conversion between the program's UTF-8 text and Windows-1252, the code page of the stored
// measurement file and the ASCII report. A character with no Windows-1252 form, and every byte
// that is not part of valid UTF-8, becomes "?". The five bytes that Windows-1252 leaves
// undefined (81 8D 8F 90 9D) map to the control characters of the same number, so any byte
// string survives the way in and out.
#include <string>
#include <string_view>

namespace zel {

std::string Utf8ToWindows1252(std::string_view utf8);
std::string Windows1252ToUtf8(std::string_view cp1252);
// UTF-16 code units (as read from a little-endian file) to Windows-1252; unpaired surrogates
// and characters with no Windows-1252 form become "?".
std::string Utf16ToWindows1252(std::u16string_view utf16);

} // namespace zel
