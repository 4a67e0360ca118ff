#include "ToolRun.h"

#include "ProcessRun.h"

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

SToolRun RunProgramOf(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input)
{
    // Each test program runs in a folder of its own, so a counter keeps its
    // runs apart.
    static int runs = 0;
    const std::string stem = "ToolRun." + std::to_string(++runs);
    const std::string output = stem + ".out";
    std::string inputFile;
    if (!input.empty())
    {
        inputFile = stem + ".in";
        std::ofstream(inputFile, std::ios::binary) << input;
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string error;
    SToolRun run;
    run.Status = RunProgram(argv, output, &error, inputFile);
    if (run.Status < 0)
    {
        run.Output = error;
    }
    else
    {
        std::ifstream in(std::filesystem::u8path(output), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        run.Output = text.str();
    }
    remove(output.c_str());
    if (!inputFile.empty())
        remove(inputFile.c_str());
    // Text streams on Windows end lines with CR LF.
    run.Output.erase(std::remove(run.Output.begin(), run.Output.end(), '\r'), run.Output.end());
    return run;
}
