/*
 * Loads the module with dlopen and looks up its export. Handle and export are stored only after
 * both steps succeed, so a failed Load holds nothing.
 */
#include "ModuleLoader.h"

#include <dlfcn.h>

bool CModuleLoader::Load(const std::string& path)
{
    Unload();
    m_Path = path;
    m_Error.clear();
    // Local binding: the module's symbols never stand in for the host's.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* reason = dlerror();
        m_Error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
        return false;
    }
    dlerror();
    void* symbol = dlsym(handle, LOCKOUT_EXPORT_NAME);
    if (symbol == nullptr)
    {
        m_Error = path + " has no export " LOCKOUT_EXPORT_NAME;
        dlclose(handle);
        return false;
    }
    m_Handle = handle;
    m_Create = reinterpret_cast<PFN_CreateLockoutSysObject>(symbol);
    return true;
}

void CModuleLoader::Unload()
{
    // Cleared along with the handle, because it points into code that dlclose may unmap.
    m_Create = nullptr;
    // A second Unload, such as the destructor's, does nothing.
    if (m_Handle != nullptr)
    {
        dlclose(m_Handle);
        m_Handle = nullptr;
    }
}
