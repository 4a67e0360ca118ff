// Little-endian field access for the record and message formats, which must
// not depend on the machine's byte order or on any struct layout.
#ifndef LOCKOUT_BYTEORDER_H
#define LOCKOUT_BYTEORDER_H

#include <stdint.h>

// Shifts split and rebuild each value byte by byte, so pointers need no alignment; the 64-bit and
// signed forms go through the 32-bit ones, and callers guarantee the field's full width.
inline void WriteU16LE(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void WriteU32LE(uint8_t* at, uint32_t value)
{
    // 0x11223344 is stored as 44 33 22 11.
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

inline void WriteU64LE(uint8_t* at, uint64_t value)
{
    WriteU32LE(at, static_cast<uint32_t>(value));
    WriteU32LE(at + 4, static_cast<uint32_t>(value >> 32));
}

inline uint16_t ReadU16LE(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline uint32_t ReadU32LE(const uint8_t* at)
{
    // Widened before shifting: a byte promotes to signed int, which 0x80 << 24 would overflow.
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

inline uint64_t ReadU64LE(const uint8_t* at)
{
    // The upper half needs 64 bits first; shifting a 32-bit value by 32 is undefined.
    return static_cast<uint64_t>(ReadU32LE(at)) | (static_cast<uint64_t>(ReadU32LE(at + 4)) << 32);
}

inline void WriteI32LE(uint8_t* at, int32_t value)
{
    // Conversion is modulo 2^32: -2 becomes 0xFFFFFFFE, stored FE FF FF FF.
    WriteU32LE(at, static_cast<uint32_t>(value));
}

inline int32_t ReadI32LE(const uint8_t* at)
{
    return static_cast<int32_t>(ReadU32LE(at));
}

#endif
