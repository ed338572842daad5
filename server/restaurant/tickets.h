// Open restaurant tickets, guest QR orders and their alerts.
#pragma once

#include <cstdint>
#include <string>

#include "base/util.h"

namespace kavelo::server {

class Conn;

// The open-ticket record of a stored ticket; null when it is not the shop's.
Json ticket_record(Conn& c, std::int64_t shop_id, std::int64_t ticket_id);

// True when the new items hold a line the old ones lacked, or more of one
// (lines told apart as the kitchen does: hand-typed key, product and
// variant, or name): the kitchen has something new to cook.
bool cart_grew(const Json& old_items, const Json& new_items);

// A guest's QR order for a table: an open ticket with source "qr" and an
// alert carrying its id. `items` is a list of {product_id, variant_id?, qty};
// an empty list orders the first two dishes of the menu. Runs inside the
// caller's write transaction; throws ApiError when the shop cannot take it.
// Returns the ticket id.
std::int64_t place_qr_order(Conn& c, std::int64_t shop_id, const std::string& table_no, const Json& items,
                            std::int64_t ts);

}  // namespace kavelo::server
