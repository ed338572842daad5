// The demo shop and generated catalogs for trials and benchmarks.
#pragma once

#include <cstdint>
#include <optional>

namespace kavelo::server {

class Conn;

// Demo logins (also printed by --help and in the README).
inline constexpr const char* DEMO_SHOP_NAME = "নবান্ন রেস্তোরাঁ";
inline constexpr const char* DEMO_SHOP_NAME_EN = "Nobanno Restaurant";
inline constexpr const char* DEMO_SHOP_MOBILE = "01711000000";
inline constexpr const char* DEMO_OWNER_PIN = "1234";
inline constexpr const char* DEMO_STAFF_PIN = "5678";

// Creates the demo shop when the database holds no shop yet. Returns true
// when it created it.
bool seed_demo(Conn& c);

// Adds `count` generated products (EAN-13 codes, prices, stock, a few
// categories) to the shop.
void seed_products(Conn& c, std::int64_t shop_id, int count);

// Adds `count` counter sales of the shop's plain goods, spread over the last
// `days` days, through the counter's own rules (stock raised first so that
// every sale goes through); some on customers, some with a due.
void seed_sales(Conn& c, std::int64_t shop_id, int count, int days = 30);

// Adds `customers` generated customers (mobiles 019…) and `suppliers`
// suppliers (mobiles 018…) to the shop.
void seed_people(Conn& c, std::int64_t shop_id, int customers, int suppliers);

// The first shop of the database, if any.
std::optional<std::int64_t> first_shop_id(Conn& c);

// Creates a user with a hashed PIN; returns its id.
std::int64_t create_user(Conn& c, std::int64_t shop_id, const char* name, const char* role, const char* permissions_json,
                         const char* pin, const char* mobile = "");

}  // namespace kavelo::server
