// The page `lockout report` writes: one HTML file with its style, script and
// data inline, which a browser opens from disk without fetching anything.
// The page is tools/ReportPage.html, built into the tool.
#ifndef LOCKOUT_TOOLS_REPORTPAGE_H
#define LOCKOUT_TOOLS_REPORTPAGE_H

#include <string>

// The page with `json` (the report's data, one JSON value) inside it. The
// data goes in as it is but for `<`, written as its JSON escape, so no text
// in it can end the element that holds it.
std::string ReportPage(const std::string& json);

#endif
