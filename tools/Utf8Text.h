// UTF-8 texts as the tool shows them: checked, mended where a file or a
// message holds bytes that are not UTF-8, and measured in terminal columns.
#ifndef LOCKOUT_TOOLS_UTF8TEXT_H
#define LOCKOUT_TOOLS_UTF8TEXT_H

#include <stddef.h>

#include <string>

// Offset of the first byte of `text` that does not begin a well-formed UTF-8
// sequence (overlong forms, surrogates and code points above U+10FFFF are
// not well-formed); std::string::npos when all of it is UTF-8.
size_t FirstInvalidUtf8(const std::string& text);

// `text` with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD, so that the result is always valid UTF-8.
std::string ValidUtf8(const std::string& text);

// `text` as it may be shown to people, on a terminal or in a report: valid
// UTF-8 (as ValidUtf8), with every control character written out, so that
// a name in a file cannot move the cursor, clear the screen or end a line:
// C0 controls and DEL as \x1b, \x7f, C1 controls as \u009b.
std::string PrintableUtf8(const std::string& text);

// Columns `text` takes on a terminal: East Asian wide and full-width
// characters take two, combining marks none, every other character one.
size_t DisplayWidth(const std::string& text);

#endif
