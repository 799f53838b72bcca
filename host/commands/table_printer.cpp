/*
 * Lays out a result set in two passes: the first finds each column's width from its name and
 * cells, the second pads and writes the rows. The names fix the number of columns, so surplus
 * cells are dropped and missing ones print blank.
 */
#include "host/commands/table_printer.h"

#include <algorithm>

namespace nerlo::host {
namespace {

// Characters, not bytes: continuation bytes of UTF-8 are not counted.
size_t Width(const std::string& text) {
    // Continuation bytes look like 10xxxxxx, which the mask reduces to 0x80. A letter stored as C3
    // A9 therefore counts once.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void AppendRow(std::string& out, const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
    std::string line;
    for (size_t i = 0; i < widths.size(); ++i) {
        const std::string& cell = i < cells.size() ? cells[i] : std::string();
        if (i > 0) line += " | ";
        line += cell;
        // The unsigned subtraction cannot wrap, because FormatTable has already widened each
        // column to its longest cell.
        line.append(widths[i] - Width(cell), ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + '\n';
}

}  // namespace

std::string FormatTable(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    widths.reserve(names.size());
    for (const std::string& name : names) widths.push_back(Width(name));
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
    std::string out;
    AppendRow(out, names, widths);
    std::string rule;
    // The joint is as long as " | ", so widths 2 and 3 give "---+----", with the plus under the
    // bar.
    for (size_t i = 0; i < widths.size(); ++i) rule += (i > 0 ? "-+-" : "") + std::string(widths[i], '-');
    out += rule + '\n';
    for (const auto& row : rows) AppendRow(out, row, widths);
    return out;
}

}  // namespace nerlo::host
