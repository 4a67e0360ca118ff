// A bounded byte cursor over a buffer its user provides, in which messages
// are built and read.
#ifndef LOCKOUT_DATAARCHIVE_H
#define LOCKOUT_DATAARCHIVE_H

#include <lockout/LockoutAbi.h>

#include <stdint.h>

// A byte archive. Internal to the module; the operations keep this order.
class IArchive
{
public:
    // Copies `count` bytes from `source` at the position and moves past
    // them: 1, or 0 with nothing changed when they do not fit (an overflow,
    // which is reported) or the arguments are unusable.
    virtual int32_t LOCKOUT_THISCALL Write(const void* source, int32_t count) = 0;
    // Copies `count` bytes at the position to `destination` and moves past
    // them: 1, or 0 with nothing changed, silently.
    virtual int32_t LOCKOUT_THISCALL Read(void* destination, int32_t count) = 0;
    // The byte at the position; just past the last byte when full.
    virtual uint8_t* LOCKOUT_THISCALL GetCurPtr() const = 0;
    // Moves by `distance` (negative moves back). The position before the
    // move, or -1 with the position kept when the target is outside
    // 0 ... capacity.
    virtual int32_t LOCKOUT_THISCALL Skip(int32_t distance) = 0;
    // Moves to `position`; results as for Skip.
    virtual int32_t LOCKOUT_THISCALL Seek(int32_t position) = 0;
    // The position: after writing from the start, the bytes written.
    virtual int32_t LOCKOUT_THISCALL GetPos() const = 0;
    // Capacity minus position.
    virtual int32_t LOCKOUT_THISCALL GetRemaining() const = 0;

protected:
    ~IArchive() = default;
};

// Writes and reads over the caller's buffer, which it neither owns nor
// frees. Allocates nothing; lives on its user's stack for one message.
// Invariant: 0 <= position <= capacity, and capacity is 0 whenever the
// buffer is null.
class CDataArchive : public IArchive
{
public:
    // Takes the buffer only when it is not null and `capacity` is above 0;
    // otherwise the archive is empty: every write of a byte or more
    // overflows and every read fails.
    CDataArchive(void* buffer, int32_t capacity);
    virtual ~CDataArchive();

    int32_t LOCKOUT_THISCALL Write(const void* source, int32_t count) override;
    int32_t LOCKOUT_THISCALL Read(void* destination, int32_t count) override;
    uint8_t* LOCKOUT_THISCALL GetCurPtr() const override;
    int32_t LOCKOUT_THISCALL Skip(int32_t distance) override;
    int32_t LOCKOUT_THISCALL Seek(int32_t position) override;
    int32_t LOCKOUT_THISCALL GetPos() const override;
    int32_t LOCKOUT_THISCALL GetRemaining() const override;

private:
    int32_t m_Position;
    uint8_t* m_Buffer;
    int32_t m_Capacity;
};

#endif
