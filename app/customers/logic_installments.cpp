/*
 * Builds the request bodies for creating a plan and paying an entry, filters and sums the rows of
 * a server reply, and turns a pay reply into what the receipt prints. Values are read leniently: a
 * field that is no number counts as 0 instead of stopping the work, and sums are rounded to paisa
 * at the end. Nothing is kept between calls.
 */
#include "customers/logic_installments.h"

#include "core/money.h"
#include "customers/logic_people.h"

#include <algorithm>
#include <cmath>

namespace kavelo {

namespace {

double lenient(const Json& v) { return decimal_or(v, 0); }

// Cuts towards zero, so 6.9 gives 6 and 0.4 gives 0; what decimal_of cannot read gives 0.
long long whole_lenient(const Json& v) {
  if (auto d = decimal_of(v)) return static_cast<long long>(std::trunc(*d));
  return 0;
}

std::string text_or_empty(const Json& rec, const char* key) {
  const Json& v = field(rec, key);
  return v.is_null() ? std::string() : text_of(v);
}

}  // namespace

std::optional<Json> installment_create_payload(const Json& customer_id, const Json& total, const Json& count,
                                               const Json& interval, const std::string& start_date,
                                               const std::string& note) {
  const long long customer = whole_lenient(customer_id);
  const std::optional<double> amount = decimal_of(total);
  if (customer <= 0 || !amount || *amount <= 0) return std::nullopt;
  // An unreadable count arrives here as 0 and becomes 2, while 30 becomes 24. The template
  // argument is spelled out because the int bounds would not match a long long.
  const long long n = std::clamp<long long>(whole_lenient(count), 2, 24);
  long long every = whole_lenient(interval);
  if (every != 7 && every != 15 && every != 30) every = 30;
  Json body = Json::object();
  body["customer_id"] = customer;
  body["total"] = *amount;
  body["inst_count"] = n;
  body["inst_interval"] = every;
  body["inst_start"] = start_date;
  body["note"] = note;
  return body;
}

Json filter_installments(const Json& items, const std::string& status_filter) {
  Json out = Json::array();
  if (!items.is_array()) return out;
  for (const auto& row : items) {
    if (!row.is_object()) continue;
    // An overdue plan is not done, so "active" keeps it.
    const bool done = plan_status(row) == "done";
    if (status_filter == "completed" && !done) continue;
    if (status_filter == "active" && done) continue;
    out.push_back(row);
  }
  return out;
}

static double sum_of(const Json& entries, const char* key) {
  double s = 0;
  if (entries.is_array())
    for (const auto& e : entries)
      if (e.is_object()) s += lenient(field(e, key));
  // Rounded once, after the loop, so that 0.1 + 0.2 comes out as 0.3 without the binary remainder.
  return round2(s);
}

double entries_paid_total(const Json& entries) { return sum_of(entries, "paid_amount"); }
double entries_remaining(const Json& entries) { return sum_of(entries, "remaining"); }

// Works from what was paid, not from the entries' own remaining: a total of 1000 with 200 and 150
// paid leaves 650.
double plan_remaining(const Json& plan_total, const Json& entries) {
  return round2(lenient(plan_total) - entries_paid_total(entries));
}

std::optional<Json> next_unpaid_entry(const Json& entries) {
  if (!entries.is_array()) return std::nullopt;
  std::optional<Json> best;
  long long best_seq = 0;
  for (const auto& e : entries) {
    if (!e.is_object() || lenient(field(e, "remaining")) <= EPS) continue;
    const long long seq = whole_lenient(field(e, "seq"));
    // Strictly smaller, so of two open entries with the same seq the first met stays; a schedule
    // in the order 3, 1, 2 picks 3, then settles on 1.
    if (!best || seq < best_seq) {
      best = e;
      best_seq = seq;
    }
  }
  return best;
}

Json build_installment_pay_payload(const Json& plan_id, const Json& entry_id, double amount,
                                   const std::string& method) {
  const std::string m = trim(method);
  Json body = Json::object();
  body["plan_id"] = whole_or(plan_id, 0);
  body["entry_id"] = whole_or(entry_id, 0);
  body["amount"] = round2(amount);
  body["method"] = m;
  body["payment_method"] = m;
  return body;
}

Json installment_receipt_model(const Json& pay_response) {
  const Json reply = pay_response.is_object() ? pay_response : Json::object();
  const Json r = record_of(reply, "receipt");
  const Json shop_in = record_of(r, "shop");
  Json shop = Json::object();
  for (const char* k : {"name", "mobile", "address"}) shop[k] = text_or_empty(shop_in, k);
  Json m = Json::object();
  m["shop"] = shop;
  // Reading a missing key of a const Json by [] is undefined, hence the contains test first.
  m["footer"] = r.contains("footer") ? r["footer"] : Json(nullptr);
  m["footer_is_default"] = truthy(field(r, "footer_is_default"));
  m["customer_name"] = text_or_empty(r, "customer_name");
  m["customer_mobile"] = text_or_empty(r, "customer_mobile");
  m["due_date"] = text_or_empty(r, "due_date");
  m["seq"] = whole_lenient(field(r, "seq"));
  m["count"] = whole_lenient(field(r, "count"));
  m["plan_total"] = round2(lenient(field(r, "plan_total")));
  m["this_pay"] = round2(lenient(r.contains("this_pay") ? r["this_pay"] : field(reply, "paid_now")));
  m["paid_total"] = round2(lenient(field(r, "paid_total")));
  m["remaining"] = round2(lenient(field(r, "remaining")));
  const long long sale = whole_lenient(field(r, "sale_id"));
  // Left out when 0, and the printed receipt then has no sale line.
  if (sale != 0) m["sale_id"] = sale;
  return m;
}

double unbooked_part(double sent, const Json& pay_response) {
  const Json& now = field(pay_response, "paid_now");
  if (now.is_null()) return 0;
  // 500 sent with 300 booked leaves 200; more booked than sent makes the difference negative,
  // which returns 0.
  const double left = round2(round2(sent) - lenient(now));
  return left > EPS ? left : 0;
}

}  // namespace kavelo
