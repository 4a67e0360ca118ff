// A fresh, empty directory made current for the life of the object; the
// previous current directory comes back and the directory is removed after.
#ifndef LOCKOUT_TESTS_SCOPEDTEMPDIR_H
#define LOCKOUT_TESTS_SCOPEDTEMPDIR_H

#include <filesystem>
#include <string>

class CScopedTempDir
{
public:
    CScopedTempDir();
    ~CScopedTempDir();
    CScopedTempDir(const CScopedTempDir&) = delete;
    CScopedTempDir& operator=(const CScopedTempDir&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Previous;
    std::filesystem::path m_Path;
};

// The whole content of a file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);

#endif
