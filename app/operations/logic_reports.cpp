/*
 * Reads report, notification and alert replies into plain row structs, and writes table rows out
 * as CSV text. The row readers are lenient: a missing list gives no rows, entries that aren't
 * records are skipped, and unreadable numbers become 0. For export, csv_bytes passes header and
 * data cells alike through csv_field, which handles number form, formula marks and quoting. The
 * remaining functions build small request bodies, and no state is kept between calls.
 */
#include "operations/logic_reports.h"

#include <charconv>
#include <cmath>

namespace kavelo {

// The same texts are the request value and the ending of the label key, so a new period also needs
// its "ops_rep_" string.
const std::vector<std::string> REPORT_PERIODS = {"today", "month", "all"};

std::string report_period_label_key(const std::string& period) {
  for (const auto& p : REPORT_PERIODS)
    if (p == period) return "ops_rep_" + p;
  return {};
}

// The match is exact, so "Today" is sent as "month".
Json reports_params(const std::string& period) {
  for (const auto& p : REPORT_PERIODS)
    if (p == period) return Json{{"period", p}};
  return Json{{"period", "month"}};
}

// ---------------------------------------------------------------- rows

namespace {

double total_of(const Json& row) {
  // The presence of `t` decides, not its value: {"t": null, "total": 5} gives 0. The check must
  // come first, because [] on a const record requires the key to exist.
  if (row.contains("t")) return decimal_or(row["t"], 0);
  return decimal_or(field(row, "total"), 0);
}

}  // namespace

// The caller names the label and quantity fields, which lets one reader serve both list shapes.
// With "k" and "c", {"k": "cash", "c": 3, "t": 450} becomes "cash", 3, 450.
std::vector<ReportRow> report_rows(const Json& list, const char* name_field, const char* qty_field) {
  std::vector<ReportRow> out;
  if (!list.is_array()) return out;
  for (const Json& r : list) {
    if (!r.is_object()) continue;
    out.push_back({text_of(field(r, name_field)), decimal_or(field(r, qty_field), 0), total_of(r)});
  }
  return out;
}

std::vector<SummaryRow> report_summary_rows(const Json& data) {
  std::vector<SummaryRow> out;
  // Appends a row with a count, or nothing when the reply has no such record. The order of the
  // calls below is therefore the order of the rows.
  auto section = [&](const char* key, const char* label_key) {
    const Json& s = field(data, key);
    if (!s.is_object()) return;
    out.push_back({key, label_key, true, whole_or(field(s, "count"), 0), decimal_or(field(s, "total"), 0)});
  };
  // Appends a row in every case, with 0 for a missing figure. The false flag tells the reader that
  // the count of 0 is not a real count.
  auto figure = [&](const char* key, const char* label_key) {
    out.push_back({key, label_key, false, 0, decimal_or(field(data, key), 0)});
  };
  section("sales", "ops_rep_sales");
  section("purchases", "ops_rep_purchases");
  section("expenses", "ops_rep_expenses_row");
  figure("gross_profit", "ops_rep_gross_profit");
  section("refunds", "ops_rep_refunds");
  figure("net_estimate", "ops_rep_net_estimate");
  figure("receivable", "ops_rep_receivable");
  figure("payable", "ops_rep_payable");
  // Handled apart from the sections because its fields have other names and an empty record is
  // dropped too, where an empty sales record would still give a row of zeros.
  const Json& stock = field(data, "stock");
  if (stock.is_object() && !stock.empty())
    out.push_back({"stock_value", "ops_rep_stock_value", true, whole_or(field(stock, "product_count"), 0),
                   decimal_or(field(stock, "stock_value"), 0)});
  return out;
}

std::vector<LowStockRow> low_stock_rows(const Json& data) {
  std::vector<LowStockRow> out;
  const Json& list = field(data, "low_stock");
  if (!list.is_array()) return out;
  for (const Json& r : list) {
    if (!r.is_object()) continue;
    // The id stays a Json value as received, so it is not forced into a number.
    out.push_back({field(r, "id"), text_of(field(r, "name")), decimal_or(field(r, "stock"), 0),
                   decimal_or(field(r, "low_stock_threshold"), 0)});
  }
  return out;
}

std::vector<ReportBreakdownRow> report_breakdown_rows(const Json& data) {
  struct Group {
    const char* group_key;
    const char* parent;
    const char* list;
    const char* name;
    const char* qty;
  };
  // Each entry gives the label key, the record and list to read, and the field names for label and
  // quantity. Payments count with "c" and top items with "q". A further breakdown needs just
  // another entry, placed where it should appear.
  static const Group GROUPS[] = {{"ops_rep_by_waiter", "restaurant", "waiter", "name", "count"},
                                 {"ops_rep_by_table", "restaurant", "table", "name", "count"},
                                 {"ops_rep_by_type", "restaurant", "type", "name", "count"},
                                 {"ops_rep_by_payment", "z_report", "payments", "k", "c"},
                                 {"ops_rep_top_items", "z_report", "top_items", "k", "q"}};
  std::vector<ReportBreakdownRow> out;
  // A list missing from the reply gives no rows, so its group disappears without disturbing the
  // others. The labels can be moved because report_rows returns fresh rows.
  for (const Group& g : GROUPS)
    for (ReportRow& r : report_rows(field(field(data, g.parent), g.list), g.name, g.qty))
      out.push_back({g.group_key, std::move(r.label), r.qty, r.total});
  return out;
}

std::vector<DayBar> sales_by_day(const Json& data) {
  std::vector<DayBar> out;
  const Json& list = field(data, "by_day");
  if (!list.is_array()) return out;
  for (const Json& r : list) {
    if (!r.is_object()) continue;
    std::string date = text_of(field(r, "date"));
    // A bar without a date has no place on the chart, so the record is dropped, not shown blank.
    if (date.empty()) continue;
    out.push_back({std::move(date), decimal_or(field(r, "total"), 0), whole_or(field(r, "count"), 0)});
  }
  return out;
}

// ---------------------------------------------------------------- CSV

namespace {

std::string number_text(const Json& v) {
  // Must come before the integer test, which is also true for unsigned values; one above the long
  // long range would otherwise print as negative.
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  const double d = v.get<double>();
  // NaN and infinity have no usable CSV form and become an empty field.
  if (!std::isfinite(d)) return {};
  char buf[64];
  // to_chars ignores the locale, so the decimal mark is a dot even where the system uses a comma,
  // which would split the field.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);  // shortest round trip
  if (ec != std::errc()) return {};
  std::string s(buf, end);
  // Marks whole decimals as decimals: 5.0 comes out of to_chars as "5" and becomes "5.0". A form
  // with an exponent, such as "1e+30", is left alone.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Looks at the first character alone; csv_field calls it for texts and other values that aren't
// numbers.
bool needs_defusing(const std::string& s) {
  if (s.empty()) return false;
  switch (s[0]) {
    case '=': case '+': case '-': case '@': case '\t': case '\r': return true;
    default: return false;
  }
}

}  // namespace

std::string csv_field(const Json& value) {
  std::string s;
  if (value.is_null()) return s;
  // Numbers skip the apostrophe, so the number -5 stays a number in the sheet while the text "-5"
  // becomes '-5.
  if (value.is_number()) {
    s = number_text(value);
  } else {
    s = text_of(value);
    // A spreadsheet would run it as a formula.
    if (needs_defusing(s)) s.insert(s.begin(), '\'');
  }
  // Quoting comes after the apostrophe so that the mark ends up inside the quotes: =A1,"x" becomes
  // "'=A1,""x""". Fields without a separator, quote or line break stay bare.
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string quoted = "\"";
  for (char c : s) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string csv_bytes(const std::vector<std::string>& headers, const std::vector<std::vector<Json>>& rows) {
  // The byte order mark lets spreadsheet programs recognise UTF-8; without it Bengali text may
  // open garbled.
  std::string out = "\xEF\xBB\xBF";
  // Generic over the cell type, since headers are strings and data cells are Json values.
  auto line = [&out](const auto& cells) {
    bool first = true;
    for (const auto& c : cells) {
      if (!first) out += ',';
      first = false;
      // The parentheses matter: with braces, Json could wrap a cell in a one-element array.
      out += csv_field(Json(c));
    }
    out += "\r\n";
  };
  line(headers);
  for (const auto& r : rows) line(r);
  return out;
}

// Both parts go in unchanged, so callers must pass text that is valid in a file name.
std::string csv_file_name(const std::string& section, const std::string& period) {
  return "kavelo-report-" + section + "-" + period + ".csv";
}

// ---------------------------------------------------------------- notifications

Json build_notifications_read(const std::string& key) {
  if (key.empty()) return Json::object();
  return Json{{"key", key}};
}

Json build_alert_read(long long alert_id) { return Json{{"id", alert_id}}; }

Json build_alerts_read_all() { return Json{{"all", true}}; }

long long unread_count(const Json& data) {
  return whole_or(field(data, "unread"), 0);
}

// Takes the whole reply and finds `items` itself, unlike alert_rows, which expects the list.
std::vector<NotificationRow> notification_rows(const Json& data) {
  std::vector<NotificationRow> out;
  const Json& items = field(data, "items");
  if (!items.is_array()) return out;
  for (const Json& n : items) {
    if (!n.is_object()) continue;
    std::string icon = text_of(field(n, "icon"));
    // Covers an empty icon text as well as a missing one.
    if (icon.empty()) icon = "🔔";
    out.push_back({text_of(field(n, "key")), std::move(icon), text_of(field(n, "text")), text_of(field(n, "level")),
                   truthy(field(n, "read"))});
  }
  return out;
}

std::vector<AlertRow> alert_rows(const Json& items) {
  std::vector<AlertRow> out;
  if (!items.is_array()) return out;
  for (const Json& a : items) {
    if (!a.is_object()) continue;
    // An alert whose id can't be read is kept with id 0, so its message still shows.
    out.push_back({whole_or(field(a, "id"), 0), text_of(field(a, "message")), text_of(field(a, "table_no")),
                   text_of(field(a, "created_at")), truthy(field(a, "awaiting_kitchen"))});
  }
  return out;
}

}  // namespace kavelo
