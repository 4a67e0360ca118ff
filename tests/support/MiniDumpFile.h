// A reader of minidump files for the tests: the directory and the streams
// the self-dump must carry, every offset checked against the file's size.
#ifndef LOCKOUT_TESTS_MINIDUMPFILE_H
#define LOCKOUT_TESTS_MINIDUMPFILE_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

const uint32_t MINIDUMP_THREAD_LIST = 3;
const uint32_t MINIDUMP_MODULE_LIST = 4;
const uint32_t MINIDUMP_MEMORY_LIST = 5;
const uint32_t MINIDUMP_EXCEPTION = 6;
const uint32_t MINIDUMP_SYSTEM_INFO = 7;
const uint32_t MINIDUMP_LINUX_ENVIRON = 0x47670007;
const uint32_t MINIDUMP_LINUX_MAPS = 0x47670009;

const uint16_t MINIDUMP_PROCESSOR_X86 = 0;
const uint16_t MINIDUMP_PROCESSOR_AMD64 = 9;

class CMiniDumpFile
{
public:
    struct SLocation
    {
        uint32_t Size = 0;
        uint32_t Rva = 0;
    };
    struct SMemory
    {
        uint64_t Start = 0;
        SLocation Bytes;
    };
    struct SThread
    {
        uint32_t Id = 0;
        SMemory Stack;
        SLocation Context;
    };
    struct SException
    {
        uint32_t ThreadId = 0;
        uint32_t Code = 0;
        uint64_t Address = 0;
        SLocation Context;
    };
    struct SModule
    {
        uint64_t Base = 0;
        uint32_t Size = 0;
        std::string Name; // as ASCII; other characters read as '?'
    };
    // Instruction and stack pointer of a thread context.
    struct SPointers
    {
        uint64_t Ip = 0;
        uint64_t Sp = 0;
    };

    explicit CMiniDumpFile(std::string bytes);

    // "MDMP", a known version and a directory inside the file.
    bool IsValid() const { return m_Valid; }
    std::vector<uint32_t> StreamTypes() const;
    // The stream's bytes; empty when it is missing.
    std::string Stream(uint32_t type) const;
    bool HasStream(uint32_t type) const;

    std::optional<uint16_t> ProcessorArchitecture() const;
    std::vector<SThread> Threads() const;
    std::optional<SException> Exception() const;
    std::vector<SModule> Modules() const;
    std::vector<SMemory> MemoryRanges() const;
    // Reads the pointers of a context of this dump's processor.
    std::optional<SPointers> Pointers(const SLocation& context) const;

private:
    bool Fits(uint64_t rva, uint64_t size) const;
    bool Fits(const SLocation& location) const { return Fits(location.Rva, location.Size); }
    std::optional<SLocation> Find(uint32_t type) const;
    uint32_t U32(uint64_t at) const;
    uint64_t U64(uint64_t at) const;

    std::string m_Bytes;
    bool m_Valid = false;
};

#endif
