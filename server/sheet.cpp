/*
 * Turns rows of cells into CSV or XLSX bytes and reads such bytes back into a table of plain
 * strings. Both readers trim trailing empty rows and report unusable input by throwing SheetError
 * with a Bengali message. The CSV side works on bytes in memory, while the XLSX writer goes
 * through a temporary file. The XLSX reader unpacks the shared strings first, then finds the first
 * sheet through the workbook's relationships, because cells of that sheet may refer to shared
 * strings by index. The date conversion stands apart and works on a bare day number.
 */
#include "sheet.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <pugixml.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace kavelo::server::sheet {

namespace fs = std::filesystem;

namespace {

constexpr const char* BAD_TEXT = "ফাইলের লেখা UTF-8 নয়। ফাইলটি UTF-8 CSV হিসেবে সংরক্ষণ করে আবার দিন।";
// The figure in this text is fixed, while check_row_count compares with limits.max_rows, so the
// two have to be changed together.
constexpr const char* TOO_MANY_ROWS = "ফাইলে সারি খুব বেশি (সর্বোচ্চ ৫০,০০০)।";
constexpr const char* BAD_XLSX = "Excel ফাইলটি পড়া গেল না (ভাঙা বা .xlsx নয়)।";
constexpr const char* XLSX_TOO_BIG = "Excel ফাইলটি খুললে খুব বড় হয়ে যায়।";
constexpr const char* CANNOT_WRITE = "ফাইল তৈরি করা গেল না।";

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the sequence length: 0xC3 shifted right by 5 is 6, so two
    // bytes are expected. A continuation byte in lead position matches no case and gives 0, which
    // is rejected below.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length is checked before the inner loop, so a sequence cut off at the end of the input
    // is refused rather than read past. 0xC0 and 0xC1 could only encode ASCII in two bytes, hence
    // the 0xC2 floor.
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Characters that can make a spreadsheet take a text cell for a formula. guard_cell and
// unguard_cell both rely on this set, so a change here alters what is written and what is stripped
// on reading.
bool formula_start(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

// Numbers as a person would type them: whole ones without a point, others
// with as many digits as they need.
std::string number_text(double v) {
  // Below 1e15 a whole double is exact, so printing it without decimals loses nothing: 1200.0
  // gives 1200. The bound also keeps the result well within the 32-byte buffer.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
  }
  // Fifteen significant digits hide binary rounding noise: 0.30000000000000004 comes out as 0.3.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

void check_row_count(const Table& t, const ReadLimits& limits) {
  if (t.size() > limits.max_rows) throw SheetError(TOO_MANY_ROWS);
}

// The cells of the table with trailing empty rows gone.
void drop_trailing_empty(Table& t) {
  // A row with no cells counts as empty just like one whose cells are all blank. Empty rows
  // between filled ones stay, so an index in the table still matches the row's place in the sheet.
  while (!t.empty()) {
    bool empty = true;
    for (const auto& c : t.back()) empty = empty && c.empty();
    if (!empty) break;
    t.pop_back();
  }
}

// ---- zip reading

struct ZipCloser {
  // Discarding closes the archive without trying to write anything back, which suits one opened
  // read-only.
  void operator()(zip_t* z) const { zip_discard(z); }
};

class Archive {
 public:
  Archive(std::string_view bytes, std::size_t max_unpacked) : max_(max_unpacked) {
    zip_error_t err;
    zip_error_init(&err);
    // The 0 leaves the buffer owned by the caller: libzip reads from it in place, so the bytes
    // must outlive the Archive.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) throw SheetError(BAD_XLSX);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!z) {
      // Only a successful open takes over the source; after a failed one it is still ours to free.
      zip_source_free(src);
      zip_error_fini(&err);
      throw SheetError(BAD_XLSX);
    }
    zip_.reset(z);
  }

  bool has(const std::string& name) const { return zip_name_locate(zip_.get(), name.c_str(), 0) >= 0; }

  // One member, unpacked; reading stops past the bound whatever the archive
  // claims its size is.
  std::string read(const std::string& name) const {
    zip_file_t* f = zip_fopen(zip_.get(), name.c_str(), 0);
    if (!f) throw SheetError(BAD_XLSX);
    std::string out;
    char buf[64 * 1024];
    for (;;) {
      zip_int64_t n = zip_fread(f, buf, sizeof buf);
      if (n < 0) {
        zip_fclose(f);
        throw SheetError(BAD_XLSX);
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      // The size is tested after each chunk, so the output passes the bound by at most one 64 KiB
      // buffer before reading stops.
      if (out.size() > max_) {
        zip_fclose(f);
        throw SheetError(XLSX_TOO_BIG);
      }
    }
    zip_fclose(f);
    return out;
  }

 private:
  std::unique_ptr<zip_t, ZipCloser> zip_;
  std::size_t max_;
};

pugi::xml_document parse_xml(const std::string& text) {
  pugi::xml_document doc;
  // No DOCTYPE handling exists in pugixml: entities other than the five
  // predefined ones are left as they are, so nothing is expanded or fetched.
  pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  // The document keeps its own copy of the text, so callers may pass a temporary string and go on
  // using the returned nodes as long as the document lives.
  if (!r) throw SheetError(BAD_XLSX);
  return doc;
}

// Local name of an element ("x:row" -> "row"): some writers use prefixes.
std::string_view local(const pugi::xml_node& n) {
  std::string_view name = n.name();
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// First child element with this local name, or a null node. A null node has no children, so calls
// can be nested and a missing level simply yields null at the end.
pugi::xml_node child(const pugi::xml_node& n, std::string_view name) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local(c) == name) return c;
  return {};
}

// All text of <t> elements under a string item (<si> or <is>), phonetic runs
// (<rPh>) left out.
void collect_text(const pugi::xml_node& n, std::string& out) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view name = local(c);
    if (name == "t")
      out += c.text().get();
    else if (name == "r")
      collect_text(c, out);
  }
}

// "BC12" -> column 54 (0-based), or -1 when there are no letters.
long column_of(std::string_view ref) {
  long col = 0;
  std::size_t i = 0;
  for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) {
    col = col * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    // Giving up here keeps a long run of letters from overflowing col. The caller treats the -1
    // like a reference without letters and rejects the file.
    if (col > 20000) return -1;
  }
  // The sum counts A as 1, hence the minus one: for BC, 2 * 26 + 3 = 55 gives column 54.
  return i == 0 ? -1 : col - 1;
}

// The path of the workbook's first sheet, from the workbook and its
// relationships; the usual name when they do not say.
std::string first_sheet_path(const Archive& zip) {
  const std::string fallback = "xl/worksheets/sheet1.xml";
  if (!zip.has("xl/workbook.xml") || !zip.has("xl/_rels/workbook.xml.rels")) return fallback;
  pugi::xml_document wb = parse_xml(zip.read("xl/workbook.xml"));
  pugi::xml_node sheets = child(child(wb, "workbook"), "sheets");
  pugi::xml_node first = child(sheets, "sheet");
  std::string rid;
  for (pugi::xml_attribute a = first.first_attribute(); a; a = a.next_attribute()) {
    std::string_view n = a.name();
    // The namespace prefix is the writer's choice, so any prefix before :id is accepted. The
    // sheetId attribute has no colon and does not match.
    if (n == "r:id" || (n.size() > 3 && n.substr(n.size() - 3) == ":id")) rid = a.value();
  }
  if (rid.empty()) return fallback;
  pugi::xml_document rels = parse_xml(zip.read("xl/_rels/workbook.xml.rels"));
  for (pugi::xml_node r = child(rels, "Relationships").first_child(); r; r = r.next_sibling()) {
    if (local(r) != "Relationship" || rid != r.attribute("Id").value()) continue;
    std::string target = r.attribute("Target").value();
    if (target.empty()) return fallback;
    // Names inside the zip have no leading slash, so an absolute target loses its own. A relative
    // one counts from the workbook's folder: worksheets/sheet2.xml becomes
    // xl/worksheets/sheet2.xml.
    if (target[0] == '/') return target.substr(1);
    return "xl/" + target;
  }
  return fallback;
}

}  // namespace

// Keeps both forms of the number: write_csv uses the text, write_xlsx the value.
Cell Cell::of_number(double v) { return Cell{number_text(v), true, v}; }

// Puts an apostrophe before text that would start a formula. Text already starting with an
// apostrophe gets another one, so that unguard_cell can restore it exactly: '=x is written as ''=x
// and read back as '=x.
std::string guard_cell(std::string_view text) {
  if (!text.empty() && (formula_start(text[0]) || text[0] == '\'')) return "'" + std::string(text);
  return std::string(text);
}

std::string unguard_cell(std::string_view text) {
  // Only an apostrophe that guard_cell could have added is removed, so a typed 'abc from another
  // program stays whole.
  if (text.size() >= 2 && text[0] == '\'' && (formula_start(text[1]) || text[1] == '\''))
    return std::string(text.substr(1));
  return std::string(text);
}

std::string write_csv(const std::vector<Row>& rows) {
  // The byte order mark lets Excel recognise the file as UTF-8; read_csv strips it again.
  std::string out = "\xEF\xBB\xBF";
  for (const Row& row : rows) {
    bool first = true;
    for (const Cell& c : row) {
      if (!first) out += ',';
      first = false;
      // Number cells skip the guard, otherwise -5 would turn into the text '-5.
      const std::string text = c.number ? c.text : guard_cell(c.text);
      if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out += text;
        continue;
      }
      out += '"';
      for (char ch : text) {
        if (ch == '"') out += '"';
        out += ch;
      }
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

Table read_csv(std::string_view bytes, const ReadLimits& limits) {
  // Left in place, the mark would pass the UTF-8 check and stick to the first cell, whose text
  // would then match nothing.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (!valid_utf8(bytes)) throw SheetError(BAD_TEXT);
  Table t;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;      // inside a quoted field
  bool was_quoted = false;  // the current field began with a quote
  bool any = false;         // the current line has content
  auto end_cell = [&] {
    // Columns past the limit are dropped without an error, but parsing goes on so that the row's
    // end is still found.
    if (row.size() < limits.max_columns) row.push_back(unguard_cell(cell));
    cell.clear();
    was_quoted = false;
  };
  auto end_row = [&] {
    end_cell();
    t.push_back(std::move(row));
    // A moved-from vector has no promised content, so it is emptied before the next line uses it.
    row.clear();
    any = false;
    // Checking after each row stops an oversized file early instead of after it has all been
    // built.
    check_row_count(t, limits);
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (quoted) {
      if (c == '"') {
        // A doubled quote stands for one quote and the field goes on: "a""b" yields a"b. A single
        // one closes the field.
        if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
          cell += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cell += c;
      }
      continue;
    }
    // A quote opens a quoted field only at the field's start. was_quoted is needed because an
    // empty quoted field leaves the cell empty too.
    if (c == '"' && cell.empty() && !was_quoted) {
      quoted = was_quoted = any = true;
    } else if (c == ',') {
      end_cell();
      any = true;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      end_row();
    } else {
      // A stray quote inside an unquoted field is kept as it is.
      cell += c;
      any = true;
    }
  }
  // Stores a last line that has no line break; after a final line break all three are empty and no
  // extra row appears.
  if (any || !cell.empty() || !row.empty()) end_row();
  drop_trailing_empty(t);
  return t;
}

bool looks_like_zip(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == "PK\x03\x04"; }

std::string write_xlsx(const std::vector<Row>& rows, const std::string& sheet_name,
                       const std::vector<double>& column_widths) {
  static std::atomic<unsigned> seq{0};
  const fs::path dir = fs::temp_directory_path();
  // Process id and counter together keep parallel exports, in this process or another, from
  // sharing a file name.
  const fs::path path =
      dir / ("kavelo-export-" + std::to_string(::getpid()) + "-" + std::to_string(seq.fetch_add(1)) + ".xlsx");
  // Removes the temporary file on every way out, exceptions included. It is declared before the
  // input stream, so the stream is closed before the removal.
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } remove{path};

  lxw_workbook_options options{};
  // In this mode libxlsxwriter needs cells in row order, which the loops below keep; writing
  // column by column would lose data.
  options.constant_memory = LXW_TRUE;  // rows go to disk as they are written
  // The options hold only a pointer, so this string has to live until the workbook is closed.
  const std::string tmp = dir.string();
  options.tmpdir = const_cast<char*>(tmp.c_str());
  lxw_workbook* wb = workbook_new_opt(path.string().c_str(), &options);
  if (!wb) throw SheetError(CANNOT_WRITE);
  lxw_worksheet* ws = workbook_add_worksheet(wb, sheet_name.c_str());
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  if (!ws) {
    workbook_close(wb);
    throw SheetError(CANNOT_WRITE);
  }
  for (std::size_t c = 0; c < column_widths.size(); ++c)
    worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), column_widths[c], nullptr);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const Cell& cell = rows[r][c];
      lxw_format* f = r == 0 ? bold : nullptr;
      const auto rr = static_cast<lxw_row_t>(r);
      const auto cc = static_cast<lxw_col_t>(c);
      if (cell.number)
        worksheet_write_number(ws, rr, cc, cell.value, f);
      else if (!cell.text.empty())
        worksheet_write_string(ws, rr, cc, cell.text.c_str(), f);
    }
  }
  // Closing is what assembles the file and frees the workbook, so the bytes can be read only after
  // it.
  if (workbook_close(wb) != LXW_NO_ERROR) throw SheetError(CANNOT_WRITE);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SheetError(CANNOT_WRITE);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes;
}

Table read_xlsx(std::string_view bytes, const ReadLimits& limits) {
  if (!looks_like_zip(bytes)) throw SheetError(BAD_XLSX);
  Archive zip(bytes, limits.max_unpacked);

  std::vector<std::string> shared;
  if (zip.has("xl/sharedStrings.xml")) {
    pugi::xml_document doc = parse_xml(zip.read("xl/sharedStrings.xml"));
    for (pugi::xml_node si = child(doc, "sst").first_child(); si; si = si.next_sibling()) {
      // Cells refer to these entries by position, so an item without text is still pushed as an
      // empty string to keep later indexes right.
      if (local(si) != "si") continue;
      std::string s;
      collect_text(si, s);
      shared.push_back(std::move(s));
    }
  }

  const std::string sheet_path = first_sheet_path(zip);
  if (!zip.has(sheet_path)) throw SheetError(BAD_XLSX);
  pugi::xml_document doc = parse_xml(zip.read(sheet_path));
  pugi::xml_node data = child(child(doc, "worksheet"), "sheetData");

  Table t;
  long next_row = 1;
  for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
    if (local(row) != "row") continue;
    // A row without a number takes the next one. Numbers must rise: a repeated or smaller one is
    // refused, and the upper limit is tested before the gap is filled, so one huge number cannot
    // create masses of empty rows.
    long number = row.attribute("r").as_llong(next_row);
    if (number < next_row || number > static_cast<long>(limits.max_rows)) {
      if (number > static_cast<long>(limits.max_rows)) throw SheetError(TOO_MANY_ROWS);
      throw SheetError(BAD_XLSX);
    }
    // Rows the file leaves out are empty rows of the sheet.
    while (static_cast<long>(t.size()) < number - 1) t.emplace_back();
    next_row = number + 1;
    std::vector<std::string> cells;
    long next_col = 0;
    for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
      if (local(c) != "c") continue;
      long col = next_col;
      if (pugi::xml_attribute ref = c.attribute("r")) {
        col = column_of(ref.value());
        if (col < 0) throw SheetError(BAD_XLSX);
      }
      // Updated before the column limit is applied, so cells without a reference keep their
      // position even after one that is skipped.
      next_col = col + 1;
      if (col >= static_cast<long>(limits.max_columns)) continue;
      std::string type = c.attribute("t").value();
      std::string v = child(c, "v").text().get();
      std::string text;
      if (type == "s") {
        char* end = nullptr;
        unsigned long k = std::strtoul(v.c_str(), &end, 10);
        // An empty value would parse as index 0 and wrongly pick the first string, so it is
        // refused along with trailing characters and indexes past the list.
        if (v.empty() || *end != '\0' || k >= shared.size()) throw SheetError(BAD_XLSX);
        text = shared[k];
      } else if (type == "inlineStr") {
        collect_text(child(c, "is"), text);
      } else if (type == "b") {
        text = v == "1" ? "1" : "0";
      } else if (type == "str" || type == "e") {
        text = v;
      } else if (!v.empty()) {
        char* end = nullptr;
        double d = std::strtod(v.c_str(), &end);
        // Numbers are put through number_text so they read as typed; a value that does not parse
        // whole or is not finite is kept as raw text.
        text = (end && *end == '\0' && std::isfinite(d)) ? number_text(d) : v;
      }
      // Empty cells may be left out of the file, so the row is widened up to this column: A1
      // followed by D1 leaves two blanks between.
      if (static_cast<long>(cells.size()) <= col) cells.resize(static_cast<std::size_t>(col) + 1);
      cells[static_cast<std::size_t>(col)] = unguard_cell(text);
    }
    t.push_back(std::move(cells));
  }
  check_row_count(t, limits);
  drop_trailing_empty(t);
  return t;
}

std::string date_from_serial(double serial) {
  // Day 60 is the 29 February 1900 that never was; whole days only.
  if (!std::isfinite(serial) || serial < 61 || serial > 2958465) return {};
  // 25569 is the serial of 1970-01-01. Serial 61 gives -25508 days and comes out below as
  // 1900-03-01.
  long days = static_cast<long>(std::floor(serial)) - 25569;  // days since 1970-01-01
  // Civil date from days (Howard Hinnant's algorithm).
  long z = days + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  // Years here start in March, which puts the leap day last. For serial 61, yoe is 300 and doy is
  // 0, the first of March.
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1;
  long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so the calendar year is one
  // higher.
  if (m <= 2) ++y;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return buf;
}

}  // namespace kavelo::server::sheet
