/*
 * Maps the server's end-of-day reply onto an ordered model of figures and sections. Three key
 * tables fix the order, labels and kinds of the known members; zreport_model walks them first and
 * then goes over the reply again for members that no table names. known_member keeps the two
 * passes apart, so a member added to a table moves out of the unknown ones by itself. The only
 * shared data are the constant tables.
 */
#include "restaurant/logic_zreport.h"

#include "operations/logic_reports.h"

#include <cmath>
#include <cstring>

namespace kavelo {

const std::vector<ZKey> Z_HEADLINE_KEYS = {{"tokens", "rst_z_tokens", "int"},
                                           {"bills", "rst_z_bills", "int"},
                                           {"gross", "rst_z_gross", "money"},
                                           {"avg", "rst_z_avg", "money"}};

// Net and sales are figures of their own: each has its own label, never
// the gross one, so a printed report cannot show three different amounts
// all called gross.
const std::vector<ZKey> Z_EXTRA_SCALARS = {
    {"discount", "discount", "money"},       {"tax", "tax", "money"},
    {"paid", "paid", "money"},               {"due", "due", "money"},
    {"net", "rst_z_net", "money"},           {"cash_in", "rst_z_cash_in", "money"},
    {"cash_out", "rst_z_cash_out", "money"}, {"opening", "rst_z_opening", "money"},
    {"closing", "rst_z_closing", "money"},   {"sales", "rst_z_sales", "money"},
    {"refunds", "rst_z_refunds", "money"}};

// The members are listed here and not top_items, because its rows carry quantities instead of
// counts and are read separately.
const std::vector<ZSectionKey> Z_SECTION_KEYS = {{"types", "rst_z_types"},
                                                 {"payments", "rst_z_payments"},
                                                 {"tables", "rst_z_tables"},
                                                 {"waiters", "rst_z_waiters"}};

// The match is exact and both "dine-in" and "dine_in" are accepted. Empty means no translation,
// and the caller keeps the label it has.
std::string z_type_label_key(const std::string& label) {
  static const std::pair<const char*, const char*> KEYS[] = {
      {"dine-in", "ot_dine_in"}, {"dine_in", "ot_dine_in"}, {"takeaway", "ot_takeaway"},
      {"delivery", "ot_delivery"}, {"open", "ot_open"},     {"open_ticket", "ot_open"},
      {"parcel", "rst_z_parcel"}, {"retail", "rst_z_retail"}};
  for (const auto& [k, v] : KEYS)
    if (label == k) return v;
  return {};
}

namespace {

bool known_member(const std::string& name) {
  if (name == "top_items") return true;
  for (const auto& k : Z_HEADLINE_KEYS)
    if (name == k.member) return true;
  for (const auto& k : Z_EXTRA_SCALARS)
    if (name == k.member) return true;
  for (const auto& k : Z_SECTION_KEYS)
    if (name == k.member) return true;
  return false;
}

// Truncating makes the counts whole numbers, which lets the line builder compare a count with 1
// exactly.
std::vector<ZRow> count_rows(const Json& list) {
  std::vector<ZRow> out;
  for (ReportRow& r : report_rows(list, "k", "c")) out.push_back({std::move(r.label), std::trunc(r.qty), r.total});
  return out;
}

}  // namespace

ZModel zreport_model(const Json& data) {
  ZModel m;
  if (!data.is_object()) return m;
  for (const ZKey& k : Z_HEADLINE_KEYS) {
    // A null headline is left out, while one that is present but unreadable still shows as 0. The
    // extras below are stricter and take JSON numbers only.
    const Json& v = field(data, k.member);
    if (!v.is_null()) m.headline.push_back({k.member, k.label_key, k.kind, decimal_or(v, 0)});
  }
  for (const ZKey& k : Z_EXTRA_SCALARS) {
    const Json& v = field(data, k.member);
    if (v.is_number()) m.extras.push_back({k.member, k.label_key, k.kind, v.get<double>()});
  }
  // The number's JSON type picks the format of an unknown figure: 120.5 is shown as money, 40 as a
  // plain number.
  for (auto it = data.begin(); it != data.end(); ++it)
    if (!known_member(it.key()) && it->is_number())
      m.extras.push_back({it.key(), "", it->is_number_float() ? "money" : "int", it->get<double>()});

  for (const ZSectionKey& k : Z_SECTION_KEYS) {
    const Json& v = field(data, k.member);
    // A known section without rows is kept, so the report can say that it has none.
    if (!v.is_null()) m.sections.push_back({k.member, k.title_key, "count", count_rows(v)});
  }
  if (const Json& top = field(data, "top_items"); !top.is_null()) {
    std::vector<ZRow> rows;
    // Quantities keep their fraction, so 1.5 stays 1.5, unlike the counts above.
    for (ReportRow& r : report_rows(top, "k", "q")) rows.push_back({std::move(r.label), r.qty, r.total});
    m.sections.push_back({"top_items", "rst_z_top_items", "qty", std::move(rows)});
  }
  for (auto it = data.begin(); it != data.end(); ++it) {
    const std::string& name = it.key();
    const Json& v = *it;
    if (known_member(name)) continue;
    if (v.is_array()) {
      m.sections.push_back({name, "", "count", count_rows(v)});
    } else if (v.is_object()) {
      // An object becomes one row for each numeric member: {"cash": 500, "card": 200} gives two
      // rows with totals and no counts. Without a numeric member the section is dropped.
      ZSection s{name, "", "total_only", {}};
      for (auto row = v.begin(); row != v.end(); ++row)
        if (row->is_number()) s.rows.push_back({row.key(), 0, row->get<double>()});
      if (!s.rows.empty()) m.sections.push_back(std::move(s));
    }
  }
  m.empty = m.headline.empty() && m.extras.empty() && m.sections.empty();
  return m;
}

}  // namespace kavelo
