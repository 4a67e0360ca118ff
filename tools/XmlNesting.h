// Where the nesting of a configuration file's elements breaks, found by a
// plain scan of its tags: an end tag that closes another element than the
// one open, or the end of the file with elements still open. XML parsers
// name the place they stopped; a designer needs the element left open and
// the line it was opened on.
#ifndef LOCKOUT_TOOLS_XMLNESTING_H
#define LOCKOUT_TOOLS_XMLNESTING_H

#include <stdint.h>

#include <string>
#include <vector>

struct SOpenElement
{
    std::string Name;
    int32_t Line = 0;
};

struct SNestingError
{
    // False when every element is closed by its own end tag.
    bool Found = false;
    // The elements open where the nesting breaks, outermost first.
    std::vector<SOpenElement> Open;
    // The end tag that does not close the innermost one, and its line;
    // empty when the file ends first.
    std::string EndTag;
    int32_t EndLine = 0;
};

// Scans `text` (comments, processing instructions, CDATA sections,
// declarations and quoted attribute values skipped) for the first break.
SNestingError FindNestingError(const std::string& text);

// "<Affect> opened at line 5 is not closed: </Operation> at line 6 closes
// <Operation> opened at line 4"; empty when nothing was found.
std::string DescribeNestingError(const SNestingError& error);

#endif
