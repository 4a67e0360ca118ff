// The record store's check of a stored row (LockoutRecordFault) on arbitrary
// bytes and limits, against a reading of the format done another way, and
// the in-memory store's load agreeing with it.
//
// Input: byte 0 picks the store's limit (in 6-byte steps from 4, or none);
// the rest is the row. The row is copied into a heap block of exactly its
// size, so a read past its length is an out-of-bounds read for
// AddressSanitizer.
#include "FuzzCheck.h"
#include "MemoryRecordStore.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

namespace
{

// Whether `row` is a record: the entries are walked as a whole first, the
// all-zero tail found from the end.
bool IsRecord(const uint8_t* row, size_t size, size_t limit)
{
    if (size > limit || size < 4 || (size - 4) % 6 != 0)
        return false;
    size_t entries = (size - 4) / 6;
    auto zero = [&](size_t k)
    {
        for (size_t i = 0; i < 6; ++i)
            if (row[4 + 6 * k + i] != 0)
                return false;
        return true;
    };
    while (entries > 0 && zero(entries - 1))
        --entries;
    for (size_t k = 0; k < entries; ++k)
    {
        const unsigned minutes = row[4 + 6 * k + 4] | row[4 + 6 * k + 5] << 8;
        if (minutes < 1 || minutes > 30)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t limit = data[0] == 255 ? SIZE_MAX : 4 + 6 * static_cast<size_t>(data[0]);
    ++data;
    --size;
    std::unique_ptr<uint8_t[]> row(new uint8_t[size > 0 ? size : 1]);
    if (size > 0)
        memcpy(row.get(), data, size);

    const std::string fault = LockoutRecordFault(row.get(), size, limit);
    FUZZ_CHECK(fault.empty() == IsRecord(row.get(), size, limit));

    // The store refuses on load what it would refuse to keep; a record it
    // keeps comes back whole.
    if (limit <= UINT32_MAX && size <= limit)
    {
        CMemoryRecordStore store(static_cast<uint32_t>(limit));
        std::string error;
        FUZZ_CHECK(store.Save(SRecordToSave{7, row.get(), static_cast<uint32_t>(size)}, 1, &error));
        SLoadedRecord loaded;
        std::string message;
        const ERecordLoad answer = store.Load(7, &loaded, &message);
        FUZZ_CHECK(answer == (fault.empty() ? ERecordLoad::Found : ERecordLoad::Refused));
        FUZZ_CHECK(answer != ERecordLoad::Found ||
                   (loaded.Bytes.size() == size && memcmp(loaded.Bytes.data(), data, size) == 0));
        FUZZ_CHECK(answer == ERecordLoad::Found || message.find(fault) != std::string::npos);
    }
    return 0;
}
