// The host's configuration script as the library reads it: a loader that
// hands loaded scripts to a sink, and the script's tree of nodes.
//
// The host implements IScriptLoader, IScript and IScriptNode; the library
// implements IScriptLoadSink (the system object). The library reads a tree
// only during the sink call that hands it over and keeps no pointer into it,
// so the script, its nodes and their texts belong to the loader and need to
// live only until that call returns.
#ifndef LOCKOUT_ISCRIPT_H
#define LOCKOUT_ISCRIPT_H

#include <lockout/LockoutAbi.h>

class IScript;

class IScriptNode
{
public:
    virtual int32_t LOCKOUT_THISCALL GetID() = 0;
    // Element name of the node, for tools and messages; never null.
    virtual const char* LOCKOUT_THISCALL GetName() = 0;
    virtual int32_t LOCKOUT_THISCALL GetChildCount() = 0;
    // Child `index` from 0, or null when out of range.
    virtual IScriptNode* LOCKOUT_THISCALL GetChild(int32_t index) = 0;
    // Line of the node in its source file, 0 when unknown.
    virtual int32_t LOCKOUT_THISCALL GetLine() = 0;
    // Stores the integer attribute `key` through `out`, or `defaultValue`
    // when the node has none. Returns 1 when the attribute was present.
    virtual int32_t LOCKOUT_THISCALL GetInt(const char* key, int32_t* out,
                                            int32_t defaultValue) = 0;

protected:
    ~IScriptNode() {}
};

class IScript
{
public:
    // Root node of the tree, or null.
    virtual IScriptNode* LOCKOUT_THISCALL GetRoot() = 0;
    // Name of the script (its path as the loader was given it).
    virtual const char* LOCKOUT_THISCALL GetName() = 0;

protected:
    ~IScript() {}
};

// Offered by a user of the loader; called each time a script is (re)loaded.
class IScriptLoadSink
{
public:
    // Both are answered alike: the library builds a complete new
    // configuration from `script` and, if the whole script is accepted,
    // makes it current for every part at once and answers non-zero. A script
    // it refuses (or a null one) answers 0 and leaves the current
    // configuration in force; the reasons go to the trace sink. `context` is
    // the loader's own value and is ignored; `name` is used in messages only.
    // Called by the loader on the host's logic thread, during Load or later.
    virtual int32_t LOCKOUT_THISCALL OnScriptLoaded(uint32_t context, IScript* script,
                                                    const char* name) = 0;
    virtual int32_t LOCKOUT_THISCALL OnScriptReloaded(uint32_t context, IScript* script,
                                                      const char* name) = 0;

protected:
    ~IScriptLoadSink() {}
};

class IScriptLoader
{
public:
    // Registers `sink` for `path` and loads the script; non-zero on success.
    // The loader hands the script to the sink, during Load or later.
    virtual int32_t LOCKOUT_THISCALL Load(const char* path, IScriptLoadSink* sink) = 0;
    // Reads `path` again and hands the new script to every sink registered
    // for it through OnScriptReloaded; non-zero when the file was read.
    virtual int32_t LOCKOUT_THISCALL Reload(const char* path) = 0;
    // Withdraws `sink` from `path`; the loader never calls it again.
    virtual int32_t LOCKOUT_THISCALL Unload(const char* path, IScriptLoadSink* sink) = 0;

protected:
    ~IScriptLoader() {}
};

#endif
