// The host's configuration script as the library reads it: a loader that
// hands loaded scripts to a sink, and the script's tree of nodes.
//
// The host implements IScriptLoader, IScript and IScriptNode; the library
// implements IScriptLoadSink (the system object). The library reads a tree
// only during the sink call that hands it over and keeps no pointer into it,
// so the script, its nodes and their texts belong to the loader and need to
// live only until that call returns.
//
// What the library reads of a tree. It asks the script for GetRoot, and of
// the nodes only GetID, GetChildCount, GetChild and GetInt; it never asks a
// node's name or line (those are for the host's tools and messages), so the
// root element may have any name: the reference loader takes any, the
// schema (schema/Lockout.xsd) and `lockout check` want <Lockout>. It reads
// four levels below the root and nothing deeper:
//
//   root          GetID (the parent ID of the type groups), its children
//   1 type group  GetID, GetInt "Type" (default -1), its children
//   2 sub-group   GetID, its children
//   3 operation   GetID, GetInt "Value" (default -1), its children
//   4 affect      GetInt "ID" (default -1) and "Lockout" (default 0) only;
//                 its children, if any, are never asked for
//
// A negative GetChildCount counts as none, and a null GetChild is skipped.
// How deep a file may nest is the loader's to bound (the reference loader
// refuses more than 32 levels, SCRIPT_MAX_DEPTH, so a hostile file cannot
// exhaust the stack while its tree is built).
//
// IDs and numbers. The library sees only numbers, never the text they were
// written as, so refusing an ID that is not a number is the loader's job:
// the reference loader refuses the whole file, naming the line, for any
// element whose "ID" is not a whole number in the signed 32-bit range. A
// loader that answered some number instead would have the library take it
// as the node's ID. The library has no value meaning "no ID": GetID of an
// element without one is whatever the loader answers (the reference loader
// answers 0, and `lockout check` warns "missing-id"), and two such nodes
// share that ID like any other two: an operation whose ID is taken fails
// the load, a group whose ID is taken is dropped.
#ifndef LOCKOUT_ISCRIPT_H
#define LOCKOUT_ISCRIPT_H

#include <lockout/LockoutAbi.h>

class IScript;

class IScriptNode
{
public:
    // The node's ID (see above: an element without one answers what the
    // loader chooses, 0 in the reference loader).
    virtual int32_t LOCKOUT_THISCALL GetID() = 0;
    // Element name of the node, for tools and messages; never null. The
    // library does not call it.
    virtual const char* LOCKOUT_THISCALL GetName() = 0;
    virtual int32_t LOCKOUT_THISCALL GetChildCount() = 0;
    // Child `index` from 0, or null when out of range.
    virtual IScriptNode* LOCKOUT_THISCALL GetChild(int32_t index) = 0;
    // Line of the node in its source file, 0 when unknown. The library does
    // not call it.
    virtual int32_t LOCKOUT_THISCALL GetLine() = 0;
    // Stores the integer attribute `key` through `out`, or `defaultValue`
    // when the node has none. Returns 1 when the attribute was present.
    // The library ignores the answer and takes what is in `*out`, which it
    // sets to `defaultValue` before the call: a node that writes nothing
    // gives the default. Text that is not a plain decimal integer in the
    // signed 32-bit range should give the default too, as the reference
    // loader's does: "1.5", "0x400", "1e3", "12abc", "" and "2147483648"
    // give the default (answer 0), while blanks around the digits and a
    // sign are allowed (" 12 " and "+12" give 12). `lockout check` warns
    // "bad-number" for such text and the schema refuses it, because the
    // library then works with the default (a Lockout of 0, a Value of -1).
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

// The library calls Load once, when the host creates the system object, and
// Unload once, when the system object is destroyed: at ILockoutSys::Release,
// or within CreateLockoutSysObject when Load answered 0 (the export then
// answers 0 too). Both get the same two pointers: the path exactly as the
// host gave it to the export, or, when it gave none, the built-in default
// "scp\Lockout.res", a Windows path with a backslash, relative to the
// current directory. A loader on Linux maps '\\' to '/' (the reference
// loader's MapScriptPath does), so the same text names the same file on
// both systems. Reload is the host's own call; the library never makes it.
class IScriptLoader
{
public:
    // Registers `sink` for `path` and loads the script; non-zero on success.
    // The loader hands the script to the sink, during Load or later.
    virtual int32_t LOCKOUT_THISCALL Load(const char* path, IScriptLoadSink* sink) = 0;
    // Reads `path` again and hands the new script to every sink registered
    // for it through OnScriptReloaded; non-zero when the file was read.
    virtual int32_t LOCKOUT_THISCALL Reload(const char* path) = 0;
    // Withdraws `sink` from `path`; the loader never calls it again: the
    // system object is freed as soon as Unload returns. Its answer is not
    // used.
    virtual int32_t LOCKOUT_THISCALL Unload(const char* path, IScriptLoadSink* sink) = 0;

protected:
    ~IScriptLoader() {}
};

#endif
