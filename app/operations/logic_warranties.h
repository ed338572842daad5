// Plain rules of the warranties page: claim statuses and their label keys,
// the claim bodies, the warranty items of a sale and an item's newest claim.
#pragma once

#include "core/records.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kavelo {

inline constexpr std::array<const char*, 4> CLAIM_STATUSES = {"received", "servicing", "done", "replaced"};
// The list filter's values: all (empty), then active, expired and the claim statuses.
inline constexpr std::array<const char*, 7> WARRANTY_FILTERS = {"",          "active", "expired",  "received",
                                                                "servicing", "done",   "replaced"};
// The key of a claim status's label, "" for an unknown status.
std::string claim_label_key(std::string_view status);
// The key of a filter value's label.
std::string warranty_filter_key(std::string_view value);

// The open body; an empty status means "received"; an unknown status throws
// std::invalid_argument("invalid claim status: " + status). An empty date
// is left out (the server takes its today).
Json build_claim_new(long long sale_item_id, const std::string& note, const std::string& claim_date,
                     const std::string& status);
Json build_claim_status(long long claim_id, const std::string& status);
// The sale's items whose warranty_months (whole part) is above 0, in order.
Json warranty_items_from_sale(const Json& sale_data);
// The first of the item's claims (the newest), or nullopt.
std::optional<Json> latest_claim(const Json& item);
// The line id of a list row: sale_item_id, else id, else 0.
long long warranty_row_id(const Json& item);
// Query of warranties.php.
Json warranties_params(const std::string& q, const std::string& status, long long page);

}  // namespace kavelo
