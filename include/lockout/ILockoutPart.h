// The cooldown part of one entity, as the host and the game logic hold it.
//
// An operation is named by the pair (type, value) the configuration gives it.
// Every pair operation resolves the pair in the system object's current
// table at the moment of the call, so a reloaded configuration takes effect
// at the next call. A pair the table does not know is an ordinary miss: the
// answers are those of an operation that holds no timer (CanPerform 1,
// Perform 0, GetDuration -1, GetStartTick LOCKOUT_TICK_NOT_STARTED), never an
// error. Until a configuration has loaded, every pair is unknown.
//
// Times are milliseconds; ticks are the system's millisecond tick counter
// (GetTickCount on Windows, the monotonic clock on Linux), whose wrap every
// 2^32 ms is handled for lockouts shorter than 2^31 ms.
//
// Ownership: the system object's CreatePart hands the part to the host, which
// ends it with Release, before it releases the system object. The owner
// entity given to Create belongs to the host and must outlive the part (the
// part's Release withdraws its message subscription from the owner).
// Buffers passed in are read or written during the call only; the part keeps
// no pointer to them. Observers belong to the game logic.
//
// Every call comes on the host's one logic thread; no operation lets a C++
// exception out, and none blocks.
#ifndef LOCKOUT_ILOCKOUTPART_H
#define LOCKOUT_ILOCKOUTPART_H

#include <lockout/LockoutAbi.h>

enum
{
    PART_ID_LOCKOUT = 8,
};

// Commands of IEntityPart::OnCommand, each with a 12-byte SLockoutCmd.
enum
{
    // Stores `Time` (after the owner's reduction) as a not-started duration
    // for the operation's own node, replacing any timer held for it, running
    // or not: the operation is free at once, and its next Perform starts the
    // stored duration instead of the configured one.
    CMD_LOCKOUT_PRESET = 0,
    // Writes the time the operation locks itself out into `Time`, as
    // ILockoutSys::GetSelfLockoutTime answers it.
    CMD_LOCKOUT_SELF_TIME = 1,
};

// Start tick of a timer that is not started (or of no timer at all). A timer
// started when the tick counter reads exactly this value is stored as started
// one millisecond earlier, so every start is seen as one.
#define LOCKOUT_TICK_NOT_STARTED 0xFFFFFFFFu

// How deep part calls may nest. An observer told of a start (or an owner
// asked for a property) may call into a part again while the first call is
// still running; with lockouts of 0 ms an observer that performs the
// operation it is told about would otherwise recurse until the stack is gone.
// Below the host's own call, at most this many part calls of one system
// object may be in progress; a call nested deeper answers its failure value
// and changes nothing: Perform and OnCommand give 0, SetDuration, RestoreDB,
// NotifyObservers and a delivered lockout list do nothing. CanPerform and the
// other reading operations are always answered.
#define LOCKOUT_MAX_NESTED_CALLS 32

struct SLockoutCmd
{
    int32_t Type;
    int32_t Value;
    int32_t Time;
};
typedef char SLockoutCmdSizeCheck[sizeof(SLockoutCmd) == 12 ? 1 : -1];

// Told when a timer it subscribed to starts. Implemented by the game logic.
//
// The part does not own its observers and never releases them. An observer
// must stay valid while it is subscribed: until Unsubscribe (called outside
// any notification, see below) or until the part is released, whichever
// comes first. Releasing the part drops its observers without telling them.
//
// OnLockout is called synchronously, from inside the call that started the
// timer: Perform, Create or RestoreDB on a server (restored lockouts), the
// arrival of the server's list on a client, and the client's
// NotifyObservers. From inside OnLockout an observer may call, on the same
// part: CanPerform, Perform (its timers' observers are told in turn, nested),
// GetDuration, GetStartTick, SetDuration, Subscribe (an observer added to the
// list being told is told in the same round), OnCommand, GetDBContext,
// SaveDB and SyncToClient. Unsubscribe is refused (silently, nothing
// changes) while any notification on the part is in progress. Calls nest at
// most LOCKOUT_MAX_NESTED_CALLS deep below the host's own call; deeper ones
// answer their failure value. An observer may also have the loader hand over
// a reloaded script: the calls already running end on their own table, the
// next ones use the new one. An observer
// must not Release the part, nor the system object, from inside OnLockout:
// the part goes on telling the rest of the list after it returns. What the
// later observers of a round are told does not depend on what an earlier
// one did.
class ILockoutObserver
{
public:
    // `duration` is the started timer's stored duration in ms (after the
    // owner's reduction). Its result is not used.
    virtual void LOCKOUT_THISCALL OnLockout(int32_t duration) = 0;

protected:
    ~ILockoutObserver() {}
};

// The host framework's generic part interface.
class IEntityPart
{
public:
    // Makes the part usable. `owner` is the IEntity* (server) or
    // IClientEntity* (client) the part belongs to, converted to that interface
    // pointer before it becomes a void*; it must outlive the part. Call once.
    //
    // A server part first restores `dbBuf`/`dbLen`, the owner's saved
    // database record (null or fewer than 4 bytes: nothing to restore; see
    // RestoreDB), then subscribes to MSG_LOCKOUT_LIST on the owner. A client
    // part ignores the record and subscribes. The record is read during the
    // call only.
    //
    // 1 on success. 0 for a null owner (nothing done), or when the owner
    // refused the subscription: that is traced, and the part is usable all
    // the same (restored lockouts stay) and must still be released.
    virtual int32_t LOCKOUT_THISCALL Create(void* owner, const uint8_t* dbBuf, uint32_t dbLen) = 0;
    // Withdraws the message subscription from the owner (when Create was
    // given one), drops the observers without telling them and destroys the
    // part. The pointer is invalid afterwards.
    virtual void LOCKOUT_THISCALL Release() = 0;
    // Always PART_ID_LOCKOUT (8).
    virtual int32_t LOCKOUT_THISCALL GetPartID() = 0;
    // The `owner` given to Create, as given; null before Create.
    virtual void* LOCKOUT_THISCALL GetOwner() = 0;
    // Hooks of the host framework's generic part interface that a cooldown
    // part has no use for: each ignores its arguments, does nothing and
    // answers 1, at any time (also from inside a notification).
    virtual int32_t LOCKOUT_THISCALL HostHookA(uint32_t a, uint32_t b) = 0;
    virtual int32_t LOCKOUT_THISCALL HostHookB() = 0;
    virtual int32_t LOCKOUT_THISCALL HostHookC(uint32_t a, uint32_t b) = 0;
    virtual int32_t LOCKOUT_THISCALL HostHookD(uint32_t a, uint32_t b) = 0;
    // The framework's name for ILockoutPart::SaveDB: the same call, the same
    // arguments and answer. The host saves an entity's record through it.
    virtual int32_t LOCKOUT_THISCALL GetDBContext(uint8_t* buffer, uint32_t* length) = 0;
    // Runs CMD_LOCKOUT_PRESET or CMD_LOCKOUT_SELF_TIME on the SLockoutCmd at
    // `buffer`; `length` must be sizeof(SLockoutCmd), 12. 1 when the command
    // ran; 0 for another command or length, a null buffer, or (preset) a
    // system object without a table. Only CMD_LOCKOUT_SELF_TIME writes to
    // the buffer.
    virtual int32_t LOCKOUT_THISCALL OnCommand(int32_t command, void* buffer, int32_t length) = 0;
    // Server: sends the owner's running lockouts to its client, message
    // MSG_LOCKOUT_LIST (at most 32 entries; LockoutWire.h) through the
    // owner's IMsgSender. 1 when the message was handed to the sender; 0
    // without an owner, for a `uid` other than the owner's GetUID, for an
    // owner whose kind is not ENTITY_KIND_PLAYER or that has no sender. It
    // changes no timer. Client: always 0, sends nothing.
    virtual int32_t LOCKOUT_THISCALL SyncToClient(uint64_t uid) = 0;

protected:
    ~IEntityPart() {}
};

class ILockoutPart : public IEntityPart
{
public:
    // 1 when the operation is free, 0 while its own node is locked out. Only
    // the operation's own timer counts; an expired timer is removed here.
    // It does not perform: the game logic asks, then calls Perform.
    virtual int32_t LOCKOUT_THISCALL CanPerform(int32_t type, int32_t value) = 0;
    // Starts every lockout the configuration gives the operation: for each
    // node it locks out (a group stands for every operation under it), a
    // timer with the configured time, shortened by the owner's reduction,
    // unless one is already running (a running lockout is neither restarted
    // nor lengthened); a duration stored in advance (SetDuration,
    // CMD_LOCKOUT_PRESET) starts instead of the configured one. The
    // observers of every timer started are told before it returns. It does
    // not ask CanPerform. 1 when every lockout could be placed; 0 for an
    // unknown pair (nothing placed) or an affect naming no node (the others
    // are placed all the same).
    virtual int32_t LOCKOUT_THISCALL Perform(int32_t type, int32_t value) = 0;
    // Stored duration of the operation's own timer in ms, whether it is
    // running, not started or expired but still held; -1 when none is held.
    virtual int32_t LOCKOUT_THISCALL GetDuration(int32_t type, int32_t value) = 0;
    // With a timer held for the operation's own node: its duration becomes
    // `duration` (after the owner's reduction) and its start stays, so a
    // running lockout now ends at its old start plus the new duration.
    // Without one: every node the operation locks out gets a not-started
    // timer of `duration` (running ones included, whose lockouts are lifted),
    // which its next Perform starts. An unknown pair changes nothing.
    virtual void LOCKOUT_THISCALL SetDuration(int32_t type, int32_t value, int32_t duration) = 0;
    // Start tick of the operation's own timer, or LOCKOUT_TICK_NOT_STARTED
    // when it holds none or holds one that is not started. A lockout ends at
    // GetStartTick + GetDuration on the same tick counter.
    virtual uint32_t LOCKOUT_THISCALL GetStartTick(int32_t type, int32_t value) = 0;
    // Adds `observer` to the operation's node, told each time a timer of
    // that node starts, in subscription order. The same observer subscribed
    // twice is told twice. Nothing for a null observer or a system object
    // without a table; an unknown pair files it where no timer ever starts.
    // If no memory can be had, the observer is not subscribed.
    virtual void LOCKOUT_THISCALL Subscribe(int32_t type, int32_t value,
                                            ILockoutObserver* observer) = 0;
    // Removes every subscription of `observer` to the operation's node.
    // Refused, with nothing changed, while a notification of this part is in
    // progress (from inside OnLockout): unsubscribe afterwards.
    virtual void LOCKOUT_THISCALL Unsubscribe(int32_t type, int32_t value,
                                              ILockoutObserver* observer) = 0;
    // Server: adds the lockouts of a database record (LockoutWire.h) to the
    // part and starts them now: for each entry, the minutes saved less the
    // time since the save, as saved (they were left of a duration the owner's
    // reduction had already shortened, so it is not applied again), and
    // never more than the minutes saved (a save that reads as later than
    // now counts as made now); entries whose time has run out are dropped, and an entry replaces a
    // timer held for its ID. Timers the record does not name stay. Create does this with the record
    // it is given, so a host calls RestoreDB only to merge a record into a part that is already in
    // use. A null buffer or fewer than 4 bytes restore nothing; the buffer is read during the call
    // only. Client: does nothing.
    virtual void LOCKOUT_THISCALL RestoreDB(const uint8_t* buffer, uint32_t length) = 0;
    // Server: writes the database record into `buffer`; `*length` is its
    // capacity in bytes on entry and the bytes written on return. The record
    // is the save time (4 bytes) then 6 bytes for each running lockout with
    // more than a minute and less than 31 minutes left, in whole minutes
    // (LockoutWire.h). A part holds one timer per node ID, so 4 + 6 bytes
    // for each node ID of the configuration hold every lockout (unless the
    // part also holds lockouts restored from a record of another
    // configuration). 1 on success.
    // When the entries do not all fit, as many as fit are written and the
    // answer is still 1: the rest are not saved. A null buffer or a capacity
    // below 4: `*length` becomes 0 and the answer is 0. A null `length`: 0.
    // Nothing beyond the bytes written is touched; no timer changes.
    // Client: there is no record; answers 1 and leaves `*length` unchanged.
    virtual int32_t LOCKOUT_THISCALL SaveDB(uint8_t* buffer, uint32_t* length) = 0;
    // Client: tells the operation's observers the stored duration of its own
    // timer (0 when none is held) without changing any timer, as a timer's
    // start does; Unsubscribe is refused meanwhile. Server: does nothing.
    virtual void LOCKOUT_THISCALL NotifyObservers(int32_t type, int32_t value) = 0;
    // Client: sets the start tick of the operation's own timer, when one is
    // held, to `tick`, whatever its state (LOCKOUT_TICK_NOT_STARTED makes it
    // not started); no observer is told. Server: changes nothing, since its
    // start ticks are its own. Always answers 0.
    virtual int32_t LOCKOUT_THISCALL SetStartTick(int32_t type, int32_t value, uint32_t tick) = 0;

protected:
    ~ILockoutPart() {}
};

#endif
