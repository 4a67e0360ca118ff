// The text of a configuration file as the tool reads it beside the host
// loader: the encoding it declares and whether it holds to it, and the
// comments that accept an intended warning:
//
//   <!-- lockout-check: allow server-zero-lockout -->
//   <Affect ID="311" Lockout="150"/>
//
// A comment that begins with "lockout-check: allow" accepts the kinds it
// lists (separated by blanks or commas) for the line right after the one it
// ends on.
#ifndef LOCKOUT_TOOLS_SOURCETEXT_H
#define LOCKOUT_TOOLS_SOURCETEXT_H

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

struct SAllowComment
{
    // The line the comment ends on, and the line it accepts warnings on.
    int32_t Line = 0;
    int32_t Target = 0;
    std::vector<std::string> Kinds;
};

class CSourceText
{
public:
    // Takes what it needs from `text`, the file's whole text (it keeps no
    // copy).
    void Scan(const std::string& text);

    // The encoding the XML declaration names, as written; empty when none.
    const std::string& DeclaredEncoding() const { return m_Declared; }
    // GBK, GB2312 or GB18030 (any case): names are converted from GBK, or
    // from GB18030 (with its four-byte characters) when it declares that.
    bool IsGbk() const { return m_Gbk; }
    // The first line holding bytes that are not UTF-8, in a file that does
    // not declare a GB encoding; 0 when there is none.
    int32_t FirstNonUtf8Line() const { return m_NonUtf8Line; }
    // `text` from the file, in UTF-8 for display.
    std::string ToUtf8(const std::string& text) const;

    const std::vector<SAllowComment>& Allows() const { return m_Allows; }

private:
    std::string m_Declared;
    bool m_Gbk = false;
    bool m_Gb18030 = false;
    int32_t m_NonUtf8Line = 0;
    std::vector<SAllowComment> m_Allows;
};

#endif
