// The lockout tool's scan of a file's element nesting on arbitrary text: it
// never reads out of bounds, says something exactly when it finds a break,
// names lines within the text, and finds no break in a text pugixml parses
// (declarations aside, which the scan skips more loosely than a parser, and
// NUL bytes, at which pugixml stops reading).
#include "FuzzCheck.h"
#include "XmlNesting.h"

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <pugixml.hpp>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SNestingError error = FindNestingError(text);
    const std::string said = DescribeNestingError(error);
    FUZZ_CHECK(error.Found == !said.empty());
    const int32_t lines = static_cast<int32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const SOpenElement& open : error.Open)
        FUZZ_CHECK(open.Line >= 1 && open.Line <= lines);
    FUZZ_CHECK(error.EndLine >= 0 && error.EndLine <= lines);
    if (text.find("<!D") == std::string::npos && text.find('\0') == std::string::npos)
    {
        pugi::xml_document document;
        if (document.load_buffer(text.data(), text.size()).status == pugi::status_ok)
            FUZZ_CHECK(!error.Found);
    }
    return 0;
}
