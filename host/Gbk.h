// Conversion of the library's GBK (code page 936) texts, and of
// configuration files saved as GB18030, for UTF-8 output.
#ifndef LOCKOUT_HOST_GBK_H
#define LOCKOUT_HOST_GBK_H

#include <string>

// The UTF-8 form of `gbk`. Every byte that does not start a valid GBK
// character (a stray trail byte, a lead byte cut off at the end, as a
// message cut to its buffer may end) becomes U+FFFD, and conversion goes on
// after it, so a damaged message still shows everything that is readable.
std::string GbkToUtf8(const std::string& gbk);

// The UTF-8 form of `gb18030`: GBK's characters and GB18030's four-byte
// sequences (every other Unicode character, supplementary planes included),
// with invalid bytes replaced as above.
std::string Gb18030ToUtf8(const std::string& gb18030);

#endif
