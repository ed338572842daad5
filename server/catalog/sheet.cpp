/*
 * Turns CSV and .xlsx bytes into a table of text cells, and rows of cells back into either format.
 * An .xlsx is read as a zip: `Archive` unpacks one member in pieces into an `XmlStream`, whose
 * subclasses pick out the shared strings, the first sheet's path and finally its rows. That order
 * matters, because a cell may hold only an index into the shared strings, looked up as soon as the
 * cell ends. CSV is parsed in one pass over the text. Both readers take their bounds from
 * `ReadLimits`, undo the apostrophe guard on cells, drop trailing empty rows and report bad input
 * by throwing `SheetError`.
 */
#include "catalog/sheet.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <expat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace kavelo::server::sheet {

namespace fs = std::filesystem;

namespace {

constexpr const char* BAD_TEXT = "ফাইলের লেখা UTF-8 নয়। ফাইলটি UTF-8 CSV হিসেবে সংরক্ষণ করে আবার দিন।";
// The figure 50,000 is written into the text, while the check uses `ReadLimits::max_rows`; change
// the two together.
constexpr const char* TOO_MANY_ROWS = "ফাইলে সারি খুব বেশি (সর্বোচ্চ ৫০,০০০)।";
constexpr const char* BAD_XLSX = "Excel ফাইলটি পড়া গেল না (ভাঙা বা .xlsx নয়)।";
constexpr const char* XLSX_TOO_BIG = "Excel ফাইলটি খুললে খুব বড় হয়ে যায়।";
constexpr const char* XLSX_TOO_DEEP = "Excel ফাইলটি পড়া গেল না (লেখার গঠন অস্বাভাবিক গভীর)।";
constexpr const char* CANNOT_WRITE = "ফাইল তৈরি করা গেল না।";

// Reads the sequence length from each lead byte, then requires that many bytes with continuation
// bytes after the lead. The Bengali letter E0 A6 95 has a lead with E0 >> 4 == 14, so it takes 3
// bytes. Empty text is valid.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A stray continuation byte gives n == 0, and the size test keeps the loop below from reading
    // past the end. Two-byte leads under C2 could only spell ASCII in a longer form.
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Characters that can make a spreadsheet program take a cell for a formula. `guard_cell` and
// `unguard_cell` both rely on this one list; if they differed, text would not survive a write and
// a read.
bool formula_start(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

// Numbers as a person would type them: whole ones without a point, others
// with as many digits as they need.
std::string number_text(double v) {
  // Below 1e15 a double holds whole numbers exactly, so 1200.0 prints as "1200" with no exponent.
  // Infinities and NaN fall through to the general format.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
  }
  char buf[32];
  // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 comes out as "0.3", not
  // "0.30000000000000004".
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

void check_row_count(const Table& t, const ReadLimits& limits) {
  if (t.size() > limits.max_rows) throw SheetError(TOO_MANY_ROWS);
}

// The cells of the table with trailing empty rows gone.
void drop_trailing_empty(Table& t) {
  // A row counts as empty when it has no cells or only empty ones. Stopping at the first filled
  // row from the bottom keeps blank rows in the middle, so row numbers still match the sheet.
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

// A zip opened over bytes in memory. The bytes are not copied, so the caller's buffer must outlive
// the object. `max_` bounds the unpacked size of each member separately, not their sum.
class Archive {
 public:
  Archive(std::string_view bytes, std::size_t max_unpacked) : max_(max_unpacked) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) throw SheetError(BAD_XLSX);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!z) {
      // Opening takes over the source only when it succeeds, so on failure it still has to be
      // freed here.
      zip_source_free(src);
      zip_error_fini(&err);
      throw SheetError(BAD_XLSX);
    }
    zip_.reset(z);
  }

  bool has(const std::string& name) const { return zip_name_locate(zip_.get(), name.c_str(), 0) >= 0; }

  // One member, unpacked piece by piece into `sink` (anything with
  // feed(data, n, last)); reading stops past the bound whatever the archive
  // claims its size is.
  template <class Sink>
  void stream(const std::string& name, Sink& sink) const {
    // Closes the member on the way out, also when the sink's `feed` throws halfway through.
    struct FileCloser {
      void operator()(zip_file_t* f) const { zip_fclose(f); }
    };
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen(zip_.get(), name.c_str(), 0));
    if (!f) throw SheetError(BAD_XLSX);
    std::vector<char> buf(64 * 1024);
    std::size_t total = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
      if (n < 0) throw SheetError(BAD_XLSX);
      total += static_cast<std::size_t>(n);
      // Counts the bytes really unpacked and checks them before they reach the sink, so a small
      // archive that swells is stopped within one 64 KiB piece of the bound.
      if (total > max_) throw SheetError(XLSX_TOO_BIG);
      // The read that returns 0 is passed on too: that empty piece carries `last`, which lets the
      // XML parser notice a document cut short.
      sink.feed(buf.data(), static_cast<std::size_t>(n), n == 0);
      if (n == 0) break;
    }
  }

 private:
  std::unique_ptr<zip_t, ZipCloser> zip_;
  std::size_t max_;
};

// ---- streamed XML

// U+FDD0, a noncharacter no spreadsheet writes: stands in for each byte of
// a part that is not UTF-8, so that the parser reads on and the cell that
// holds it can be named.
constexpr std::string_view NOT_UTF8 = "\xEF\xB7\x90";

// Length of the well-formed UTF-8 sequence at p that XML allows (1 to 4),
// 0 when the bytes are not one, -1 when the buffer ends inside it.
int xml_utf8_length(const unsigned char* p, std::size_t n) {
  // Expects at least one byte. The lead byte fixes the length and the range of the second byte;
  // later bytes need only be continuations. E0 A6 at the end of a buffer gives -1, while E0 80
  // gives 0 at once.
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  int len = 0;
  // Range allowed for the second byte. The narrower cases below shut out overlong forms (E0, F0),
  // surrogates (ED) and code points above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c == 0xE0) {
    len = 3, lo = 0xA0;
  } else if (c == 0xED) {
    len = 3, hi = 0x9F;  // no surrogates
  } else if (c >= 0xE1 && c <= 0xEF) {
    len = 3;
  } else if (c == 0xF0) {
    len = 4, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    len = 4;
  } else if (c == 0xF4) {
    len = 4, hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    // Reached only while the bytes so far are good, so -1 means that more input could still
    // complete the sequence.
    if (static_cast<std::size_t>(k) >= n) return -1;
    const unsigned char b = p[k];
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return 0;
  }
  // U+FFFE and U+FFFF are not characters XML allows.
  if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;
  return len;
}

// Local name of an element ("x:row" -> "row"): some writers use prefixes.
std::string_view local(const char* name) {
  std::string_view n = name;
  const std::size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The parser hands attributes over as name, value, name, value and a closing null, hence the step
// of two. Prefixes are ignored, the first match wins, and null means the attribute is absent.
const char* attribute(const char** attrs, std::string_view name) {
  for (const char** a = attrs; *a; a += 2)
    if (local(a[0]) == name) return a[1];
  return nullptr;
}

// One XML part, fed in pieces: elements nested deeper than the bound, a
// DOCTYPE (no workbook has one; entities are never expanded) or a fault of
// the handlers stop it. Handlers report faults through fail(), never by
// throwing through the C parser.
class XmlStream {
 public:
  explicit XmlStream(std::size_t max_depth) : max_depth_(max_depth) {
    // Naming the encoding here overrides whatever the XML declaration says. That fits `feed`,
    // which has already turned the bytes into valid UTF-8.
    parser_ = XML_ParserCreate("UTF-8");
    if (!parser_) throw std::bad_alloc();
    // The static callbacks get this pointer back to find their object. The address must therefore
    // stay the same, which is why copying is deleted below.
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlStream::on_start, &XmlStream::on_end);
    XML_SetCharacterDataHandler(parser_, &XmlStream::on_text);
    XML_SetStartDoctypeDeclHandler(parser_, &XmlStream::on_doctype);
    XML_SetEntityDeclHandler(parser_, &XmlStream::on_entity);
  }
  virtual ~XmlStream() { XML_ParserFree(parser_); }
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // The next piece of the part's bytes; `last` with the final one.
  void feed(const char* data, std::size_t n, bool last) {
    // Bytes that are not UTF-8 become the marker; a sequence cut by the end
    // of a piece waits for the next one.
    clean_.assign(carry_);
    carry_.clear();
    clean_.append(data, n);
    std::string out;
    out.reserve(clean_.size());
    const auto* p = reinterpret_cast<const unsigned char*>(clean_.data());
    std::size_t i = 0;
    while (i < clean_.size()) {
      if (p[i] < 0x80) {
        out.push_back(static_cast<char>(p[i++]));
        continue;
      }
      const int len = xml_utf8_length(p + i, clean_.size() - i);
      // Keeps the unfinished tail, at most three bytes, for the next call. In the final piece
      // nothing can follow, so the tail is marked as bad instead.
      if (len < 0 && !last) {
        carry_.assign(clean_, i, std::string::npos);
        break;
      }
      if (len <= 0) {
        out.append(NOT_UTF8);
        // Advances by a single byte, so a good character right after a broken one is still
        // recognised.
        ++i;
        continue;
      }
      out.append(clean_, i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    }
    // Counts the bytes as received: carried bytes are not counted twice and the longer marker does
    // not inflate the figure.
    fed_ += n;
    // The cast to int holds because `Archive::stream` feeds at most 64 KiB at a time, and the
    // marker can at worst triple that.
    if (XML_Parse(parser_, out.data(), static_cast<int>(out.size()), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      // A stop requested by a handler also shows up as a parse error, so the handler's own message
      // is preferred to the general one.
      if (!error_.empty()) throw SheetError(error_);
      throw SheetError(BAD_XLSX);
    }
    if (!error_.empty()) throw SheetError(error_);
  }

  std::size_t fed() const { return fed_; }

 protected:
  virtual void start(std::string_view name, const char** attrs) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view) {}

  // Keeps the first message only. The parser may still deliver a few callbacks after being
  // stopped, so the callbacks return early once `error_` is set.
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    XML_StopParser(parser_, XML_FALSE);
  }
  std::size_t depth() const { return depth_; }

 private:
  static void on_start(void* self_, const char* name, const char** attrs) {
    auto* self = static_cast<XmlStream*>(self_);
    if (!self->error_.empty()) return;
    // Depth grows before `start` and shrinks after `end`, so both see the same number for an
    // element. The root is 1, and the depth tests in the subclasses count from there.
    if (++self->depth_ > self->max_depth_) return self->fail(XLSX_TOO_DEEP);
    self->guard([&] { self->start(local(name), attrs); });
  }
  static void on_end(void* self_, const char* name) {
    auto* self = static_cast<XmlStream*>(self_);
    if (!self->error_.empty()) return;
    self->guard([&] { self->end(local(name)); });
    --self->depth_;
  }
  static void on_text(void* self_, const char* s, int len) {
    auto* self = static_cast<XmlStream*>(self_);
    if (!self->error_.empty()) return;
    self->guard([&] { self->text(std::string_view(s, static_cast<std::size_t>(len))); });
  }
  static void on_doctype(void* self_, const char*, const char*, const char*, int) {
    static_cast<XmlStream*>(self_)->fail(BAD_XLSX);
  }
  static void on_entity(void* self_, const char*, int, const char*, int, const char*, const char*, const char*,
                        const char*) {
    static_cast<XmlStream*>(self_)->fail(BAD_XLSX);
  }
  template <class F>
  void guard(F f) {
    // Lets handlers throw as ordinary C++ while nothing unwinds through the parser's C frames.
    // Only these two kinds are caught, so a handler must not let any other exception out.
    try {
      f();
    } catch (const SheetError& e) {
      fail(e.what());
    } catch (const std::bad_alloc&) {
      fail(XLSX_TOO_BIG);
    }
  }

  XML_Parser parser_ = nullptr;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::size_t fed_ = 0;
  std::string error_;
  // `carry_` holds a cut sequence between calls; `clean_` is a work buffer, kept as a member to
  // reuse its memory.
  std::string carry_, clean_;
};

// The shared strings: all text of <t> elements under each <si>, phonetic
// runs (<rPh>) left out, kept end to end in one buffer.
class SharedStrings : public XmlStream {
 public:
  explicit SharedStrings(const ReadLimits& limits) : XmlStream(limits.max_depth), limits_(limits) {}

  std::size_t size() const { return ends_.size(); }
  std::size_t bytes() const { return text_.size(); }
  // `ends_` holds where each string stops, and the previous entry is where it starts. For "Rice",
  // "" and "Oil" the ends are 4, 4, 7, so `at(2)` is the 3 bytes from 4. `k` must be below
  // `size()`, and the view dies with `release()`.
  std::string_view at(std::size_t k) const {
    const std::size_t from = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(text_).substr(from, ends_[k] - from);
  }
  void release() {
    // Swapping with an empty object gives the memory back at once; `clear()` would keep the
    // capacity.
    std::string().swap(text_);
    std::vector<std::uint32_t>().swap(ends_);
  }

 protected:
  void start(std::string_view name, const char**) override {
    if (depth() == 2 && name == "si") {
      in_si_ = true;
      begin_ = text_.size();
    } else if (in_si_ && name == "rPh") {
      ++phonetic_;
    } else if (in_si_ && name == "t") {
      ++in_t_;
    }
  }
  void end(std::string_view name) override {
    if (depth() == 2 && name == "si" && in_si_) {
      in_si_ = false;
      if (ends_.size() >= limits_.max_shared_strings) throw SheetError(XLSX_TOO_BIG);
      // An empty string is recorded as well, or the indexes of the ones after it would shift.
      // Offsets are 32 bits wide, so `max_text_bytes` has to stay below 4 GiB.
      ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    } else if (in_si_ && name == "rPh") {
      --phonetic_;
    } else if (in_si_ && name == "t") {
      --in_t_;
    }
  }
  void text(std::string_view s) override {
    if (!in_si_ || in_t_ == 0 || phonetic_ > 0) return;
    // A string may come in several pieces or formatted runs, so the bound is on what has gathered
    // since `begin_`, not on this piece alone.
    if (text_.size() - begin_ + s.size() > limits_.max_cell_bytes) throw SheetError(XLSX_TOO_BIG);
    if (text_.size() + s.size() > limits_.max_text_bytes) throw SheetError(XLSX_TOO_BIG);
    text_.append(s);
  }

 private:
  const ReadLimits& limits_;
  std::string text_;
  std::vector<std::uint32_t> ends_;
  std::size_t begin_ = 0;
  bool in_si_ = false;
  int in_t_ = 0, phonetic_ = 0;
};

// "BC12" -> column 54 (0-based), or -1 when there are no letters.
long column_of(std::string_view ref) {
  long col = 0;
  std::size_t i = 0;
  for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) {
    // Letters act as digits 1 to 26. For "BC", B gives 2, then 2 * 26 + 3 = 55, and the return
    // takes off 1 to reach 54.
    col = col * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    // Stops a long run of letters before the number can overflow; the caller rejects the -1 just
    // as it does a reference without letters.
    if (col > 20000) return -1;
  }
  return i == 0 ? -1 : col - 1;
}

// Used for the row number in an error message. Each ASCII digit is swapped for a string, since a
// Bengali digit takes several bytes: 12 becomes "১২".
std::string bengali_number(std::size_t n) {
  static const char* const DIGITS[] = {"০", "১", "২", "৩", "৪", "৫", "৬", "৭", "৮", "৯"};
  std::string out;
  for (char c : std::to_string(n)) out += DIGITS[c - '0'];
  return out;
}

// The first sheet's rows, as they stream by.
class SheetRows : public XmlStream {
 public:
  // Keeps references to its arguments, so they must outlive the parse, and `shared` must be
  // completely read beforehand.
  SheetRows(const ReadLimits& limits, const SharedStrings& shared, Table& table, ReadReport& report)
      : XmlStream(limits.max_depth), limits_(limits), shared_(shared), t_(table), report_(report) {}

 protected:
  void start(std::string_view name, const char** attrs) override {
    // Levels expected in a sheet: the root is 1, sheetData 2, row 3, c 4, and v, f or is 5. The
    // text of an inline string sits deeper, so those elements are matched by name alone.
    const std::size_t d = depth();
    if (d == 2 && name == "sheetData") {
      in_data_ = true;
    } else if (in_data_ && d == 3 && name == "row") {
      start_row(attribute(attrs, "r"));
    } else if (in_row_ && d == 4 && name == "c") {
      start_cell(attrs);
    } else if (in_cell_ && d == 5) {
      if (name == "v") {
        has_v_ = true;
        in_v_ = true;
      } else if (name == "f") {
        has_f_ = true;
      } else if (name == "is") {
        in_is_ = true;
      }
    } else if (in_is_ && name == "rPh") {
      ++phonetic_;
    } else if (in_is_ && name == "t") {
      ++in_t_;
    }
  }
  void end(std::string_view name) override {
    const std::size_t d = depth();
    if (d == 2 && name == "sheetData") {
      in_data_ = false;
    } else if (in_row_ && d == 3 && name == "row") {
      in_row_ = false;
    } else if (in_cell_ && d == 4 && name == "c") {
      end_cell();
    } else if (in_cell_ && d == 5) {
      if (name == "v") in_v_ = false;
      if (name == "is") in_is_ = false;
    } else if (in_is_ && name == "rPh") {
      --phonetic_;
    } else if (in_is_ && name == "t") {
      --in_t_;
    }
  }
  void text(std::string_view s) override {
    if (!in_cell_ || skip_cell_) return;
    // Takes text from the stored value or from an inline string outside phonetic runs. The
    // formula's own text matches neither and is dropped.
    if (!in_v_ && !(in_is_ && in_t_ > 0 && phonetic_ == 0)) return;
    if (value_.size() + s.size() > limits_.max_cell_bytes) throw SheetError(XLSX_TOO_BIG);
    value_.append(s);
  }

 private:
  void start_row(const char* r) {
    long number = next_row_;
    if (r) {
      char* end = nullptr;
      number = std::strtol(r, &end, 10);
      if (!*r || *end != '\0') throw SheetError(BAD_XLSX);
    }
    // Must come before the filling loop below, or one row claiming a huge number would create that
    // many empty rows.
    if (number > static_cast<long>(limits_.max_rows)) throw SheetError(TOO_MANY_ROWS);
    // Row numbers have to rise: 0, a repeat or a step back is refused, because rows are only ever
    // appended. If row 4 follows row 1, two empty rows go in first and row 4 lands at index 3.
    if (number < next_row_) throw SheetError(BAD_XLSX);
    // Rows the file leaves out are empty rows of the sheet.
    while (static_cast<long>(t_.size()) < number - 1) t_.emplace_back();
    t_.emplace_back();
    next_row_ = number + 1;
    next_col_ = 0;
    in_row_ = true;
  }

  void start_cell(const char** attrs) {
    in_cell_ = true;
    has_v_ = has_f_ = in_v_ = in_is_ = false;
    in_t_ = phonetic_ = 0;
    value_.clear();
    // A cell without a reference sits right after the previous one; one with a reference may jump
    // ahead and leave a gap.
    long col = next_col_;
    if (const char* ref = attribute(attrs, "r")) {
      col = column_of(ref);
      if (col < 0) throw SheetError(BAD_XLSX);
    }
    next_col_ = col + 1;
    col_ = col;
    // Cells past the column limit are left out without an error, as `read_csv` also does.
    skip_cell_ = col >= static_cast<long>(limits_.max_columns);
    const char* type = attribute(attrs, "t");
    type_ = type ? type : "";
  }

  void end_cell() {
    in_cell_ = false;
    if (skip_cell_) return;
    const std::size_t row = t_.size() - 1;
    const auto col = static_cast<std::size_t>(col_);
    // Formulas are not calculated here; only the result saved with them is read. One saved without
    // a result is reported by its 0-based row and column, so the caller can tell it from a blank
    // cell.
    if (has_f_ && !has_v_) report_.formulas_without_value.emplace_back(row, col);
    std::string text;
    if (type_ == "s") {
      char* end = nullptr;
      const unsigned long k = std::strtoul(value_.c_str(), &end, 10);
      // The index must be a whole number inside the shared strings; checking it here is what
      // allows `at()` to go without a check.
      if (value_.empty() || *end != '\0' || k >= shared_.size()) throw SheetError(BAD_XLSX);
      text = shared_.at(k);
    } else if (type_ == "inlineStr") {
      text = value_;
    } else if (type_ == "b") {
      text = value_ == "1" ? "1" : "0";
    } else if (type_ == "str" || type_ == "e") {
      text = value_;
    } else if (!value_.empty()) {
      char* end = nullptr;
      const double d = std::strtod(value_.c_str(), &end);
      // Tidies numbers as they were stored: "0.30000000000000004" becomes "0.3" and "12.0" becomes
      // "12". Whatever does not parse as a finite number is kept as written.
      text = (end && *end == '\0' && std::isfinite(d)) ? number_text(d) : value_;
    }
    // Looked for here rather than while parsing, so the message can name the row. Bad bytes in a
    // shared string that no kept cell refers to do not stop the import.
    if (text.find(NOT_UTF8) != std::string::npos)
      throw SheetError("Excel ফাইলের সারি " + bengali_number(row + 1) + "-এর লেখা UTF-8 নয়। ফাইলটি ঠিক করে আবার দিন।");
    std::vector<std::string>& cells = t_.back();
    if (cells.size() <= col) {
      // Counts the padding cells as well, and before they are allocated. Column 5 in a row holding
      // 2 cells adds 4, so sparse rows with far-off cells still run into `max_cells`.
      report_.cells += col + 1 - cells.size();
      if (report_.cells > limits_.max_cells) throw SheetError(XLSX_TOO_BIG);
      cells.resize(col + 1);
    }
    text = unguard_cell(text);
    report_.cell_bytes += text.size();
    if (report_.cell_bytes > limits_.max_text_bytes) throw SheetError(XLSX_TOO_BIG);
    // Assigned by column rather than appended, so if two cells claim the same column the later one
    // stands.
    cells[col] = std::move(text);
  }

  const ReadLimits& limits_;
  const SharedStrings& shared_;
  Table& t_;
  ReadReport& report_;
  bool in_data_ = false, in_row_ = false, in_cell_ = false, skip_cell_ = false;
  bool has_v_ = false, has_f_ = false, in_v_ = false, in_is_ = false;
  int in_t_ = 0, phonetic_ = 0;
  long next_row_ = 1, next_col_ = 0, col_ = 0;
  std::string type_, value_;
};

// The path of the workbook's first sheet, from the workbook and its
// relationships; the usual name when they do not say.
class FirstSheetId : public XmlStream {
 public:
  using XmlStream::XmlStream;
  std::string rid;

 protected:
  void start(std::string_view name, const char** attrs) override {
    // Depth 3 is a sheet inside the list of sheets under the root. `seen_` keeps the first one
    // even when it has no relationship id, in which case `rid` stays empty.
    if (depth() != 3 || name != "sheet" || seen_) return;
    seen_ = true;
    for (const char** a = attrs; *a; a += 2) {
      std::string_view n = a[0];
      // Compares the full name, prefix included: the plain `sheetId` attribute has no colon and
      // must not be mistaken for the relationship id.
      if (n == "r:id" || (n.size() > 3 && n.substr(n.size() - 3) == ":id")) rid = a[1];
    }
  }
  void end(std::string_view) override {}

 private:
  bool seen_ = false;
};

// Finds the target belonging to the relationship id taken from the workbook. No match leaves
// `target` unset and a match without a Target gives ""; `first_sheet_path` treats both as unknown.
class RelationshipTarget : public XmlStream {
 public:
  RelationshipTarget(std::size_t max_depth, std::string rid) : XmlStream(max_depth), rid_(std::move(rid)) {}
  std::optional<std::string> target;

 protected:
  void start(std::string_view name, const char** attrs) override {
    if (depth() != 2 || name != "Relationship" || target) return;
    const char* id = attribute(attrs, "Id");
    if (id && rid_ == id) {
      const char* t = attribute(attrs, "Target");
      target = t ? t : "";
    }
  }
  void end(std::string_view) override {}

 private:
  std::string rid_;
};

std::string first_sheet_path(const Archive& zip, const ReadLimits& limits) {
  const std::string fallback = "xl/worksheets/sheet1.xml";
  if (!zip.has("xl/workbook.xml") || !zip.has("xl/_rels/workbook.xml.rels")) return fallback;
  FirstSheetId wb(limits.max_depth);
  zip.stream("xl/workbook.xml", wb);
  if (wb.rid.empty()) return fallback;
  RelationshipTarget rels(limits.max_depth, wb.rid);
  zip.stream("xl/_rels/workbook.xml.rels", rels);
  if (!rels.target || rels.target->empty()) return fallback;
  // A leading slash counts from the root of the package, otherwise the path is relative to "xl/":
  // "worksheets/sheet2.xml" becomes "xl/worksheets/sheet2.xml". `read_xlsx` checks that the result
  // exists.
  if ((*rels.target)[0] == '/') return rels.target->substr(1);
  return "xl/" + *rels.target;
}

}  // namespace

// Sets both forms of the number: `write_csv` prints the text, `write_xlsx` stores the value.
Cell Cell::of_number(double v) { return Cell{number_text(v), true, v}; }

// Puts an apostrophe before text that could run as a formula: "=A1" becomes "'=A1". Text already
// starting with an apostrophe gets a second one, so that `unguard_cell` gives back exactly what
// went in.
std::string guard_cell(std::string_view text) {
  if (!text.empty() && (formula_start(text[0]) || text[0] == '\'')) return "'" + std::string(text);
  return std::string(text);
}

std::string unguard_cell(std::string_view text) {
  // Removes the apostrophe only where `guard_cell` would have put one. "'=A1" turns into "=A1",
  // while "'tis" and a lone apostrophe stay as they are.
  if (text.size() >= 2 && text[0] == '\'' && (formula_start(text[1]) || text[1] == '\''))
    return std::string(text.substr(1));
  return std::string(text);
}

std::string write_csv(const std::vector<Row>& rows) {
  // The byte order mark tells Excel that the text is UTF-8; `read_csv` takes it off again.
  std::string out = "\xEF\xBB\xBF";
  for (const Row& row : rows) {
    bool first = true;
    for (const Cell& c : row) {
      if (!first) out += ',';
      first = false;
      // Numbers skip the guard, or -5 would be written as "'-5" and become text.
      const std::string text = c.number ? c.text : guard_cell(c.text);
      if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out += text;
        continue;
      }
      // Quotes go on after the guard, so the apostrophe ends up inside them. Inner quotes are
      // doubled: 5" pipe, red is written as "5"" pipe, red".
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
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // Checked over the whole text before parsing, so no part of a badly encoded file is taken in.
  if (!valid_utf8(bytes)) throw SheetError(BAD_TEXT);
  Table t;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;      // inside a quoted field
  bool was_quoted = false;  // the current field began with a quote
  bool any = false;         // the current line has content
  auto end_cell = [&] {
    if (row.size() < limits.max_columns) row.push_back(unguard_cell(cell));
    cell.clear();
    was_quoted = false;
  };
  auto end_row = [&] {
    end_cell();
    t.push_back(std::move(row));
    row.clear();
    any = false;
    // Checked after each row, so an oversized file stops at the first row too many instead of
    // being read to its end.
    check_row_count(t, limits);
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (quoted) {
      if (c == '"') {
        // Two quotes inside a quoted field mean one literal quote; a single one closes the field.
        // Commas and line breaks before that belong to the cell.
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
    if (c == '"' && cell.empty() && !was_quoted) {
      quoted = was_quoted = any = true;
    } else if (c == ',') {
      end_cell();
      any = true;
    } else if (c == '\r' || c == '\n') {
      // Takes CR LF as one line break; a lone CR or LF ends the row too.
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      end_row();
    } else {
      // A stray quote inside an unquoted field is kept as it is.
      cell += c;
      any = true;
    }
  }
  // Saves a last line that has no line break. After a final line break all three tests are false,
  // so no extra row appears. A quote left open has taken in the rest of the text, which is kept as
  // the last cell.
  if (any || !cell.empty() || !row.empty()) end_row();
  drop_trailing_empty(t);
  return t;
}

// The signature of a zip entry's header. It only tells zip from other content; whether the archive
// is a workbook comes out in `read_xlsx`.
bool looks_like_zip(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == "PK\x03\x04"; }

std::string write_xlsx(const std::vector<Row>& rows, const std::string& sheet_name,
                       const std::vector<double>& column_widths) {
  // Together with the process id this gives each export its own file name, even when several
  // threads write at once.
  static std::atomic<unsigned> seq{0};
  const fs::path dir = fs::temp_directory_path();
  const fs::path path =
      dir / ("kavelo-export-" + std::to_string(::getpid()) + "-" + std::to_string(seq.fetch_add(1)) + ".xlsx");
  // Deletes the temporary file on each way out, thrown errors included. The error-code form of
  // `remove` keeps the destructor from throwing when the file was not created.
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } remove{path};

  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // rows go to disk as they are written
  // A named string, because `options.tmpdir` is a bare pointer and a temporary's characters would
  // be gone before the workbook is opened.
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
  // Constant-memory mode requires rows in rising order, since a finished row cannot be reopened;
  // keep the row loop outermost.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const Cell& cell = rows[r][c];
      lxw_format* f = r == 0 ? bold : nullptr;
      const auto rr = static_cast<lxw_row_t>(r);
      const auto cc = static_cast<lxw_col_t>(c);
      // Text goes in as a string cell, which is not evaluated as a formula, so it needs no
      // apostrophe guard here. Empty text writes no cell.
      if (cell.number)
        worksheet_write_number(ws, rr, cc, cell.value, f);
      else if (!cell.text.empty())
        worksheet_write_string(ws, rr, cc, cell.text.c_str(), f);
    }
  }
  // Closing is what assembles the file, and it also frees the workbook with its sheet and formats.
  // Those pointers are dead from here on, and the file can be read only now.
  if (workbook_close(wb) != LXW_NO_ERROR) throw SheetError(CANNOT_WRITE);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SheetError(CANNOT_WRITE);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes;
}

Table read_xlsx(std::string_view bytes, const ReadLimits& limits, ReadReport* report) {
  if (!looks_like_zip(bytes)) throw SheetError(BAD_XLSX);
  Archive zip(bytes, limits.max_unpacked);
  ReadReport own;
  // Counts are added to the caller's report and checked against the limits, so pass a fresh one
  // for each file.
  ReadReport& rep = report ? *report : own;

  SharedStrings shared(limits);
  // A workbook without this part is accepted; a cell that then refers to a shared string is
  // refused.
  if (zip.has("xl/sharedStrings.xml")) zip.stream("xl/sharedStrings.xml", shared);
  rep.shared_strings = shared.size();
  rep.shared_bytes = shared.bytes();

  const std::string sheet_path = first_sheet_path(zip, limits);
  if (!zip.has(sheet_path)) throw SheetError(BAD_XLSX);
  Table t;
  SheetRows rows(limits, shared, t, rep);
  zip.stream(sheet_path, rows);
  rep.unpacked_bytes = shared.fed() + rows.fed();
  // The cells hold their own copies by now. The sizes for the report had to be taken earlier, as
  // this empties the strings.
  shared.release();
  check_row_count(t, limits);
  drop_trailing_empty(t);
  return t;
}

// Gives the date as YYYY-MM-DD, or "" outside 61 (1900-03-01) to 2958465 (9999-12-31). Any time of
// day is cut off: 45000.75 is the same day as 45000.
std::string date_from_serial(double serial) {
  // Day 60 is the 29 February 1900 that never was; whole days only.
  if (!std::isfinite(serial) || serial < 61 || serial > 2958465) return {};
  // 25569 is the serial of 1970-01-01. Serial 45000 gives 19431 days, which the steps below turn
  // into 2023-03-15.
  long days = static_cast<long>(std::floor(serial)) - 25569;  // days since 1970-01-01
  // Civil date from days (Howard Hinnant's algorithm).
  long z = days + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March, which puts the leap day at the end of the year. For serial
  // 45000 `doy` is 14, so `mp` is 0, the day 15 and the month 3.
  long mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1;
  long m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  if (m <= 2) ++y;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return buf;
}

}  // namespace kavelo::server::sheet
