// The few Windows and C runtime functions the MSVC-ABI host calls, declared
// here by hand: the host is built without a C++ runtime or any platform
// headers, against MinGW's import libraries of kernel32, version and msvcrt.
#ifndef LOCKOUT_TESTS_MSVCHOST_WIN32MINIMAL_H
#define LOCKOUT_TESTS_MSVCHOST_WIN32MINIMAL_H

typedef void* HostModule;
typedef unsigned long HostDword;
typedef unsigned int HostSize;

extern "C"
{
    // kernel32
    __declspec(dllimport) HostModule __stdcall LoadLibraryA(const char* fileName);
    __declspec(dllimport) int __stdcall FreeLibrary(HostModule module);
    // Declared with a plain pointer result: a FARPROC is returned the same way.
    __declspec(dllimport) void* __stdcall GetProcAddress(HostModule module, const char* name);
    __declspec(dllimport) HostModule __stdcall GetModuleHandleA(const char* moduleName);
    __declspec(dllimport) HostDword
        __stdcall GetModuleFileNameA(HostModule module, char* fileName, HostDword size);
    __declspec(dllimport) HostDword __stdcall GetLastError();
    __declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int exitCode);

    // version
    __declspec(dllimport) HostDword
        __stdcall GetFileVersionInfoSizeA(const char* fileName, HostDword* handle);
    __declspec(dllimport) int __stdcall GetFileVersionInfoA(const char* fileName, HostDword handle,
                                                            HostDword length, void* data);
    __declspec(dllimport) int __stdcall VerQueryValueA(const void* block, const char* subBlock,
                                                       void** buffer, unsigned int* length);

    // msvcrt
    int __cdecl printf(const char* format, ...);
    int __cdecl fflush(void* stream);
    int __cdecl memcmp(const void* a, const void* b, HostSize count);
    void* __cdecl memcpy(void* destination, const void* source, HostSize count);
    void* __cdecl memset(void* destination, int value, HostSize count);
    int __cdecl strcmp(const char* a, const char* b);
    HostSize __cdecl strlen(const char* text);
}

// The fixed part of a version resource, as VerQueryValueA answers for "\".
struct SHostFixedFileInfo
{
    HostDword Signature; // 0xFEEF04BD
    HostDword StructVersion;
    HostDword FileVersionMS;
    HostDword FileVersionLS;
    HostDword ProductVersionMS;
    HostDword ProductVersionLS;
    HostDword FileFlagsMask;
    HostDword FileFlags;
    HostDword FileOS;
    HostDword FileType;
    HostDword FileSubtype;
    HostDword FileDateMS;
    HostDword FileDateLS;
};

#endif
