/*
 * Creates a uniquely named directory, enters it, and undoes both on destruction. The current
 * directory belongs to the whole process, so nested objects must go in reverse order of their
 * making.
 */
#include "ScopedTempDir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace
{

fs::path MakeUniqueDirectory()
{
    static std::atomic<unsigned> counter{0};
    const fs::path base = fs::temp_directory_path();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        fs::path candidate = base / ("lockout-test-" + std::to_string(stamp) + "-" +
                                     std::to_string(counter.fetch_add(1)));
        std::error_code error;
        // An existing directory gives false, not an error; either way the next attempt takes a new
        // counter value.
        if (fs::create_directory(candidate, error))
            return candidate;
    }
    throw std::runtime_error("cannot make a temporary directory under " + base.string());
}

} // namespace

CScopedTempDir::CScopedTempDir()
    : m_Previous(fs::current_path()), m_Path(fs::canonical(MakeUniqueDirectory()))
{
    fs::current_path(m_Path);
}

CScopedTempDir::~CScopedTempDir()
{
    std::error_code error;
    // Leaving comes first, since Windows will not remove a current directory. The error_code
    // overloads report failures without throwing from the destructor.
    fs::current_path(m_Previous, error);
    fs::remove_all(m_Path, error);
}

std::string ReadFileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
