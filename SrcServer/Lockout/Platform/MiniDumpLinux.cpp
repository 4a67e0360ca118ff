// The self-dump on Linux, written by the process itself in the minidump
// file format, so the usual minidump readers (lldb, for one) open
// it: system information, the calling thread with its registers and stack,
// the mapped ELF modules, an exception stream naming the calling thread, and
// the process's memory map as text.
//
// What it leaves out, on purpose: the environment and the command line
// (they may hold secrets; the main thread's stack is cut below them), and
// the other threads, whose registers cannot be read from inside the process
// without stopping it.
//
// Built with frame pointers, so the captured stack unwinds without help.
// The writer allocates nothing: fixed buffers on the stack and positioned
// writes straight into the file.
#include "Platform/Platform.h"

#include "ByteOrder.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

// glibc: the stack pointer at process start. Above it lie only the argument
// and environment vectors and their strings.
extern "C" void* __libc_stack_end;

namespace Platform
{

#if defined(__x86_64__)

// Indices into SThreadState::Gpr, in the order the capture stores them.
enum EGpr
{
    GPR_RAX,
    GPR_RBX,
    GPR_RCX,
    GPR_RDX,
    GPR_RSI,
    GPR_RDI,
    GPR_RBP,
    GPR_RSP,
    GPR_R8,
    GPR_R9,
    GPR_R10,
    GPR_R11,
    GPR_R12,
    GPR_R13,
    GPR_R14,
    GPR_R15,
    GPR_RIP,
    GPR_RFLAGS,
    GPR_COUNT
};

struct SThreadState
{
    uint64_t Gpr[GPR_COUNT];
    uint16_t Cs, Ds, Es, Fs, Gs, Ss;
    alignas(16) uint8_t FxSave[512];
    uint32_t ThreadId;
};

// Every register is taken at one instruction of this function, so the
// instruction pointer, the stack pointer and the frame agree and an
// unwinder walks from here through every caller.
__attribute__((noinline)) void CaptureThreadState(ThreadStateFilter filter, const char* tag)
{
    if (filter == nullptr)
        return;
    SThreadState state;
    memset(&state, 0, sizeof(state));
    uint64_t* gpr = state.Gpr;
    // The flags are read through the stack below the red zone, which this
    // function's code may be using.
    __asm__ volatile("movq %%rax, 0(%0)\n\t"
                     "movq %%rbx, 8(%0)\n\t"
                     "movq %%rcx, 16(%0)\n\t"
                     "movq %%rdx, 24(%0)\n\t"
                     "movq %%rsi, 32(%0)\n\t"
                     "movq %%rdi, 40(%0)\n\t"
                     "movq %%rbp, 48(%0)\n\t"
                     "movq %%rsp, 56(%0)\n\t"
                     "movq %%r8, 64(%0)\n\t"
                     "movq %%r9, 72(%0)\n\t"
                     "movq %%r10, 80(%0)\n\t"
                     "movq %%r11, 88(%0)\n\t"
                     "movq %%r12, 96(%0)\n\t"
                     "movq %%r13, 104(%0)\n\t"
                     "movq %%r14, 112(%0)\n\t"
                     "movq %%r15, 120(%0)\n\t"
                     "leaq (%%rip), %%rax\n\t"
                     "movq %%rax, 128(%0)\n\t"
                     "leaq -128(%%rsp), %%rsp\n\t"
                     "pushfq\n\t"
                     "popq %%rax\n\t"
                     "leaq 128(%%rsp), %%rsp\n\t"
                     "movq %%rax, 136(%0)\n\t"
                     :
                     : "r"(gpr)
                     : "rax", "memory");
    __asm__ volatile("fxsave64 %0" : "=m"(state.FxSave));
    __asm__ volatile("movw %%cs, %0" : "=r"(state.Cs));
    __asm__ volatile("movw %%ds, %0" : "=r"(state.Ds));
    __asm__ volatile("movw %%es, %0" : "=r"(state.Es));
    __asm__ volatile("movw %%fs, %0" : "=r"(state.Fs));
    __asm__ volatile("movw %%gs, %0" : "=r"(state.Gs));
    __asm__ volatile("movw %%ss, %0" : "=r"(state.Ss));
    state.ThreadId = static_cast<uint32_t>(gettid());
    filter(&state, tag);
}

namespace
{

// --- The file format ---------------------------------------------------------

const uint32_t DUMP_SIGNATURE = 0x504D444D; // "MDMP"
const uint32_t DUMP_VERSION = 0xA793;

const uint32_t STREAM_THREAD_LIST = 3;
const uint32_t STREAM_MODULE_LIST = 4;
const uint32_t STREAM_MEMORY_LIST = 5;
const uint32_t STREAM_EXCEPTION = 6;
const uint32_t STREAM_SYSTEM_INFO = 7;
const uint32_t STREAM_MISC_INFO = 15;
const uint32_t STREAM_LINUX_MAPS = 0x47670009;
const size_t STREAM_COUNT = 7;

const size_t HEADER_SIZE = 32;
const size_t DIRECTORY_ENTRY_SIZE = 12;
const size_t SYSTEM_INFO_SIZE = 56;
const size_t THREAD_SIZE = 48;
const size_t EXCEPTION_STREAM_SIZE = 168;
const size_t MEMORY_DESCRIPTOR_SIZE = 16;
const size_t MODULE_SIZE = 108;
const size_t MISC_INFO_SIZE = 24;
const size_t AMD64_CONTEXT_SIZE = 1232;

const uint16_t PROCESSOR_AMD64 = 9;
const uint32_t PLATFORM_LINUX = 0x8201;
const uint32_t MISC_HAS_PROCESS_ID = 1;
// No fault happened: the dump was asked for.
const uint32_t EXCEPTION_DUMP_REQUESTED = 0xFFFFFFFF;
// A code-view record holding an ELF build ID.
const uint32_t CODEVIEW_ELF_BUILD_ID = 0x4270454C; // "BpEL"

// Context flags: AMD64, with control, integer, segment and floating-point
// registers present.
const uint32_t CONTEXT_AMD64_FULL = 0x0010000F;

// The innermost part of a very deep stack is the part that matters.
const uint64_t MAX_STACK_BYTES = 1024 * 1024;
const size_t MAX_BUILD_ID = 64;

struct SLocation
{
    uint32_t Size;
    uint32_t Rva;
};

struct SDirectoryEntry
{
    uint32_t Type;
    SLocation Location;
};

// Positioned writes into the dump file. The first failure sticks; every
// later write is skipped and the dump counts as not written.
class CDumpFile
{
public:
    explicit CDumpFile(FileHandle file) : m_File(file), m_End(0), m_Good(file != NO_FILE) {}

    bool IsGood() const { return m_Good; }

    // Keeps `size` bytes at the end of the file, starting at a multiple of
    // `alignment` (a power of two), and returns where they start.
    uint32_t Reserve(size_t size, uint64_t alignment = 8)
    {
        uint64_t start = (m_End + alignment - 1) & ~(alignment - 1);
        if (start + size > UINT32_MAX)
        {
            m_Good = false;
            return 0;
        }
        m_End = start + size;
        return static_cast<uint32_t>(start);
    }

    SLocation Append(const void* data, size_t size)
    {
        SLocation location = {static_cast<uint32_t>(size), Reserve(size)};
        WriteAt(location.Rva, data, size);
        return location;
    }

    // The platform's write takes any readable memory of the process, such
    // as a thread's live stack, which is no one object.
    void WriteAt(uint64_t offset, const void* data, size_t size)
    {
        if (m_Good && size > 0)
            m_Good = WriteFileAt(m_File, offset, data, size);
    }

private:
    FileHandle m_File;
    uint64_t m_End;
    bool m_Good;
};

// Lines of /proc/self/maps, read through a fixed buffer.
class CMapsReader
{
public:
    CMapsReader() : m_Fd(open("/proc/self/maps", O_RDONLY | O_CLOEXEC)), m_Begin(0), m_End(0) {}
    ~CMapsReader()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    CMapsReader(const CMapsReader&) = delete;
    CMapsReader& operator=(const CMapsReader&) = delete;

    bool IsOpen() const { return m_Fd >= 0; }

    // The next line without its line end, cut to `size` - 1 bytes. False
    // at the end of the file.
    bool NextLine(char* line, size_t size)
    {
        size_t used = 0;
        bool any = false;
        for (;;)
        {
            if (m_Begin == m_End && !Fill())
                break;
            any = true;
            char c = m_Buffer[m_Begin++];
            if (c == '\n')
                break;
            if (used + 1 < size)
                line[used++] = c;
        }
        line[used] = '\0';
        return any;
    }

    // The raw text in pieces, for copying; 0 at the end or on an error.
    size_t NextChunk(char* chunk, size_t size)
    {
        if (m_Fd < 0)
            return 0;
        for (;;)
        {
            ssize_t got = read(m_Fd, chunk, size);
            if (got < 0 && errno == EINTR)
                continue;
            return got > 0 ? static_cast<size_t>(got) : 0;
        }
    }

private:
    bool Fill()
    {
        m_Begin = m_End = 0;
        size_t got = NextChunk(m_Buffer, sizeof(m_Buffer));
        m_End = got;
        return got > 0;
    }

    int m_Fd;
    char m_Buffer[4096];
    size_t m_Begin;
    size_t m_End;
};

// One line of the memory map: "start-end perms offset major:minor inode path".
struct SMapping
{
    uint64_t Start;
    uint64_t End;
    uint64_t Offset;
    uint64_t Inode;
    uint64_t Device;
    bool Readable;
    const char* Path; // points into the line; empty for anonymous memory
};

bool ParseMapping(const char* line, SMapping* mapping)
{
    char* next = nullptr;
    mapping->Start = strtoull(line, &next, 16);
    if (next == line || *next != '-')
        return false;
    const char* at = next + 1;
    mapping->End = strtoull(at, &next, 16);
    if (next == at || *next != ' ' || mapping->End <= mapping->Start)
        return false;
    at = next + 1;
    if (strlen(at) < 5 || at[4] != ' ')
        return false;
    mapping->Readable = at[0] == 'r';
    at += 5;
    mapping->Offset = strtoull(at, &next, 16);
    if (next == at || *next != ' ')
        return false;
    at = next + 1;
    uint64_t major = strtoull(at, &next, 16);
    if (next == at || *next != ':')
        return false;
    at = next + 1;
    uint64_t minor = strtoull(at, &next, 16);
    if (next == at || *next != ' ')
        return false;
    mapping->Device = (major << 32) | minor;
    at = next + 1;
    mapping->Inode = strtoull(at, &next, 10);
    if (next == at)
        return false;
    while (*next == ' ')
        ++next;
    mapping->Path = next;
    return true;
}

// Reads the process's own memory through /proc/self/mem, which answers an
// error for an address that is not mapped instead of faulting.
class CMemoryReader
{
public:
    CMemoryReader() : m_Fd(open("/proc/self/mem", O_RDONLY | O_CLOEXEC)) {}
    ~CMemoryReader()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    CMemoryReader(const CMemoryReader&) = delete;
    CMemoryReader& operator=(const CMemoryReader&) = delete;

    bool Read(uint64_t address, void* out, size_t size) const
    {
        if (m_Fd < 0 || address > static_cast<uint64_t>(INT64_MAX))
            return false;
        ssize_t got = pread(m_Fd, out, size, static_cast<off_t>(address));
        return got == static_cast<ssize_t>(size);
    }

private:
    int m_Fd;
};

// A file mapped at offset 0 whose first bytes are an ELF header starts a
// module.
bool StartsElfModule(const SMapping& mapping, const CMemoryReader& memory)
{
    if (mapping.Path[0] != '/' || mapping.Offset != 0 || !mapping.Readable)
        return false;
    unsigned char magic[SELFMAG];
    return memory.Read(mapping.Start, magic, sizeof(magic)) && memcmp(magic, ELFMAG, SELFMAG) == 0;
}

// The GNU build ID of the ELF image loaded at `base`, read from its note
// segments in memory. 0 when it has none.
size_t ReadBuildId(uint64_t base, const CMemoryReader& memory, uint8_t* id, size_t capacity)
{
    Elf64_Ehdr header;
    if (!memory.Read(base, &header, sizeof(header)) || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_phentsize != sizeof(Elf64_Phdr))
        return 0;
    const size_t MAX_SEGMENTS = 64;
    Elf64_Phdr segments[MAX_SEGMENTS];
    size_t count = header.e_phnum < MAX_SEGMENTS ? header.e_phnum : MAX_SEGMENTS;
    if (count == 0 || !memory.Read(base + header.e_phoff, segments, count * sizeof(Elf64_Phdr)))
        return 0;

    // The segment at file offset 0 is the one mapped at `base`.
    bool found = false;
    uint64_t bias = 0;
    for (size_t i = 0; i < count && !found; ++i)
    {
        if (segments[i].p_type == PT_LOAD && segments[i].p_offset == 0)
        {
            bias = base - segments[i].p_vaddr;
            found = true;
        }
    }
    if (!found)
        return 0;

    for (size_t i = 0; i < count; ++i)
    {
        if (segments[i].p_type != PT_NOTE)
            continue;
        uint8_t notes[1024];
        size_t size = segments[i].p_filesz < sizeof(notes) ? segments[i].p_filesz : sizeof(notes);
        if (!memory.Read(bias + segments[i].p_vaddr, notes, size))
            continue;
        size_t at = 0;
        while (at + sizeof(Elf64_Nhdr) <= size)
        {
            Elf64_Nhdr note;
            memcpy(&note, notes + at, sizeof(note));
            size_t nameAt = at + sizeof(note);
            size_t descAt = nameAt + ((note.n_namesz + 3u) & ~3u);
            size_t endAt = descAt + ((note.n_descsz + 3u) & ~3u);
            if (descAt > size || note.n_descsz > size - descAt)
                break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                memcmp(notes + nameAt, "GNU", 4) == 0)
            {
                size_t length = note.n_descsz < capacity ? note.n_descsz : capacity;
                memcpy(id, notes + descAt, length);
                return length;
            }
            at = endAt;
        }
    }
    return 0;
}

// Writes a length-prefixed UTF-16LE string from UTF-8 text; malformed bytes
// become U+FFFD. Returns where it starts.
uint32_t AppendString(CDumpFile& file, const char* text)
{
    const size_t MAX_UNITS = 4096;
    uint8_t buffer[4 + MAX_UNITS * 2 + 2];
    size_t units = 0;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
    while (*at != 0 && units + 2 <= MAX_UNITS)
    {
        uint32_t code = 0xFFFD;
        size_t length = 1;
        unsigned char lead = at[0];
        size_t expected = lead < 0x80             ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
        if (expected == 1)
            code = lead;
        else if (expected > 1)
        {
            uint32_t value = lead & (0x7Fu >> expected);
            size_t i = 1;
            for (; i < expected && (at[i] & 0xC0) == 0x80; ++i)
                value = (value << 6) | (at[i] & 0x3Fu);
            if (i == expected && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF))
            {
                code = value;
                length = expected;
            }
        }
        if (code >= 0x10000)
        {
            code -= 0x10000;
            WriteU16LE(buffer + 4 + units++ * 2, static_cast<uint16_t>(0xD800 | (code >> 10)));
            WriteU16LE(buffer + 4 + units++ * 2, static_cast<uint16_t>(0xDC00 | (code & 0x3FF)));
        }
        else
            WriteU16LE(buffer + 4 + units++ * 2, static_cast<uint16_t>(code));
        at += length;
    }
    WriteU32LE(buffer, static_cast<uint32_t>(units * 2));
    WriteU16LE(buffer + 4 + units * 2, 0);
    return file.Append(buffer, 4 + units * 2 + 2).Rva;
}

void PutLocation(uint8_t* at, SLocation location)
{
    WriteU32LE(at, location.Size);
    WriteU32LE(at + 4, location.Rva);
}

SLocation AppendSystemInfo(CDumpFile& file)
{
    uint8_t info[SYSTEM_INFO_SIZE] = {};
    WriteU16LE(info, PROCESSOR_AMD64);

    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx))
    {
        WriteU32LE(info + 32, ebx); // the vendor text, in register order
        WriteU32LE(info + 36, edx);
        WriteU32LE(info + 40, ecx);
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx))
    {
        uint32_t family = (eax >> 8) & 0xF;
        uint32_t model = (eax >> 4) & 0xF;
        if (family == 0xF)
            family += (eax >> 20) & 0xFF;
        if (family >= 6)
            model |= ((eax >> 16) & 0xF) << 4;
        WriteU16LE(info + 2, static_cast<uint16_t>(family));
        WriteU16LE(info + 4, static_cast<uint16_t>((model << 8) | (eax & 0xF)));
        WriteU32LE(info + 44, eax);
        WriteU32LE(info + 48, edx);
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx))
        WriteU32LE(info + 52, ecx);

    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    info[6] = static_cast<uint8_t>(processors < 1 ? 1 : processors > 255 ? 255 : processors);

    // The kernel's version, and its full description as the service-pack
    // text, as other Linux dump writers do.
    struct utsname system;
    char description[sizeof(system.sysname) * 4 + 4] = {};
    if (uname(&system) == 0)
    {
        char* next = system.release;
        for (int i = 0; i < 3; ++i)
        {
            unsigned long part = strtoul(next, &next, 10);
            WriteU32LE(info + 8 + 4 * i, static_cast<uint32_t>(part));
            if (*next != '.')
                break;
            ++next;
        }
        strncat(description, system.sysname, sizeof(description) - strlen(description) - 1);
        strncat(description, " ", sizeof(description) - strlen(description) - 1);
        strncat(description, system.release, sizeof(description) - strlen(description) - 1);
        strncat(description, " ", sizeof(description) - strlen(description) - 1);
        strncat(description, system.version, sizeof(description) - strlen(description) - 1);
        strncat(description, " ", sizeof(description) - strlen(description) - 1);
        strncat(description, system.machine, sizeof(description) - strlen(description) - 1);
    }
    WriteU32LE(info + 20, PLATFORM_LINUX);
    SLocation location = file.Append(info, sizeof(info));
    uint32_t descriptionRva = AppendString(file, description);
    WriteU32LE(info + 24, descriptionRva);
    file.WriteAt(location.Rva + 24, info + 24, 4);
    return location;
}

SLocation AppendContext(CDumpFile& file, const SThreadState& state)
{
    uint8_t context[AMD64_CONTEXT_SIZE] = {};
    WriteU32LE(context + 0x30, CONTEXT_AMD64_FULL);
    memcpy(context + 0x34, state.FxSave + 24, 4); // MXCSR
    WriteU16LE(context + 0x38, state.Cs);
    WriteU16LE(context + 0x3A, state.Ds);
    WriteU16LE(context + 0x3C, state.Es);
    WriteU16LE(context + 0x3E, state.Fs);
    WriteU16LE(context + 0x40, state.Gs);
    WriteU16LE(context + 0x42, state.Ss);
    WriteU32LE(context + 0x44, static_cast<uint32_t>(state.Gpr[GPR_RFLAGS]));
    // The context's register order, from 0x78 on.
    const EGpr ORDER[] = {GPR_RAX, GPR_RCX, GPR_RDX, GPR_RBX, GPR_RSP, GPR_RBP,
                          GPR_RSI, GPR_RDI, GPR_R8,  GPR_R9,  GPR_R10, GPR_R11,
                          GPR_R12, GPR_R13, GPR_R14, GPR_R15, GPR_RIP};
    for (size_t i = 0; i < sizeof(ORDER) / sizeof(ORDER[0]); ++i)
        WriteU64LE(context + 0x78 + 8 * i, state.Gpr[ORDER[i]]);
    memcpy(context + 0x100, state.FxSave, sizeof(state.FxSave));
    return file.Append(context, sizeof(context));
}

// The stack from the captured stack pointer up to the end of its mapping,
// stopping short of the argument and environment vectors on the main
// thread's stack, and at most MAX_STACK_BYTES.
uint64_t StackEnd(uint64_t stackPointer)
{
    CMapsReader maps;
    char line[4352];
    SMapping mapping;
    uint64_t end = stackPointer;
    while (maps.NextLine(line, sizeof(line)))
    {
        if (ParseMapping(line, &mapping) && mapping.Start <= stackPointer &&
            stackPointer < mapping.End)
        {
            end = mapping.End;
            break;
        }
    }
    uint64_t processStart = reinterpret_cast<uintptr_t>(__libc_stack_end);
    if (processStart > stackPointer && processStart < end)
        end = processStart;
    if (end - stackPointer > MAX_STACK_BYTES)
        end = stackPointer + MAX_STACK_BYTES;
    return end;
}

// Appends the module list: every ELF file mapped into the process, with
// its extent, path and build ID.
SLocation AppendModuleList(CDumpFile& file)
{
    CMemoryReader memory;
    char line[4352];
    SMapping mapping;

    size_t expected = 0;
    {
        CMapsReader maps;
        while (maps.NextLine(line, sizeof(line)))
            if (ParseMapping(line, &mapping) && StartsElfModule(mapping, memory))
                ++expected;
    }

    const size_t listSize = 4 + expected * MODULE_SIZE;
    const uint32_t listRva = file.Reserve(listSize);
    size_t written = 0;
    // The module being gathered: its first mapping, then every following
    // mapping of the same file.
    bool gathering = false;
    uint64_t base = 0, end = 0, device = 0, inode = 0;
    uint32_t nameRva = 0;
    SLocation codeView = {0, 0};

    auto finish = [&]()
    {
        if (!gathering || written == expected)
            return;
        uint8_t module[MODULE_SIZE] = {};
        uint64_t size = end - base;
        WriteU64LE(module, base);
        WriteU32LE(module + 8, static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size));
        WriteU32LE(module + 20, nameRva);
        PutLocation(module + 76, codeView);
        file.WriteAt(listRva + 4 + written * MODULE_SIZE, module, sizeof(module));
        ++written;
        gathering = false;
    };

    CMapsReader maps;
    while (maps.NextLine(line, sizeof(line)))
    {
        if (!ParseMapping(line, &mapping))
            continue;
        if (gathering && mapping.Inode == inode && mapping.Device == device && inode != 0)
        {
            end = mapping.End;
            continue;
        }
        finish();
        if (written == expected || !StartsElfModule(mapping, memory))
            continue;
        gathering = true;
        base = mapping.Start;
        end = mapping.End;
        device = mapping.Device;
        inode = mapping.Inode;
        nameRva = AppendString(file, mapping.Path);
        uint8_t record[4 + MAX_BUILD_ID];
        size_t idLength = ReadBuildId(base, memory, record + 4, MAX_BUILD_ID);
        codeView = SLocation{0, 0};
        if (idLength > 0)
        {
            WriteU32LE(record, CODEVIEW_ELF_BUILD_ID);
            codeView = file.Append(record, 4 + idLength);
        }
    }
    finish();

    uint8_t count[4];
    WriteU32LE(count, static_cast<uint32_t>(written));
    file.WriteAt(listRva, count, sizeof(count));
    return SLocation{static_cast<uint32_t>(4 + written * MODULE_SIZE), listRva};
}

SLocation AppendMaps(CDumpFile& file)
{
    CMapsReader maps;
    char chunk[4096];
    uint32_t start = file.Reserve(0);
    size_t total = 0;
    for (size_t got; (got = maps.NextChunk(chunk, sizeof(chunk))) > 0;)
    {
        // Unaligned, so the pieces join into one text.
        uint32_t at = file.Reserve(got, 1);
        file.WriteAt(at, chunk, got);
        total += got;
    }
    return SLocation{static_cast<uint32_t>(total), start};
}

bool WriteDump(FileHandle handle, const SThreadState& state)
{
    CDumpFile file(handle);
    SDirectoryEntry directory[STREAM_COUNT];
    size_t streams = 0;
    file.Reserve(HEADER_SIZE + STREAM_COUNT * DIRECTORY_ENTRY_SIZE);

    directory[streams++] = {STREAM_SYSTEM_INFO, AppendSystemInfo(file)};

    // The calling thread: its context, its stack, and the exception that
    // names it.
    const SLocation context = AppendContext(file, state);
    const uint64_t stackStart = state.Gpr[GPR_RSP];
    const uint64_t stackEnd = StackEnd(stackStart);
    // Copied by the kernel straight from this thread's own stack: nothing
    // above the captured stack pointer changes while the dump is written.
    const SLocation stack =
        file.Append(reinterpret_cast<const void*>(static_cast<uintptr_t>(stackStart)),
                    static_cast<size_t>(stackEnd - stackStart));

    uint8_t stackDescriptor[MEMORY_DESCRIPTOR_SIZE];
    WriteU64LE(stackDescriptor, stackStart);
    PutLocation(stackDescriptor + 8, stack);

    uint8_t threadList[4 + THREAD_SIZE] = {};
    WriteU32LE(threadList, 1);
    WriteU32LE(threadList + 4, state.ThreadId);
    memcpy(threadList + 4 + 24, stackDescriptor, sizeof(stackDescriptor));
    PutLocation(threadList + 4 + 40, context);
    directory[streams++] = {STREAM_THREAD_LIST, file.Append(threadList, sizeof(threadList))};

    uint8_t exception[EXCEPTION_STREAM_SIZE] = {};
    WriteU32LE(exception, state.ThreadId);
    WriteU32LE(exception + 8, EXCEPTION_DUMP_REQUESTED);
    WriteU64LE(exception + 24, state.Gpr[GPR_RIP]);
    PutLocation(exception + 160, context);
    directory[streams++] = {STREAM_EXCEPTION, file.Append(exception, sizeof(exception))};

    uint8_t memoryList[4 + MEMORY_DESCRIPTOR_SIZE];
    WriteU32LE(memoryList, 1);
    memcpy(memoryList + 4, stackDescriptor, sizeof(stackDescriptor));
    directory[streams++] = {STREAM_MEMORY_LIST, file.Append(memoryList, sizeof(memoryList))};

    uint8_t misc[MISC_INFO_SIZE] = {};
    WriteU32LE(misc, MISC_INFO_SIZE);
    WriteU32LE(misc + 4, MISC_HAS_PROCESS_ID);
    WriteU32LE(misc + 8, static_cast<uint32_t>(getpid()));
    directory[streams++] = {STREAM_MISC_INFO, file.Append(misc, sizeof(misc))};

    directory[streams++] = {STREAM_LINUX_MAPS, AppendMaps(file)};
    directory[streams++] = {STREAM_MODULE_LIST, AppendModuleList(file)};

    uint8_t head[HEADER_SIZE + STREAM_COUNT * DIRECTORY_ENTRY_SIZE] = {};
    WriteU32LE(head, DUMP_SIGNATURE);
    WriteU32LE(head + 4, DUMP_VERSION);
    WriteU32LE(head + 8, static_cast<uint32_t>(streams));
    WriteU32LE(head + 12, HEADER_SIZE);
    WriteU32LE(head + 20, static_cast<uint32_t>(time(nullptr)));
    for (size_t i = 0; i < streams; ++i)
    {
        uint8_t* entry = head + HEADER_SIZE + i * DIRECTORY_ENTRY_SIZE;
        WriteU32LE(entry, directory[i].Type);
        PutLocation(entry + 4, directory[i].Location);
    }
    // The header goes last: a dump cut short by an error never carries the
    // signature of a complete one.
    file.WriteAt(0, head, sizeof(head));
    return file.IsGood();
}

} // namespace

bool WriteMiniDump(FileHandle file, const SThreadState* state)
{
    if (file == NO_FILE || state == nullptr)
        return false;
    return WriteDump(file, *state);
}

#else // no capture for this processor

struct SThreadState
{
    uint32_t ThreadId;
};

void CaptureThreadState(ThreadStateFilter filter, const char* tag)
{
    if (filter != nullptr)
        filter(nullptr, tag);
}

bool WriteMiniDump(FileHandle, const SThreadState*)
{
    return false;
}

#endif

} // namespace Platform
