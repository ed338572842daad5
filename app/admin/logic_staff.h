// Plain rules of the owner's pages: request bodies of the staff page and of
// the shop settings sections, payment-method checks, attendance rows.
#pragma once

#include "core/records.h"

#include <optional>
#include <string>
#include <vector>

namespace kavelo {

// ---- staff

// Ticked keys of PERMISSION_KEYS in their fixed order, once each; keys this
// program does not know that the member already held (`held`) stay after
// them, so a newer server's rights are not lost by an edit here.
Json clean_permissions(const std::vector<std::string>& ticked, const Json& held = Json::array());

struct StaffForm {
  std::optional<long long> id;  // editing an existing member
  std::string name, mobile, designation, pin;
  std::vector<std::string> ticked;
  Json held_permissions = Json::array();
  double salary = 0;
  bool had_salary = false;  // the member already had a salary
};
// The body of "staff_save.php": a PIN only when typed (trimmed), a salary
// when adding, when the member had one, or when above 0.
Json build_staff_save_payload(const StaffForm& f);
// The state the member is to be in (the server sets it, it does not flip it).
Json build_toggle_active_payload(long long user_id, bool active);
// `amount` as typed (empty or unreadable: 0); the note only when not empty.
Json build_salary_pay_payload(long long user_id, const std::string& amount, const std::string& note,
                              const std::string& request_id);

// The list of "staff.php" (`items`, older servers `staff`), objects only.
Json staff_items(const Json& data);
bool member_active(const Json& member);                  // is_active / active, absent = active
std::optional<double> member_salary(const Json& member);  // salary / monthly_salary

// "23.810300, 90.412500", or nullopt when either is absent or unreadable.
std::optional<std::string> format_location(const Json& lat, const Json& lng);
struct ShiftRow {
  std::string check_in, check_out;
  std::optional<std::string> in_loc, out_loc;
};
std::vector<ShiftRow> shift_rows(const Json& shifts);

// ---- shop settings

inline constexpr const char* CASH_METHOD = "নগদ";
inline constexpr std::size_t MAX_PAYMENT_METHODS = 8;
inline constexpr std::size_t MAX_METHOD_LEN = 30;

// The first error key ("set_pay_long", "set_pay_dup", "set_pay_max"), or
// nullopt when the list may be saved.
std::optional<std::string> validate_payment_methods(const std::vector<std::string>& names);
// Trimmed, blanks and cash dropped, first of duplicates kept, cash first,
// at most MAX_PAYMENT_METHODS names.
std::vector<std::string> clean_payment_methods(const std::vector<std::string>& names);
// {"methods": [...]} or the error key.
struct PayloadOrError {
  Json payload;
  std::string error;
};
PayloadOrError build_payment_methods_payload(const std::vector<std::string>& names);

Json build_profile_payload(const std::string& name, const std::string& mobile, const std::string& address,
                           const std::string& category);

struct PointsForm {
  bool enabled = false;
  std::string earn_mode = "percent";
  std::string earn_percent, earn_per_amount, earn_points, redeem_rate;  // as typed
};
Json build_points_payload(const PointsForm& f);
Json build_tax_payload(bool enabled, const std::string& mode, const std::string& value);

// Characters (code points) of a UTF-8 text.
std::size_t char_length(const std::string& s);

}  // namespace kavelo
