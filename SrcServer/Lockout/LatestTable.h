// The current table of the system object that made one current last, kept
// module-wide beside that object.
//
// A part's pair operations read it before their own memory has arrived: the
// pair resolves while the part's cache line is on its way, and only then is
// the part's system object compared with the one named here. A part of any
// other system object (a process may hold a server and a client one) asks
// its own.
#ifndef LOCKOUT_LATESTTABLE_H
#define LOCKOUT_LATESTTABLE_H

class CLockoutSys;
class COperationMgr;

struct SLatestTable
{
    const CLockoutSys* Sys; // null: no object has a table here
    COperationMgr* Table;   // null whenever Sys is
};

extern SLatestTable g_LatestTable;

#endif
