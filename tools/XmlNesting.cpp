/*
 * One pass over the text keeps a stack of the elements still open: StartTag pushes, a matching end
 * tag pops, and the first mismatch, or a stack not empty at the end, becomes the SNestingError.
 * DescribeNestingError turns that record into a sentence, telling the two cases apart by EndTag
 * and EndLine. Lines are counted on the way, so whatever may move past a newline has to go through
 * Step.
 */
#include "XmlNesting.h"

#include <string.h>

#include <algorithm>

namespace
{

// Holds a reference to the text, which must outlive it, and serves one Run, since position, line
// and stack are not reset.
class CTagScanner
{
public:
    explicit CTagScanner(const std::string& text) : m_Text(text) {}

    SNestingError Run()
    {
        SNestingError error;
        while (m_At < m_Text.size())
        {
            if (m_Text[m_At] != '<')
            {
                Step();
                continue;
            }
            // The end of a comment, section or instruction is looked for
            // after its start: "<!-->" does not end the comment it begins.
            if (StartsWith("<!--"))
                SkipPast("<!--", "-->");
            else if (StartsWith("<![CDATA["))
                SkipPast("<![CDATA[", "]]>");
            else if (StartsWith("<?"))
                SkipPast("<?", "?>");
            else if (StartsWith("<!"))
                SkipPast("<!", ">");
            else if (StartsWith("</"))
            {
                // Taken before SkipPast, which may cross newlines on its way to the '>'.
                const int32_t line = m_Line;
                m_At += 2;
                const std::string name = Name();
                SkipPast(">");
                if (!m_Open.empty() && m_Open.back().Name == name)
                {
                    m_Open.pop_back();
                    continue;
                }
                // The stack is not popped, so its last entry is the element this end tag failed to
                // close.
                error.Found = true;
                error.Open = m_Open;
                error.EndTag = name;
                error.EndLine = line;
                return error;
            }
            else
                StartTag();
        }
        // EndTag stays empty and EndLine 0 here, which marks the end of the file.
        error.Found = !m_Open.empty();
        error.Open = m_Open;
        return error;
    }

private:
    bool StartsWith(const char* prefix) const
    {
        return m_Text.compare(m_At, strlen(prefix), prefix) == 0;
    }

    void Step()
    {
        if (m_Text[m_At] == '\n')
            ++m_Line;
        ++m_At;
    }

    void SkipPast(const char* start, const char* end)
    {
        m_At += strlen(start);
        SkipPast(end);
    }

    void SkipPast(const char* end)
    {
        const size_t length = strlen(end);
        while (m_At < m_Text.size() && m_Text.compare(m_At, length, end) != 0)
            Step();
        // Without an end mark the loop stops at the end of the text, and min keeps m_At from
        // passing it.
        m_At = std::min(m_Text.size(), m_At + length);
    }

    static bool EndsName(char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>' || c == '=';
    }

    // A newline ends a name, so moving m_At without Step loses no line.
    std::string Name()
    {
        const size_t start = m_At;
        while (m_At < m_Text.size() && !EndsName(m_Text[m_At]))
            ++m_At;
        return m_Text.substr(start, m_At - start);
    }

    void StartTag()
    {
        const int32_t line = m_Line;
        ++m_At;
        const std::string name = Name();
        char quote = 0;
        while (m_At < m_Text.size())
        {
            const char c = m_Text[m_At];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
            {
                // A slash that ends a quoted value has the closing quote between it and the '>',
                // so it does not count.
                const bool empty = m_Text[m_At - 1] == '/';
                ++m_At;
                if (!empty)
                    m_Open.push_back({name, line});
                return;
            }
            Step();
        }
        // The file ends inside the tag: the element counts as open.
        m_Open.push_back({name, line});
    }

    const std::string& m_Text;
    size_t m_At = 0;
    int32_t m_Line = 1;
    std::vector<SOpenElement> m_Open;
};

std::string Opened(const SOpenElement& element)
{
    return "<" + element.Name + "> opened at line " + std::to_string(element.Line);
}

} // namespace

SNestingError FindNestingError(const std::string& text)
{
    return CTagScanner(text).Run();
}

std::string DescribeNestingError(const SNestingError& error)
{
    if (!error.Found)
        return std::string();
    const std::string end = "</" + error.EndTag + ">";
    if (error.Open.empty())
        return end + " at line " + std::to_string(error.EndLine) + " closes no open element";
    const SOpenElement& inner = error.Open.back();
    // Both are tested because an end tag with no name also leaves EndTag empty, but its line is at
    // least 1.
    if (error.EndTag.empty() && error.EndLine == 0)
    {
        std::string text = "the file ends while " + Opened(inner) + " is not closed";
        if (error.Open.size() > 1)
            text += " (nor " + Opened(error.Open[error.Open.size() - 2]) + ")";
        return text + ": add </" + inner.Name + ">";
    }
    std::string text = Opened(inner) + " is not closed before " + end + " at line " +
                       std::to_string(error.EndLine);
    // Looks outward from the second innermost element, as the innermost is known not to match.
    // With three open, the body first sees index 1; with one open, it does not run.
    for (size_t i = error.Open.size() - 1; i-- > 0;)
    {
        if (error.Open[i].Name == error.EndTag)
            return text + ", which closes " + Opened(error.Open[i]) + ": add </" + inner.Name +
                   "> (or end the start tag with />)";
    }
    return text + ", which closes no open element: remove it, or correct its name";
}
