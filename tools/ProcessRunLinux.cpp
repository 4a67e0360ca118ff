// Running a program on Linux: posix_spawnp, its output to a file if asked.
#include "ProcessRun.h"

#include "ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <string.h>

extern char** environ;

int RunProgram(const std::vector<std::string>& argv, const std::string& outputFile,
               std::string* error, const std::string& inputFile)
{
    if (argv.empty())
    {
        *error = "no program to run";
        return -1;
    }
    // posix_spawnp takes writable char pointers, so the arguments are copied. The pointers lead
    // into these strings, so texts must stay unchanged until the spawn.
    std::vector<std::string> texts = argv;
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty())
    {
        // The child performs these actions in the order added: descriptor 2 becomes a duplicate of
        // the already opened 1, so output and errors share one file offset and do not overwrite
        // each other.
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(
            &actions, 0, inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY, 0);
    }
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so failure, not errno, goes to strerror.
    int failure = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0)
    {
        *error = "cannot run " + argv[0] + ": " + strerror(failure);
        return -1;
    }
    int code = 0;
    if (!CChildProcess::WaitForExit(pid, &code))
    {
        *error = argv[0] + " did not end normally";
        return -1;
    }
    return code;
}
