// Byte layouts that leave the process: the database record of a server part
// and the state message that carries running lockouts to the client.
//
// Every integer is little-endian and nothing is padded. The offsets below are
// the contract; the library reads and writes fields one by one and does not
// depend on any compiler's struct layout.
#ifndef LOCKOUT_WIRE_H
#define LOCKOUT_WIRE_H

#include <lockout/LockoutAbi.h>

// State message with the running lockouts of an entity.
#define MSG_LOCKOUT_LIST 0x104A
// Entity property: percent by which every stored duration is shortened.
#define PROP_LOCKOUT_REDUCE 41
// Entity kind to which the reduction applies and to which lists are sent.
#define ENTITY_KIND_PLAYER 1

// SEntityMsgHead, 14 bytes:
//   0  u16 MainType (5)   2  u16 SubType (5)
//   4  u64 UID            12 u16 MsgID (0x104A)
enum
{
    MSG_HEAD_MAIN_TYPE_OFFSET = 0,
    MSG_HEAD_SUB_TYPE_OFFSET = 2,
    MSG_HEAD_UID_OFFSET = 4,
    MSG_HEAD_MSG_ID_OFFSET = 12,
    MSG_HEAD_SIZE = 14,
    MSG_HEAD_ENTITY_TYPE = 5,
};

// SLockoutListEntry, 8 bytes, following the header:
//   0  i32 ID             4  i32 Remaining (ms; 0 or below when run out)
enum
{
    LOCKOUT_LIST_ENTRY_SIZE = 8,
    LOCKOUT_LIST_MAX_ENTRIES = 32,
    LOCKOUT_LIST_MAX_BODY = LOCKOUT_LIST_ENTRY_SIZE * LOCKOUT_LIST_MAX_ENTRIES,
    LOCKOUT_LIST_MAX_MESSAGE = MSG_HEAD_SIZE + LOCKOUT_LIST_MAX_BODY,
};

// Database record: i32 SaveTime (seconds since 1970, UTC), then entries
// SLockoutDBEntry, 6 bytes each:
//   0  i32 ID             4  u16 Minutes (1 to 30 when written)
// A reader stops at the first entry whose ID and Minutes are both 0. A record
// of n lockouts is LOCKOUT_DB_HEAD_SIZE + n * LOCKOUT_DB_ENTRY_SIZE bytes;
// its entries are written in no particular order.
enum
{
    LOCKOUT_DB_HEAD_SIZE = 4,
    LOCKOUT_DB_ENTRY_SIZE = 6,
    LOCKOUT_DB_MAX_MINUTES = 30,
};

#endif
