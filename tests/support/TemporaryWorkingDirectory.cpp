// Every test program runs in a directory of its own under the system's
// temporary directory, made when its tests start and removed when they end:
// whatever a test, the library or a program it starts writes by a relative
// name (logs, dumps, outputs, databases) stays out of the source and build
// trees, and two programs never share such a file.
#include "ScopedTempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

class CTemporaryWorkingDirectory : public ::testing::Environment
{
public:
    void SetUp() override { m_Directory = std::make_unique<CScopedTempDir>(); }
    void TearDown() override { m_Directory.reset(); }

private:
    std::unique_ptr<CScopedTempDir> m_Directory;
};

// gtest owns the environment; registered before main runs the tests.
::testing::Environment* const g_WorkingDirectory =
    ::testing::AddGlobalTestEnvironment(new CTemporaryWorkingDirectory);

} // namespace
