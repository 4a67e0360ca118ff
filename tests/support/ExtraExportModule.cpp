// A module with one export too many, for the export check to refuse.
#if defined(_WIN32)
#define EXTRA_EXPORT __declspec(dllexport)
#else
#define EXTRA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" EXTRA_EXPORT int CreateLockoutSysObject()
{
    return 0;
}

extern "C" EXTRA_EXPORT int DestroyLockoutSysObject()
{
    return 0;
}
