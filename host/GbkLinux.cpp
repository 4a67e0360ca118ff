// GBK and GB18030 to UTF-8 through glibc's iconv.
#include "Gbk.h"

#include <errno.h>
#include <iconv.h>

namespace
{

const char REPLACEMENT[] = "\xEF\xBF\xBD";

// One conversion descriptor per call: the host converts a message at a time
// and iconv descriptors carry shift state, so none is shared.
class CIconv
{
public:
    explicit CIconv(const char* from) : m_Handle(iconv_open("UTF-8", from)) {}
    ~CIconv()
    {
        if (IsOpen())
            iconv_close(m_Handle);
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;

    bool IsOpen() const { return m_Handle != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle() const { return m_Handle; }

private:
    iconv_t m_Handle;
};

// Without a converter, ASCII passes and every other byte is replaced: the
// output is still valid UTF-8.
std::string AsciiOnly(const std::string& gbk)
{
    std::string out;
    for (char c : gbk)
    {
        if (static_cast<unsigned char>(c) < 0x80)
            out += c;
        else
            out += REPLACEMENT;
    }
    return out;
}

std::string ConvertToUtf8(const char* from, const std::string& text)
{
    CIconv converter(from);
    if (!converter.IsOpen())
        return AsciiOnly(text);

    std::string out;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[256];
    while (inLeft > 0)
    {
        char* dest = buffer;
        size_t destLeft = sizeof(buffer);
        size_t done = iconv(converter.Handle(), &in, &inLeft, &dest, &destLeft);
        out.append(buffer, static_cast<size_t>(dest - buffer));
        if (done != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ (an invalid sequence) or EINVAL (a sequence cut off at the
        // end): replace one byte and go on from the next.
        out += REPLACEMENT;
        ++in;
        --inLeft;
        iconv(converter.Handle(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

} // namespace

std::string GbkToUtf8(const std::string& gbk)
{
    return ConvertToUtf8("GBK", gbk);
}

std::string Gb18030ToUtf8(const std::string& gb18030)
{
    return ConvertToUtf8("GB18030", gb18030);
}
