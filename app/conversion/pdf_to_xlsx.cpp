#include "app/conversion/pdf_to_xlsx.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <QRegularExpression>
#include <QStringList>

#include "app/conversion/zero_filled_on_exit.h"
#include "app/conversion/zip_package.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "app/core/new_file_write.h"
#include "app/pdf/pdf_utility_operations.h"
#include "app/pdf/pdf_worker.h"
#include "pdf_model/content_operands.h"
#include "pdf_model/document.h"
#include "pdf_model/matrix_geometry.h"
#include "pdf_model/page.h"
#include "pdf_model/page_text.h"
#include "pdf_model/page_words.h"
#include "pdf_model/text_layout.h"
#include "pdf_objects/content_parser.h"
#include "pdf_objects/document.h"

namespace quorvel {

namespace {

const QString kPathsRequired = QStringLiteral("Se requieren rutas de origen y destino");
const QString kDestinationExists = QStringLiteral("El archivo de destino ya existe; elige otro nombre");
const QString kNoTables = QStringLiteral("No se detectaron tablas regulares con texto seleccionable");
const QString kNoText = QStringLiteral("El PDF no contiene texto seleccionable; necesita OCR");

// Beyond 15 significant digits a double no longer holds every decimal exactly, so
// a spreadsheet would show another number than the page.
constexpr int kMaxSignificantDigits = 15;

// Distances of the table walk, in points.
constexpr double kMaxColumnDistance = 25;
constexpr double kMaxContinuationGap = 17;
// A header row may be this much taller than the table's first row.
constexpr double kMaxHeaderPitchGrowth = 1.2;

// Rules: how thick a painted path may be and how long it must be, how far apart two
// rules may be and still meet or be one, and how many a page may draw before its
// rules are left aside (a page of hatching is no table).
constexpr double kMaxRuleThickness = 2.5;
constexpr double kMinRuleLength = 3;
constexpr double kRuleTolerance = 2;
constexpr std::size_t kMaxRules = 5000;
// Entries of a table read from a grid; a grid of more is left to the words alone.
constexpr std::size_t kMaxGridEntries = 1000000;

struct Word {
    QString text;
    double left = 0;
    double right = 0;
    double centerY = 0;
    double height = 0;
};

struct Row {
    double y = 0;
    std::vector<Word> words;
};

struct Cell {
    QString text;
    double left = 0;
    double right = 0;
};

struct CellRow {
    double y = 0;
    std::vector<Cell> cells;
};

std::vector<Word> wordsOf(const pdf::PdfPageWords& page) {
    std::vector<Word> words;
    for (const pdf::PdfTextFragment& fragment : page.fragments) {
        const QString text = QString::fromStdU16String(std::u16string(page.textOf(fragment))).trimmed();
        if (text.isEmpty()) continue;
        if (fragment.direction == pdf::PdfTextDirection::vertical) continue;
        const pdf::PdfRect& r = fragment.rect;
        // Written so that a NaN difference counts as no extent.
        if (!(r.right() - r.left() > 0) || !(r.top() - r.bottom() > 0)) continue;
        words.push_back(Word{text, r.left(), r.right(), (r.top() + r.bottom()) / 2, r.top() - r.bottom()});
    }
    return words;
}

std::vector<Row> rowsOf(std::vector<Word> words) {
    std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) {
        if (a.centerY != b.centerY) return a.centerY > b.centerY;
        return a.left < b.left;
    });
    std::vector<Row> rows;
    for (Word& word : words) {
        const double tolerance = std::max(4.0, 0.45 * word.height);
        // Only the last row is compared: a word never joins an earlier line.
        if (!rows.empty() && std::abs(rows.back().y - word.centerY) <= tolerance) {
            rows.back().words.push_back(std::move(word));
        } else {
            rows.push_back(Row{word.centerY, {std::move(word)}});
        }
    }
    return rows;
}

// A vertical rule drawn between the right edge of a cell and a word at its height.
bool ruleBetween(const std::vector<PdfTableRule>& rules, double right, const Word& word) {
    return std::any_of(rules.begin(), rules.end(), [&](const PdfTableRule& rule) {
        return rule.vertical && rule.at >= right - 0.5 && rule.at <= word.left + 0.5 &&
               word.centerY >= rule.from - kRuleTolerance && word.centerY <= rule.to + kRuleTolerance;
    });
}

// A horizontal rule drawn between two lines (y of their middles, upper first)
// across part of [left, right].
bool ruleAcross(const std::vector<PdfTableRule>& rules, double upper, double lower, double left, double right) {
    return std::any_of(rules.begin(), rules.end(), [&](const PdfTableRule& rule) {
        return !rule.vertical && rule.at < upper && rule.at > lower && rule.from <= right && rule.to >= left;
    });
}

std::vector<Cell> cellsInLine(Row row, const std::vector<PdfTableRule>& rules) {
    std::stable_sort(row.words.begin(), row.words.end(), [](const Word& a, const Word& b) { return a.left < b.left; });
    std::vector<Cell> cells;
    for (const Word& word : row.words) {
        const double gap = cells.empty() ? std::numeric_limits<double>::infinity() : word.left - cells.back().right;
        const double tolerance = std::max(7.0, 1.2 * word.height);
        if (gap <= tolerance && !ruleBetween(rules, cells.back().right, word)) {
            Cell& cell = cells.back();
            cell.text += QLatin1Char(' ') + word.text;
            cell.right = std::max(cell.right, word.right);
        } else {
            cells.push_back(Cell{word.text, word.left, word.right});
        }
    }
    return cells;
}

double distance(const Cell& column, const Cell& cell) {
    return std::min(std::abs(column.left - cell.left), std::abs(column.right - cell.right));
}

// The nearest column; of equal distances the leftmost.
std::size_t nearestAnchor(const std::vector<Cell>& columns, const Cell& cell) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < columns.size(); ++i)
        if (distance(columns[i], cell) < distance(columns[best], cell)) best = i;
    return best;
}

// Positions within kRuleTolerance of each other, as one: the first of each run of
// the sorted values.
std::vector<double> distinctPositions(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::vector<double> distinct;
    for (double value : values)
        if (distinct.empty() || value - distinct.back() > kRuleTolerance) distinct.push_back(value);
    return distinct;
}

// The index of the band [edges[i], edges[i + 1]) holding `value`; none outside.
std::optional<std::size_t> bandOf(const std::vector<double>& edges, double value) {
    if (edges.size() < 2 || value < edges.front() - kRuleTolerance || value > edges.back() + kRuleTolerance)
        return std::nullopt;
    const auto above = std::upper_bound(edges.begin() + 1, edges.end() - 1, value);
    return static_cast<std::size_t>(above - edges.begin()) - 1;
}

// The text of one grid cell: its words in lines, each line left to right.
PdfTableEntry gridEntry(std::vector<Word> words) {
    if (words.empty()) return std::monostate{};
    QStringList lines;
    for (Row& row : rowsOf(std::move(words))) {
        std::stable_sort(row.words.begin(), row.words.end(),
                         [](const Word& a, const Word& b) { return a.left < b.left; });
        QStringList line;
        for (const Word& word : row.words) line << word.text;
        lines << line.join(QLatin1Char(' '));
    }
    // Only a one-line cell can be a number, as for continuation lines.
    if (lines.size() == 1) return PdfToXlsxConverter::_typedValue(lines.front());
    return lines.join(QLatin1Char('\n'));
}

// Where a line of words lies across the page.
struct LineExtent {
    double left = std::numeric_limits<double>::infinity();
    double right = -std::numeric_limits<double>::infinity();
    double bottom = std::numeric_limits<double>::infinity();
    double top = -std::numeric_limits<double>::infinity();
    double height = 0;
};

LineExtent extentOf(const Row& row) {
    LineExtent extent;
    for (const Word& word : row.words) {
        extent.left = std::min(extent.left, word.left);
        extent.right = std::max(extent.right, word.right);
        extent.bottom = std::min(extent.bottom, word.centerY - word.height / 2);
        extent.top = std::max(extent.top, word.centerY + word.height / 2);
        extent.height = std::max(extent.height, word.height);
    }
    return extent;
}

// One grid of crossing rules, as its edges and the rules that draw its columns.
struct Grid {
    // Column edges left to right; row edges as -y, top of the page first.
    std::vector<double> columnsAt;
    std::vector<double> rowEdges;
    std::vector<PdfTableRule> verticals;
    std::vector<PdfTableRule> horizontals;
    // (row band, edge index): whether a vertical rule parts the cells at that edge.
    mutable std::map<std::pair<std::size_t, std::size_t>, bool> parted;
    // (row band, column band): whether the band is apart from the one above.
    mutable std::map<std::pair<std::size_t, std::size_t>, bool> partedOver;

    // The cells left and right of interior edge `edge` in row band `row` are apart
    // when a rule runs down that edge through the band's middle; else they are one
    // merged cell.
    bool partedAt(std::size_t row, std::size_t edge) const {
        const auto known = parted.find({row, edge});
        if (known != parted.end()) return known->second;
        const double middle = -(rowEdges[row] + rowEdges[row + 1]) / 2;
        const double x = columnsAt[edge];
        const bool apart = std::any_of(verticals.begin(), verticals.end(), [&](const PdfTableRule& rule) {
            return std::abs(rule.at - x) <= kRuleTolerance && middle >= rule.from - kRuleTolerance &&
                   middle <= rule.to + kRuleTolerance;
        });
        parted.emplace(std::make_pair(row, edge), apart);
        return apart;
    }

    // The first column of the (maybe merged) cell that holds column `column` of a row.
    std::size_t cellStart(std::size_t row, std::size_t column) const {
        while (column > 0 && !partedAt(row, column)) --column;
        return column;
    }

    // Row bands `row` - 1 and `row` are apart in column band `column` when a rule
    // runs along their common edge through the column's middle; else the cell there
    // is merged down.
    bool partedAbove(std::size_t row, std::size_t column) const {
        const auto known = partedOver.find({row, column});
        if (known != partedOver.end()) return known->second;
        const bool apart = rowsApart(row, column);
        partedOver.emplace(std::make_pair(row, column), apart);
        return apart;
    }

    bool rowsApart(std::size_t row, std::size_t column) const {
        const double y = -rowEdges[row];
        const double middle = (columnsAt[column] + columnsAt[column + 1]) / 2;
        const bool ruled = std::any_of(horizontals.begin(), horizontals.end(), [&](const PdfTableRule& rule) {
            return std::abs(rule.at - y) <= kRuleTolerance && middle >= rule.from - kRuleTolerance &&
                   middle <= rule.to + kRuleTolerance;
        });
        // Rules down both sides of the column drawn in pieces that meet there: the
        // rows were drawn one by one, and are apart.
        return ruled || (brokenAt(columnsAt[column], y) && brokenAt(columnsAt[column + 1], y));
    }

    // A vertical rule at x ends at y and another one starts there.
    bool brokenAt(double x, double y) const {
        const auto end = [&](bool upper) {
            return std::any_of(verticals.begin(), verticals.end(), [&](const PdfTableRule& rule) {
                return std::abs(rule.at - x) <= kRuleTolerance &&
                       std::abs((upper ? rule.from : rule.to) - y) <= kRuleTolerance;
            });
        };
        return end(true) && end(false);
    }

    // The top row of the (maybe merged down) cell that holds row `row` of column `column`.
    std::size_t rowStart(std::size_t row, std::size_t column) const {
        while (row > 0 && !partedAbove(row, column)) --row;
        return row;
    }
};

// A grid and its table as read from it.
struct GridTable {
    Grid grid;
    PdfDetectedTable table;
};

// The lines right above the grid, each of them a row of the table before the
// grid's: a caption or a header drawn without rules. Walks up from the grid while
// each line lies over the grid's columns and no further above the one below it
// (or the grid) than twice its height. Each word-gap cell of a line goes to the
// column it starts in, among `columns`; cells that meet in one column share it.
std::vector<std::vector<PdfTableEntry>> rowsAboveGrid(const std::vector<Word>& words,
                                                      const std::vector<GridTable>& grids, std::size_t index,
                                                      const std::vector<std::size_t>& columns,
                                                      const std::vector<PdfTableRule>& rules) {
    const Grid& grid = grids[index].grid;
    const double gridTop = -grid.rowEdges.front();
    std::vector<Word> above;
    for (const Word& word : words)
        if (word.centerY > gridTop + kRuleTolerance) above.push_back(word);
    std::vector<Row> lines = rowsOf(std::move(above));
    std::vector<std::vector<PdfTableEntry>> rows;
    double floor = gridTop;
    std::vector<bool> taken(grids.size(), false);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        // A line inside another grid drawn above: that grid's own rows and cells
        // come instead, as it draws them, and the walk goes on over its top.
        const auto inside = std::find_if(grids.begin(), grids.end(), [&](const GridTable& other) {
            return &other != &grids[index] && line->y <= -other.grid.rowEdges.front() &&
                   line->y >= -other.grid.rowEdges.back() && extentOf(*line).left < other.grid.columnsAt.back() &&
                   extentOf(*line).right > other.grid.columnsAt.front();
        });
        if (inside != grids.end()) {
            const auto k = static_cast<std::size_t>(inside - grids.begin());
            if (!taken[k]) {
                taken[k] = true;
                rows.insert(rows.end(), inside->table.rbegin(), inside->table.rend());
            }
            floor = std::max(floor, -inside->grid.rowEdges.front());
            continue;
        }
        const LineExtent extent = extentOf(*line);
        if (extent.bottom - floor > 2 * extent.height) break;
        if (extent.right < grid.columnsAt.front() || extent.left > grid.columnsAt.back()) break;
        floor = extent.top;
        std::vector<QStringList> placed(columns.size());
        for (const Cell& cell : cellsInLine(*line, rules)) {
            const std::size_t band = cell.left <= grid.columnsAt.front()
                                         ? 0
                                         : bandOf(grid.columnsAt, cell.left).value_or(grid.columnsAt.size() - 2);
            std::size_t slot = 0;
            while (slot + 1 < columns.size() && columns[slot + 1] <= band) ++slot;
            placed[slot] << cell.text;
        }
        std::vector<PdfTableEntry> entries(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (!placed[c].isEmpty()) entries[c] = PdfToXlsxConverter::_typedValue(placed[c].join(QLatin1Char(' ')));
        rows.push_back(std::move(entries));
    }
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// The table of rules that cross into a grid, from the grid holding the most words:
// its columns are the vertical rules and the ends of the horizontal ones, its rows
// the horizontal rules and the ends of the vertical ones; each word goes to the
// cell its middle falls in, and a cell that spans columns no rule parts (a merged
// cell) keeps its words in its first column, one no rule parts from the row above
// (merged down) in its top row. Rows and columns without a word are
// left out; the lines right above the grid come first, a row each. None when no
// grid holds words in two rows and two columns.
PdfDetectedTable gridTable(const std::vector<Word>& words, const std::vector<PdfTableRule>& rules) {
    // Rules that cross (within the tolerance) belong to one grid.
    std::vector<std::size_t> parent(rules.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    const auto root = [&](std::size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (std::size_t h = 0; h < rules.size(); ++h) {
        if (rules[h].vertical) continue;
        for (std::size_t v = 0; v < rules.size(); ++v) {
            if (!rules[v].vertical) continue;
            const bool cross =
                rules[v].at >= rules[h].from - kRuleTolerance && rules[v].at <= rules[h].to + kRuleTolerance &&
                rules[h].at >= rules[v].from - kRuleTolerance && rules[h].at <= rules[v].to + kRuleTolerance;
            if (cross) parent[root(h)] = root(v);
        }
    }
    // A rule drawn in pieces, one a row (as a typesetter draws a table's column
    // rules line by line), is one rule: its pieces meet end to end.
    for (std::size_t a = 0; a < rules.size(); ++a)
        for (std::size_t b = a + 1; b < rules.size(); ++b)
            if (rules[a].vertical == rules[b].vertical && std::abs(rules[a].at - rules[b].at) <= kRuleTolerance &&
                (std::abs(rules[a].to - rules[b].from) <= kRuleTolerance ||
                 std::abs(rules[b].to - rules[a].from) <= kRuleTolerance))
                parent[root(a)] = root(b);
    std::vector<GridTable> found;
    std::optional<std::size_t> best;
    std::vector<std::size_t> bestColumns;
    std::size_t bestWords = 0;
    std::size_t entries = 0;
    std::vector<bool> done(rules.size(), false);
    for (std::size_t first = 0; first < rules.size(); ++first) {
        const std::size_t root0 = root(first);
        if (done[root0]) continue;
        done[root0] = true;
        std::vector<double> xs, ys;
        Grid grid;
        bool horizontal = false;
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (root(i) != root0) continue;
            const PdfTableRule& rule = rules[i];
            if (rule.vertical) {
                grid.verticals.push_back(rule);
            } else {
                grid.horizontals.push_back(rule);
                horizontal = true;
            }
            (rule.vertical ? xs : ys).push_back(rule.at);
            (rule.vertical ? ys : xs).push_back(rule.from);
            (rule.vertical ? ys : xs).push_back(rule.to);
        }
        if (grid.verticals.empty() || !horizontal) continue;
        grid.columnsAt = distinctPositions(std::move(xs));
        std::vector<double> rowsAt = distinctPositions(std::move(ys));
        std::reverse(rowsAt.begin(), rowsAt.end());           // top of the page first
        for (double y : rowsAt) grid.rowEdges.push_back(-y);  // ascending, as bandOf wants
        if (grid.columnsAt.size() < 3 || grid.rowEdges.size() < 3) continue;
        // Only the cells that hold words are kept: a grid of many rules costs no more
        // than its words.
        std::map<std::pair<std::size_t, std::size_t>, std::vector<Word>> cells;
        std::set<std::size_t> usedRows, usedColumns;
        std::size_t inside = 0;
        for (const Word& word : words) {
            const auto column = bandOf(grid.columnsAt, (word.left + word.right) / 2);
            const auto row = bandOf(grid.rowEdges, -word.centerY);
            if (!column || !row) continue;
            const std::size_t start = grid.cellStart(*row, *column);
            const std::size_t top = grid.rowStart(*row, start);
            cells[{top, start}].push_back(word);
            usedRows.insert(top);
            usedColumns.insert(start);
            ++inside;
        }
        if (usedRows.size() < 2 || usedColumns.size() < 2 || usedRows.size() * usedColumns.size() > kMaxGridEntries)
            continue;
        PdfDetectedTable table;
        for (std::size_t r : usedRows) {
            std::vector<PdfTableEntry> entries;
            for (std::size_t c : usedColumns) {
                const auto cell = cells.find({r, c});
                entries.push_back(cell == cells.end() ? PdfTableEntry{} : gridEntry(std::move(cell->second)));
            }
            table.push_back(std::move(entries));
        }
        entries += usedRows.size() * usedColumns.size();
        found.push_back(GridTable{std::move(grid), std::move(table)});
        if (inside > bestWords) {
            best = found.size() - 1;
            bestColumns.assign(usedColumns.begin(), usedColumns.end());
            bestWords = inside;
        }
    }
    if (!best) return {};
    // Beyond the bound the other grids are left aside: the largest alone is read.
    if (entries > kMaxGridEntries) {
        GridTable only = std::move(found[*best]);
        found.clear();
        found.push_back(std::move(only));
        best = 0;
    }
    std::vector<std::vector<PdfTableEntry>> above = rowsAboveGrid(words, found, *best, bestColumns, rules);
    PdfDetectedTable table = std::move(found[*best].table);
    table.insert(table.begin(), std::make_move_iterator(above.begin()), std::make_move_iterator(above.end()));
    // Rows of another grid may have fewer columns: every row gets as many.
    std::size_t width = 0;
    for (const auto& row : table) width = std::max(width, row.size());
    for (auto& row : table) row.resize(width);
    return table;
}

// Two edges this close are one: where a column starts or ends in every row.
constexpr double kEdgeTolerance = 0.75;

// Running text rather than a row of the table: a line of one cell, of a
// sentence's words, that reaches over the starts of two columns past the one it
// starts in, or past the table's right edge. A title or a label spills over a
// column at most, and labels run together are a few words; a paragraph's line
// runs across the table.
constexpr qsizetype kMinProseWords = 6;

bool runsAcross(qsizetype words, double left, double right, const std::vector<double>& starts, double tableRight) {
    if (words < kMinProseWords) return false;
    if (right > tableRight + kMaxColumnDistance) return true;
    const auto crossed = std::count_if(starts.begin(), starts.end(),
                                       [&](double start) { return start > left + kEdgeTolerance && start < right; });
    return crossed >= 2;
}

// The table read from its header: words grouped into lines and close words into
// cells, the first line with the most cells fixing the columns, the lines below it
// joining while each of their cells falls near one free column.
PdfDetectedTable headerTable(std::vector<Word> words, const std::vector<PdfTableRule>& rules) {
    std::vector<CellRow> rows;
    std::size_t columnCount = 0;
    for (Row& row : rowsOf(std::move(words))) {
        const double y = row.y;
        rows.push_back(CellRow{y, cellsInLine(std::move(row), rules)});
        columnCount = std::max(columnCount, rows.back().cells.size());
    }
    if (columnCount < 2) return {};
    std::size_t header = 0;
    while (rows[header].cells.size() != columnCount) ++header;
    const std::vector<Cell>& columns = rows[header].cells;

    PdfDetectedTable table;
    // The line right above the header, no further from it than the header is from
    // the line below, its cells starting within the columns' span, is the table's
    // first row: a header whose labels ran into fewer cells than the columns. Lines
    // stacked over it no further apart than the table's rows are the same header
    // wrapped onto several lines (a long label beside labels centred on it). Each
    // cell goes to its nearest column; cells that meet in one column share it, top
    // line first.
    std::vector<double> starts;
    for (const Cell& column : columns) starts.push_back(column.left);
    // A paragraph printed next to the table is none of its rows.
    const auto prose = [&](const CellRow& line) {
        return line.cells.size() == 1 &&
               runsAcross(line.cells.front().text.count(QLatin1Char(' ')) + 1, line.cells.front().left,
                          line.cells.front().right, starts, columns.back().right);
    };
    if (header > 0 && header + 1 < rows.size()) {
        const double pitch = rows[header].y - rows[header + 1].y;
        const auto within = [&](const CellRow& line) {
            return !prose(line) && std::all_of(line.cells.begin(), line.cells.end(), [&](const Cell& cell) {
                return cell.left >= columns.front().left - kMaxColumnDistance &&
                       cell.left <= columns.back().right + kMaxColumnDistance;
            });
        };
        // A line a drawn rule parts from the one below is never a part of its row.
        const auto ruled = [&](const CellRow& line, const CellRow& below) {
            return ruleAcross(rules, line.y, below.y, line.cells.front().left, line.cells.back().right);
        };
        std::size_t top = header;
        const bool paragraphEnd =
            header > 1 && prose(rows[header - 2]) && rows[header - 1].cells.size() == 1 &&
            std::abs(rows[header - 1].cells.front().left - rows[header - 2].cells.front().left) <= kRuleTolerance;
        if (!paragraphEnd && within(rows[header - 1]) &&
            rows[header - 1].y - rows[header].y <= kMaxHeaderPitchGrowth * pitch &&
            !ruled(rows[header - 1], rows[header])) {
            top = header - 1;
            while (top > 0 && within(rows[top - 1]) && rows[top - 1].y - rows[top].y <= pitch &&
                   !ruled(rows[top - 1], rows[top]))
                --top;
        }
        // The line right above the table's top rule, no further from the table than
        // two of its rows: the table's caption, a row of its own.
        if (top > 0 && rows[top - 1].y - rows[top].y <= 2 * pitch) {
            const CellRow& caption = rows[top - 1];
            if (within(caption) && ruled(caption, rows[top])) {
                std::vector<QStringList> placed(columnCount);
                for (const Cell& cell : caption.cells) placed[nearestAnchor(columns, cell)] << cell.text;
                std::vector<PdfTableEntry> entries(columnCount);
                for (std::size_t c = 0; c < columnCount; ++c)
                    if (!placed[c].isEmpty())
                        entries[c] = PdfToXlsxConverter::_typedValue(placed[c].join(QLatin1Char(' ')));
                table.push_back(std::move(entries));
            }
        }
        if (top < header) {
            std::vector<QStringList> placed(columnCount);
            for (std::size_t r = top; r < header; ++r)
                for (const Cell& cell : rows[r].cells) placed[nearestAnchor(columns, cell)] << cell.text;
            std::vector<PdfTableEntry> entries(columnCount);
            for (std::size_t c = 0; c < columnCount; ++c)
                if (!placed[c].isEmpty())
                    entries[c] = PdfToXlsxConverter::_typedValue(placed[c].join(QLatin1Char(' ')));
            table.push_back(std::move(entries));
        }
    }
    const std::size_t above = table.size();
    std::optional<double> previousY;
    for (std::size_t r = header; r < rows.size(); ++r) {
        const CellRow& row = rows[r];
        const std::optional<double> lineAbove = previousY;
        previousY = row.y;
        if (prose(row)) break;
        if (row.cells.size() == 1 && table.size() > above && lineAbove) {
            const Cell& cell = row.cells.front();
            const std::size_t column = nearestAnchor(columns, cell);
            if (*lineAbove - row.y <= kMaxContinuationGap && distance(columns[column], cell) <= kMaxColumnDistance) {
                // A line under the rule that closes the table is its note: a row of
                // its own, and the table's last.
                if (ruleAcross(rules, *lineAbove, row.y, cell.left, cell.right)) {
                    std::vector<PdfTableEntry> note(columnCount);
                    note[column] = cell.text;
                    table.push_back(std::move(note));
                    break;
                }
                PdfTableEntry& entry = table.back()[column];
                entry = pdfTableEntryText(entry) + QLatin1Char('\n') + cell.text;
                continue;
            }
        }
        if (row.cells.size() < 2) break;
        std::vector<PdfTableEntry> entries(columnCount);
        std::vector<bool> taken(columnCount, false);
        bool fits = true;
        for (const Cell& cell : row.cells) {
            const std::size_t column = nearestAnchor(columns, cell);
            if (distance(columns[column], cell) > kMaxColumnDistance || taken[column]) {
                fits = false;
                break;
            }
            taken[column] = true;
            entries[column] = PdfToXlsxConverter::_typedValue(cell.text);
        }
        if (!fits) break;
        table.push_back(std::move(entries));
    }
    if (table.size() - above < 2) return {};
    return table;
}

// ---- a table printed without rules: its columns are the white space between words ----

// Two words of a line further apart than this share of the taller one's height
// (and than kMinCellGap) are in different cells: a space between words is about a
// third of it, one of a typewriter face some three fifths, the least room a
// spreadsheet leaves between two cells some three quarters.
constexpr double kCellGapShare = 0.65;
constexpr double kMinCellGap = 2.5;
// Lines further apart than this many times the smaller one's height belong to
// different blocks of the page: a blank line, or a page's heading, lies between.
constexpr double kMaxBlockPitch = 1.8;

// Words of a line that are no further apart than a space: the text of one cell.
struct Piece {
    QStringList words;
    double left = 0;
    double right = 0;
    // Each word's left and right edge, in the order of `words`.
    std::vector<double> wordLefts;
    std::vector<double> wordRights;
};

struct PieceLine {
    double y = 0;
    double height = 0;  // of the line's smallest word
    std::vector<Piece> pieces;
};

PieceLine piecesOf(Row row) {
    std::stable_sort(row.words.begin(), row.words.end(), [](const Word& a, const Word& b) { return a.left < b.left; });
    PieceLine line{row.y, std::numeric_limits<double>::infinity(), {}};
    double lastHeight = 0;
    for (const Word& word : row.words) {
        line.height = std::min(line.height, word.height);
        const double room = std::max(kMinCellGap, kCellGapShare * std::max(word.height, lastHeight));
        if (!line.pieces.empty() && word.left - line.pieces.back().right <= room) {
            Piece& piece = line.pieces.back();
            piece.words << word.text;
            piece.right = std::max(piece.right, word.right);
            piece.wordLefts.push_back(word.left);
            piece.wordRights.push_back(word.right);
        } else {
            line.pieces.push_back(Piece{{word.text}, word.left, word.right, {word.left}, {word.right}});
        }
        lastHeight = word.height;
    }
    return line;
}

// A figure as a sheet or a program prints it: digits with their marks, a sign,
// an exponent, a currency or a percent ("1,234.50", "-3", "2.127e+02", "2024-01-15").
bool isFigure(const QString& word) {
    static const QRegularExpression figure(
        QStringLiteral("^[-+\u2212(]?[$\u20ac\u00a3]?[0-9]([0-9.,:/-]*[0-9])?([eE][-+]?[0-9]+)?%?\\)?$"));
    return figure.match(word).hasMatch();
}

// A number: a figure that is no date or hour, with one decimal mark at most
// ("1234.5", "-3", "2.127e+02", "15%"); "6.98.93.77" or "14:45" are none.
bool isNumberWord(const QString& word) {
    static const QRegularExpression number(
        QStringLiteral("^[-+\u2212(]?[$\u20ac\u00a3]?[0-9]+([.,][0-9]+)?([eE][-+]?[0-9]+)?%?\\)?$"));
    return number.match(word).hasMatch();
}

// A spreadsheet leaves less room between a number aligned right and the text that
// starts the next cell than a space, and a typewriter face prints a program's
// columns a space apart, so the two read as one piece. Where such a piece holds a
// word that starts where a piece of another line starts (the next column's label
// or values, aligned left), or a word that ends where a piece of another line ends
// (a column aligned right), it is parted there. A number that ends where numbers
// of other rows end a piece is a column's value aligned right: it is a cell of its
// own in a line of cells, whatever comes before it. Each parting may show the
// edge another line of cells needs, so those are walked again until none parts; a
// line of one piece (running text) is parted only by what the page itself shows.
// A leader's dots line up from line to line and mark no column.
void partAtColumnEdges(std::vector<PieceLine>& lines) {
    static const QRegularExpression leader(QStringLiteral("^[.\u2026\u00b7]+$"));
    const auto isLeader = [](const QString& word) { return leader.match(word).hasMatch(); };
    // A word's edge as the other lines see it: whether it starts (ends) its piece,
    // whether the word is a number and, for an end, whether it is a number that ends
    // its piece or is its piece's only word in a line of cells.
    struct Edge {
        double at;
        std::size_t line;
        bool pieceEdge;
        bool numberEnd;
        bool numberAlone;
        bool number;
    };
    // A figure and the word right after it in its line.
    struct FigureThenWord {
        double right;
        double nextLeft;
        std::size_t line;
    };
    enum class Evidence { pieceEdge, numberEnd, numberAlone };
    std::vector<Edge> starts, ends;
    std::vector<FigureThenWord> figures;
    const auto byPlace = [](const auto& a, const auto& b) { return a.at < b.at; };
    const auto index = [&] {
        starts.clear();
        ends.clear();
        figures.clear();
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const bool cells = lines[l].pieces.size() >= 2;
            std::optional<std::pair<double, bool>> previous;  // right edge, and whether a figure
            for (const Piece& p : lines[l].pieces)
                for (qsizetype w = 0; w < p.words.size(); ++w) {
                    const auto i = static_cast<std::size_t>(w);
                    const bool figure = isFigure(p.words[w]);
                    const bool number = isNumberWord(p.words[w]);
                    if (previous && previous->second) figures.push_back({previous->first, p.wordLefts[i], l});
                    previous.emplace(p.wordRights[i], figure);
                    if (isLeader(p.words[w])) continue;
                    const bool last = w + 1 == p.words.size();
                    starts.push_back({p.wordLefts[i], l, w == 0, false, false, number});
                    ends.push_back({p.wordRights[i], l, last, last && cells && number,
                                    p.words.size() == 1 && cells && number, number});
                }
        }
        std::sort(starts.begin(), starts.end(), byPlace);
        std::sort(ends.begin(), ends.end(), byPlace);
        std::sort(figures.begin(), figures.end(), [](const auto& a, const auto& b) { return a.right < b.right; });
    };
    // Two other lines have a word starting (ending) there, and one of them is the
    // `evidence`: an edge shared down the rows, not two words of running text that
    // happen to line up. A number's evidence needs a word there that is no number
    // too: the column's label, aligned as its values are. Without it, numbers that
    // line up from row to row may be one value each ("600 123 456").
    const auto seen = [&](std::size_t self, double at, bool start, Evidence evidence) {
        const std::vector<Edge>& edges = start ? starts : ends;
        auto it = std::lower_bound(edges.begin(), edges.end(), at - kEdgeTolerance,
                                   [](const Edge& edge, double value) { return edge.at < value; });
        std::optional<std::size_t> firstLine;
        bool twoLines = false;
        bool piece = false;
        bool label = evidence == Evidence::pieceEdge;
        for (; it != edges.end() && it->at <= at + kEdgeTolerance && !(twoLines && piece && label); ++it) {
            if (it->line == self) continue;
            if (!firstLine) firstLine = it->line;
            twoLines = twoLines || it->line != *firstLine;
            piece = piece || (evidence == Evidence::pieceEdge   ? it->pieceEdge
                              : evidence == Evidence::numberEnd ? it->numberEnd
                                                                : it->numberAlone);
            label = label || !it->number;
        }
        return twoLines && piece && label;
    };
    // Two other lines have a figure ending at `right` and their next word starting
    // at `left`: a column of figures (dates, amounts) aligned right beside a column
    // of text aligned left, less than a space apart in every row.
    const auto besideFigures = [&](std::size_t self, double right, double left) {
        auto it = std::lower_bound(figures.begin(), figures.end(), right - kEdgeTolerance,
                                   [](const FigureThenWord& f, double value) { return f.right < value; });
        std::optional<std::size_t> firstLine;
        for (; it != figures.end() && it->right <= right + kEdgeTolerance; ++it) {
            if (it->line == self || std::abs(it->nextLeft - left) > kEdgeTolerance) continue;
            if (firstLine && *firstLine != it->line) return true;
            firstLine = it->line;
        }
        return false;
    };
    // The room a space leaves between words of this block: the median gap inside
    // its pieces.
    const double space = [&] {
        std::vector<double> gaps;
        for (const PieceLine& line : lines)
            for (const Piece& p : line.pieces)
                for (std::size_t w = 1; w < p.wordLefts.size(); ++w)
                    gaps.push_back(p.wordLefts[w] - p.wordRights[w - 1]);
        if (gaps.empty()) return 0.0;
        std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
        return gaps[gaps.size() / 2];
    }();
    // A page's parting needs a second walk or two (a header parted by the rows that
    // the first walk parted); a page that keeps parting beyond is no table to read.
    constexpr int kMaxWalks = 4;
    bool parting = true;
    for (int walk = 0; parting && walk < kMaxWalks; ++walk) {
        parting = false;
        index();
        std::vector<std::vector<Piece>> parted(lines.size());
        for (std::size_t l = 0; l < lines.size(); ++l) {
            if (walk > 0 && lines[l].pieces.size() < 2) {
                parted[l] = std::move(lines[l].pieces);
                continue;
            }
            for (const Piece& piece : lines[l].pieces) {
                Piece current{{piece.words.front()},
                              piece.wordLefts.front(),
                              piece.wordRights.front(),
                              {piece.wordLefts.front()},
                              {piece.wordRights.front()}};
                for (qsizetype k = 1; k < piece.words.size(); ++k) {
                    const auto i = static_cast<std::size_t>(k);
                    const QString& before = piece.words[k - 1];
                    const bool figure = isFigure(piece.words[k]);
                    const bool figureBefore = isFigure(before);
                    const bool number = isNumberWord(piece.words[k]);
                    // Numbers after a comma are a list in one cell ("39, 70"). After a
                    // word, a number that ends where other rows' numbers end may end
                    // a text ("Factura 12" over "Factura 13"): it is a cell of its own
                    // only where such a number is a cell alone. A date's hour is no
                    // number: "23/07/2024 14:45" stays one cell.
                    const bool listed = before.endsWith(QLatin1Char(',')) || before.endsWith(QLatin1Char(';'));
                    const bool valueApart = !listed && lines[l].pieces.size() >= 2 && number &&
                                            seen(l, piece.wordRights[i], false,
                                                 isNumberWord(before) ? Evidence::numberEnd : Evidence::numberAlone);
                    // A figure aligned right (a date, an amount) ends closer to the
                    // text that starts the next cell than a space: where other rows
                    // show the same two columns, a cell that starts with a figure (as
                    // the page spaces it) and goes on in words a space away ("09:30
                    // AM") stays one.
                    constexpr double kNarrowerThanASpace = 0.85;
                    const bool textApart = walk == 0 && k == 1 && figureBefore && !figure &&
                                           piece.wordLefts[1] - piece.wordRights[0] < kNarrowerThanASpace * space &&
                                           besideFigures(l, piece.wordRights[0], piece.wordLefts[1]);
                    const bool parts =
                        !isLeader(before) && !isLeader(piece.words[k]) &&
                        (seen(l, piece.wordLefts[i], true, Evidence::pieceEdge) ||
                         seen(l, piece.wordRights[i - 1], false, Evidence::pieceEdge) || valueApart || textApart);
                    if (parts) {
                        parted[l].push_back(std::move(current));
                        current = Piece{{}, piece.wordLefts[i], piece.wordRights[i], {}, {}};
                        parting = true;
                    }
                    current.words << piece.words[k];
                    current.right = std::max(current.right, piece.wordRights[i]);
                    current.wordLefts.push_back(piece.wordLefts[i]);
                    current.wordRights.push_back(piece.wordRights[i]);
                }
                parted[l].push_back(std::move(current));
            }
        }
        for (std::size_t l = 0; l < lines.size(); ++l) lines[l].pieces = std::move(parted[l]);
    }
}

// The page's lines in blocks: lines further apart than kMaxBlockPitch part them.
std::vector<std::vector<PieceLine>> blocksOf(const std::vector<Word>& words) {
    std::vector<std::vector<PieceLine>> blocks;
    for (Row& row : rowsOf(words)) {
        PieceLine line = piecesOf(std::move(row));
        if (blocks.empty() ||
            blocks.back().back().y - line.y > kMaxBlockPitch * std::min(blocks.back().back().height, line.height))
            blocks.emplace_back();
        blocks.back().push_back(std::move(line));
    }
    for (std::vector<PieceLine>& block : blocks) partAtColumnEdges(block);
    return blocks;
}

// A table read from the white space between words, and how many words it holds.
struct GapReading {
    PdfDetectedTable table;
    std::size_t words = 0;
    std::size_t cells = 0;  // entries that hold words
};

// The table of one block of lines, or none. The columns are the stretches of the
// line that the block's cells cover, with the white space that runs down between
// them from its top to its bottom as their bounds: a column of numbers aligned
// right under a label aligned left is one column, however far apart their left
// edges are. A cell that covers the space between two cells of another line (a
// label centred over several columns, a title) sets no column; like every cell it
// goes to the column its left edge falls in, or the next one when it starts in a
// gap. Cells of a line that fall in one column share it. Every line of the block is
// a row.
std::optional<GapReading> blockTable(const std::vector<PieceLine>& lines) {
    if (std::count_if(lines.begin(), lines.end(), [](const PieceLine& line) { return line.pieces.size() >= 2; }) < 2)
        return std::nullopt;
    struct Gap {
        std::size_t line;
        double left;
        double right;
    };
    std::vector<Gap> gaps;
    for (std::size_t l = 0; l < lines.size(); ++l)
        for (std::size_t p = 0; p + 1 < lines[l].pieces.size(); ++p)
            gaps.push_back(Gap{l, lines[l].pieces[p].right, lines[l].pieces[p + 1].left});
    struct Span {
        double left;
        double right;
        std::size_t line;
    };
    std::vector<Span> spans;
    // Lines of two cells or more none of which covers a gap of another line: the
    // rows proper. A justified paragraph's wide spaces never line up, so each of
    // its lines covers the spaces of the others.
    std::size_t rows = 0;
    std::size_t marked = 0;
    std::vector<bool> isRow(lines.size(), false);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        bool clean = true;
        for (const Piece& piece : lines[l].pieces) {
            const bool bridges = std::any_of(gaps.begin(), gaps.end(), [&](const Gap& gap) {
                return gap.line != l && gap.left >= piece.left && gap.right <= piece.right;
            });
            if (!bridges) spans.push_back(Span{piece.left, piece.right, l});
            clean = clean && !bridges;
        }
        if (clean && lines[l].pieces.size() >= 2) {
            ++rows;
            isRow[l] = true;
            const QStringList& first = lines[l].pieces.front().words;
            static const QRegularExpression enumerator(QStringLiteral("^([0-9]{1,3}|[a-z])[.)]$"));
            if (first.size() == 1 && ((first.front().size() == 1 && !first.front().front().isLetterOrNumber()) ||
                                      enumerator.match(first.front()).hasMatch()))
                ++marked;
        }
    }
    // Rows that all start with a bullet or a number of a list ("3.", "b)") are a list.
    // A cell whose text wraps onto several lines: a spreadsheet prints its first
    // lines over the rest of its row (a cell sits at the bottom of its row), each a
    // line of one piece starting where a piece of the row below starts. They are
    // that cell's lines, not rows of their own; the first row takes none.
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> wrapsInto(lines.size(), kNone);
    std::size_t wrapped = 0;
    const auto firstRowAt = static_cast<std::size_t>(std::find(isRow.begin(), isRow.end(), true) - isRow.begin());
    for (std::size_t l = firstRowAt + 1; l < lines.size(); ++l) {
        if (isRow[l] || lines[l].pieces.size() != 1) continue;
        const double left = lines[l].pieces.front().left;
        std::size_t k = l;
        while (k + 1 < lines.size() && !isRow[k + 1] && lines[k + 1].pieces.size() == 1 &&
               std::abs(lines[k + 1].pieces.front().left - left) <= kRuleTolerance)
            ++k;
        const std::size_t row = k + 1;
        if (row < lines.size() && isRow[row] &&
            std::any_of(lines[row].pieces.begin(), lines[row].pieces.end(),
                        [&](const Piece& piece) { return std::abs(piece.left - left) <= kRuleTolerance; })) {
            for (std::size_t m = l; m <= k; ++m) wrapsInto[m] = row;
            wrapped += k + 1 - l;
        }
        l = k;
    }
    if (rows < 2 || 2 * rows < lines.size() - wrapped || marked == rows) return std::nullopt;
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.left < b.left; });
    struct Column {
        double left;
        double right;
        std::set<std::size_t> lines;
    };
    std::vector<Column> columns;
    for (const Span& span : spans) {
        if (!columns.empty() && span.left <= columns.back().right) {
            columns.back().right = std::max(columns.back().right, span.right);
            columns.back().lines.insert(span.line);
        } else {
            columns.push_back(Column{span.left, span.right, {span.line}});
        }
    }
    // Side by side stretches that no line fills both of are one column: a label
    // aligned left over numbers aligned right, neither reaching the other.
    std::vector<Column> merged;
    for (Column& column : columns) {
        if (!merged.empty() && std::none_of(column.lines.begin(), column.lines.end(),
                                            [&](std::size_t line) { return merged.back().lines.count(line) > 0; })) {
            merged.back().right = column.right;
            merged.back().lines.insert(column.lines.begin(), column.lines.end());
        } else {
            merged.push_back(std::move(column));
        }
    }
    columns = std::move(merged);
    if (columns.size() < 2) return std::nullopt;
    // A paragraph printed right above or below the table, no blank line between,
    // is none of its rows: the lines over the first row from the top down to the
    // last one that runs across the table (and the rest of its paragraph, lines
    // starting where it starts), and the lines under the last row from the first
    // one that runs across, are left to the page.
    {
        std::vector<double> starts;
        for (const Column& column : columns) starts.push_back(column.left);
        const auto prose = [&](std::size_t l) {
            return lines[l].pieces.size() == 1 &&
                   runsAcross(lines[l].pieces.front().words.size(), lines[l].pieces.front().left,
                              lines[l].pieces.back().right, starts, columns.back().right);
        };
        const auto firstRow = static_cast<std::size_t>(std::find(isRow.begin(), isRow.end(), true) - isRow.begin());
        const std::size_t lastRow =
            lines.size() - 1 - static_cast<std::size_t>(std::find(isRow.rbegin(), isRow.rend(), true) - isRow.rbegin());
        std::size_t from = 0;
        for (std::size_t l = 0; l < firstRow; ++l)
            if (prose(l)) from = l + 1;
        if (from > 0)
            while (from < firstRow && lines[from].pieces.size() == 1 &&
                   std::abs(lines[from].pieces.front().left - lines[from - 1].pieces.front().left) <= kRuleTolerance)
                ++from;
        std::size_t to = lines.size();
        for (std::size_t l = lastRow + 1; l < lines.size(); ++l)
            if (prose(l)) {
                to = l;
                break;
            }
        if (from > 0 || to < lines.size())
            return blockTable(
                std::vector<PieceLine>(lines.begin() + std::ptrdiff_t(from), lines.begin() + std::ptrdiff_t(to)));
    }
    GapReading reading;
    std::size_t spread = 0;  // lines whose cells fall in two columns or more
    // The wrapped lines waiting for their row: where they start, and their text.
    std::optional<std::pair<double, QStringList>> pending;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const PieceLine& line = lines[l];
        if (wrapsInto[l] != kNone) {
            const Piece& piece = line.pieces.front();
            if (!pending) pending.emplace(piece.left, QStringList{});
            pending->second << piece.words.join(QLatin1Char(' '));
            reading.words += static_cast<std::size_t>(piece.words.size());
            continue;
        }
        std::vector<QStringList> placed(columns.size());
        std::set<std::size_t> used;
        for (const Piece& piece : line.pieces) {
            std::size_t column = 0;
            while (column + 1 < columns.size() && columns[column].right < piece.left) ++column;
            QString text = piece.words.join(QLatin1Char(' '));
            if (pending && std::abs(piece.left - pending->first) <= kRuleTolerance) {
                text = (pending->second << text).join(QLatin1Char('\n'));
                pending.reset();
            }
            placed[column] << text;
            used.insert(column);
            reading.words += static_cast<std::size_t>(piece.words.size());
        }
        if (used.size() >= 2) ++spread;
        std::vector<PdfTableEntry> entries(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (!placed[c].isEmpty()) {
                entries[c] = PdfToXlsxConverter::_typedValue(placed[c].join(QLatin1Char(' ')));
                ++reading.cells;
            }
        reading.table.push_back(std::move(entries));
    }
    if (spread < 2) return std::nullopt;
    return reading;
}

// The table of the page's block of lines that fills the most cells (of equal ones
// the topmost): a table rather than a paragraph with a gap or two; none when no
// block reads as one.
std::optional<GapReading> gapTable(const std::vector<std::vector<PieceLine>>& blocks) {
    std::optional<GapReading> best;
    for (const std::vector<PieceLine>& block : blocks) {
        std::optional<GapReading> reading = blockTable(block);
        if (reading && (!best || reading->cells > best->cells)) best = std::move(reading);
    }
    return best;
}

// The words a table holds: its entries' texts are the page's words joined by
// blanks and line breaks, a number one word.
std::size_t wordsIn(const PdfDetectedTable& table) {
    std::size_t count = 0;
    for (const auto& row : table)
        for (const PdfTableEntry& entry : row) {
            if (std::holds_alternative<std::monostate>(entry)) continue;
            count += static_cast<std::size_t>(
                pdfTableEntryText(entry).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size());
        }
    return count;
}

// The entries of a table that hold words.
std::size_t cellsIn(const PdfDetectedTable& table) {
    std::size_t count = 0;
    for (const auto& row : table)
        count += static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](const PdfTableEntry& entry) {
            return !std::holds_alternative<std::monostate>(entry);
        }));
    return count;
}

// A gap this many times the line's height parts the columns of a table, never the
// words of running text; rows of a table are no further apart than this many.
constexpr double kMinColumnGapShare = 2;
constexpr double kMaxRowPitch = 2.5;

// The lines of the blocks that read as a table, with the line right above and
// the line right below each: where a row the reading lost, or another table, would
// be. A running head, a page number or a paragraph is none of them.
std::vector<PieceLine> tableLines(const std::vector<std::vector<PieceLine>>& blocks) {
    std::vector<const PieceLine*> all;
    std::vector<bool> kept;
    std::vector<std::size_t> below;
    for (const std::vector<PieceLine>& block : blocks) {
        if (block.empty()) continue;
        const bool table = blockTable(block).has_value();
        const std::size_t first = all.size();
        for (const PieceLine& line : block) {
            all.push_back(&line);
            kept.push_back(table);
        }
        if (!table) continue;
        if (first > 0) kept[first - 1] = true;
        below.push_back(all.size());
    }
    for (std::size_t l : below)
        if (l < kept.size()) kept[l] = true;
    // Lines of cells far apart, two of them a row apart: a table whose rows are too
    // far apart for one block (each line a block of its own). A running head is a
    // line alone; a paragraph's widest space is no wider than a letter.
    const auto wide = [&](std::size_t l) {
        const PieceLine& line = *all[l];
        for (std::size_t p = 0; p + 1 < line.pieces.size(); ++p)
            if (line.pieces[p + 1].left - line.pieces[p].right >= kMinColumnGapShare * line.height) return true;
        return false;
    };
    const auto rowApart = [&](std::size_t upper, std::size_t lower) {
        return all[upper]->y - all[lower]->y <= kMaxRowPitch * std::min(all[upper]->height, all[lower]->height);
    };
    for (std::size_t l = 0; l < all.size(); ++l)
        if (wide(l) &&
            ((l > 0 && wide(l - 1) && rowApart(l - 1, l)) || (l + 1 < all.size() && wide(l + 1) && rowApart(l, l + 1))))
            kept[l] = true;
    std::vector<PieceLine> lines;
    for (std::size_t l = 0; l < all.size(); ++l)
        if (kept[l]) lines.push_back(*all[l]);
    return lines;
}

// The text of each entry in reading order: a right-to-left script is shown with
// its letters and words from right to left, and the page holds them that way.
void inReadingOrder(PdfDetectedTable& table) {
    for (auto& row : table)
        for (PdfTableEntry& entry : row) {
            QString* text = std::get_if<QString>(&entry);
            if (!text) continue;
            QStringList lines = text->split(QLatin1Char('\n'));
            bool changed = false;
            for (QString& line : lines) {
                const QList<uint> visual = line.toUcs4();
                const std::u32string codes(visual.begin(), visual.end());
                const pdf::PdfLogicalOrder order = pdf::pdfLogicalOrderOfVisual(codes);
                if (!order.rightToLeft) continue;
                line = QString::fromUcs4(order.text.data(), static_cast<qsizetype>(order.text.size()));
                changed = true;
            }
            if (changed) *text = lines.join(QLatin1Char('\n'));
        }
}

struct PageReading {
    PdfDetectedTable table;
    // A line of the page with words in two cells or more has words the table
    // does not hold (a row the reading lost, or another table), or a cell read
    // from the white space holds the values of two columns.
    bool leavesWordsOut = false;
    // Where the page's lines lie (y of their middles), and which of them hold
    // cells: a sheet too wide for its paper goes on, on later pages, in the very
    // rows of its first pages.
    std::vector<double> lines;
    std::vector<double> cellLines;
};

// Whether a line of some entry is two numbers or more side by side that differ in
// form, one of them a measure (a fraction, a minus, an exponent, a percent or a
// currency: "58 21.2", "30.615 3.24e-11"): columns of values the white space did
// not part. Values of one form a space apart are as often one value (a telephone,
// a code, a pair of coordinates), and so are thousands set apart by spaces
// ("30 479,58").
bool runsNumbersTogether(const PdfDetectedTable& table) {
    static const QRegularExpression digits(QStringLiteral("^\\+?[0-9]+$"));
    static const QRegularExpression grouped(QStringLiteral("^[0-9]{1,3}( [0-9]{3})+([.,][0-9]+)?$"));
    // The form of a number: its sign, its decimals, its exponent and its percent.
    const auto form = [](const QString& number) {
        const qsizetype mark = std::max(number.lastIndexOf(QLatin1Char('.')), number.lastIndexOf(QLatin1Char(',')));
        const qsizetype exponent = number.indexOf(QLatin1Char('e'), 0, Qt::CaseInsensitive);
        const qsizetype end = exponent >= 0 ? exponent : number.size();
        return std::make_tuple(number.startsWith(QLatin1Char('-')) || number.startsWith(QChar(0x2212)),
                               mark >= 0 ? end - mark - 1 : -1, exponent >= 0, number.endsWith(QLatin1Char('%')));
    };
    for (const auto& row : table)
        for (const PdfTableEntry& entry : row) {
            const QString* text = std::get_if<QString>(&entry);
            if (!text) continue;
            for (const QString& line : text->split(QLatin1Char('\n'))) {
                const QStringList tokens = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (tokens.size() < 2 || grouped.match(line.trimmed()).hasMatch() ||
                    !std::all_of(tokens.begin(), tokens.end(), isNumberWord) ||
                    std::all_of(tokens.begin(), tokens.end(),
                                [](const QString& token) { return digits.match(token).hasMatch(); }))
                    continue;
                if (std::any_of(tokens.begin() + 1, tokens.end(),
                                [&](const QString& token) { return form(token) != form(tokens.front()); }))
                    return true;
            }
        }
    return false;
}

// A word as the table shows it, so that "1,50" on the page is found as 1.5.
QString heldForm(const QString& word) {
    return pdfTableEntryText(PdfToXlsxConverter::_typedValue(word));
}

// Whether some line of `lines` that reads as cells (two or more apart) has a word
// that `table` does not hold. Lines of one cell (a title, a page number, running
// text) are no table's and are not looked at.
bool leavesWordsOut(const std::vector<PieceLine>& lines, const PdfDetectedTable& table) {
    std::multiset<QString> held;
    for (const auto& row : table)
        for (const PdfTableEntry& entry : row)
            for (const QString& token :
                 pdfTableEntryText(entry).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                held.insert(heldForm(token));
    for (const PieceLine& line : lines) {
        if (line.pieces.size() < 2) continue;
        for (const Piece& piece : line.pieces)
            for (const QString& word : piece.words) {
                const auto found = held.find(heldForm(word));
                if (found == held.end()) return true;
                held.erase(found);
            }
    }
    return false;
}

// The page's table: the grid its rules draw; else, of the reading from a header
// line and the reading from the white space between words, the one that holds
// more of the page's words (of equal ones the one that parts them into more
// cells, then the header's).
PageReading readPage(const pdf::PdfPageWords& page, const std::vector<PdfTableRule>& rules) {
    const std::vector<Word> words = wordsOf(page);
    PageReading reading;
    if (words.empty()) return reading;
    reading.table = gridTable(words, rules);
    const std::vector<std::vector<PieceLine>> blocks = blocksOf(words);
    bool runTogether = false;
    if (reading.table.empty()) {
        std::optional<GapReading> byGaps = gapTable(blocks);
        reading.table = headerTable(words, rules);
        const std::size_t byHeader = wordsIn(reading.table);
        if (byGaps &&
            (byGaps->words > byHeader || (byGaps->words == byHeader && byGaps->cells > cellsIn(reading.table))))
            reading.table = std::move(byGaps->table);
        runTogether = runsNumbersTogether(reading.table);
    }
    reading.leavesWordsOut = runTogether || leavesWordsOut(tableLines(blocks), reading.table);
    inReadingOrder(reading.table);
    for (const std::vector<PieceLine>& block : blocks)
        for (const PieceLine& line : block) {
            reading.lines.push_back(line.y);
            if (line.pieces.size() >= 2) reading.cellLines.push_back(line.y);
        }
    return reading;
}

// A page without a table whose lines lie, nearly all of them, on the lines of
// cells of an earlier page of a sheet: the columns of a sheet too wide for its
// paper, printed after the pages of its first columns (a column of notes alone).
// The workbook holds none of it. Prose lies on lines of its own; a few lines that
// meet by chance are not enough.
bool continuesASheet(const PageReading& page, const std::vector<std::vector<double>>& earlierCellLines) {
    constexpr std::size_t kMinLines = 3;
    if (!page.table.empty() || page.lines.size() < kMinLines) return false;
    return std::any_of(earlierCellLines.begin(), earlierCellLines.end(), [&](const std::vector<double>& cells) {
        std::size_t met = 0;
        for (const double y : page.lines)
            if (std::any_of(cells.begin(), cells.end(),
                            [y](double cell) { return std::abs(cell - y) <= kEdgeTolerance; }))
                ++met;
        return met >= kMinLines && 3 * met >= 2 * page.lines.size();
    });
}

// The straight rules a page draws, in page space, however they are drawn: each
// straight side of a stroked path (one path may hold a whole grid, a stroked
// rectangle four sides) and each thin filled subpath (a bar drawn with re f), also
// inside form XObjects under their matrices. Curves are no rules.
class RuleReader {
public:
    explicit RuleReader(pdf::CosDocument& document) : document_(document) {}

    void read(pdf::ByteView content, const pdf::CosDictionary& resources, const pdf::PdfMatrix& matrix, int depth) {
        pdf::PdfMatrix ctm = matrix;
        std::vector<pdf::PdfMatrix> saved;
        pdf::ContentOperationCursor cursor(content);
        while (const std::optional<std::string_view> op = cursor.nextOperator()) {
            if (overflowed_ || ++operations_ > kMaxRuleOperations) {
                overflowed_ = true;
                return;
            }
            using pdf::detail::opKey;
            const std::uint32_t key = opKey(*op);
            switch (key) {
                case opKey("q"): saved.push_back(ctm); continue;
                case opKey("Q"):
                    if (!saved.empty()) {
                        ctm = saved.back();
                        saved.pop_back();
                    }
                    continue;
                case opKey("S"): paint(true, false); continue;
                case opKey("s"):
                    close();
                    paint(true, false);
                    continue;
                case opKey("f"):
                case opKey("F"):
                case opKey("f*"): paint(false, true); continue;
                case opKey("B"):
                case opKey("B*"): paint(true, true); continue;
                case opKey("b"):
                case opKey("b*"):
                    close();
                    paint(true, true);
                    continue;
                case opKey("n"): path_.clear(); continue;
                case opKey("h"): close(); continue;
                case opKey("cm"):
                case opKey("m"):
                case opKey("l"):
                case opKey("c"):
                case opKey("v"):
                case opKey("y"):
                case opKey("re"):
                case opKey("Do"): break;
                default: continue;
            }
            const pdf::ContentOperation operation = cursor.takeOperation();
            const pdf::detail::Operands operands(operation);
            const auto point = [&](std::size_t i) {
                return pdf::mapPoint(ctm, pdf::PdfPoint{operands.number(i), operands.number(i + 1)});
            };
            switch (key) {
                case opKey("cm"):
                    if (operands.size() >= 6) ctm = operands.matrix().concat(ctm);
                    break;
                case opKey("m"):
                    if (operands.size() >= 2) path_.push_back(Subpath{{point(0)}, {}, false});
                    break;
                case opKey("l"):
                    if (operands.size() >= 2) lineTo(point(0), true);
                    break;
                case opKey("c"):
                    if (operands.size() >= 6) lineTo(point(4), false);
                    break;
                case opKey("v"):
                case opKey("y"):
                    if (operands.size() >= 4) lineTo(point(2), false);
                    break;
                case opKey("re"):
                    if (operands.size() >= 4) {
                        const double x = operands.number(0), y = operands.number(1);
                        const double w = operands.number(2), h = operands.number(3);
                        Subpath box{{pdf::mapPoint(ctm, {x, y}), pdf::mapPoint(ctm, {x + w, y}),
                                     pdf::mapPoint(ctm, {x + w, y + h}), pdf::mapPoint(ctm, {x, y + h})},
                                    {true, true, true},
                                    true};
                        path_.push_back(std::move(box));
                    }
                    break;
                case opKey("Do"):
                    if (const std::optional<std::string> name = operands.size() >= 1 ? operands.name(0) : std::nullopt)
                        drawForm(*name, resources, ctm, depth);
                    break;
            }
        }
    }

    bool overflowed() const { return overflowed_; }
    std::vector<PdfTableRule> take() { return std::move(rules_); }

private:
    // Forms nested deeper, or more operations over the page and its forms, and the
    // page's rules are left aside: a drawing that large is no table.
    static constexpr int kMaxFormDepth = 12;
    static constexpr std::int64_t kMaxRuleOperations = 4000000;
    // A side no more than this far from straight across or straight down is a rule.
    static constexpr double kMaxSlant = 0.5;

    struct Subpath {
        std::vector<pdf::PdfPoint> points;
        // straight[i]: the side from points[i] to points[i + 1] is a line, not a curve.
        std::vector<bool> straight;
        bool closed = false;
    };

    void lineTo(pdf::PdfPoint point, bool straight) {
        if (path_.empty()) {
            path_.push_back(Subpath{{point}, {}, false});
            return;
        }
        path_.back().points.push_back(point);
        path_.back().straight.push_back(straight);
    }

    void close() {
        if (!path_.empty()) path_.back().closed = true;
    }

    void add(PdfTableRule rule) {
        if (!std::isfinite(rule.at) || !std::isfinite(rule.from) || !std::isfinite(rule.to)) return;
        if (rule.to - rule.from < kMinRuleLength) return;
        rules_.push_back(rule);
        if (rules_.size() > kMaxRules) overflowed_ = true;
    }

    void side(pdf::PdfPoint a, pdf::PdfPoint b) {
        if (std::abs(a.x - b.x) <= kMaxSlant)
            add(PdfTableRule{true, (a.x + b.x) / 2, std::min(a.y, b.y), std::max(a.y, b.y)});
        else if (std::abs(a.y - b.y) <= kMaxSlant)
            add(PdfTableRule{false, (a.y + b.y) / 2, std::min(a.x, b.x), std::max(a.x, b.x)});
    }

    void paint(bool stroke, bool fill) {
        for (const Subpath& subpath : path_) {
            const std::vector<pdf::PdfPoint>& p = subpath.points;
            if (stroke) {
                for (std::size_t i = 0; i + 1 < p.size(); ++i)
                    if (subpath.straight[i]) side(p[i], p[i + 1]);
                if (subpath.closed && p.size() > 2) side(p.back(), p.front());
            }
            if (fill && p.size() > 1) {
                const std::optional<pdf::PdfRect> box = pdf::boundsOfPoints(p);
                if (!box) continue;
                if (box->width() <= kMaxRuleThickness && box->height() >= kMinRuleLength)
                    add(PdfTableRule{true, (box->left() + box->right()) / 2, box->bottom(), box->top()});
                else if (box->height() <= kMaxRuleThickness && box->width() >= kMinRuleLength)
                    add(PdfTableRule{false, (box->bottom() + box->top()) / 2, box->left(), box->right()});
            }
            if (overflowed_) break;
        }
        path_.clear();
    }

    void drawForm(const std::string& name, const pdf::CosDictionary& resources, const pdf::PdfMatrix& ctm, int depth) {
        const std::optional<pdf::CosDictionary> xobjects = document_.resolve(resources["XObject"]).asDictionary();
        if (!xobjects) return;
        const std::optional<pdf::CosStream> stream = document_.resolve((*xobjects)[name]).asStream();
        if (!stream || !document_.resolve(stream->dictionary()["Subtype"]).isName("Form")) return;
        if (depth + 1 > kMaxFormDepth) {
            overflowed_ = true;
            return;
        }
        // A form that draws itself draws nothing more.
        if (std::find(open_.begin(), open_.end(), stream->identity()) != open_.end()) return;
        const pdf::CosDictionary& dictionary = stream->dictionary();
        pdf::PdfMatrix matrix = pdf::PdfMatrix::identity;
        if (const std::optional<pdf::CosArray> m = document_.resolve(dictionary["Matrix"]).asArray();
            m && m->size() >= 6) {
            double v[6];
            for (std::size_t i = 0; i < 6; ++i)
                v[i] = document_.resolve((*m)[i]).asNumber().value_or(i == 0 || i == 3 ? 1 : 0);
            matrix = pdf::PdfMatrix(v[0], v[1], v[2], v[3], v[4], v[5]);
        }
        pdf::CosDictionary inner = resources;
        if (const std::optional<pdf::CosDictionary> own = document_.resolve(dictionary["Resources"]).asDictionary())
            inner = *own;
        // The form's path is its own; the page's unfinished one waits for it.
        std::vector<Subpath> outer = std::move(path_);
        path_.clear();
        open_.push_back(stream->identity());
        try {
            const pdf::Bytes content = document_.decodeStreamData(*stream);
            read(content, inner, matrix.concat(ctm), depth + 1);
        } catch (const std::exception&) {
            // A form that cannot be read adds no rules; the page's own still count.
        }
        open_.pop_back();
        path_ = std::move(outer);
    }

    pdf::CosDocument& document_;
    std::vector<Subpath> path_;
    std::vector<PdfTableRule> rules_;
    std::vector<const void*> open_;
    std::int64_t operations_ = 0;
    bool overflowed_ = false;
};

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The shortest decimal digits of a finite non-zero magnitude and the power of ten
// of its first digit: 0.25 gives "25" and -1.
std::pair<std::string, int> shortestDigits(double magnitude) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string text(buffer, written.ptr);
    const std::size_t e = text.find('e');
    std::string digits;
    for (std::size_t i = 0; i < e; ++i)
        if (text[i] != '.') digits += text[i];
    return {digits, std::stoi(text.substr(e + 1))};
}

QString realText(double value) {
    if (value == 0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    const double magnitude = std::abs(value);
    const auto [digits, exponent] = shortestDigits(magnitude);
    std::string text = value < 0 ? "-" : "";
    if (magnitude < 1e-6 || magnitude >= 1e21) {
        text += digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        text += exponent < 0 ? "e-" : "e+";
        text += std::to_string(std::abs(exponent));
    } else if (exponent >= 0) {
        const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integerDigits) {
            text += digits + std::string(integerDigits - digits.size(), '0') + ".0";
        } else {
            text += digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
        }
    } else {
        text += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return QString::fromLatin1(text);
}

void appendEscaped(QByteArray& out, const QString& text) {
    out += PdfToXlsxConverter::_xml(text).toUtf8();
}

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char kMainNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelationshipsNamespace[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

QByteArray contentTypes(std::size_t sheets) {
    QByteArray xml = kXmlDeclaration;
    xml +=
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    for (std::size_t n = 1; n <= sheets; ++n) {
        xml += "<Override PartName=\"/xl/worksheets/sheet" + QByteArray::number(qulonglong(n)) +
               ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    }
    xml +=
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>";
    return xml;
}

QByteArray packageRelationships() {
    QByteArray xml = kXmlDeclaration;
    xml +=
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    return xml;
}

QByteArray workbook(const std::vector<PdfPageTable>& tables) {
    QByteArray xml = kXmlDeclaration;
    xml +=
        QByteArray("<workbook xmlns=\"") + kMainNamespace + "\" xmlns:r=\"" + kRelationshipsNamespace + "\"><sheets>";
    for (std::size_t n = 1; n <= tables.size(); ++n) {
        xml += "<sheet name=\"";
        appendEscaped(xml, QStringLiteral("Página %1").arg(tables[n - 1].pageNumber));
        const QByteArray id = QByteArray::number(qulonglong(n));
        xml += "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
    }
    xml += "</sheets></workbook>";
    return xml;
}

QByteArray workbookRelationships(std::size_t sheets) {
    QByteArray xml = kXmlDeclaration;
    xml += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t n = 1; n <= sheets; ++n) {
        const QByteArray id = QByteArray::number(qulonglong(n));
        xml += "<Relationship Id=\"rId" + id +
               "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
               "Target=\"worksheets/sheet" +
               id + ".xml\"/>";
    }
    xml += "<Relationship Id=\"rId" + QByteArray::number(qulonglong(sheets + 1)) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
           "Target=\"styles.xml\"/></Relationships>";
    return xml;
}

QByteArray styles() {
    QByteArray xml = kXmlDeclaration;
    xml += QByteArray("<styleSheet xmlns=\"") + kMainNamespace + "\">";
    xml +=
        "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Aptos\"/></font>"
        "<font><b/><sz val=\"11\"/><name val=\"Aptos\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"3\">"
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
        "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">"
        "<alignment wrapText=\"1\"/></xf></cellXfs>"
        "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
        "</styleSheet>";
    return xml;
}

struct Detection {
    std::vector<PdfPageTable> tables;
    std::vector<int> leftOut;
    bool hasText = false;
};

// The page's rules; none when its drawing cannot be read, which leaves the words
// to be read alone as before.
std::vector<PdfTableRule> rulesOf(pdf::PdfDocument& document, std::int64_t index) {
    try {
        return PdfToXlsxConverter::_rulesOf(document, index);
    } catch (const std::exception&) {
        return {};
    }
}

Detection detectTables(const QString& sourcePath, const QString& outputPath, const ErasedObserver& erased) {
    if (!localFileSystem()->isFile(sourcePath))
        throw FileSystemError(QStringLiteral("No se encuentra el PDF"), sourcePath, ENOENT);
    // An existing destination is refused before the source is read.
    ensureNoEntryAt(outputPath, kDestinationExists);
    const std::shared_ptr<pdf::Bytes> bytes = PdfUtilityOperations::_read(sourcePath);
    // Declared before the document, so cleared after the document let go of it.
    const ZeroFilledOnExit sourceErased{
        [&bytes] { return QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())); }, erased};
    std::unique_ptr<pdf::PdfDocument> document = pdf::PdfDocument::open(bytes);
    pdf::PdfPageTextReader reader(*document);
    Detection detection;
    // The lines of cells of each page of the sheet printed so far.
    std::vector<std::vector<double>> tablePageCells;
    const std::int64_t pages = document->pageCount();
    for (std::int64_t index = 0; index < pages; ++index) {
        const pdf::PdfPageWords words = pdf::PdfPageWords::of(reader.read(index));
        for (const pdf::PdfTextFragment& fragment : words.fragments)
            if (!fragment.whiteSpace) detection.hasText = true;
        PageReading reading = readPage(words, rulesOf(*document, index));
        const bool continues = continuesASheet(reading, tablePageCells);
        if (reading.leavesWordsOut || continues) detection.leftOut.push_back(static_cast<int>(index + 1));
        // A sheet's page is rows of cells, nearly all of it; its pages follow one
        // another, and any other page with words ends the sheet.
        // Pages of one sheet print their rows on the same lines: a page like one
        // kept already adds nothing to compare with.
        if (!reading.table.empty() && 3 * reading.cellLines.size() >= 2 * reading.lines.size()) {
            if (std::find(tablePageCells.begin(), tablePageCells.end(), reading.cellLines) == tablePageCells.end())
                tablePageCells.push_back(std::move(reading.cellLines));
        } else if (!continues && !reading.lines.empty()) {
            tablePageCells.clear();
        }
        if (!reading.table.empty())
            detection.tables.push_back(PdfPageTable{static_cast<int>(index + 1), std::move(reading.table)});
    }
    return detection;
}

}  // namespace

QString pdfTableEntryText(const PdfTableEntry& entry) {
    if (const auto* integer = std::get_if<std::int64_t>(&entry)) return QString::number(*integer);
    if (const auto* real = std::get_if<double>(&entry)) return realText(*real);
    if (const auto* text = std::get_if<QString>(&entry)) return *text;
    return QString();
}

std::vector<PdfTableRule> PdfToXlsxConverter::_rulesOf(pdf::PdfDocument& document, std::int64_t pageIndex) {
    const std::shared_ptr<pdf::PdfPage> page = document.page(pageIndex);
    const pdf::PdfPageContent content = page->contentBytes();
    RuleReader reader(document.cosDocument());
    reader.read(content.bytes, page->resources(), pdf::PdfMatrix::identity, 0);
    if (reader.overflowed()) return {};
    return reader.take();
}

PdfDetectedTable PdfToXlsxConverter::_extractRegularTable(const pdf::PdfPageWords& page,
                                                          const std::vector<PdfTableRule>& rules) {
    return readPage(page, rules).table;
}

PdfTableEntry PdfToXlsxConverter::_typedValue(const QString& text) {
    const QString trimmed = text.trimmed();
    const qsizetype n = trimmed.size();
    qsizetype i = 0;
    const bool negative = n > 0 && trimmed[0] == QLatin1Char('-');
    if (negative) ++i;
    const qsizetype integerStart = i;
    while (i < n && isAsciiDigit(trimmed[i])) ++i;
    const qsizetype integerDigits = i - integerStart;
    if (integerDigits == 0 || (integerDigits > 1 && trimmed[integerStart] == QLatin1Char('0'))) return trimmed;
    qsizetype fractionStart = -1;
    if (i < n && (trimmed[i] == QLatin1Char('.') || trimmed[i] == QLatin1Char(','))) {
        fractionStart = ++i;
        while (i < n && isAsciiDigit(trimmed[i])) ++i;
        if (i == fractionStart) return trimmed;
    }
    if (i != n) return trimmed;
    // "1,234" or "12.000": a mark followed by three digits after a group of one to
    // three may be a thousands separator as well as a decimal one. Which one the
    // page meant is not known, so the text stays as printed.
    if (fractionStart >= 0 && n - fractionStart == 3 && integerDigits <= 3 && trimmed[integerStart] != QLatin1Char('0'))
        return trimmed;

    std::string digits = trimmed.mid(integerStart, integerDigits).toStdString();
    if (fractionStart >= 0) digits += trimmed.mid(fractionStart).toStdString();
    const std::size_t firstSignificant = digits.find_first_not_of('0');
    const std::size_t significant = firstSignificant == std::string::npos ? 1 : digits.size() - firstSignificant;
    if (significant > kMaxSignificantDigits) return trimmed;

    std::string number = (negative ? "-" : "") + trimmed.mid(integerStart, integerDigits).toStdString();
    if (fractionStart < 0) {
        std::int64_t value = 0;
        std::from_chars(number.data(), number.data() + number.size(), value);
        return value;
    }
    number += "." + trimmed.mid(fractionStart).toStdString();
    double value = 0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    return value;
}

QString PdfToXlsxConverter::_columnName(int index) {
    QString name;
    for (long long b = static_cast<long long>(index) + 1; b >= 1; b = (b - 1) / 26)
        name.prepend(QChar(char16_t(u'A' + (b - 1) % 26)));
    return name;
}

QString PdfToXlsxConverter::_xml(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                kept += c;
                kept += text[++i];
            }
            continue;  // an unpaired surrogate falls out
        }
        const char16_t u = c.unicode();
        if (c.isLowSurrogate()) continue;
        if (u == 9 || u == 10 || u == 13 || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD)) kept += c;
    }
    QString out;
    out.reserve(kept.size());
    for (const QChar c : kept) {
        switch (c.unicode()) {
            case u'&': out += QStringLiteral("&amp;"); break;
            case u'<': out += QStringLiteral("&lt;"); break;
            case u'>': out += QStringLiteral("&gt;"); break;
            case u'"': out += QStringLiteral("&quot;"); break;
            case u'\'': out += QStringLiteral("&apos;"); break;
            default: out += c;
        }
    }
    return out;
}

QByteArray PdfToXlsxConverter::_sheet(const PdfDetectedTable& table) {
    const std::size_t columns = table.front().size();
    QByteArray xml = kXmlDeclaration;
    xml += QByteArray("<worksheet xmlns=\"") + kMainNamespace + "\">";
    xml += "<dimension ref=\"A1:" + _columnName(int(columns) - 1).toLatin1() +
           QByteArray::number(qulonglong(table.size())) + "\"/>";
    xml += "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"17\"/>";
    xml += "<cols><col min=\"1\" max=\"1\" width=\"26\" customWidth=\"1\"/><col min=\"2\" max=\"" +
           QByteArray::number(qulonglong(columns)) + "\" width=\"15\" customWidth=\"1\"/></cols><sheetData>";
    for (std::size_t r = 0; r < table.size(); ++r) {
        const std::vector<PdfTableEntry>& row = table[r];
        const QByteArray rowNumber = QByteArray::number(qulonglong(r + 1));
        qsizetype lines = 1;
        for (const PdfTableEntry& entry : row)
            if (const auto* text = std::get_if<QString>(&entry))
                lines = std::max(lines, text->count(QLatin1Char('\n')) + 1);
        xml += "<row r=\"" + rowNumber + "\"";
        if (lines > 1) xml += " ht=\"" + QByteArray::number(17 * lines) + "\" customHeight=\"1\"";
        xml += ">";
        const bool header = r == 0;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const PdfTableEntry& entry = row[c];
            if (std::holds_alternative<std::monostate>(entry)) continue;
            xml += "<c r=\"" + _columnName(int(c)).toLatin1() + rowNumber + "\"";
            if (const auto* text = std::get_if<QString>(&entry)) {
                xml += " t=\"inlineStr\"";
                if (header)
                    xml += " s=\"1\"";
                else if (text->contains(QLatin1Char('\n')))
                    xml += " s=\"2\"";
                xml += "><is><t xml:space=\"preserve\">";
                appendEscaped(xml, *text);
                xml += "</t></is></c>";
            } else {
                if (header) xml += " s=\"1\"";
                xml += "><v>" + pdfTableEntryText(entry).toLatin1() + "</v></c>";
            }
        }
        xml += "</row>";
    }
    xml += "</sheetData></worksheet>";
    return xml;
}

QByteArray PdfToXlsxConverter::_xlsx(const std::vector<PdfPageTable>& tables) {
    std::vector<QByteArray> sheets;
    // The sheets hold the cells' text: cleared once packed.
    struct SheetsErased {
        std::vector<QByteArray>& sheets;
        ~SheetsErased() {
            for (QByteArray& sheet : sheets) eraseBytes(sheet);
        }
    } sheetsErased{sheets};
    for (const PdfPageTable& table : tables) sheets.push_back(_sheet(table.table));
    const QByteArray types = contentTypes(tables.size());
    const QByteArray relationships = packageRelationships();
    const QByteArray book = workbook(tables);
    const QByteArray bookRelationships = workbookRelationships(tables.size());
    const QByteArray styleSheet = styles();

    ZipPackageWriter package;
    for (std::size_t n = 0; n < sheets.size(); ++n)
        package.add(QStringLiteral("xl/worksheets/sheet%1.xml").arg(n + 1), sheets[n],
                    ZipPackageWriter::Compression::deflate);
    const auto add = [&](const char* name, const QByteArray& bytes) {
        package.add(QString::fromLatin1(name), bytes, ZipPackageWriter::Compression::deflate);
    };
    add("[Content_Types].xml", types);
    add("_rels/.rels", relationships);
    add("xl/workbook.xml", book);
    add("xl/_rels/workbook.xml.rels", bookRelationships);
    add("xl/styles.xml", styleSheet);
    return package.finish();
}

QCoro::Task<PdfToXlsxResult> PdfToXlsxConverter::convertWithPreview(Arguments arguments) const {
    if (arguments.sourcePath.trimmed().isEmpty() || arguments.outputPath.trimmed().isEmpty())
        throw ArgumentError(QString(), kPathsRequired);
    auto detecting = inPdfWorker(
        [arguments, erased = erased_] { return detectTables(arguments.sourcePath, arguments.outputPath, erased); });
    Detection detection = co_await detecting;
    if (detection.tables.empty()) throw FormatError(detection.hasText ? kNoTables : kNoText);
    auto writing = inBackground([tables = detection.tables, output = arguments.outputPath, erased = erased_] {
        QByteArray bytes;
        const ZeroFilledOnExit packageErased{[&bytes] { return QByteArrayView(bytes); }, erased};
        bytes = _xlsx(tables);
        writeNewFile(output, bytes, kDestinationExists);
        return output;
    });
    QString file = co_await writing;
    co_return PdfToXlsxResult{std::move(file), std::move(detection.tables), std::move(detection.leftOut)};
}

QCoro::Task<QString> PdfToXlsxConverter::convert(Arguments arguments) const {
    auto converting = convertWithPreview(std::move(arguments));
    PdfToXlsxResult result = co_await converting;
    co_return result.file;
}

}  // namespace quorvel
