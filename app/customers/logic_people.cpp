/*
 * Reads customer rows and replies, builds the request bodies of the customers pages and brings a
 * due statement into one fixed shape. A raw statement goes through parse_statement, which fills in
 * absent fields and drops lines that are no records; statement_consistent can then check its sums,
 * and build_statement_model selects what the sheet prints. The functions keep no state and answer
 * by their return value alone: a message key, false or a plain default.
 */
#include "customers/logic_people.h"

#include "core/money.h"

#include <cmath>

namespace kavelo {

bool is_archived(const Json& row) {
  if (!row.is_object()) return false;
  const Json& v = field(row, "is_archived");
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    const std::string t = trim(v.get<std::string>());
    // Compared letter for letter: "TRUE" or "yes" does not count as archived.
    return t == "1" || t == "true" || t == "True";
  }
  return false;
}

Json customers_params(const std::string& q, bool include_archived, long long page) {
  Json p = Json::object();
  p["page"] = std::max<long long>(1, page);
  const std::string text = trim(q);
  if (!text.empty()) p["q"] = text;
  if (include_archived) p["include_archived"] = 1;
  return p;
}

// A balance of 0.004 is no due, 0.01 is one.
bool has_due(const Json& row) { return decimal_or(field(row, "balance"), 0) > EPS; }

std::string customer_form_error(const std::string& name) { return trim(name).empty() ? "ppl_name_required" : ""; }

Json build_customer_save_payload(long long customer_id, const std::string& name, const std::string& mobile,
                                 const std::string& address) {
  Json p = Json::object();
  p["name"] = trim(name);
  p["mobile"] = trim(mobile);
  p["address"] = trim(address);
  // A customer id of 0 stays out of the body instead of being sent as 0.
  if (customer_id != 0) p["id"] = customer_id;
  return p;
}

Json build_customer_payment_payload(long long customer_id, double amount, const std::string& method,
                                    const std::string& note) {
  Json p = Json::object();
  p["customer_id"] = customer_id;
  p["amount"] = round2(amount);
  p["method"] = trim(method);
  p["payment_method"] = trim(method);
  p["note"] = trim(note);
  return p;
}

Json build_customer_delete_payload(long long customer_id) { return Json{{"customer_id", customer_id}}; }
Json build_customer_restore_payload(long long customer_id) { return Json{{"customer_id", customer_id}}; }

std::string delete_result(const Json& data) {
  if (!data.is_object()) return {};
  return text_of(field(data, "result"));
}

std::string outcome_message(const Json& data, const Translate& t) {
  const std::string message = trim(text_of(field(data, "message")));
  // The reply's own message wins over its result word, and a word not known here is returned as it
  // came.
  if (!message.empty()) return message;
  const std::string result = delete_result(data);
  if (result == "deleted") return t("ppl_deleted");
  if (result == "archived") return t("ppl_archived_done");
  if (result == "restored") return t("ppl_restored");
  return result;
}

std::string plan_status(const Json& item) {
  // Done is asked first, so a record with both flags set counts as done; one with neither is
  // active.
  if (truthy(field(item, "done"))) return "done";
  if (truthy(field(item, "overdue"))) return "overdue";
  return "active";
}

namespace {

long long whole_lenient(const Json& v) {
  // Tried as a whole number first, since a double holds integers exactly only up to 2^53. The
  // isfinite test is needed because casting infinity or NaN to an integer is undefined.
  if (auto w = whole_of(v)) return *w;
  if (auto d = decimal_of(v); d && std::isfinite(*d)) return static_cast<long long>(std::trunc(*d));
  return 0;
}

double money_lenient(const Json& v) { return round2(decimal_or(v, 0)); }

}  // namespace

Json parse_statement(const Json& payload) {
  const Json& p = payload.is_object() ? payload : Json::object();
  Json s = Json::object();
  for (const char* key : {"shop_name", "shop_mobile", "customer_name", "customer_mobile", "generated_at",
                          "reminder_text"})
    s[key] = text_of(field(p, key));
  s["customer_id"] = whole_lenient(field(p, "customer_id"));
  s["total_due"] = money_lenient(field(p, "total_due"));
  Json lines = Json::array();
  const Json& raw = field(p, "lines");
  if (raw.is_array()) {
    for (const auto& l : raw) {
      if (!l.is_object()) continue;
      lines.push_back(Json{{"sale_id", whole_lenient(field(l, "sale_id"))},
                           {"date", text_of(field(l, "date"))},
                           {"total", money_lenient(field(l, "total"))},
                           {"paid", money_lenient(field(l, "paid"))},
                           {"due", money_lenient(field(l, "due"))}});
    }
  }
  s["lines"] = std::move(lines);
  return s;
}

double statement_lines_due_sum(const Json& statement) {
  double sum = 0;
  const Json& lines = field(statement, "lines");
  if (lines.is_array())
    for (const auto& l : lines) sum += decimal_or(field(l, "due"), 0);
  return round2(sum);
}

bool statement_consistent(const Json& statement, const Json& balance) {
  const double total = decimal_or(field(statement, "total_due"), 0);
  if (std::fabs(statement_lines_due_sum(statement) - total) > EPS) return false;
  if (!balance.is_null()) {
    // A balance of 250 needs a total_due of 250, for instance from lines of 100 and 150; an
    // advance of -50 needs a total_due of 0.
    const double expected = std::max(round2(decimal_or(balance, 0)), 0.0);
    if (std::fabs(total - expected) > EPS) return false;
  }
  return true;
}

Json build_statement_model(const Json& statement, const Json& shop) {
  // Parsed here too, so a raw reply works as well, and the keys copied by [] from the const record
  // below are sure to exist.
  const Json s = parse_statement(statement);
  const Json& shop_rec = shop.is_object() ? shop : Json::object();
  auto pick = [&](const char* own, const char* shop_key) {
    const std::string v = text_of(field(s, own));
    return v.empty() ? text_of(field(shop_rec, shop_key)) : v;
  };
  Json m = Json::object();
  m["shop"] = Json{{"name", pick("shop_name", "name")},
                   {"mobile", pick("shop_mobile", "mobile")},
                   {"address", text_of(field(shop_rec, "address"))}};
  for (const char* key : {"customer_id", "customer_name", "customer_mobile", "total_due", "lines", "generated_at"})
    m[key] = s[key];
  return m;
}

std::string statement_file_name(const std::string& customer_name) {
  std::string cleaned;
  // Taken as unsigned, since the bytes of a non-ASCII letter would be negative in a signed char
  // and be dropped as control characters.
  for (unsigned char c : customer_name) {
    if (c < 0x20 || c == 0x7f) continue;
    if (std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      // A blank instead of nothing keeps words apart: "..A/B: C." becomes "..A B  C.", then "..A B
      // C.", and ends as "A B C".
      cleaned += ' ';
      continue;
    }
    cleaned += static_cast<char>(c);
  }
  // Blanks collapsed, and no leading dots or blanks (a hidden file, or a
  // name Windows cannot keep), no trailing dots or blanks.
  std::string collapsed;
  for (char c : cleaned) {
    if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
    collapsed += c;
  }
  size_t start = collapsed.find_first_not_of(". ");
  collapsed = start == std::string::npos ? std::string() : collapsed.substr(start);
  // At most 80 bytes, cut at a character boundary.
  if (collapsed.size() > 80) {
    // With letters of three bytes, byte 80 is the last of the 27th letter, so the cut moves back
    // to 78 and keeps 26 letters.
    size_t cut = 80;
    while (cut > 0 && (static_cast<unsigned char>(collapsed[cut]) & 0xC0) == 0x80) --cut;
    // Trailing dots and blanks are removed after the cut, which may itself leave one at the end.
    collapsed.resize(cut);
  }
  while (!collapsed.empty() && (collapsed.back() == '.' || collapsed.back() == ' ')) collapsed.pop_back();
  if (collapsed.empty()) collapsed = "customer";
  return "due-statement-" + collapsed + ".png";
}

}  // namespace kavelo
