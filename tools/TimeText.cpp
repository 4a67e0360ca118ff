/*
 * Turns plain integers and millisecond counts into report text. FormatMs joins the other two for
 * one value: Thousands groups its digits and FormatSpan splits it into units. No state is shared,
 * and each puts the minus sign in front of the finished text.
 */
#include "TimeText.h"

std::string Thousands(int64_t value)
{
    const bool negative = value < 0;
    // Through unsigned so that the most negative value has a magnitude.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i)
    {
        // A comma goes in where a multiple of three digits is left: 1800000 gets one with 6 left
        // and one with 3 left.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

std::string FormatSpan(int64_t ms)
{
    if (ms < 0)
        return "-" + FormatSpan(0 - ms);
    if (ms < 1000)
        return std::to_string(ms) + " ms";
    const int64_t days = ms / 86400000;
    const int64_t hours = ms / 3600000 % 24;
    const int64_t minutes = ms / 60000 % 60;
    const int64_t seconds = ms / 1000 % 60;
    const int64_t millis = ms % 1000;
    std::string out;
    auto part = [&out](const std::string& text)
    {
        if (!out.empty())
            out += ' ';
        out += text;
    };
    if (days > 0)
        part(std::to_string(days) + " d");
    if (hours > 0)
        part(std::to_string(hours) + " h");
    if (minutes > 0)
        part(std::to_string(minutes) + " min");
    // From 1000 ms up some part is nonzero, so the result is never empty.
    if (seconds > 0 || millis > 0)
    {
        std::string text = std::to_string(seconds);
        if (millis > 0)
        {
            // Adding 1000 keeps leading zeros: 50 gives "1050", then "050", trimmed to "05". A
            // nonzero millis ends the trimming.
            std::string fraction = std::to_string(1000 + millis).substr(1);
            while (fraction.back() == '0')
                fraction.pop_back();
            text += "." + fraction;
        }
        part(text + " s");
    }
    return out;
}

std::string FormatMs(int64_t ms)
{
    if (ms > -1000 && ms < 1000)
        return std::to_string(ms) + " ms";
    return Thousands(ms) + " ms (" + FormatSpan(ms) + ")";
}
