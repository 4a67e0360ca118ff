// The built cooldown module (libLockout.so, Lockout.dll) loaded at run time
// by path, as a game host loads it: only its export is reached, and through
// it the interfaces, so the binary contract is what gets exercised.
//
// CMake: `lockout_use_module(<target>)` (host/CMakeLists.txt) makes <target>
// depend on the module and defines LOCKOUT_MODULE_PATH, the file to load:
// the module's full path natively, its file name on Windows, where the DLL
// is copied next to the executable.
#ifndef LOCKOUT_HOST_MODULELOADER_H
#define LOCKOUT_HOST_MODULELOADER_H

#include <lockout/ILockoutSys.h>

#include <stdint.h>

#include <string>

class CModuleLoader
{
public:
    CModuleLoader() = default;
    // Loads `path` at once; check IsLoaded.
    explicit CModuleLoader(const std::string& path) { Load(path); }
    // Unloads the module: every object it made must be released first.
    ~CModuleLoader() { Unload(); }
    CModuleLoader(const CModuleLoader&) = delete;
    CModuleLoader& operator=(const CModuleLoader&) = delete;

    // Loads the module at `path` (after unloading any held) and finds
    // CreateLockoutSysObject. False, with the reason in Error(), when the
    // file cannot be loaded or lacks the export; nothing is held then.
    bool Load(const std::string& path);
    void Unload();

    bool IsLoaded() const { return m_Create != nullptr; }
    const std::string& Error() const { return m_Error; }
    const std::string& Path() const { return m_Path; }
    PFN_CreateLockoutSysObject Export() const { return m_Create; }

    // Calls the module's export; 0 when no module is loaded.
    int32_t Create(ILockoutSys** out, ITraceSink* trace, IScriptLoader* loader,
                   const char* scriptPath, int32_t isClient) const
    {
        if (m_Create == nullptr)
            return 0;
        return m_Create(out, trace, loader, scriptPath, isClient);
    }

private:
    void* m_Handle = nullptr;
    PFN_CreateLockoutSysObject m_Create = nullptr;
    std::string m_Path;
    std::string m_Error;
};

#endif
