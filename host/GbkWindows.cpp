// GBK and GB18030 to UTF-8 through the Windows code page converters.
#include "Gbk.h"

#include <stdint.h>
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

void AppendUtf8(uint32_t codePoint, std::string* out)
{
    if (codePoint < 0x800)
    {
        *out += static_cast<char>(0xC0 | codePoint >> 6);
        *out += static_cast<char>(0x80 | (codePoint & 0x3F));
        return;
    }
    if (codePoint < 0x10000)
    {
        *out += static_cast<char>(0xE0 | codePoint >> 12);
    }
    else
    {
        *out += static_cast<char>(0xF0 | codePoint >> 18);
        *out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
    }
    *out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (codePoint & 0x3F));
}

bool InRange(unsigned char byte, unsigned char first, unsigned char last)
{
    return byte >= first && byte <= last;
}

// Where the system has no GB18030 tables (wine, some older systems): GBK's
// characters through its code page, and the four-byte sequences of the
// supplementary planes, which GB18030 numbers in order from U+10000. A
// four-byte sequence in the basic plane needs the tables and is shown as
// one U+FFFD.
std::string Gb18030WithoutItsCodePage(const std::string& text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size())
    {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(text.data()) + i;
        const size_t left = text.size() - i;
        if (b[0] < 0x80)
        {
            out += text[i];
            ++i;
            continue;
        }
        if (left >= 4 && InRange(b[0], 0x81, 0xFE) && InRange(b[1], '0', '9') &&
            InRange(b[2], 0x81, 0xFE) && InRange(b[3], '0', '9'))
        {
            const uint32_t linear =
                ((b[0] - 0x90u) * 10u + (b[1] - '0')) * 1260u + (b[2] - 0x81u) * 10u + (b[3] - '0');
            if (b[0] >= 0x90 && linear <= 0x10FFFF - 0x10000)
                AppendUtf8(0x10000 + linear, &out);
            else
                out += REPLACEMENT;
            i += 4;
            continue;
        }
        if (left >= 2 && ConvertStrict(CP_GBK, text.data() + i, 2, &out))
        {
            i += 2;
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
    if (IsValidCodePage(CP_GB18030))
        return ConvertToUtf8(CP_GB18030, gb18030);
    return Gb18030WithoutItsCodePage(gb18030);
}
