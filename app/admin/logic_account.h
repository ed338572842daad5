// Plain rules of the shop-account sections of the settings page: the
// restaurant's table list, menu offers, receipt print settings, devices,
// print bridges and the account deletion request.
#pragma once

#include "core/records.h"

#include <optional>
#include <string>
#include <vector>

namespace kavelo {

// ---- restaurant

inline constexpr std::size_t MAX_TABLES = 50;

// Names, or records with a `name`, trimmed; empty ones dropped; of
// duplicates the first stays. The whole list is kept: a shop that already
// has more than MAX_TABLES tables keeps them all when it saves.
std::vector<std::string> clean_tables(const Json& tables);

// The list with `name` (trimmed) added, or the error key: "set_rest_table_dup"
// for a name already there, "set_rest_table_max" when the list already holds
// MAX_TABLES names. An empty name gives the list unchanged.
struct TablesOrError {
  std::vector<std::string> tables;
  std::string error;
};
TablesOrError add_table(const std::vector<std::string>& tables, const std::string& name);

struct RestaurantForm {
  bool enabled = false;
  std::vector<std::string> tables;
  bool qr_order = false;
  bool qr_auto_kot = false;
};
// What the restaurant record of the bootstrap says; a switch the record
// does not hold reads as off, so a save never turns on what the shop has off.
RestaurantForm restaurant_form(const Json& restaurant);
// The body of "restaurant_save.php": mode and tables each under both names.
Json build_restaurant_payload(const RestaurantForm& f);

// ---- menu offers

struct MenuOffer {
  std::optional<long long> id;
  std::string title, subtitle, price_text;
  bool active = true;
  long long sort_order = 0;
};
// The offers of "menu_offers.php" (`items`, older servers `offers`);
// records only, older member names (`details`, `price`, `sort`) understood.
std::vector<MenuOffer> menu_offers(const Json& data);
// `sort_order` as typed: unreadable 0, kept within 0..9999.
Json build_menu_offer_payload(const MenuOffer& offer);
Json build_menu_offer_delete_payload(long long id);

// ---- receipt print settings

struct PrintSettings {
  std::string footer, header_note, receipt_note;  // as typed
  bool show_logo = true, show_address = true, show_mobile = true;
  std::string format = "thermal";  // "thermal" or "a4"
  int template_id = 1;             // 1..20
};
// A template number of 1..20, anything else 1.
int receipt_template_of(const Json& v);
// The stored settings: the shop record (`header_note`, `receipt_note`,
// `show_*`, absent meaning shown) and the settings record of "profile.php"
// (`print_footer`, `receipt_format`, `receipt_template`).
PrintSettings print_settings_of(const Json& shop, const Json& settings);
Json build_print_settings_payload(const PrintSettings& p);

// ---- devices and bridges

struct DeviceRow {
  long long id = 0;
  std::string label, user, last_seen;
  bool current = false;
};
std::vector<DeviceRow> device_rows(const Json& data);
Json build_device_revoke_payload(long long session_id);

struct BridgeRow {
  long long id = 0;
  std::string name, last_seen;
};
std::vector<BridgeRow> bridge_rows(const Json& data);
// "name  ·  last seen", or the name alone.
std::string bridge_label(const BridgeRow& b);
Json build_bridge_create_payload(const std::string& name);
Json build_bridge_revoke_payload(long long id);
// The new bridge's token from the create reply (`token` or `plain_token`).
std::optional<std::string> bridge_token(const Json& reply);

// ---- account deletion

Json build_account_delete_request(const std::string& pin);
Json build_account_delete_cancel();

}  // namespace kavelo
