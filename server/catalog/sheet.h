// Spreadsheet files of the catalog: CSV (RFC 4180) and .xlsx, read into rows
// of text cells and written from them. No database here.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavelo::server::sheet {

// One cell as written: text, or a number the spreadsheet may compute with.
struct Cell {
  std::string text;
  bool number = false;
  double value = 0;

  static Cell of_text(std::string t) { return Cell{std::move(t), false, 0}; }
  static Cell of_number(double v);
};
using Row = std::vector<Cell>;

// A file that cannot be read as a sheet (broken archive, bad XML, too large
// once unpacked). The text is for the shop's people.
struct SheetError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bounds on what a read file may hold; past them the file is refused.
struct ReadLimits {
  std::size_t max_rows = 50'000;        // data rows and the header
  std::size_t max_columns = 64;         // cells past this in a row are dropped
  std::size_t max_unpacked = 64u << 20; // bytes of one part of an .xlsx, unpacked
  // .xlsx only: what the reader keeps while it streams the parts.
  std::size_t max_depth = 32;               // nesting of XML elements
  std::size_t max_shared_strings = 1'000'000;
  std::size_t max_cell_bytes = 128u << 10;  // one text (a spreadsheet cell holds 32,767 characters)
  std::size_t max_text_bytes = 32u << 20;   // all shared strings together, and all cells of the table
  std::size_t max_cells = 2'000'000;        // cells kept in the table, empty ones between others included
};

// What reading an .xlsx found beside the cells, and what it used.
struct ReadReport {
  // Formula cells the file holds without their last result (written by a
  // script, never opened in a spreadsheet): their cell reads as empty, but
  // a value was meant. Table row and column, 0-based.
  std::vector<std::pair<std::size_t, std::size_t>> formulas_without_value;
  std::size_t shared_strings = 0;
  std::size_t shared_bytes = 0;   // text of the shared strings kept
  std::size_t cells = 0;          // cells kept in the table
  std::size_t cell_bytes = 0;     // text of those cells
  std::size_t unpacked_bytes = 0; // XML streamed through the parser
};

// Rows of text cells, as the file holds them. Row i is the sheet's row
// i + 1, as a spreadsheet numbers it (a cell with line breaks stays one row).
using Table = std::vector<std::vector<std::string>>;

// A text cell that a spreadsheet would take for a formula (it starts with
// = + - @, a tab or a carriage return) gets a leading apostrophe, and so does
// a text that already starts with one, so that reading it back
// (`unguard_cell`) gives the text exactly.
std::string guard_cell(std::string_view text);
std::string unguard_cell(std::string_view text);

// CSV with a UTF-8 byte order mark (so spreadsheets read Bengali right),
// CRLF line ends, fields quoted when they hold a comma, quote or line break,
// text cells guarded.
std::string write_csv(const std::vector<Row>& rows);
// Reads CSV: a byte order mark is dropped, quoted fields may hold commas,
// doubled quotes and line breaks; CRLF, LF and CR all end a line; cells are
// unguarded. A file that is not UTF-8 is refused.
Table read_csv(std::string_view bytes, const ReadLimits& limits = {});

// An .xlsx workbook with one sheet named `sheet_name`: the first row bold,
// text cells as strings (never formulas), numbers as numbers.
std::string write_xlsx(const std::vector<Row>& rows, const std::string& sheet_name,
                       const std::vector<double>& column_widths = {});
// The first sheet of an .xlsx workbook: shared and inline strings, numbers
// (whole ones without a decimal point), booleans and the cached results of
// formulas. A date typed into a spreadsheet arrives as its day number.
// The parts are streamed from the archive through the XML parser; no part
// is held whole. A file past the limits, with a DOCTYPE, nested deeper than
// `max_depth`, or with a kept cell that is not UTF-8 (named by its row) is
// refused.
Table read_xlsx(std::string_view bytes, const ReadLimits& limits = {}, ReadReport* report = nullptr);

// True when the bytes start like a ZIP archive (an .xlsx).
bool looks_like_zip(std::string_view bytes);

// A date from a spreadsheet's day number (1900 date system, as Excel and
// LibreOffice write it): 46022 -> "2025-12-31". Empty when out of range.
std::string date_from_serial(double serial);

}  // namespace kavelo::server::sheet
