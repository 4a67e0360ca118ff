// Where the running program lives, so that the tool finds the library and
// the example that are shipped beside it wherever it is copied.
// ProgramLocationLinux.cpp, ProgramLocationWindows.cpp.
#ifndef LOCKOUT_TOOLS_PROGRAMLOCATION_H
#define LOCKOUT_TOOLS_PROGRAMLOCATION_H

#include <string>

// The directory of the running executable, UTF-8, without a final
// separator; empty when the system does not say.
std::string ProgramDirectory();

#endif
