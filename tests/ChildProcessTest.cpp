// Starting a second host process with a channel to it, as the end-to-end
// test does; the client host program stands in as the child.
#include "ChildProcess.h"
#include "ClientHostProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::string ClientHostProgram()
{
    return CChildProcess::ProgramDirectory() + "/ClientHostProcess" + CChildProcess::PROGRAM_SUFFIX;
}

TEST(ChildProcess, ChildReachesItsChannelAndEndsWithItsExitCode)
{
    struct SCase
    {
        const char* Name;
        bool SendQuit;
        int ExitCode; // the client host ends 0 only when told to
    };
    const SCase cases[] = {{"ToldToQuit", true, 0}, {"ChannelClosed", false, 1}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CChildProcess child;
        std::string error;
        ASSERT_TRUE(child.Start(ClientHostProgram(), {}, &error)) << error;
        std::vector<uint8_t> hello;
        ASSERT_TRUE(child.Channel().ReadFrame(&hello));
        ASSERT_FALSE(hello.empty());
        EXPECT_EQ(1, hello[0]);
        if (c.SendQuit)
        {
            ASSERT_TRUE(child.Channel().WriteFrame(std::vector<uint8_t>{ClientHost::QUIT}));
            std::vector<uint8_t> answer;
            ASSERT_TRUE(child.Channel().ReadFrame(&answer));
        }
        child.Channel().Close();
        EXPECT_EQ(c.ExitCode, child.Wait());
        // Waited for once only.
        EXPECT_EQ(-1, child.Wait());
    }
}

TEST(ChildProcess, AKilledChildEndsAtOnceWithItsChannel)
{
    CChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(ClientHostProgram(), {}, &error)) << error;
    std::vector<uint8_t> hello;
    ASSERT_TRUE(child.Channel().ReadFrame(&hello));
    // The child waits for a command that never comes; only the kill ends it.
    ASSERT_TRUE(child.Kill());
    std::vector<uint8_t> answer;
    EXPECT_FALSE(child.Channel().ReadFrame(&answer));
    EXPECT_EQ(-1, child.Wait()) << "a killed child has no exit code of its own";
    EXPECT_FALSE(child.Kill()) << "nothing is left to kill";
}

TEST(ChildProcess, MissingProgramIsReported)
{
    CChildProcess child;
    std::string error;
    EXPECT_FALSE(child.Start(CChildProcess::ProgramDirectory() + "/NoSuchProgram" +
                                 CChildProcess::PROGRAM_SUFFIX,
                             {}, &error));
    EXPECT_NE(std::string::npos, error.find("NoSuchProgram")) << error;
    EXPECT_FALSE(child.Channel().IsOpen());
    EXPECT_EQ(-1, child.Wait());
}

} // namespace
