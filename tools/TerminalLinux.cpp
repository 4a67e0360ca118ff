/*
 * Asks isatty about the stream's descriptor, so output redirected to files answers false.
 */
#include "Terminal.h"

#include <unistd.h>

bool IsTerminal(FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}
