// The operation a designer names on explain's command line: by its pair
// (TYPE VALUE) or by its Name, as the file writes it.
#ifndef LOCKOUT_TOOLS_OPERATIONCHOICE_H
#define LOCKOUT_TOOLS_OPERATIONCHOICE_H

#include "ConfigModel.h"

#include <stdint.h>

#include <string>
#include <vector>

struct SOperationChoice
{
    // The operation the library resolves the choice to; null when none.
    const SConfigNode* Operation = nullptr;
    // Why none was chosen: no such pair or name, a name several operations
    // share or begin with, with the closest names.
    std::string Error;
    // The words were not an operation at all (a lone number): a usage error.
    bool Usage = false;
};

// `words` are "TYPE VALUE" (two whole numbers) or one Name. A name is
// matched exactly, then ignoring letter case, then as the beginning of
// exactly one operation's name; only the operations the library resolves
// by their pair (the first of each pair) are chosen.
SOperationChoice ChooseOperation(const CConfigModel& model, const std::vector<std::string>& words);

#endif
