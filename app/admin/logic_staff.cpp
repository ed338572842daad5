/*
 * Holds the rules behind the staff page and several shop settings: it filters and reads server
 * records, checks payment methods, and builds request bodies from typed text. Form text is trimmed
 * and numbers parsed here, with a fixed fallback for unreadable ones, so pages can pass input as
 * typed. Payment methods are validated first and cleaned afterwards, so the owner hears of a
 * problem instead of losing a name. Nothing is stored between calls.
 */
#include "admin/logic_staff.h"

#include "core/perms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace kavelo {

namespace {

bool is_known(const std::string& key) {
  return std::find(PERMISSION_KEYS.begin(), PERMISSION_KEYS.end(), key) != PERMISSION_KEYS.end();
}

}  // namespace

std::size_t char_length(const std::string& s) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted. The three-letter
  // CASH_METHOD takes nine bytes and counts as 3, so limits are fair to Bengali names.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

Json clean_permissions(const std::vector<std::string>& ticked, const Json& held) {
  std::set<std::string> want(ticked.begin(), ticked.end());
  Json out = Json::array();
  // Walking the fixed list instead of the ticks gives the fixed order and drops ticked keys that
  // are not in it.
  for (const auto& key : PERMISSION_KEYS)
    if (want.count(key)) out.push_back(key);
  std::set<std::string> kept;
  if (held.is_array())
    for (const auto& p : held) {
      if (!p.is_string()) continue;
      std::string key = p.get<std::string>();
      // A held key that is known but not ticked was unticked by the owner, so it must not return
      // here. "owner" is not carried over either. With nothing ticked, held ["owner", "x", "x"]
      // gives ["x"] if "x" is unknown.
      if (!key.empty() && key != "owner" && !is_known(key) && kept.insert(key).second) out.push_back(key);
    }
  return out;
}

Json build_staff_save_payload(const StaffForm& f) {
  Json j = Json::object();
  j["name"] = trim(f.name);
  j["mobile"] = trim(f.mobile);
  j["designation"] = trim(f.designation);
  j["permissions"] = clean_permissions(f.ticked, f.held_permissions);
  if (f.id) j["id"] = *f.id;
  std::string pin = trim(f.pin);
  // A blank PIN box sends no `pin` member at all, rather than an empty one.
  if (!pin.empty()) j["pin"] = pin;
  // Editing a member who had no salary and leaving 0 sends no salary. If the member had one, 0 is
  // sent, so a salary can be set back to nothing.
  if (!f.id || f.had_salary || f.salary > 0) j["salary"] = f.salary;
  return j;
}

Json build_toggle_active_payload(long long user_id, bool active) {
  return Json{{"action", "toggle_active"}, {"user_id", user_id}, {"active", active}};
}

Json build_salary_pay_payload(long long user_id, const std::string& amount, const std::string& note,
                              const std::string& request_id) {
  Json j{{"action", "salary_pay"}, {"user_id", user_id}, {"amount", parse_decimal(amount).value_or(0)}};
  std::string n = trim(note);
  if (!n.empty()) j["note"] = n;
  if (!request_id.empty()) j["request_id"] = request_id;
  return j;
}

Json staff_items(const Json& data) {
  // A pointer, since the choice may move to the older name, and assigning to a reference would not
  // rebind it.
  const Json* list = &field(data, "items");
  if (!list->is_array()) list = &field(data, "staff");
  Json out = Json::array();
  if (list->is_array())
    for (const auto& m : *list)
      if (m.is_object()) out.push_back(m);
  return out;
}

bool member_active(const Json& member) {
  // `is_active` decides whenever it is present; `active` is read only without it.
  if (member.contains("is_active")) return truthy(member["is_active"]);
  if (member.contains("active")) return truthy(member["active"]);
  return true;
}

std::optional<double> member_salary(const Json& member) {
  const Json& s = field(member, "salary");
  // A `salary` that is not null settles the answer, even if it cannot be read as a number;
  // `monthly_salary` is then not consulted.
  if (!s.is_null()) return decimal_of(s);
  const Json& m = field(member, "monthly_salary");
  if (!m.is_null()) return decimal_of(m);
  return std::nullopt;
}

std::optional<std::string> format_location(const Json& lat, const Json& lng) {
  if (lat.is_null() || lng.is_null()) return std::nullopt;
  auto a = decimal_of(lat), b = decimal_of(lng);
  if (!a || !b) return std::nullopt;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.6f, %.6f", *a, *b);
  return std::string(buf);
}

std::vector<ShiftRow> shift_rows(const Json& shifts) {
  std::vector<ShiftRow> rows;
  if (!shifts.is_array()) return rows;
  for (const auto& s : shifts) {
    if (!s.is_object()) continue;
    ShiftRow r;
    r.check_in = text_of(field(s, "check_in"));
    r.check_out = text_of(field(s, "check_out"));
    // The two places are independent: a shift with no check-out position still keeps its check-in
    // position.
    r.in_loc = format_location(field(s, "in_lat"), field(s, "in_lng"));
    r.out_loc = format_location(field(s, "out_lat"), field(s, "out_lng"));
    rows.push_back(std::move(r));
  }
  return rows;
}

std::optional<std::string> validate_payment_methods(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& n : names) {
    std::string t = trim(n);
    if (!t.empty()) kept.push_back(t);
  }
  // Each rule runs over the whole list before the next, so the error reported is by kind, not by
  // position: a long name at the end comes before a duplicate at the start.
  for (const auto& n : kept)
    if (char_length(n) > MAX_METHOD_LEN) return std::string("set_pay_long");
  std::set<std::string> seen;
  for (const auto& n : kept)
    if (!seen.insert(n).second) return std::string("set_pay_dup");
  std::size_t others = 0;
  for (const auto& n : kept)
    if (n != CASH_METHOD) ++others;
  // Cash takes one place whether or not it was typed, hence the + 1. Seven other names make 8 and
  // pass; eight make 9 and fail.
  if (others + 1 > MAX_PAYMENT_METHODS) return std::string("set_pay_max");
  return std::nullopt;
}

std::vector<std::string> clean_payment_methods(const std::vector<std::string>& names) {
  std::vector<std::string> out{CASH_METHOD};
  // Seeding the set with cash makes a typed cash name count as a duplicate, so it stays first and
  // appears once.
  std::set<std::string> seen{CASH_METHOD};
  for (const auto& n : names) {
    std::string t = trim(n);
    if (t.empty() || !seen.insert(t).second) continue;
    out.push_back(t);
  }
  if (out.size() > MAX_PAYMENT_METHODS) out.resize(MAX_PAYMENT_METHODS);
  return out;
}

PayloadOrError build_payment_methods_payload(const std::vector<std::string>& names) {
  // Validation sees the raw names, because cleaning first would silently remove the duplicates and
  // surplus it reports.
  if (auto err = validate_payment_methods(names)) return {Json(), *err};
  Json list = Json::array();
  for (const auto& n : clean_payment_methods(names)) list.push_back(n);
  return {Json{{"methods", list}}, {}};
}

Json build_profile_payload(const std::string& name, const std::string& mobile, const std::string& address,
                           const std::string& category) {
  return Json{{"name", trim(name)}, {"mobile", trim(mobile)}, {"address", trim(address)}, {"category", trim(category)}};
}

Json build_points_payload(const PointsForm& f) {
  Json j = Json::object();
  j["enabled"] = f.enabled;
  j["earn_mode"] = f.earn_mode == "per_amount" ? "per_amount" : "percent";
  j["earn_percent"] = parse_decimal(f.earn_percent).value_or(0);
  long long per = static_cast<long long>(parse_decimal(f.earn_per_amount).value_or(0));
  // The cast drops the fraction, so "250.9" gives 250, while empty text and "0.5" both give 0 and
  // become 100. An amount of 0 per earning step is thus not sent.
  j["earn_per_amount"] = per == 0 ? 100 : per;
  j["earn_points"] = static_cast<long long>(parse_decimal(f.earn_points).value_or(0));
  // An unreadable rate falls back to 1, not 0 like the earning fields.
  j["redeem_rate"] = parse_decimal(f.redeem_rate).value_or(1);
  return j;
}

Json build_tax_payload(bool enabled, const std::string& mode, const std::string& value) {
  return Json{{"enabled", enabled}, {"mode", mode == "amount" ? "amount" : "percent"},
              {"value", parse_decimal(value).value_or(0)}};
}

}  // namespace kavelo
