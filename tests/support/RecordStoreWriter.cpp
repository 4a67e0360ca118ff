// A server process that does nothing but save rounds to a record store, for
// the test that kills it: `RecordStoreWriter DB ENTITIES FIRST --channel=...`
// saves round FIRST, FIRST + 1, ... of ENTITIES records, each round in one
// transaction, and after each commit sends the round's number (u32) on the
// channel. Round r gives entity u the record SaveTime r, one lockout (ID u,
// r % 30 + 1 minutes), saved at r. It ends when the channel closes.
#include "FrameFields.h"
#include "MsgChannel.h"
#include "SqliteRecordStore.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    CMsgChannel channel;
    if (argc != 5 || !CMsgChannel::FromArgument(argv[4], &channel))
    {
        fprintf(stderr, "usage: RecordStoreWriter DB ENTITIES FIRST --channel=...\n");
        return 2;
    }
    const uint32_t entities = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
    CSqliteRecordStore store;
    std::string error;
    if (!store.Open(argv[1], &error))
    {
        fprintf(stderr, "RecordStoreWriter: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::vector<uint8_t>> records(entities);
    std::vector<SRecordToSave> round(entities);
    for (uint32_t r = static_cast<uint32_t>(strtoul(argv[3], nullptr, 10));; ++r)
    {
        for (uint32_t u = 0; u < entities; ++u)
        {
            std::vector<uint8_t>& bytes = records[u];
            bytes.clear();
            FrameFields::PutU32(&bytes, r);
            FrameFields::PutU32(&bytes, u + 1);
            bytes.push_back(static_cast<uint8_t>(r % 30 + 1));
            bytes.push_back(0);
            round[u] = SRecordToSave{u + 1, bytes.data(), static_cast<uint32_t>(bytes.size())};
        }
        if (!store.SaveRound(round.data(), round.size(), r, &error))
        {
            fprintf(stderr, "RecordStoreWriter: %s\n", error.c_str());
            return 1;
        }
        std::vector<uint8_t> committed;
        FrameFields::PutU32(&committed, r);
        if (!channel.WriteFrame(committed))
            return 0;
    }
}
