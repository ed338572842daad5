/*
 * Turns cashbox and expense form input into request bodies and query maps, and reads replies back
 * into rows and sums. Counting the drawer runs through one chain: count_of reads a single count,
 * denomination_total adds the counts up, and counted_amount and build_cashbox_close choose between
 * that sum and the typed amount. The functions keep nothing between calls and share just the
 * constant tables at the top. Input that can't be read mostly falls back to 0 or a default, while
 * build_cashbox_close throws when it has no usable amount.
 */
#include "operations/logic_ops.h"

#include "core/money.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace kavelo {

// These texts are compared exactly, here and in preset_category_key. Changing a spelling in one
// place makes build_cashbox_move file the movement under the catch-all, or leaves the category
// without a label key.
const std::vector<std::string> CASHBOX_CATS_IN = {"ওপেনিং", "মূলধন", "অন্যান্য"};
const std::vector<std::string> CASHBOX_CATS_OUT = {"ব্যাংকে জমা", "বিকাশ ক্যাশআউট", "মালিকের তোলা", "অন্যান্য"};
// Equals the last entry of both lists above, so the fallback of build_cashbox_move is itself a
// listed category in either direction.
const char* const CASHBOX_OTHER = "অন্যান্য";

// The first text of an entry is the field that breakdown_rows looks up in the reply, so it must
// match the reply's spelling.
const std::vector<BreakdownKey> CASHBOX_BREAKDOWN = {
    {"sales_in", "in", "ops_cb_sales_in"}, {"coll_in", "in", "ops_cb_coll_in"},   {"inst_in", "in", "ops_cb_inst_in"},
    {"man_in", "in", "ops_cb_man_in"},     {"exp_out", "out", "ops_cb_exp_out"},  {"sup_out", "out", "ops_cb_sup_out"},
    {"man_out", "out", "ops_cb_man_out"},  {"ref_out", "out", "ops_cb_ref_out"}};

const std::vector<std::string> EXPENSE_CATEGORIES_FALLBACK = {
    "দোকান ভাড়া", "বিদ্যুৎ বিল", "পানি বিল", "কর্মচারীর বেতন", "যাতায়াত", "ইন্টারনেট / মোবাইল", "প্যাকেজিং", "মেরামত", "অন্যান্য"};

// Searches one table for cashbox and expense categories together; the catch-all appears once and
// serves both. The match is exact. The returned pointer is to a string literal and stays valid for
// the whole run.
const char* preset_category_key(const std::string& category) {
  static const std::vector<std::pair<std::string, const char*>> keys = {
      {"দোকান ভাড়া", "ops_cat_rent"},
      {"বিদ্যুৎ বিল", "ops_cat_power"},
      {"পানি বিল", "ops_cat_water"},
      {"কর্মচারীর বেতন", "ops_cat_salary"},
      {"যাতায়াত", "ops_cat_transport"},
      {"ইন্টারনেট / মোবাইল", "ops_cat_internet"},
      {"প্যাকেজিং", "ops_cat_packaging"},
      {"মেরামত", "ops_cat_repair"},
      {"অন্যান্য", "ops_cat_other"},
      {"ওপেনিং", "ops_cat_opening"},
      {"মূলধন", "ops_cat_capital"},
      {"ব্যাংকে জমা", "ops_cat_bank"},
      {"বিকাশ ক্যাশআউট", "ops_cat_bkash_out"},
      {"মালিকের তোলা", "ops_cat_owner"}};
  for (const auto& [name, key] : keys)
    if (name == category) return key;
  return nullptr;
}

namespace {

// A count as a whole number: numbers cut toward zero, texts only when they
// hold a whole number; anything else 0.
long long count_of(const Json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Casting a NaN, an infinity or a value outside long long is undefined, so these are stopped
    // before the cast. Within the limit 2.9 becomes 2 and -0.5 becomes 0.
    if (!std::isfinite(d) || std::fabs(d) > 1e15) return 0;
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_string()) {
    std::string t = trim(latin_digits(v.get<std::string>()));
    // Fifteen characters, sign included, fit in a long long, so stoll below can't throw for range.
    if (t.empty() || t.size() > 15) return 0;
    std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // A lone sign has no digits and would make stoll throw.
    if (i == t.size()) return 0;
    // A dot fails this test too, so the text "2.5" counts as 0 although the number 2.5 counts as
    // 2.
    for (std::size_t k = i; k < t.size(); ++k)
      if (t[k] < '0' || t[k] > '9') return 0;
    return std::stoll(t);
  }
  return 0;
}

bool blank(const std::optional<std::string>& s) { return !s || trim(*s).empty(); }

}  // namespace

// Walks the known denominations instead of the record's keys, which is how foreign keys drop out.
// {"500": 2, "20": "3", "7": 9} gives 1000 + 60 = 1060 and true.
std::pair<double, bool> denomination_total(const Json& counts) {
  double total = 0;
  bool any = false;
  if (!counts.is_object()) return {0.0, false};
  for (int denom : DENOMINATIONS) {
    // A record's keys are texts; the number key of a caller's map arrives as
    // its decimal text too, so one lookup serves both.
    const Json& v = field(counts, std::to_string(denom));
    const long long n = count_of(v);
    // Zero counts leave the flag false, so a form filled with zeros still lets the typed amount
    // through.
    if (n <= 0) continue;
    total += static_cast<double>(denom) * static_cast<double>(n);
    any = true;
  }
  return {round2(total), any};
}

// Positive counts win even when a plain amount was typed as well. A negative plain amount is not
// turned away here; build_cashbox_close does that.
Counted counted_amount(const Json& counts, const std::optional<std::string>& plain) {
  auto [total, any] = denomination_total(counts);
  if (any) return {total, true};
  if (blank(plain)) return {std::nullopt, false};
  std::optional<double> v = parse_decimal(normalize_number_text(*plain));
  if (!v) return {std::nullopt, false};
  return {round2(*v), false};
}

// Positive means more cash than expected, negative means less: 950 counted against 1000 gives -50.
// An unreadable expected value is taken as 0.
double difference(const std::optional<double>& counted, const Json& expected) {
  if (!counted) return 0;
  return round2(*counted - decimal_or(expected, 0));
}

Json build_cashbox_move(const std::string& type, double amount, const std::string& category,
                        const std::string& note, const std::string& entry_date) {
  // Everything except "out" is treated as "in". The direction also picks the category list, so an
  // incoming category sent with "out" becomes the catch-all.
  const std::string dir = type == "out" ? "out" : "in";
  const auto& cats = dir == "out" ? CASHBOX_CATS_OUT : CASHBOX_CATS_IN;
  const bool known = std::find(cats.begin(), cats.end(), category) != cats.end();
  Json body = Json::object();
  body["type"] = dir;
  body["amount"] = round2(amount);
  body["category"] = known ? category : std::string(CASHBOX_OTHER);
  body["note"] = note;
  if (!entry_date.empty()) body["entry_date"] = entry_date;
  return body;
}

// The body carries either the counts or one amount, never both. With counts no total is sent
// along.
Json build_cashbox_close(const std::string& day, const Json& counts, const std::optional<std::string>& plain) {
  Json body = Json::object();
  body["day"] = day;
  if (denomination_total(counts).second) {
    Json d = Json::object();
    for (int denom : DENOMINATIONS) {
      const long long n = count_of(field(counts, std::to_string(denom)));
      // Sends the cleaned whole number, so a count typed as the text "3" leaves as 3, and
      // denominations without a positive count are left out.
      if (n > 0) d[std::to_string(denom)] = n;
    }
    body["denominations"] = std::move(d);
    return body;
  }
  // No count was positive at this point, so a null record makes counted_amount look at the plain
  // text alone.
  Counted c = counted_amount(Json(), plain);
  // Zero is accepted: an empty drawer can be closed, but a blank field can't.
  if (!c.value || *c.value < 0) throw std::invalid_argument("counted amount required");
  body["counted_amount"] = *c.value;
  return body;
}

Json build_cashbox_reopen(const std::string& day) { return Json{{"day", day}}; }

// The first page is sent without `page`, so 1, 0 and negative numbers give the same request.
Json cashbox_params(const std::string& day, int page) {
  Json p = Json{{"day", day}};
  if (page > 1) p["page"] = page;
  return p;
}

Json cashbox_statement_params(const std::string& day, const std::string& lang) {
  // The day goes under "date" here, while cashbox_params sends it as "day".
  Json p = Json{{"date", day}};
  if (!lang.empty()) p["lang"] = lang;
  return p;
}

// Gives one row per table entry even when the reply has no breakdown; such rows show 0.
std::vector<BreakdownRow> breakdown_rows(const Json& book) {
  const Json& b = field(book, "breakdown");
  std::vector<BreakdownRow> rows;
  for (const auto& k : CASHBOX_BREAKDOWN)
    rows.push_back({k.key, k.direction, k.label_key, decimal_or(field(b, k.key), 0)});
  return rows;
}

std::string shift_month(const std::string& month, int delta, const std::string& today) {
  // Takes the text before the first dash as the year and the text up to a second dash as the
  // month, so "2024-03-15" reads as 2024 and 3. The outputs are written only on success.
  auto read = [](const std::string& m, long long& y, long long& mo) {
    const auto dash = m.find('-');
    if (dash == std::string::npos) return false;
    const auto dash2 = m.find('-', dash + 1);
    std::optional<long long> yy = whole_of(Json(m.substr(0, dash)));
    std::optional<long long> mm = whole_of(Json(m.substr(dash + 1, dash2 == std::string::npos ? std::string::npos
                                                                                            : dash2 - dash - 1)));
    if (!yy || !mm) return false;
    y = *yy;
    mo = *mm;
    return true;
  };
  long long y = 0, mo = 0;
  if (!read(month, y, mo)) {
    std::string now = today;
    if (now.empty()) {
      std::time_t t = std::time(nullptr);
      std::tm tm{};
#ifdef _WIN32
      localtime_s(&tm, &t);
#else
      localtime_r(&t, &tm);
#endif
      char buf[16];
      std::strftime(buf, sizeof buf, "%Y-%m", &tm);
      now = buf;
    }
    // When `today` can't be read either, it is returned as it came, without the shift.
    if (!read(now, y, mo)) return now;
  }
  // Counts months from year 0 so that adding delta carries across years. "2024-01" with -1 gives
  // 24288 - 1 = 24287, which is year 2023, remainder 11, printed as "2023-12". A month 13 rolls
  // into the next January the same way.
  const long long index = y * 12 + (mo - 1) + delta;
  long long ny = index / 12, nm = index % 12;
  // C++ division cuts toward zero, so a negative index leaves a negative remainder: -1 gives 0 and
  // -1, corrected to year -1, month 11 counted from 0.
  if (nm < 0) {  // floor division
    nm += 12;
    ny -= 1;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld", ny, nm + 1);
  return buf;
}

Json expenses_params(const std::string& month, int page) {
  Json p = Json{{"month", month}};
  if (page > 1) p["page"] = page;
  return p;
}

Json build_expense_save(long long expense_id, const std::string& category, double amount,
                        const std::string& expense_date, const std::string& note) {
  Json body = Json::object();
  body["category"] = category;
  body["amount"] = round2(amount);
  body["expense_date"] = expense_date;
  body["note"] = note;
  // An id of 0 stands for no id and is left out of the body.
  if (expense_id != 0) body["id"] = expense_id;
  return body;
}

// An empty category keeps the whole list. Matches are copied in their original order.
Json filter_expenses(const Json& items, const std::string& category) {
  Json out = Json::array();
  if (!items.is_array()) return out;
  for (const Json& e : items)
    if (category.empty() || text_of(field(e, "category")) == category) out.push_back(e);
  return out;
}

// Unreadable amounts add 0. Rounding happens once, after the sum, so it also clears small binary
// remainders such as those of 0.1 + 0.2.
double expenses_total(const Json& items) {
  double sum = 0;
  if (items.is_array())
    for (const Json& e : items) sum += decimal_or(field(e, "amount"), 0);
  return round2(sum);
}

std::vector<std::string> expense_dialog_categories(const std::vector<std::string>& shop_categories,
                                                   const std::string& current) {
  std::vector<std::string> cats = shop_categories.empty() ? EXPENSE_CATEGORIES_FALLBACK : shop_categories;
  // The expense's own category goes to the front, and the shop's order follows unchanged.
  if (!current.empty() && std::find(cats.begin(), cats.end(), current) == cats.end()) cats.insert(cats.begin(), current);
  return cats;
}

}  // namespace kavelo
