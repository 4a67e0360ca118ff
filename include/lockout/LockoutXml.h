// The reference host's XML script loader as a module of its own, for a host
// that cannot link the reference host's C++ objects (an MSVC host, say):
// LockoutXml.dll on Windows, libLockoutXml.so.1 on Linux. It loads exactly
// what `lockout check` and schema/Lockout.xsd describe, and every node of
// the trees it hands over answers GetLine with the line of its element, so
// a library message naming a node can be turned into a place in the file.
//
//   ILockoutXmlLoader* loader = nullptr;
//   CreateLockoutXmlLoader(&loader, &trace);      // or through GetProcAddress
//   CreateLockoutSysObject(&sys, &trace, loader, nullptr, 0);
//   ...
//   sys->Release();
//   loader->Release();
//
// The loader follows the library's rules: every operation uses the calling
// convention of LockoutAbi.h, no C++ exception leaves the module, failures
// are answered with 0 and their reason goes to the trace sink, and all calls
// come from the host's one logic thread. Paths are read as UTF-8, with '\'
// read as '/'; only regular files of at most 1 GiB are read. A trace
// message of the loader is ASCII but for the path, which it names as given.
#ifndef LOCKOUT_LOCKOUTXML_H
#define LOCKOUT_LOCKOUTXML_H

#include <lockout/IScript.h>
#include <lockout/ITraceSink.h>

#if defined(_WIN32)
#if defined(LOCKOUT_BUILDING_XML_LOADER)
#define LOCKOUT_XML_EXPORT __declspec(dllexport)
#else
#define LOCKOUT_XML_EXPORT __declspec(dllimport)
#endif
#elif defined(LOCKOUT_BUILDING_XML_LOADER) && (defined(__GNUC__) || defined(__clang__))
#define LOCKOUT_XML_EXPORT __attribute__((visibility("default")))
#else
#define LOCKOUT_XML_EXPORT
#endif

// The loader: an IScriptLoader (its three operations first, in their
// order) that the host frees with Release.
class ILockoutXmlLoader : public IScriptLoader
{
public:
    // Frees the loader and every tree it keeps. Release every system
    // object that uses it first: they withdraw from it as they go.
    virtual void LOCKOUT_THISCALL Release() = 0;

protected:
    ~ILockoutXmlLoader() {}
};

// Makes a loader whose failures go to `trace`, which must stay valid until
// the loader is released. Returns 1 with the loader in `*out`; 0, with `out`
// unchanged, when `out` or `trace` is null or no memory can be had.
typedef int32_t(LOCKOUT_CDECL* PFN_CreateLockoutXmlLoader)(ILockoutXmlLoader** out,
                                                           ITraceSink* trace);

#define LOCKOUT_XML_EXPORT_NAME "CreateLockoutXmlLoader"

#ifdef __cplusplus
extern "C"
{
#endif
    LOCKOUT_XML_EXPORT int32_t LOCKOUT_CDECL CreateLockoutXmlLoader(ILockoutXmlLoader** out,
                                                                    ITraceSink* trace);
#ifdef __cplusplus
}
#endif

#endif
