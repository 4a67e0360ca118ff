/*
 * Builds JSON in one growing string, with a stack that holds one entry for each open bracket and
 * decides commas and indentation. Keys and values pass through BeforeValue, which places the
 * separator; Key then sets a flag so that the value after it stays on its line. The caller keeps
 * the order: a Key before each value of an object, and one Close for each Open.
 */
#include "JsonWriter.h"

#include "Utf8Text.h"

#include <stdio.h>

std::string JsonQuote(const std::string& text)
{
    std::string out = "\"";
    const std::string valid = ValidUtf8(text);
    for (size_t at = 0; at < valid.size(); ++at)
    {
        const char c = valid[at];
        unsigned char u = static_cast<unsigned char>(c);
        // DEL and the C1 controls (C2 80 to C2 9F) are valid in JSON but
        // act on a terminal the JSON is printed to: escaped as the C0 ones.
        if (u == 0x7F || (u == 0xC2 && at + 1 < valid.size() &&
                          static_cast<unsigned char>(valid[at + 1]) <= 0x9F))
        {
            char escape[8];
            snprintf(escape, sizeof(escape), "\\u%04x",
                     u == 0x7F ? u : static_cast<unsigned char>(valid[++at]));
            out += escape;
            continue;
        }
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20)
            {
                char escape[8];
                snprintf(escape, sizeof(escape), "\\u%04x", u);
                out += escape;
            }
            else
            {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

void CJsonWriter::Indent()
{
    m_Text += '\n';
    m_Text.append(2 * m_Levels.size(), ' ');
}

void CJsonWriter::BeforeValue()
{
    // The key already got the comma, line break and indent for the pair, so its value only clears
    // the flag.
    if (m_AfterKey)
    {
        m_AfterKey = false;
        return;
    }
    if (m_Levels.empty())
        return;
    if (!m_Levels.back().Empty)
        m_Text += ',';
    m_Levels.back().Empty = false;
    Indent();
}

void CJsonWriter::Key(const std::string& name)
{
    BeforeValue();
    m_Text += JsonQuote(name);
    m_Text += ": ";
    m_AfterKey = true;
}

void CJsonWriter::Open(char bracket)
{
    BeforeValue();
    m_Text += bracket;
    m_Levels.push_back(SLevel{true});
}

void CJsonWriter::Close(char bracket)
{
    // Needs an open level. Popping before Indent puts the bracket at the outer depth; a level
    // without values closes on the same line, as {} or [].
    bool empty = m_Levels.back().Empty;
    m_Levels.pop_back();
    if (!empty)
        Indent();
    m_Text += bracket;
}

void CJsonWriter::String(const std::string& value)
{
    BeforeValue();
    m_Text += JsonQuote(value);
}

void CJsonWriter::Int(int64_t value)
{
    BeforeValue();
    m_Text += std::to_string(value);
}

void CJsonWriter::Bool(bool value)
{
    BeforeValue();
    m_Text += value ? "true" : "false";
}

void CJsonWriter::Null()
{
    BeforeValue();
    m_Text += "null";
}

void CJsonWriter::Member(const std::string& name, const std::string& value)
{
    Key(name);
    String(value);
}

void CJsonWriter::Member(const std::string& name, int64_t value)
{
    Key(name);
    Int(value);
}

void CJsonWriter::Member(const std::string& name, bool value)
{
    Key(name);
    Bool(value);
}

std::string CJsonWriter::Text() const
{
    return m_Levels.empty() ? m_Text + "\n" : m_Text;
}
