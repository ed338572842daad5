// Recording a counter sale and describing it back (receipt, ledger rows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http.h"
#include "util.h"

namespace kavelo::server {

class Conn;
struct Shop;

// Validates the sale payload, applies the counter's discount, tax and points
// limits (only the points whose value the sale takes are spent), and records
// the sale at time `ts` inside the caller's write transaction: stock (a dish
// with a recipe takes its ingredients' stock instead of its own), the
// customer's due and points, the settled ticket.
// Throws ApiError for a payload the shop cannot accept. Returns the sale id
// (the memo number).
std::int64_t record_sale(Conn& c, const User& seller, const Json& payload, std::int64_t ts,
                         const std::optional<std::string>& request_id = std::nullopt);

// The receipt payload of a stored sale; null when the sale is not the shop's.
Json sale_receipt(Conn& c, const Shop& shop, std::int64_t sale_id);

}  // namespace kavelo::server
