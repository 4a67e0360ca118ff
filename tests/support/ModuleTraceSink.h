// The recording sink of the module-wide trace helper in a test program.
//
// The module keeps the first sink it is given for good, so a test program
// attaches one recording sink at its first use and every test clears it.
// Tests of Attach itself make helpers of their own.
#ifndef LOCKOUT_TESTS_MODULETRACESINK_H
#define LOCKOUT_TESTS_MODULETRACESINK_H

#include "TraceSinks.h"

#include <string>
#include <vector>

// The sink attached to the module's trace helper; attached on the first
// call, which must come before anything else attaches one.
CRecordingTraceSink& ModuleTraceSink();

// The texts the module's sink has received, in order.
std::vector<std::string> ModuleTraceTexts();

#endif
