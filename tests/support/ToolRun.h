// A built program run as the tool's tests run it: an argument vector, an
// optional standard input, and its standard output and error read back as
// one text.
#ifndef LOCKOUT_TESTS_TOOLRUN_H
#define LOCKOUT_TESTS_TOOLRUN_H

#include <string>
#include <vector>

struct SToolRun
{
    // The exit status, or -1 when the program could not be run.
    int Status;
    // What it wrote to both streams, lines ended by LF alone; the reason it
    // could not run when Status is -1.
    std::string Output;
};

// Runs `program` with `arguments`, and `input` on its standard input (none
// when empty). Its files live beside the test program's working directory
// for the span of the run.
SToolRun RunProgramOf(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input = std::string());

#endif
