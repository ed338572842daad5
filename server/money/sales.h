// Recording a counter sale and describing it back (receipt, ledger rows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/endpoint.h"
#include "base/util.h"

namespace kavelo::server {

class Conn;
struct Shop;

// A sale the counter made while the server was out of reach, sent when it
// answered again with the time it was sold.
struct OfflineBooking {
  std::int64_t sold_ts = 0;
  std::string sale_date;  // the day it is booked into, as sales.sale_date holds it
  std::string note;       // why that day is not the day of sale; empty when it is
  bool stock_may_go_negative = true;  // the goods have left the shop already
};

inline constexpr std::int64_t SOLD_AT_MAX_AGE = 7 * 24 * 3600;  // seconds back a time of sale is trusted
inline constexpr std::int64_t SOLD_AT_SKEW = 300;                // seconds a counter's clock may run ahead

// The time of sale of a body's `sold_at` (seconds since the epoch, or the
// shop's local "YYYY-MM-DD HH:MM:SS"); nullopt when the member is absent.
// ApiError 400 when it cannot be read, is older than SOLD_AT_MAX_AGE or
// ahead of `now` by more than SOLD_AT_SKEW; a time within the skew counts
// as `now`.
std::optional<std::int64_t> sold_at_of(const Json& body, std::int64_t now);

// Where a sale sold at `sold_ts` is booked: into its own day, or, when that
// day or a later one is already closed (a closed day never changes, nor
// does any day before it), at the start of the day after the latest close,
// with a note saying so: the day the ledger books its money to.
OfflineBooking offline_booking(Conn& c, std::int64_t shop_id, std::int64_t sold_ts);

// Validates the sale payload, applies the counter's discount, tax and points
// limits (only the points whose value the sale takes are spent), and records
// the sale at time `ts` inside the caller's write transaction: stock (a dish
// with a recipe takes its ingredients' stock instead of its own), the
// customer's due and points, the settled ticket.
// Throws ApiError for a payload the shop cannot accept. Returns the sale id
// (the memo number). With `offline`, `ts` is the time of sale, the sale is
// dated as `offline` says, stock may go below zero, and only a walk-in sale
// paid in full is accepted. The request id and its fingerprint go onto the
// sale.
std::int64_t record_sale(Conn& c, const User& seller, const Json& payload, std::int64_t ts,
                         const std::optional<std::string>& request_id = std::nullopt,
                         const OfflineBooking* offline = nullptr,
                         const std::optional<std::string>& request_hash = std::nullopt);

// The receipt payload of a stored sale; null when the sale is not the shop's.
Json sale_receipt(Conn& c, const Shop& shop, std::int64_t sale_id);

}  // namespace kavelo::server
