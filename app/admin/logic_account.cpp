/*
 * Turns server JSON for the restaurant, offers, print, device and bridge settings into plain
 * structs, and builds the request bodies that carry edits back. Where a list or value may come
 * under two names, list_of() and first_of() pick one, so the structs have a single shape. Table
 * names, offer order and print choices are normalised again when a body is built, because a form
 * can change after it was read. The functions keep no state between calls and send nothing
 * themselves.
 */
#include "admin/logic_account.h"

#include <algorithm>
#include <set>

namespace kavelo {

namespace {

// An array under `key` wins even when it is empty; `older` is looked up only if `key` holds no
// array. The result may still be something other than an array, so callers test it before looping.
const Json& list_of(const Json& data, const char* key, const char* older) {
  const Json& l = field(data, key);
  if (l.is_array()) return l;
  return field(data, older);
}

// The first of `keys` the record holds (not null), or null.
const Json& first_of(const Json& rec, std::initializer_list<const char*> keys) {
  // Only null moves on to the next key. A record with an empty `subtitle` and a filled `details`
  // gives the empty `subtitle`.
  for (const char* k : keys) {
    const Json& v = field(rec, k);
    if (!v.is_null()) return v;
  }
  // Static, because the function returns a reference and a local value would be gone by then.
  static const Json none;
  return none;
}

}  // namespace

// ---------------------------------------------------------------- restaurant

std::vector<std::string> clean_tables(const Json& tables) {
  // The vector keeps the order of the input while the set only answers whether a name was seen.
  // For example ["T1", {"name": " T1 "}, 5, "T2"] gives T1, T2: the second T1 matches after
  // trimming, and the number is neither text nor a record.
  std::vector<std::string> out;
  if (!tables.is_array()) return out;
  std::set<std::string> seen;
  for (const auto& t : tables) {
    std::string name;
    if (t.is_string()) name = trim(t.get<std::string>());
    else if (t.is_object()) name = trim(text_of(field(t, "name")));
    else continue;
    if (name.empty() || !seen.insert(name).second) continue;
    out.push_back(name);
  }
  return out;
}

TablesOrError add_table(const std::vector<std::string>& tables, const std::string& name) {
  // Starts from a copy of the list, so each early return hands back the tables unchanged, with or
  // without an error key.
  TablesOrError r{tables, {}};
  std::string n = trim(name);
  if (n.empty()) return r;
  // Checked before the limit, so repeating a name in a full list reports the duplicate. The
  // comparison is exact: "t1" and "T1" are two tables.
  if (std::find(tables.begin(), tables.end(), n) != tables.end()) {
    r.error = "set_rest_table_dup";
    return r;
  }
  // With 49 tables one more fits; with 50 the name is refused.
  if (tables.size() >= MAX_TABLES) {
    r.error = "set_rest_table_max";
    return r;
  }
  r.tables.push_back(n);
  return r;
}

RestaurantForm restaurant_form(const Json& restaurant) {
  RestaurantForm f;
  f.enabled = truthy(field(restaurant, "enabled"));
  f.tables = clean_tables(field(restaurant, "tables"));
  f.qr_order = truthy(field(restaurant, "qr_order"));
  f.qr_auto_kot = truthy(field(restaurant, "qr_auto_kot"));
  return f;
}

Json build_restaurant_payload(const RestaurantForm& f) {
  Json tables = Json::array();
  // Wraps the vector as a JSON array so that the same cleaning applies as on reading; names edited
  // into the form are trimmed and made unique here.
  for (const auto& t : clean_tables(Json(f.tables))) tables.push_back(t);
  // `restaurant_mode` carries the switch as the text "1" or "0", while `enabled` carries it as a
  // boolean.
  return Json{{"restaurant_mode", f.enabled ? "1" : "0"},
              {"enabled", f.enabled},
              {"restaurant_tables", tables},
              {"tables", tables},
              {"qr_order", f.qr_order},
              {"qr_auto_kot", f.qr_auto_kot}};
}

// ---------------------------------------------------------------- offers

std::vector<MenuOffer> menu_offers(const Json& data) {
  std::vector<MenuOffer> out;
  const Json& list = list_of(data, "items", "offers");
  if (!list.is_array()) return out;
  for (const auto& o : list) {
    if (!o.is_object()) continue;
    MenuOffer m;
    // An offer without a readable id stays in the list with `id` empty, and
    // build_menu_offer_payload() then sends no `id`.
    if (auto id = whole_of(field(o, "id"))) m.id = *id;
    m.title = text_of(field(o, "title"));
    m.subtitle = text_of(first_of(o, {"subtitle", "details"}));
    m.price_text = text_of(first_of(o, {"price_text", "price"}));
    const Json& active = field(o, "active");  // absent means active
    // Text is compared by hand: "0" and "false", trimmed, mean off, and other text means on.
    // Values that are not text go through truthy(), except null, which means on.
    if (active.is_string()) {
      std::string a = trim(active.get<std::string>());
      m.active = !(a == "0" || a == "false");
    } else {
      m.active = active.is_null() || truthy(active);
    }
    m.sort_order = whole_or(first_of(o, {"sort_order", "sort"}), 0);
    out.push_back(std::move(m));
  }
  return out;
}

Json build_menu_offer_payload(const MenuOffer& offer) {
  Json body{{"title", trim(offer.title)},
            {"subtitle", trim(offer.subtitle)},
            {"price_text", trim(offer.price_text)},
            {"active", offer.active},
            {"sort_order", std::clamp<long long>(offer.sort_order, 0, 9999)}};
  if (offer.id) body["id"] = *offer.id;
  return body;
}

Json build_menu_offer_delete_payload(long long id) { return Json{{"action", "delete"}, {"id", id}}; }

// ---------------------------------------------------------------- print

int receipt_template_of(const Json& v) {
  // Reads a whole number first, then compares it with the decimal reading, so a fraction cannot
  // pass as its whole part.
  auto t = whole_of(v);
  if (!t) return 1;
  // A decimal such as 3.5 is not a template number.
  if (auto d = decimal_of(v); !d || *d != static_cast<double>(*t)) return 1;
  // The range is tested on the long long before the cast, so a huge number cannot wrap into 1..20.
  // 20 stays 20; 0 and 21 become 1.
  return *t >= 1 && *t <= 20 ? static_cast<int>(*t) : 1;
}

PrintSettings print_settings_of(const Json& shop, const Json& settings) {
  PrintSettings p;
  p.header_note = text_of(field(shop, "header_note"));
  p.receipt_note = text_of(field(shop, "receipt_note"));
  // A missing switch counts as shown, the opposite of the restaurant switches, where missing means
  // off.
  auto shown = [&](const char* key) {
    const Json& v = field(shop, key);
    return v.is_null() || truthy(v);
  };
  p.show_logo = shown("show_logo");
  p.show_address = shown("show_address");
  p.show_mobile = shown("show_mobile");
  p.footer = text_of(field(settings, "print_footer"));
  // Any value but exactly "a4" becomes "thermal", so `format` has just these two values after
  // reading.
  p.format = text_of(field(settings, "receipt_format")) == "a4" ? "a4" : "thermal";
  p.template_id = receipt_template_of(field(settings, "receipt_template"));
  return p;
}

Json build_print_settings_payload(const PrintSettings& p) {
  // Most names sent differ from those print_settings_of() reads: `header_note` goes out as
  // `receipt_header_note`, `show_logo` as `receipt_show_logo`. A new setting needs its name in
  // both places.
  return Json{{"print_footer", p.footer},
              {"receipt_header_note", p.header_note},
              {"receipt_note", p.receipt_note},
              {"receipt_show_logo", p.show_logo},
              {"receipt_show_address", p.show_address},
              {"receipt_show_mobile", p.show_mobile},
              {"receipt_format", p.format == "a4" ? "a4" : "thermal"},
              {"receipt_template", receipt_template_of(Json(p.template_id))}};
}

// ---------------------------------------------------------------- devices, bridges

std::vector<DeviceRow> device_rows(const Json& data) {
  std::vector<DeviceRow> out;
  const Json& list = field(data, "items");
  if (!list.is_array()) return out;
  for (const auto& d : list) {
    if (!d.is_object()) continue;
    auto id = whole_of(field(d, "id"));
    if (!id) continue;  // a row that cannot be revoked by its id is not shown
    DeviceRow r;
    r.id = *id;
    r.label = text_of(first_of(d, {"device_label", "device"}));
    r.user = text_of(field(d, "user_name"));
    r.last_seen = text_of(field(d, "last_seen"));
    r.current = field(d, "is_current").is_boolean() ? field(d, "is_current").get<bool>() : truthy(field(d, "is_current"));
    out.push_back(std::move(r));
  }
  return out;
}

Json build_device_revoke_payload(long long session_id) { return Json{{"session_id", session_id}}; }

std::vector<BridgeRow> bridge_rows(const Json& data) {
  std::vector<BridgeRow> out;
  const Json& list = list_of(data, "items", "bridges");
  if (!list.is_array()) return out;
  for (const auto& b : list) {
    if (!b.is_object()) continue;
    auto id = whole_of(field(b, "id"));
    // The id is what the revoke body names, so a bridge without one is left out, as with devices.
    if (!id) continue;
    BridgeRow r;
    r.id = *id;
    r.name = text_of(first_of(b, {"name", "device"}));
    r.last_seen = text_of(field(b, "last_seen"));
    // Tests for blank text rather than null, so an empty `last_seen` also gives way to
    // `last_active`, which first_of() would not do.
    if (trim(r.last_seen).empty()) r.last_seen = text_of(field(b, "last_active"));
    out.push_back(std::move(r));
  }
  return out;
}

std::string bridge_label(const BridgeRow& b) {
  if (trim(b.last_seen).empty()) return b.name;
  // The two escaped bytes are the UTF-8 form of the middle dot.
  return b.name + "  \xC2\xB7  " + b.last_seen;
}

Json build_bridge_create_payload(const std::string& name) { return Json{{"name", trim(name)}}; }

Json build_bridge_revoke_payload(long long id) { return Json{{"action", "revoke"}, {"id", id}}; }

std::optional<std::string> bridge_token(const Json& reply) {
  for (const char* key : {"token", "plain_token"}) {
    const Json& v = field(reply, key);
    // An empty `token` does not end the search; `plain_token` is still tried. If neither holds
    // text, the caller gets nullopt and has no token to show.
    if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- account deletion

Json build_account_delete_request(const std::string& pin) { return Json{{"action", "request"}, {"pin", pin}}; }

Json build_account_delete_cancel() { return Json{{"action", "cancel"}}; }

}  // namespace kavelo
