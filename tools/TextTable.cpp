/*
 * Collects rows and prints them in aligned columns. The header is stored as row 0 by the
 * constructor, so Print can rely on a first row.
 */
#include "TextTable.h"

#include "Utf8Text.h"

#include <algorithm>
#include <utility>

CTextTable::CTextTable(std::vector<std::string> header)
{
    m_Rows.push_back(std::move(header));
}

void CTextTable::AddRow(std::vector<std::string> cells)
{
    m_Rows.push_back(std::move(cells));
}

void CTextTable::Print(FILE* out) const
{
    // Widths need a full pass over the rows before the first line is printed, and rows may differ
    // in length.
    std::vector<size_t> widths;
    for (const auto& row : m_Rows)
    {
        if (widths.size() < row.size())
            widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }

    auto printRow = [&](const std::vector<std::string>& row)
    {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i)
        {
            line += ValidUtf8(row[i]);
            // The last cell gets no padding. The subtraction cannot wrap, as widths[i] is the
            // column's maximum: width 5 and a 3-wide cell give 4 blanks.
            if (i + 1 < row.size())
                line.append(widths[i] - DisplayWidth(row[i]) + 2, ' ');
        }
        fprintf(out, "%s\n", line.c_str());
    };

    printRow(m_Rows[0]);
    std::vector<std::string> rule;
    for (size_t i = 0; i < m_Rows[0].size(); ++i)
        rule.push_back(std::string(widths[i], '-'));
    printRow(rule);
    for (size_t i = 1; i < m_Rows.size(); ++i)
        printRow(m_Rows[i]);
}
