// "login.php", "logout.php" and "bootstrap.php".
#include <string>

#include "auth.h"
#include "db.h"
#include "http.h"
#include "shop.h"

namespace kavelo::server {

namespace {

constexpr const char* SHOP_NOT_FOUND = "এই নামে বা মোবাইল নম্বরে কোনো দোকান পাওয়া যায়নি।";
constexpr const char* WRONG_PIN = "পিন সঠিক নয়।";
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

// Finds the shop, asks the throttle, checks the PIN and then opens a session. The throttle must
// come before the PIN check, or waiting callers would still get their guesses tested.
Json login(Call& call) {
  std::string identifier = trim(call.text("identifier"));
  std::string pin = call.text("pin");  // as typed: blanks are part of the PIN
  std::string device = trim(call.text("device_name"));
  if (device.size() > 200) device.resize(200);
  if (identifier.empty() || pin.empty()) throw ApiError{400, LOGIN_FIELDS};

  auto shop_id = find_shop_id(call.db, identifier);
  // Keyed by shop id when the shop is known, so its name and its mobile number share one count of
  // failures. The prefixes keep a typed identifier from landing on a real shop's key.
  std::string key = shop_id ? "shop:" + std::to_string(*shop_id) : "id:" + name_key(identifier);

  // An attempt refused here is not recorded as a failure, so retrying too early does not lengthen
  // the wait.
  if (int wait = call.svc.throttle.wait_seconds(key); wait > 0)
    throw ApiError{429, "অনেকবার ভুল পিন দেওয়া হয়েছে। " + std::to_string(wait) +
                            " সেকেন্ড পরে আবার চেষ্টা করুন।"};

  // Unknown identifiers count as failures too and are slowed in the same way.
  if (!shop_id) {
    call.svc.throttle.failed(key);
    throw ApiError{404, SHOP_NOT_FOUND};
  }

  // PINs are unique within a shop, so the PIN picks the user.
  std::optional<User> found;
  bool inactive = false;
  {
    Stmt st(call.db,
            "SELECT id, name, role, permissions, pin_salt, pin_hash, pin_iter, is_active FROM users "
            "WHERE shop_id = ? ORDER BY id");
    st.with(*shop_id);
    while (st.step()) {
      // Each user has an own salt, so the PIN cannot be looked up by its hash; it is derived anew
      // for each row until one matches, and the cost grows with the number of users.
      if (!verify_pin(pin, st.text(4), st.text(5), static_cast<int>(st.i64(6)))) continue;
      // The PIN was right but the account is off: the search ends, and the throttle is neither
      // charged nor cleared.
      if (st.i64(7) == 0) {
        inactive = true;
        break;
      }
      User u;
      u.id = st.i64(0);
      u.shop_id = *shop_id;
      u.name = st.text(1);
      u.role = st.text(2);
      // With exceptions off, unreadable text yields a discarded value, which is no array; the next
      // line turns that into no permissions.
      u.permissions = Json::parse(st.text(3), nullptr, false);
      if (!u.permissions.is_array()) u.permissions = Json::array();
      found = u;
      break;
    }
  }
  if (inactive) throw ApiError{403, USER_INACTIVE};
  if (!found) {
    call.svc.throttle.failed(key);
    throw ApiError{401, WRONG_PIN};
  }
  call.svc.throttle.succeeded(key);

  std::string token = new_token();
  std::int64_t now = now_ts();
  // Taken after the slow PIN check, so that check does not run while the turn is held. The turn
  // lasts until the function returns.
  auto turn = call.db.write_turn();
  Stmt ins(call.db,
           "INSERT INTO sessions(user_id, token_hash, device_name, created_ts, last_seen_ts) VALUES (?, ?, ?, ?, ?)");
  // The table gets the hash alone; the token itself goes out in this reply and cannot be read back
  // from the database.
  ins.with(found->id, sha256_hex(token), device, now, now).run();

  auto shop = load_shop(call.db, *shop_id);
  Json data = Json::object();
  data["token"] = token;
  data["user"] = user_record(*found);
  data["shop"] = shop ? shop_record(*shop) : Json::object();
  return data;
}

// Revokes the session of this request alone; the user's other devices stay signed in.
// authenticate() skips revoked rows, so the token is refused from then on.
Json logout(Call& call) {
  auto turn = call.db.write_turn();
  Stmt st(call.db, "UPDATE sessions SET revoked = 1 WHERE id = ?");
  st.with(call.me().session_id).run();
  return Json::object();
}

// Computes the dashboard figures afresh from the tables on each call. The COALESCE calls matter
// because SUM over no rows is NULL.
Json stats(Conn& c, std::int64_t shop_id) {
  std::int64_t now = now_ts();
  std::string today = local_date(now);
  Json j = Json::object();
  {
    Stmt st(c,
            "SELECT COALESCE(SUM(total), 0), COUNT(*), "
            "COALESCE(SUM(CASE WHEN payment_method = 'নগদ' THEN paid ELSE 0 END), 0) "
            "FROM sales WHERE shop_id = ? AND sale_date >= ? AND sale_date <= ?");
    // Compared as text, which works because this date format sorts in time order. Both ends belong
    // to the day, for example 2024-03-05 00:00:00 to 2024-03-05 23:59:59.
    st.with(shop_id, today + " 00:00:00", today + " 23:59:59");
    st.step();
    j["today_sales_amount"] = round2(st.dbl(0));
    j["today_sales_count"] = st.i64(1);
    // This is the amount paid on today's sales with the cash method, with nothing carried over
    // from earlier days.
    j["cashbox_balance"] = round2(st.dbl(2));
  }
  {
    // Customers in credit are left out rather than offset: balances of 50 and -20 give 50.
    // Archived customers count.
    Stmt st(c, "SELECT COALESCE(SUM(balance), 0) FROM customers WHERE shop_id = ? AND balance > 0");
    st.with(shop_id);
    st.step();
    j["receivable"] = round2(st.dbl(0));
  }
  {
    // A product with active variants counts the sum of their stock.
    Stmt st(c,
            "SELECT COUNT(*), COALESCE(SUM(CASE WHEN eff <= low_stock_threshold THEN 1 ELSE 0 END), 0) FROM ("
            " SELECT p.low_stock_threshold, COALESCE((SELECT SUM(v.stock) FROM variants v"
            "   WHERE v.product_id = p.id AND v.active = 1), p.stock) AS eff"
            " FROM products p WHERE p.shop_id = ? AND p.deleted = 0)");
    // eff mirrors Product::effective_stock: the inner SUM is NULL without active variants, and the
    // product's own stock steps in. Stock equal to the threshold is already low, so 0 against a
    // threshold of 0 counts.
    st.with(shop_id);
    st.step();
    j["product_count"] = st.i64(0);
    j["low_stock_count"] = st.i64(1);
  }
  // Keys in the order the dashboard lists them.
  Json ordered = Json::object();
  for (const char* k : {"today_sales_amount", "today_sales_count", "receivable", "cashbox_balance",
                        "low_stock_count", "product_count"})
    ordered[k] = j[k];
  return ordered;
}

// Gathers in one reply what the client needs after sign-in; the user comes from the session
// already checked, the shop is loaded afresh.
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
  // The one route here without a login, since it is where a token is obtained.
  r.add({.name = "login.php", .needs_login = false, .gate = {}, .get = {}, .post = login});
  r.add({.name = "logout.php", .needs_login = true, .gate = {}, .get = {}, .post = logout});
  r.add({.name = "bootstrap.php", .needs_login = true, .gate = {}, .get = bootstrap, .post = {}});
}

}  // namespace kavelo::server
