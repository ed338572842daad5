/*
 * Turns sale, item and claim JSON into the label keys, request bodies and query parameters of the
 * warranty screens. Nothing here keeps state or does I/O. known_status is the shared gate: the two
 * body builders throw before any JSON is built, while the label functions answer an unknown status
 * with an empty key.
 */
#include "operations/logic_warranties.h"

#include <cmath>
#include <stdexcept>

namespace kavelo {

namespace {

bool known_status(std::string_view s) {
  // Compares text, not pointers, because s is a string_view. The match is exact, so "Done" is
  // unknown.
  for (const char* c : CLAIM_STATUSES)
    if (s == c) return true;
  return false;
}

}  // namespace

std::string claim_label_key(std::string_view status) {
  return known_status(status) ? "ops_war_claim_" + std::string(status) : std::string();
}

std::string warranty_filter_key(std::string_view value) {
  if (value.empty()) return "ops_war_all";
  if (value == "active") return "ops_war_active";
  if (value == "expired") return "ops_war_expired";
  // Claim statuses come last: "done" gives "ops_war_claim_done".
  return claim_label_key(value);
}

Json build_claim_new(long long sale_item_id, const std::string& note, const std::string& claim_date,
                     const std::string& status) {
  const std::string s = status.empty() ? std::string("received") : status;
  if (!known_status(s)) throw std::invalid_argument("invalid claim status: " + s);
  Json body = Json::object();
  body["sale_item_id"] = sale_item_id;
  body["status"] = s;
  body["note"] = note;
  if (!claim_date.empty()) body["claim_date"] = claim_date;
  return body;
}

Json build_claim_status(long long claim_id, const std::string& status) {
  if (!known_status(status)) throw std::invalid_argument("invalid claim status: " + status);
  return Json{{"claim_id", claim_id}, {"status", status}};
}

Json warranty_items_from_sale(const Json& sale_data) {
  Json out = Json::array();
  const Json& items = field(sale_data, "items");
  if (!items.is_array()) return out;
  for (const auto& it : items) {
    if (!it.is_object()) continue;
    const std::optional<double> months = decimal_of(field(it, "warranty_months"));
    // The fraction is dropped before the test, so 0.9 counts as 0 and is skipped while 1.5 is
    // kept. The item is copied whole, with its months unrounded.
    if (months && std::trunc(*months) > 0) out.push_back(it);
  }
  return out;
}

std::optional<Json> latest_claim(const Json& item) {
  const Json& claims = field(item, "claims");
  if (!claims.is_array() || claims.empty()) return std::nullopt;
  return claims[0];
}

long long warranty_row_id(const Json& item) {
  // A stored sale_item_id of 0 counts as missing too.
  const long long line = whole_or(field(item, "sale_item_id"), 0);
  return line != 0 ? line : whole_or(field(item, "id"), 0);
}

Json warranties_params(const std::string& q, const std::string& status, long long page) {
  Json p = Json::object();
  const std::string t = trim(q);
  if (!t.empty()) p["q"] = t;
  if (!status.empty()) p["status"] = status;
  // Page 1 and anything below it send no page at all.
  if (page > 1) p["page"] = page;
  return p;
}

}  // namespace kavelo
