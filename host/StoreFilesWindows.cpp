/*
 * Runs the given work directly, with no signal handling around it, and turns a Windows error code
 * into one line of English text.
 */
#include "StoreFiles.h"

#include <windows.h>

bool RunWithoutFileSizeSignal(void (*work)(void* context), void* context)
{
    work(context);
    return false;
}

std::string SystemErrorText(int error)
{
    char text[256] = "";
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text,
                       sizeof(text), nullptr);
    std::string said(text, length);
    // System messages end in a period and a line break: code 5 becomes "Access is denied (error
    // 5)".
    while (!said.empty() && (said.back() == '\r' || said.back() == '\n' || said.back() == '.'))
        said.pop_back();
    if (said.empty())
        said = "system error";
    return said + " (error " + std::to_string(error) + ")";
}
