// Writes one self-dump, "PdbFrame_<tick>.dmp", into log/ under the current
// directory with the library's own code, for the windows build's check
// that a frame of such a dump is named from the program's PDB
// (tests/check-pdb.py --dump-frame). Exit status 0 when the dump is there.
#include "SelfDump.h"

#include <filesystem>
#include <system_error>

int main()
{
    std::error_code error;
    std::filesystem::remove_all("log", error);
    WriteSelfDump("PdbFrame");
    for (const auto& entry : std::filesystem::directory_iterator("log", error))
    {
        if (entry.path().extension() == ".dmp")
            return 0;
    }
    return 1;
}
