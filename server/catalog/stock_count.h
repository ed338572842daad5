// A stock count: the quantity counted (or taken from a file) replaces what
// the books say, and the difference is kept as a movement with its reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavelo::server {

class Conn;
struct User;

// Sets the stock of a product (or of one of its variants) to `new_qty` and
// records the count in `stock_counts`: before, after, the difference, the
// reason and who did it. Runs inside the caller's transaction. Returns the
// difference (new - old); nothing is written when it is zero. Every stock
// count of the server goes through here.
double book_stock_count(Conn& db, std::int64_t shop_id, std::int64_t product_id, std::optional<std::int64_t> variant_id,
                        double new_qty, const std::string& reason, const User& user);

}  // namespace kavelo::server
