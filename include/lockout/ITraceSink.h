// The host's trace sink: receives every error message of the library.
#ifndef LOCKOUT_ITRACESINK_H
#define LOCKOUT_ITRACESINK_H

#include <lockout/LockoutAbi.h>

// Colour, channel and flag values the library always passes to Output.
enum
{
    TRACE_COLOUR_DEFAULT = 0xFF0000,
    TRACE_CHANNEL_DEFAULT = 9,
    TRACE_FLAGS_DEFAULT = 0,
    TRACE_TO_SCREEN_DEFAULT = 1,
    TRACE_TO_FILE_DEFAULT = 1,
};

class ITraceSink
{
public:
    // One message: `text` is a zero-terminated GBK (code page 936) text
    // without a line end, valid during the call only; the other arguments
    // are always the TRACE_*_DEFAULT values above. The result is not used.
    // Called on the host's logic thread, from inside whichever library call
    // has something to report; it should return without calling into the
    // library.
    virtual int32_t LOCKOUT_THISCALL Output(const char* text, int32_t colour, int32_t channel,
                                            int32_t flags, int32_t toScreen, int32_t toFile) = 0;

protected:
    ~ITraceSink() {}
};

#endif
