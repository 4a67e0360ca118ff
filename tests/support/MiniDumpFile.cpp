/*
 * Decodes a minidump held in memory into plain structs. The constructor checks the header and the
 * directory's extent once; Find then locates a stream by its type, and the stream readers pick
 * fields at fixed offsets through U32 and U64. Those two give 0 for an offset outside the bytes,
 * so a cut-off dump yields zeros or empty results, not a read past the end. Stack, context and
 * memory locations are returned as found, without a range check; Pointers checks the context it is
 * given.
 */
#include "MiniDumpFile.h"

#include "ByteOrder.h"

#include <utility>

namespace
{

// The file's first bytes, 4D 44 4D 50, read as a little-endian number.
const uint32_t SIGNATURE = 0x504D444D; // "MDMP"
const uint32_t VERSION = 0xA793;
const size_t HEADER_SIZE = 32;
const size_t DIRECTORY_ENTRY_SIZE = 12;
const size_t THREAD_SIZE = 48;
const size_t MODULE_SIZE = 108;
const size_t MEMORY_DESCRIPTOR_SIZE = 16;

} // namespace

CMiniDumpFile::CMiniDumpFile(std::string bytes) : m_Bytes(std::move(bytes))
{
    // Only the low 16 bits of the version field count; the high half may hold anything.
    if (!Fits(0, HEADER_SIZE) || U32(0) != SIGNATURE || (U32(4) & 0xFFFF) != VERSION)
        return;
    // The entry count is widened first, as 0x20000000 entries of 12 bytes would not fit 32 bits.
    // The streams' own ranges are left to Find.
    m_Valid = Fits(U32(12), static_cast<uint64_t>(U32(8)) * DIRECTORY_ENTRY_SIZE);
}

bool CMiniDumpFile::Fits(uint64_t rva, uint64_t size) const
{
    // rva + size could wrap; the subtraction cannot once the first test holds. Of 100 bytes, (90,
    // 10) and (100, 0) fit, (90, 11) and (101, 0) do not.
    return rva <= m_Bytes.size() && size <= m_Bytes.size() - rva;
}

uint32_t CMiniDumpFile::U32(uint64_t at) const
{
    return Fits(at, 4) ? ReadU32LE(reinterpret_cast<const uint8_t*>(m_Bytes.data()) + at) : 0;
}

uint64_t CMiniDumpFile::U64(uint64_t at) const
{
    return Fits(at, 8) ? ReadU64LE(reinterpret_cast<const uint8_t*>(m_Bytes.data()) + at) : 0;
}

std::vector<uint32_t> CMiniDumpFile::StreamTypes() const
{
    std::vector<uint32_t> types;
    if (!m_Valid)
        return types;
    for (uint32_t i = 0; i < U32(8); ++i)
        types.push_back(U32(U32(12) + i * DIRECTORY_ENTRY_SIZE));
    return types;
}

// Gives the first entry of this type whose bytes lie inside the file. A matching entry that runs
// past the end is skipped and the search goes on, so StreamTypes can list a type that HasStream
// denies.
std::optional<CMiniDumpFile::SLocation> CMiniDumpFile::Find(uint32_t type) const
{
    if (!m_Valid)
        return std::nullopt;
    for (uint32_t i = 0; i < U32(8); ++i)
    {
        const uint64_t entry = U32(12) + static_cast<uint64_t>(i) * DIRECTORY_ENTRY_SIZE;
        if (U32(entry) != type)
            continue;
        SLocation location;
        location.Size = U32(entry + 4);
        location.Rva = U32(entry + 8);
        if (Fits(location))
            return location;
    }
    return std::nullopt;
}

bool CMiniDumpFile::HasStream(uint32_t type) const
{
    return Find(type).has_value();
}

std::string CMiniDumpFile::Stream(uint32_t type) const
{
    const std::optional<SLocation> location = Find(type);
    // A stream of size 0 gives an empty string too; HasStream tells it from a missing one.
    return location ? m_Bytes.substr(location->Rva, location->Size) : std::string();
}

std::optional<uint16_t> CMiniDumpFile::ProcessorArchitecture() const
{
    const std::optional<SLocation> location = Find(MINIDUMP_SYSTEM_INFO);
    if (!location || location->Size < 2)
        return std::nullopt;
    return static_cast<uint16_t>(U32(location->Rva) & 0xFFFF);
}

std::vector<CMiniDumpFile::SThread> CMiniDumpFile::Threads() const
{
    std::vector<SThread> threads;
    const std::optional<SLocation> location = Find(MINIDUMP_THREAD_LIST);
    if (!location || location->Size < 4)
        return threads;
    const uint32_t count = U32(location->Rva);
    // The stream must hold the 4-byte count and every entry, or the list comes back empty: two
    // threads need 4 + 2 * 48 = 100 bytes. This also keeps a damaged count from driving the loop
    // beyond the stream.
    if (4 + static_cast<uint64_t>(count) * THREAD_SIZE > location->Size)
        return threads;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint64_t at = location->Rva + 4 + static_cast<uint64_t>(i) * THREAD_SIZE;
        SThread thread;
        thread.Id = U32(at);
        thread.Stack.Start = U64(at + 24);
        thread.Stack.Bytes.Size = U32(at + 32);
        thread.Stack.Bytes.Rva = U32(at + 36);
        thread.Context.Size = U32(at + 40);
        thread.Context.Rva = U32(at + 44);
        threads.push_back(thread);
    }
    return threads;
}

std::optional<CMiniDumpFile::SException> CMiniDumpFile::Exception() const
{
    const std::optional<SLocation> location = Find(MINIDUMP_EXCEPTION);
    // The last field read starts at 164 and ends at 168.
    if (!location || location->Size < 168)
        return std::nullopt;
    SException exception;
    exception.ThreadId = U32(location->Rva);
    exception.Code = U32(location->Rva + 8);
    exception.Address = U64(location->Rva + 24);
    exception.Context.Size = U32(location->Rva + 160);
    exception.Context.Rva = U32(location->Rva + 164);
    return exception;
}

std::vector<CMiniDumpFile::SModule> CMiniDumpFile::Modules() const
{
    std::vector<SModule> modules;
    const std::optional<SLocation> location = Find(MINIDUMP_MODULE_LIST);
    if (!location || location->Size < 4)
        return modules;
    const uint32_t count = U32(location->Rva);
    if (4 + static_cast<uint64_t>(count) * MODULE_SIZE > location->Size)
        return modules;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint64_t at = location->Rva + 4 + static_cast<uint64_t>(i) * MODULE_SIZE;
        SModule module;
        module.Base = U64(at);
        module.Size = U32(at + 8);
        const uint32_t nameRva = U32(at + 20);
        const uint32_t nameBytes = U32(nameRva);
        // A module whose name does not fit is still listed, with an empty Name.
        if (Fits(nameRva + 4ull, nameBytes))
        {
            // The length is in bytes, two to a UTF-16 unit, and an odd last byte is dropped: 5
            // gives the units at 0 and 2.
            for (uint32_t unit = 0; unit + 1 < nameBytes; unit += 2)
            {
                const uint32_t code = U32(nameRva + 4ull + unit) & 0xFFFF;
                module.Name += code < 0x80 ? static_cast<char>(code) : '?';
            }
        }
        modules.push_back(module);
    }
    return modules;
}

std::vector<CMiniDumpFile::SMemory> CMiniDumpFile::MemoryRanges() const
{
    std::vector<SMemory> ranges;
    const std::optional<SLocation> location = Find(MINIDUMP_MEMORY_LIST);
    if (!location || location->Size < 4)
        return ranges;
    const uint32_t count = U32(location->Rva);
    if (4 + static_cast<uint64_t>(count) * MEMORY_DESCRIPTOR_SIZE > location->Size)
        return ranges;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint64_t at = location->Rva + 4 + static_cast<uint64_t>(i) * MEMORY_DESCRIPTOR_SIZE;
        SMemory range;
        range.Start = U64(at);
        range.Bytes.Size = U32(at + 8);
        range.Bytes.Rva = U32(at + 12);
        ranges.push_back(range);
    }
    return ranges;
}

std::optional<CMiniDumpFile::SPointers> CMiniDumpFile::Pointers(const SLocation& context) const
{
    const std::optional<uint16_t> architecture = ProcessorArchitecture();
    if (!architecture || !Fits(context))
        return std::nullopt;
    SPointers pointers;
    // The 8 bytes at 0xF8 end at 0x100, so both pointers lie inside a context of that size.
    if (*architecture == MINIDUMP_PROCESSOR_AMD64 && context.Size >= 0x100)
    {
        pointers.Ip = U64(context.Rva + 0xF8ull);
        pointers.Sp = U64(context.Rva + 0x98ull);
        return pointers;
    }
    if (*architecture == MINIDUMP_PROCESSOR_X86 && context.Size >= 0xCC)
    {
        pointers.Ip = U32(context.Rva + 0xB8ull);
        pointers.Sp = U32(context.Rva + 0xC4ull);
        return pointers;
    }
    return std::nullopt;
}
