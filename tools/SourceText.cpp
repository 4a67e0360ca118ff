/*
 * Reads what the tool needs from a configuration file's raw bytes: the encoding named in its XML
 * declaration, the first line that breaks UTF-8, and the comments that accept warnings. Scan
 * settles the encoding first, because that decides whether the UTF-8 check applies, and then walks
 * the comments. ToUtf8 relies on the flags Scan left, so Scan has to run before it. A second Scan
 * replaces the results of the first.
 */
#include "SourceText.h"

#include "Gbk.h"
#include "Utf8Text.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>

namespace
{

const char ALLOW_MARK[] = "lockout-check:";

// The cast matters for bytes above 0x7F: where char is signed they are negative, and tolower is
// undefined for such values.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

int32_t LineAt(const std::string& text, size_t offset)
{
    return 1 + static_cast<int32_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// The value of encoding="..." in a leading <?xml ...?> declaration.
std::string FindDeclaredEncoding(const std::string& text)
{
    size_t start = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        start = 3;
    if (text.compare(start, 5, "<?xml") != 0)
        return std::string();
    const size_t end = text.find("?>", start);
    if (end == std::string::npos)
        return std::string();
    const std::string declaration = text.substr(start, end - start);
    size_t at = declaration.find("encoding");
    if (at == std::string::npos)
        return std::string();
    // Either quote may open the value, and the same character must close it, so encoding='GBK'
    // yields GBK. A missing quote counts as no declaration.
    at = declaration.find_first_of("\"'", at);
    if (at == std::string::npos)
        return std::string();
    const size_t close = declaration.find(declaration[at], at + 1);
    if (close == std::string::npos)
        return std::string();
    return declaration.substr(at + 1, close - at - 1);
}

// Runs of separators produce no empty words: "allow a, b" gives allow, a and b.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text)
    {
        if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n')
        {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        }
        else
        {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

} // namespace

void CSourceText::Scan(const std::string& text)
{
    m_Declared = FindDeclaredEncoding(text);
    const std::string declared = Lower(m_Declared);
    // GB18030 also sets m_Gbk, so ToUtf8 has to test m_Gb18030 first or its four-byte characters
    // would go through the GBK conversion.
    m_Gb18030 = declared == "gb18030";
    m_Gbk = m_Gb18030 || declared == "gbk" || declared == "gb2312" || declared == "cp936";
    m_NonUtf8Line = 0;
    if (!m_Gbk)
    {
        const size_t bad = FirstInvalidUtf8(text);
        if (bad != std::string::npos)
            m_NonUtf8Line = LineAt(text, bad);
    }

    m_Allows.clear();
    int32_t line = 1;
    size_t counted = 0;
    for (size_t open = text.find("<!--"); open != std::string::npos;
         open = text.find("<!--", open + 4))
    {
        const size_t close = text.find("-->", open + 4);
        if (close == std::string::npos)
            break;
        const std::string body = text.substr(open + 4, close - open - 4);
        // Only a comment that begins with the mark: prose that mentions it
        // accepts nothing.
        const size_t mark = body.find_first_not_of(" \t\r\n");
        if (mark != std::string::npos && body.compare(mark, strlen(ALLOW_MARK), ALLOW_MARK) == 0)
        {
            std::vector<std::string> words = Words(body.substr(mark + strlen(ALLOW_MARK)));
            line += static_cast<int32_t>(
                std::count(text.begin() + counted, text.begin() + close, '\n'));
            counted = close;
            SAllowComment allow;
            allow.Line = line;
            allow.Target = line + 1;
            // Without the word "allow" right after the mark, the comment is still recorded, but
            // with no kinds.
            if (!words.empty() && words.front() == "allow")
                allow.Kinds.assign(words.begin() + 1, words.end());
            m_Allows.push_back(allow);
        }
        open = close;
    }
}

std::string CSourceText::ToUtf8(const std::string& text) const
{
    if (m_Gb18030)
        return Gb18030ToUtf8(text);
    return m_Gbk ? GbkToUtf8(text) : ValidUtf8(text);
}
