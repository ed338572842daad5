// "login.php", "logout.php" and "bootstrap.php".
#include <algorithm>
#include <string>
#include <vector>

#include <httplib.h>

#include "api/endpoint.h"
#include "api/shop.h"
#include "operations/cashbox.h"
#include "session/auth.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

constexpr const char* WRONG_PIN = "দোকানের নাম/মোবাইল নম্বর বা পিন সঠিক নয়।";
constexpr const char* USER_INACTIVE = "এই অ্যাকাউন্টটি নিষ্ক্রিয় করা হয়েছে। দোকানের মালিকের সঙ্গে যোগাযোগ করুন।";
constexpr const char* LOGIN_FIELDS = "দোকানের নাম বা মোবাইল নম্বর এবং পিন দিন।";

Json user_record(const User& u) {
  Json j = Json::object();
  j["id"] = u.id;
  j["name"] = u.name;
  j["role"] = u.role;
  j["permissions"] = u.permissions;
  return j;
}

struct Account {
  User user;
  std::string salt, hash;
  int iterations = 0;
  bool active = true;
};

std::vector<Account> accounts_of(Conn& c, std::int64_t shop_id) {
  std::vector<Account> out;
  Stmt st(c,
          "SELECT id, name, role, permissions, pin_salt, pin_hash, pin_iter, is_active FROM users "
          "WHERE shop_id = ? ORDER BY id");
  st.with(shop_id);
  while (st.step()) {
    Account a;
    a.user.id = st.i64(0);
    a.user.shop_id = shop_id;
    a.user.name = st.text(1);
    a.user.role = st.text(2);
    a.user.permissions = Json::parse(st.text(3), nullptr, false);
    if (!a.user.permissions.is_array()) a.user.permissions = Json::array();
    a.salt = st.text(4);
    a.hash = st.text(5);
    a.iterations = static_cast<int>(st.i64(6));
    a.active = st.i64(7) != 0;
    out.push_back(std::move(a));
  }
  return out;
}

// The PIN checks an unknown identifier costs: as many as a wrong PIN costs at
// the shop with the most accounts, so neither the answer nor its time tells
// whether a shop exists.
void check_against_nothing(Conn& c, const std::string& pin) {
  static const std::string salt(32, '0'), hash(64, '0');
  std::int64_t n = c.scalar_int("SELECT COUNT(*) AS n FROM users GROUP BY shop_id ORDER BY n DESC LIMIT 1", 1);
  for (std::int64_t i = 0; i < std::max<std::int64_t>(n, 1); ++i) verify_pin(pin, salt, hash, PIN_ITERATIONS);
}

Json login(Call& call) {
  std::string identifier = trim(call.text("identifier", limits::NAME_CHARS));
  std::string pin = call.text("pin", limits::PIN_CHARS);  // as typed: blanks are part of the PIN
  std::string device = trim(call.text("device_name", limits::NAME_CHARS));
  if (identifier.empty() || pin.empty()) throw ApiError{400, LOGIN_FIELDS};

  // The accounts the PIN may belong to (PINs are unique within a shop), or,
  // for an identifier that names no shop, the identifier itself.
  auto shop_id = find_shop_id(call.db, identifier);
  std::vector<Account> accounts;
  std::vector<std::string> keys;
  if (shop_id) {
    accounts = accounts_of(call.db, *shop_id);
    for (const auto& a : accounts) keys.push_back("user:" + std::to_string(a.user.id));
  } else {
    keys.push_back("name:" + sha256_hex(name_key(identifier)).substr(0, 32));
  }

  LoginThrottle& throttle = call.svc.throttle;
  LoginThrottle::Admission adm = throttle.admit(address_key(call.req.remote_addr), keys, shop_id.has_value());
  if (adm.wait > 0) throw must_wait(adm.wait);

  const Account* found = nullptr;
  std::size_t found_at = 0;
  if (shop_id) {
    for (std::size_t i = 0; i < accounts.size() && !found; ++i)
      if (adm.admitted[i] && verify_pin(pin, accounts[i].salt, accounts[i].hash, accounts[i].iterations)) {
        found = &accounts[i];
        found_at = i;
      }
  } else {
    check_against_nothing(call.db, pin);
  }
  if (!found) {
    // An account that was waiting was not tried: the PIN may be its own.
    if (adm.skipped_wait > 0) throw must_wait(adm.skipped_wait);
    throw ApiError{401, WRONG_PIN};
  }
  throttle.succeeded(adm, keys[found_at]);
  if (!found->active) throw ApiError{403, USER_INACTIVE};

  std::string token = new_token();
  std::int64_t now = now_ts();
  auto turn = call.db.write_turn();
  Stmt ins(call.db,
           "INSERT INTO sessions(user_id, token_hash, device_name, created_ts, last_seen_ts) VALUES (?, ?, ?, ?, ?)");
  ins.with(found->user.id, sha256_hex(token), device, now, now).run();

  auto shop = load_shop(call.db, *shop_id);
  Json data = Json::object();
  data["token"] = token;
  data["user"] = user_record(found->user);
  data["shop"] = shop ? shop_record(*shop) : Json::object();
  return data;
}

Json logout(Call& call) {
  auto turn = call.db.write_turn();
  Stmt st(call.db, "UPDATE sessions SET revoked = 1 WHERE id = ?");
  st.with(call.me().session_id).run();
  return Json::object();
}

// Products at or below their low-stock level. A product with active
// variants counts the sum of their stock; a dish made from a recipe keeps no
// stock of its own (its ingredients count). Read in two parts so that a shop
// of many thousands of products is not walked row by row on every dashboard
// refresh: products without active variants from the index of stock and
// level alone (only those at or below it are looked at further), and those
// with active variants through their variants.
std::int64_t low_stock_count(Conn& c, std::int64_t shop_id) {
  std::int64_t n = 0;
  {
    Stmt st(c,
            "SELECT COUNT(*) FROM products p"
            " WHERE p.shop_id = ? AND p.deleted = 0 AND p.stock <= p.low_stock_threshold"
            " AND NOT EXISTS (SELECT 1 FROM variants v WHERE v.product_id = p.id AND v.active = 1)"
            " AND NOT EXISTS (SELECT 1 FROM recipes r WHERE r.product_id = p.id)");
    st.with(shop_id);
    st.step();
    n += st.i64(0);
  }
  {
    Stmt st(c,
            "SELECT COUNT(*) FROM (SELECT v.product_id, SUM(v.stock) AS total FROM variants v"
            "   WHERE v.active = 1 GROUP BY v.product_id) vs"
            " JOIN products p ON p.id = vs.product_id"
            " WHERE p.shop_id = ? AND p.deleted = 0 AND vs.total <= p.low_stock_threshold"
            " AND NOT EXISTS (SELECT 1 FROM recipes r WHERE r.product_id = p.id)");
    st.with(shop_id);
    st.step();
    n += st.i64(0);
  }
  return n;
}

Json stats(Conn& c, std::int64_t shop_id) {
  std::int64_t now = now_ts();
  std::string today = local_date(now);
  // All figures from one moment of the shop.
  Tx tx(c, false);
  Json j = Json::object();
  {
    Stmt st(c,
            "SELECT COALESCE(SUM(total), 0), COUNT(*) "
            "FROM sales WHERE shop_id = ? AND sale_date >= ? AND sale_date <= ?");
    st.with(shop_id, today + " 00:00:00", today + " 23:59:59");
    st.step();
    j["today_sales_amount"] = round2(st.dbl(0));
    j["today_sales_count"] = st.i64(1);
  }
  {
    // The cash the day book expects in the drawer now.
    CashDay day = cash_day(c, shop_id, today, false);
    j["cashbox_balance"] = from_cents(day.expected());
  }
  {
    Stmt st(c, "SELECT COALESCE(SUM(balance), 0) FROM customers WHERE shop_id = ? AND balance > 0");
    st.with(shop_id);
    st.step();
    j["receivable"] = round2(st.dbl(0));
  }
  {
    Stmt st(c, "SELECT COUNT(*) FROM products WHERE shop_id = ? AND deleted = 0");
    st.with(shop_id);
    st.step();
    j["product_count"] = st.i64(0);
  }
  j["low_stock_count"] = low_stock_count(c, shop_id);
  // Keys in the order the dashboard lists them.
  Json ordered = Json::object();
  for (const char* k : {"today_sales_amount", "today_sales_count", "receivable", "cashbox_balance",
                        "low_stock_count", "product_count"})
    ordered[k] = j[k];
  return ordered;
}

Json bootstrap(Call& call) {
  auto shop = load_shop(call.db, call.shop_id());
  if (!shop) throw ApiError{404, "দোকান পাওয়া যায়নি।"};
  Json data = Json::object();
  data["shop"] = shop_record(*shop);
  data["user"] = user_record(call.me());
  data["stats"] = stats(call.db, shop->id);
  data["restaurant"] = restaurant_record(*shop);
  data["warranty_enabled"] = shop->warranty_enabled ? 1 : 0;
  data["payment_methods"] = payment_method_names(*shop);
  data["tax_config"] = shop->tax_config;
  data["points_config"] = shop->points_config;
  return data;
}

}  // namespace

void register_session_api(Router& r) {
  r.add({.name = "login.php", .needs_login = false, .gate = {}, .get = {}, .post = login});
  r.add({.name = "logout.php", .needs_login = true, .gate = {}, .get = {}, .post = logout});
  r.add({.name = "bootstrap.php", .needs_login = true, .gate = {}, .get = bootstrap, .post = {}});
}

}  // namespace kavelo::server
