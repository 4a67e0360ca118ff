/*
 * Quotes arguments for the child's parser, holding back each run of backslashes until the
 * character after it is known.
 */
#include "CommandLine.h"

void AppendQuotedArgument(std::string* line, const std::string& argument)
{
    if (!line->empty())
        *line += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
    {
        *line += argument;
        return;
    }
    *line += '"';
    size_t backslashes = 0;
    for (char c : argument)
    {
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes three: two for itself, one escaping the quote.
        if (c == '"')
            line->append(backslashes * 2 + 1, '\\');
        else
            line->append(backslashes, '\\');
        backslashes = 0;
        *line += c;
    }
    // Doubled so that a trailing backslash cannot escape the closing quote.
    line->append(backslashes * 2, '\\');
    *line += '"';
}
