/*
 * Asks the C runtime whether the stream's descriptor is a character device.
 */
#include "Terminal.h"

#include <io.h>

bool IsTerminal(FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}
