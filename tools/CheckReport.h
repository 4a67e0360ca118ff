// One configuration file checked (CheckCommand.cpp): the two loads, every
// problem found, and the exit status, written as text lines or as JSON.
// Kept apart from the command so that other commands can check a file and
// write the same report.
#ifndef LOCKOUT_TOOLS_CHECKREPORT_H
#define LOCKOUT_TOOLS_CHECKREPORT_H

#include "JsonWriter.h"
#include "LibraryChecks.h"
#include "LoadedConfiguration.h"
#include "Problems.h"

#include <stdio.h>

#include <memory>
#include <set>
#include <string>

// The version of the JSON reports of check, show, explain and diff; raised
// when a member changes meaning or goes away.
const int REPORT_FORMAT_VERSION = 2;

// Opens a report's JSON object and writes the members every report starts
// with: the format's version and the command that wrote it.
void BeginReportJson(CJsonWriter& json, const char* command);

struct SCheckResult
{
    std::unique_ptr<CLoadedConfiguration> Config;
    CProblemList Problems;
    SPerformTotals Totals;
    int Status = 0;
    // Why the tool could not run (module not loadable).
    std::string Error;
};

// Loads `file` through the module and checks it; warnings of the kinds in
// `allowed` are accepted. False only when the module cannot be loaded.
// When `text` is given, it is the file's content (standard input) and
// `file` only its name.
bool CheckFile(const std::string& modulePath, const std::string& file,
               const std::set<std::string>& allowed, SCheckResult* result,
               const std::string* text = nullptr);

// For a JSON report (show, explain) of a file that could not be read or
// that the library refused: `command`, both loads and their problems, as
// check reports them, on `out`.
void PrintRefusedJson(FILE* out, const CLoadedConfiguration& config, const char* command);

// The problem lines, then one summary line.
void PrintCheckText(FILE* out, const SCheckResult& result);
// One load of `config` (`name`: "server" or "client") as the report's
// "server" and "client" members show it: `loaded` and its `messages`.
void WriteLoadJson(CJsonWriter& json, const CLoadedConfiguration& config, const char* name,
                   const SLoadSide& side);
// The whole report as one JSON object.
void WriteCheckJson(CJsonWriter& json, const SCheckResult& result);

#endif
