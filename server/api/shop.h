// The shop record and its configuration (restaurant mode, payment methods,
// tax and loyalty points), as stored and as the client reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/util.h"

namespace kavelo::server {

class Conn;

struct Shop {
  std::int64_t id = 0;
  std::string name, name_en, mobile, address, category, header_note, receipt_note;
  bool show_logo = true, show_address = true, show_mobile = true;
  std::optional<std::string> print_footer;
  bool warranty_enabled = true;
  bool restaurant_enabled = false;
  Json tables = Json::array();
  bool qr_order = false, qr_auto_kot = false;
  Json payment_methods = Json::array();
  Json tax_config = Json::object();
  Json points_config = Json::object();
};

// The footer printed when the shop has not set its own.
inline constexpr const char* DEFAULT_FOOTER = "ধন্যবাদ, আবার আসবেন!";

std::optional<Shop> load_shop(Conn& c, std::int64_t shop_id);
// The shop named by a login identifier: its name or English name (trimmed,
// Latin letters case-insensitive) or its mobile number.
std::optional<std::int64_t> find_shop_id(Conn& c, const std::string& identifier);
// Key under which names are compared.
std::string name_key(const std::string& name);

// `shop` of the login reply and of the bootstrap record.
Json shop_record(const Shop& s);
// `shop` of a receipt payload.
Json receipt_shop_record(const Shop& s);
Json restaurant_record(const Shop& s);

// Payment method names, cash first.
Json payment_method_names(const Shop& s);

// Points earned for a sale of this payable amount under the shop's config,
// at most limits::MAX_POINTS.
std::int64_t points_earned_for(const Shop& s, double payable);
double redeem_rate(const Shop& s);
// Of `offered` points at `rate` taka each, the fewest whole points whose value
// covers what the sale can take (its gross): all of them when their value
// fits, none when the rate or the gross is 0.
std::int64_t points_spent(std::int64_t offered, double rate, double gross);
bool points_enabled(const Shop& s);

// Next token number of the shop's local day (tickets and restaurant sales).
std::int64_t next_token(Conn& c, std::int64_t shop_id, std::int64_t ts);

}  // namespace kavelo::server
