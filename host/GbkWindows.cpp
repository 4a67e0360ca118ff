// GBK to UTF-8 through the Windows code page converters.
#include "Gbk.h"

#include <windows.h>

#include <vector>

namespace
{

const UINT CP_GBK = 936;
const char REPLACEMENT[] = "\xEF\xBF\xBD";

// Converts `gbk` exactly, or fails when any byte is not part of a valid
// character.
bool ConvertStrict(const char* gbk, int length, std::string* out)
{
    if (length == 0)
        return true;
    int wideLength = MultiByteToWideChar(CP_GBK, MB_ERR_INVALID_CHARS, gbk, length, nullptr, 0);
    if (wideLength <= 0)
        return false;
    std::vector<wchar_t> wide(static_cast<size_t>(wideLength));
    if (MultiByteToWideChar(CP_GBK, MB_ERR_INVALID_CHARS, gbk, length, wide.data(), wideLength) !=
        wideLength)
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

} // namespace

std::string GbkToUtf8(const std::string& gbk)
{
    std::string out;
    if (ConvertStrict(gbk.data(), static_cast<int>(gbk.size()), &out))
        return out;

    // Some byte is invalid: convert character by character so that only the
    // bad bytes are replaced (a double-byte character is a lead byte of 0x81
    // to 0xFE and one trail byte).
    out.clear();
    size_t i = 0;
    while (i < gbk.size())
    {
        unsigned char lead = static_cast<unsigned char>(gbk[i]);
        if (lead < 0x80)
        {
            out += gbk[i];
            ++i;
            continue;
        }
        if (i + 1 < gbk.size() && ConvertStrict(gbk.data() + i, 2, &out))
        {
            i += 2;
            continue;
        }
        if (ConvertStrict(gbk.data() + i, 1, &out))
        {
            ++i;
            continue;
        }
        out += REPLACEMENT;
        ++i;
    }
    return out;
}
