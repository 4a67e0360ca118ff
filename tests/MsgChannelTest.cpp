// Frames over the host's message channel: whole, in order, bounded, and a
// closed peer as the end of the stream rather than a crash.
#include "MsgChannel.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace
{

// Byte i is seed + 7 * i modulo 256, so Pattern(3, 3) gives 3, 10, 17. Neighbouring bytes differ
// and the sequence repeats only after 256 bytes, so a lost or shifted byte shows up in a
// comparison.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// One thread writes everything before it reads anything, so all the frames must fit in the
// channel's buffers: 1283 bytes of content plus seven 4-byte prefixes, 1311 in all, in one
// direction. Keep this in mind when adding larger sizes.
TEST(MsgChannel, FramesArriveWholeAndInOrderBothWays)
{
    CMsgChannel first, second;
    ASSERT_TRUE(CMsgChannel::CreatePair(&first, &second));
    // Sizes around the 4-byte length prefix, and an empty frame.
    const size_t sizes[] = {0, 1, 3, 4, 5, 270, 1000};
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i)
        ASSERT_TRUE(first.WriteFrame(Pattern(sizes[i], static_cast<uint8_t>(i))));
    ASSERT_TRUE(second.WriteFrame(Pattern(9, 99)));

    // The vector is reused for every read, so ReadFrame must replace the old content and size; the
    // last read shrinks it from 1000 bytes to 9.
    std::vector<uint8_t> frame;
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i)
    {
        SCOPED_TRACE(sizes[i]);
        ASSERT_TRUE(second.ReadFrame(&frame));
        EXPECT_EQ(Pattern(sizes[i], static_cast<uint8_t>(i)), frame);
    }
    ASSERT_TRUE(first.ReadFrame(&frame));
    EXPECT_EQ(Pattern(9, 99), frame);
}

TEST(MsgChannel, FrameAboveTheReadersLimitEndsTheChannel)
{
    CMsgChannel writer, reader;
    ASSERT_TRUE(CMsgChannel::CreatePair(&writer, &reader));
    // The limit is inclusive and belongs to the reading end: the frame of 16 passes, and the
    // writer can still send 17, which only the reader refuses.
    reader.SetMaxFrame(16);
    ASSERT_TRUE(writer.WriteFrame(Pattern(16, 1)));
    ASSERT_TRUE(writer.WriteFrame(Pattern(17, 2)));
    ASSERT_TRUE(writer.WriteFrame(Pattern(1, 3)));

    std::vector<uint8_t> frame;
    ASSERT_TRUE(reader.ReadFrame(&frame));
    EXPECT_EQ(16u, frame.size());
    EXPECT_FALSE(reader.ReadFrame(&frame));
    EXPECT_FALSE(reader.IsOpen());
    // Nothing after the refused frame can be read as a frame.
    EXPECT_FALSE(reader.ReadFrame(&frame));
}

// Closing must not discard what was already sent: the 5-byte frame is still delivered, and only
// the read after it fails.
TEST(MsgChannel, ClosedPeerIsTheEndOfTheStream)
{
    CMsgChannel writer, reader;
    ASSERT_TRUE(CMsgChannel::CreatePair(&writer, &reader));
    ASSERT_TRUE(writer.WriteFrame(Pattern(5, 5)));
    writer.Close();
    std::vector<uint8_t> frame;
    ASSERT_TRUE(reader.ReadFrame(&frame));
    EXPECT_FALSE(reader.ReadFrame(&frame));

    // Writing towards a closed peer fails instead of ending the process.
    CMsgChannel lonely, gone;
    ASSERT_TRUE(CMsgChannel::CreatePair(&lonely, &gone));
    gone.Close();
    // On POSIX systems, writing to a pipe or socket whose other end is closed raises SIGPIPE by
    // default, which would kill the test program before WriteFrame could answer false.
    EXPECT_FALSE(lonely.WriteFrame(Pattern(64, 0)));
    // And a closed channel neither writes nor reads.
    EXPECT_FALSE(gone.WriteFrame(Pattern(1, 0)));
    EXPECT_FALSE(gone.ReadFrame(&frame));
}

TEST(MsgChannel, MovedChannelKeepsItsEnds)
{
    CMsgChannel first, second;
    ASSERT_TRUE(CMsgChannel::CreatePair(&first, &second));
    CMsgChannel moved(std::move(first));
    // The source must give up its ends, or its destructor would close the ones `moved` now uses.
    EXPECT_FALSE(first.IsOpen());
    ASSERT_TRUE(moved.WriteFrame(Pattern(3, 3)));
    std::vector<uint8_t> frame;
    ASSERT_TRUE(second.ReadFrame(&frame));
    EXPECT_EQ(Pattern(3, 3), frame);
}

TEST(MsgChannel, ArgumentsThatNameNoChannelAreRefused)
{
    // The cases cover missing numbers, a missing half on either side, letters, trailing
    // characters, a negative number and a wrong prefix.
    const char* const arguments[] = {
        "",
        "--channel=",
        "--channel=5",
        "--channel=5,",
        "--channel=,5",
        "--channel=a,b",
        "--channel=5,7x",
        "--channel=-1,3",
        "--chanel=5,7",
        "channel=5,7",
    };
    for (const char* argument : arguments)
    {
        SCOPED_TRACE(argument);
        // A new channel for each argument keeps one case from affecting the IsOpen check of the
        // next.
        CMsgChannel channel;
        EXPECT_FALSE(CMsgChannel::FromArgument(argument, &channel));
        EXPECT_FALSE(channel.IsOpen());
    }
    CMsgChannel channel;
    EXPECT_FALSE(CMsgChannel::FromArgument(nullptr, &channel));
    // Only the text is compared here; the numbers keep the order in which they were passed.
    EXPECT_EQ("--channel=12,34", CMsgChannel::ArgumentFor(12, 34));
}

} // namespace
