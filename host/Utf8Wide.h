// UTF-8 and the UTF-16 of Windows' wide functions (Windows sources only).
#ifndef LOCKOUT_HOST_UTF8WIDE_H
#define LOCKOUT_HOST_UTF8WIDE_H

#include <string>

// Each way, an invalid sequence becomes U+FFFD.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

#endif
