// GBK and GB18030 to UTF-8 through the Windows code page converters.
#include "Gbk.h"

#include <windows.h>

#include <vector>

namespace
{

const UINT CP_GBK = 936;
const UINT CP_GB18030 = 54936;
const char REPLACEMENT[] = "\xEF\xBF\xBD";

// Converts `text` exactly, or fails when any byte is not part of a valid
// character.
bool ConvertStrict(UINT codePage, const char* text, int length, std::string* out)
{
    if (length == 0)
        return true;
    int wideLength = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
    if (wideLength <= 0)
        return false;
    std::vector<wchar_t> wide(static_cast<size_t>(wideLength));
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, length, wide.data(),
                            wideLength) != wideLength)
        return false;
    int utf8Length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (utf8Length <= 0)
        return false;
    std::string utf8(static_cast<size_t>(utf8Length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, &utf8[0], utf8Length, nullptr,
                            nullptr) != utf8Length)
        return false;
    out->append(utf8);
    return true;
}

// Whole when every byte is valid; otherwise character by character, so
// that only the bad bytes are replaced. A character is one byte below 0x80,
// a lead byte of 0x81 to 0xFE with one trail byte, or (GB18030 only) four
// bytes whose second is a digit.
std::string ConvertToUtf8(UINT codePage, const std::string& text)
{
    std::string out;
    if (ConvertStrict(codePage, text.data(), static_cast<int>(text.size()), &out))
        return out;

    out.clear();
    size_t i = 0;
    while (i < text.size())
    {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80)
        {
            out += text[i];
            ++i;
            continue;
        }
        const unsigned char second =
            i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const bool fourBytes = codePage == CP_GB18030 && second >= '0' && second <= '9';
        const size_t length = fourBytes ? 4 : 2;
        if (i + length <= text.size() &&
            ConvertStrict(codePage, text.data() + i, static_cast<int>(length), &out))
        {
            i += length;
            continue;
        }
        if (ConvertStrict(codePage, text.data() + i, 1, &out))
        {
            ++i;
            continue;
        }
        out += REPLACEMENT;
        ++i;
    }
    return out;
}

} // namespace

std::string GbkToUtf8(const std::string& gbk)
{
    return ConvertToUtf8(CP_GBK, gbk);
}

std::string Gb18030ToUtf8(const std::string& gb18030)
{
    return ConvertToUtf8(CP_GB18030, gb18030);
}
