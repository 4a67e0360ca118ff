// Plain text tables for the tool's reports: columns padded to their widest
// cell, counted in terminal columns (a CJK character takes two) so UTF-8
// names line up.
#ifndef LOCKOUT_TOOLS_TEXTTABLE_H
#define LOCKOUT_TOOLS_TEXTTABLE_H

#include <stdio.h>

#include <string>
#include <vector>

class CTextTable
{
public:
    explicit CTextTable(std::vector<std::string> header);

    void AddRow(std::vector<std::string> cells);
    size_t RowCount() const { return m_Rows.size(); }
    // Header, a rule, then the rows; two blanks between columns, none after
    // the last.
    void Print(FILE* out) const;

private:
    std::vector<std::vector<std::string>> m_Rows;
};

#endif
