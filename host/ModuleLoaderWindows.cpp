/*
 * Loads the module by its UTF-8 path, converted to wide characters, and looks up its export. Load
 * stores handle and export only once both are found; Unload clears both.
 */
#include "ModuleLoader.h"

#include "Utf8Wide.h"

#include <windows.h>

namespace
{

std::string LastErrorText()
{
    // Taken first, because FormatMessageA can itself change the thread's last error.
    DWORD code = GetLastError();
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof(text) - 1, nullptr);
    // Trims the line break and period that end a system message, so that code 5 reads "error 5
    // (Access is denied)" on an English system.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        text[--length] = '\0';
    std::string result = "error " + std::to_string(code);
    // With no system text for the code, the number stands alone.
    if (length > 0)
        result += std::string(" (") + text + ")";
    return result;
}

} // namespace

bool CModuleLoader::Load(const std::string& path)
{
    Unload();
    m_Path = path;
    m_Error.clear();
    HMODULE handle = LoadLibraryW(Utf8ToWide(path).c_str());
    if (handle == nullptr)
    {
        m_Error = "cannot load " + path + ": " + LastErrorText();
        return false;
    }
    FARPROC symbol = GetProcAddress(handle, LOCKOUT_EXPORT_NAME);
    if (symbol == nullptr)
    {
        m_Error = path + " has no export " LOCKOUT_EXPORT_NAME;
        FreeLibrary(handle);
        return false;
    }
    m_Handle = handle;
    m_Create = reinterpret_cast<PFN_CreateLockoutSysObject>(reinterpret_cast<void*>(symbol));
    return true;
}

void CModuleLoader::Unload()
{
    m_Create = nullptr;
    if (m_Handle != nullptr)
    {
        FreeLibrary(static_cast<HMODULE>(m_Handle));
        m_Handle = nullptr;
    }
}
