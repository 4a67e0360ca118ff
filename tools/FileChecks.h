// What a check finds in a file's structure and text alone, before asking
// the library: names the configuration does not use (with the known name
// closest to each), elements at a depth their name does not fit, numbers
// the library cannot read as written, missing attributes, a file that
// configures nothing, and bytes that are not in the file's encoding.
#ifndef LOCKOUT_TOOLS_FILECHECKS_H
#define LOCKOUT_TOOLS_FILECHECKS_H

#include "ConfigModel.h"
#include "Problems.h"
#include "SourceText.h"

#include <string>

void CheckFileStructure(const CConfigModel& model, const CSourceText& source,
                        CProblemList* problems);

// The known word closest to `word` (letter case aside) when it is near
// enough to be a slip, else empty.
std::string ClosestWord(const std::string& word, const std::vector<std::string>& known);

#endif
