// The host's configuration script as the library reads it: a loader that
// hands loaded scripts to a sink, and the script's tree of nodes.
#ifndef LOCKOUT_ISCRIPT_H
#define LOCKOUT_ISCRIPT_H

#include "LockoutAbi.h"

class IScript;

class IScriptNode
{
public:
    LOCKOUT_METHOD(int32_t, GetID)() = 0;
    // Element name of the node, for tools and messages; never null.
    LOCKOUT_METHOD(const char*, GetName)() = 0;
    LOCKOUT_METHOD(int32_t, GetChildCount)() = 0;
    // Child `index` from 0, or null when out of range.
    LOCKOUT_METHOD(IScriptNode*, GetChild)(int32_t index) = 0;
    // Line of the node in its source file, 0 when unknown.
    LOCKOUT_METHOD(int32_t, GetLine)() = 0;
    // Stores the integer attribute `key` through `out`, or `defaultValue`
    // when the node has none. Returns 1 when the attribute was present.
    LOCKOUT_METHOD(int32_t, GetInt)(const char* key, int32_t* out, int32_t defaultValue) = 0;

    LOCKOUT_INTERFACE_DESTRUCTOR(IScriptNode)
};

class IScript
{
public:
    // Root node of the tree, or null.
    LOCKOUT_METHOD(IScriptNode*, GetRoot)() = 0;
    // Name of the script (its path as the loader was given it).
    LOCKOUT_METHOD(const char*, GetName)() = 0;

    LOCKOUT_INTERFACE_DESTRUCTOR(IScript)
};

// Offered by a user of the loader; called each time a script is (re)loaded.
class IScriptLoadSink
{
public:
    // `context` is the loader's own value; `name` is used in messages only.
    LOCKOUT_METHOD(int32_t, OnScriptLoaded)
    (uint32_t context, IScript* script, const char* name) = 0;
    LOCKOUT_METHOD(int32_t, OnScriptReloaded)
    (uint32_t context, IScript* script, const char* name) = 0;

    LOCKOUT_INTERFACE_DESTRUCTOR(IScriptLoadSink)
};

class IScriptLoader
{
public:
    // Registers `sink` for `path` and loads the script; non-zero on success.
    // The loader hands the script to the sink, during Load or later.
    LOCKOUT_METHOD(int32_t, Load)(const char* path, IScriptLoadSink* sink) = 0;
    // Reads `path` again and hands the new script to every sink registered
    // for it through OnScriptReloaded; non-zero when the file was read.
    LOCKOUT_METHOD(int32_t, Reload)(const char* path) = 0;
    // Withdraws `sink` from `path`; the loader never calls it again.
    LOCKOUT_METHOD(int32_t, Unload)(const char* path, IScriptLoadSink* sink) = 0;

    LOCKOUT_INTERFACE_DESTRUCTOR(IScriptLoader)
};

#endif
