// A small writer of indented JSON text, for the tool's machine-readable
// reports. Texts are UTF-8 and written as they are, with the characters
// JSON requires escaped, and DEL and the C1 controls too (a report printed
// to a terminal must not act on it); bytes that are not UTF-8 become
// U+FFFD, so the report is always valid UTF-8 JSON.
#ifndef LOCKOUT_TOOLS_JSONWRITER_H
#define LOCKOUT_TOOLS_JSONWRITER_H

#include <stdint.h>

#include <string>
#include <vector>

class CJsonWriter
{
public:
    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }
    // The name of the next member of the current object.
    void Key(const std::string& name);
    void String(const std::string& value);
    void Int(int64_t value);
    void Bool(bool value);
    void Null();

    // Key and value at once.
    void Member(const std::string& name, const std::string& value);
    void Member(const std::string& name, const char* value) { Member(name, std::string(value)); }
    void Member(const std::string& name, int64_t value);
    void Member(const std::string& name, int32_t value) { Member(name, int64_t(value)); }
    void Member(const std::string& name, bool value);

    // The text so far, with a final line end once everything is closed.
    std::string Text() const;

private:
    void Open(char bracket);
    void Close(char bracket);
    void BeforeValue();
    void Indent();

    struct SLevel
    {
        bool Empty;
    };
    std::string m_Text;
    std::vector<SLevel> m_Levels;
    bool m_AfterKey = false;
};

// `text` as a JSON string literal, quotes included.
std::string JsonQuote(const std::string& text);

#endif
