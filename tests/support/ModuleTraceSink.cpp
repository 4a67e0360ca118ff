/*
 * Keeps one static recording sink, attaches it to the module's trace helper on first use and
 * confirms that by reading it back.
 */
#include "ModuleTraceSink.h"

#include "TraceHelper.h"

#include <stdio.h>
#include <stdlib.h>

CRecordingTraceSink& ModuleTraceSink()
{
    static CRecordingTraceSink sink;
    static bool attached = false;
    if (!attached)
    {
        ModuleTrace().Attach(&sink);
        if (ModuleTrace().GetSink() != &sink)
        {
            // Every later expectation on the texts would be meaningless.
            fputs("the module's trace helper holds another sink already\n", stderr);
            abort();
        }
        attached = true;
    }
    return sink;
}

std::vector<std::string> ModuleTraceTexts()
{
    // These are copies, so clearing the sink later leaves a returned list as it was.
    std::vector<std::string> texts;
    for (const STraceRecord& record : ModuleTraceSink().Messages())
        texts.push_back(record.Text);
    return texts;
}
