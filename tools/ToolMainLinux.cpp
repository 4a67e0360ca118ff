// The tool's entry on Linux: arguments and output are UTF-8 already.
#include "LockoutTool.h"

int main(int argc, char** argv)
{
    return RunLockoutTool(argc, argv);
}
