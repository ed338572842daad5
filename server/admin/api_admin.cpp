// The owner's pages: staff ("staff.php", "staff_save.php", "staff_action.php")
// and the shop settings of profile, logo, payment methods, loyalty points and
// tax. Every endpoint here is the owner's alone.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>

#include "admin/admin.h"
#include "api/booking.h"
#include "api/endpoint.h"
#include "api/shop.h"
#include "ledger/ledger.h"
#include "session/auth.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

constexpr const char* STAFF_NOT_FOUND = "কর্মচারী পাওয়া যায়নি।";
constexpr const char* OWNER_ACCOUNT = "মালিকের অ্যাকাউন্ট এখান থেকে বদলানো যায় না।";
constexpr const char* STAFF_NAME_REQUIRED = "কর্মচারীর নাম দিন।";
constexpr const char* PIN_REQUIRED = "নতুন কর্মচারীর জন্য পিন দিন।";
constexpr const char* PIN_SHORT = "পিন কমপক্ষে ৪ অক্ষরের হতে হবে।";
constexpr const char* PIN_TAKEN = "এই পিন দোকানের অন্য একজন ব্যবহার করছেন। অন্য পিন দিন।";
constexpr const char* UNKNOWN_ACTION = "অজানা কাজ।";
constexpr const char* SALARY_POSITIVE = "বেতনের পরিমাণ শূন্যের বেশি হতে হবে।";
constexpr const char* SALARY_REQUEST_REUSED =
    "এই অনুরোধ নম্বর দিয়ে আগেই অন্য একটি বেতন দেওয়া হয়েছে। বেতনটি নতুন করে দিন।";
constexpr const char* SHOP_NAME_REQUIRED = "দোকানের নাম দিন।";
constexpr const char* SHOP_NAME_TAKEN = "এই নাম বা মোবাইল নম্বরে আরেকটি দোকান আছে।";
constexpr const char* LOGO_MISSING = "লোগোর ছবি পাঠান।";
constexpr const char* LOGO_NOT_IMAGE = "লোগো PNG, JPEG বা WEBP ছবি হতে হবে।";
constexpr const char* LOGO_TOO_LARGE = "লোগোর ছবি ২ মেগাবাইটের বেশি হতে পারে না।";
constexpr const char* METHOD_LONG = "পেমেন্ট পদ্ধতির নাম ৩০ অক্ষরের বেশি হতে পারে না।";
constexpr const char* METHOD_DUP = "একই পেমেন্ট পদ্ধতি দুবার দেওয়া হয়েছে।";
constexpr const char* METHOD_MAX = "নগদসহ সর্বোচ্চ ৮টি পেমেন্ট পদ্ধতি রাখা যায়।";
constexpr const char* TAX_PERCENT_MAX = "ভ্যাট/কর শতাংশে ১০০-এর বেশি হতে পারে না।";

// The refusal texts above quote these limits as Bengali numerals, so a changed limit needs its
// message changed too. The size test refuses only what is larger: an image of exactly 2,097,152
// bytes still passes.
constexpr std::size_t LOGO_MAX_BYTES = 2 * 1024 * 1024;
// Counts the cash entry as well, which leaves room for seven other methods.
constexpr std::size_t MAX_METHODS = 8;
constexpr std::size_t MAX_METHOD_CHARS = 30;
constexpr std::size_t MIN_PIN_CHARS = 4;

// ---------------------------------------------------------------- staff

struct Member {
  // One users row as the staff code needs it. An empty salary means none was set, which differs
  // from a salary of 0, and permissions is an array whatever the column held.
  std::int64_t id = 0;
  std::string name, mobile, designation, role;
  Json permissions = Json::array();
  bool active = true;
  std::optional<double> salary;
};

// The shop is part of the lookup, so an id belonging to another shop gives the same 404 as an id
// that does not exist. Ids of 0 or below are refused without running the query, which is where a
// request without a user id ends up.
Member load_member(Conn& c, std::int64_t shop_id, std::int64_t id) {
  Stmt st(c,
          "SELECT id, name, mobile, designation, role, permissions, is_active, salary FROM users"
          " WHERE id = ? AND shop_id = ?");
  st.with(id, shop_id);
  if (id <= 0 || !st.step()) throw ApiError{404, STAFF_NOT_FOUND};
  Member m;
  m.id = st.i64(0);
  m.name = st.text(1);
  m.mobile = st.text(2);
  m.designation = st.text(3);
  m.role = st.text(4);
  // With exceptions turned off, unreadable text parses to a discarded value instead of throwing.
  // That value is not an array, so the next line turns it into an empty permission list.
  m.permissions = Json::parse(st.text(5), nullptr, false);
  if (!m.permissions.is_array()) m.permissions = Json::array();
  m.active = st.i64(6) != 0;
  if (!st.is_null(7)) m.salary = st.dbl(7);
  return m;
}

// A member the staff page may change: never the owner.
Member staff_member(Conn& c, std::int64_t shop_id, std::int64_t id) {
  // Callers that change a member run this inside their write transaction, so the role tested here
  // is the one in force when the update follows.
  Member m = load_member(c, shop_id, id);
  if (m.role == "owner") throw ApiError{409, OWNER_ACCOUNT};
  return m;
}

// Keeps the first eight characters of the date, year and month with their dashes, and adds the
// first day: 2031-05-17 becomes 2031-05-01. The result is compared as text with payment_date, so
// both need the same layout.
std::string month_start(std::int64_t ts) { return local_date(ts).substr(0, 8) + "01"; }

Json staff_list(Call& call) {
  // One transaction spans the member query and the shift queries after it, so both parts of the
  // reply describe the same state. Nothing is written, hence no commit.
  Tx tx(call.db, false);
  std::int64_t now = now_ts();
  std::string from = month_start(now);
  Json items = Json::array();
  // The date is bound before the shop id because the subquery's placeholder stands first in the
  // text. COALESCE gives 0 for a member with no payments this month.
  Stmt st(call.db,
          "SELECT u.id, u.name, u.mobile, u.designation, u.role, u.permissions, u.is_active, u.salary,"
          " (SELECT COALESCE(SUM(p.amount), 0) FROM salary_payments p WHERE p.staff_id = u.id"
          "   AND p.payment_date >= ?) FROM users u WHERE u.shop_id = ? AND u.role <> 'owner' ORDER BY u.id");
  st.with(from, call.shop_id());
  while (st.step()) {
    Json j = Json::object();
    j["id"] = st.i64(0);
    j["name"] = st.text(1);
    j["mobile"] = st.text(2);
    j["designation"] = st.text(3);
    j["role"] = st.text(4);
    j["is_active"] = st.i64(6) != 0;
    // A member without a salary gets null, not 0, so the page can tell the two apart; nothing
    // remains to be paid in that case.
    if (st.is_null(7)) {
      j["salary"] = nullptr;
      j["salary_remaining"] = 0;
    } else {
      double salary = round2(st.dbl(7));
      j["salary"] = number_json(salary);
      // What is left of this month's salary, never below zero: 15000 with 6000 paid leaves 9000,
      // while 16000 paid gives -1000 and is shown as 0.
      j["salary_remaining"] = number_json(std::max(0.0, round2(salary - st.dbl(8))));
    }
    Json perms = Json::parse(st.text(5), nullptr, false);
    j["permissions"] = perms.is_array() ? perms : Json::array();
    // An empty list goes in first; the second loop replaces it once the member query has been read
    // to its end.
    j["attendance"] = Json{{"shifts", Json::array()}};
    items.push_back(std::move(j));
  }
  // The latest shifts of each member, newest first.
  for (Json& m : items) {
    // A query per member makes the limit of 60 apply to each one separately. The id settles the
    // order of shifts with the same check-in time.
    Stmt sh(call.db,
            "SELECT check_in, check_out, in_lat, in_lng, out_lat, out_lng FROM attendance WHERE user_id = ?"
            " ORDER BY check_in DESC, id DESC LIMIT 60");
    sh.with(m["id"].get<std::int64_t>());
    Json shifts = Json::array();
    while (sh.step()) {
      Json s = Json::object();
      s["check_in"] = sh.text(0);
      s["check_out"] = sh.text(1);
      const char* keys[] = {"in_lat", "in_lng", "out_lat", "out_lng"};
      // The four keys follow the order of columns 2 to 5 in the query, so neither list may be
      // reordered alone. A missing position stays null, because 0 would be a real coordinate.
      for (int k = 0; k < 4; ++k) s[keys[k]] = sh.is_null(2 + k) ? Json(nullptr) : Json(sh.dbl(2 + k));
      shifts.push_back(std::move(s));
    }
    m["attendance"]["shifts"] = std::move(shifts);
  }
  Json data = Json::object();
  data["items"] = std::move(items);
  return data;
}

// Only the keys this server knows, once each, in the fixed order.
Json clean_permissions(const Json& given) {
  // An absent list means no permissions, while anything else that is not an array is refused.
  // Inside the array, entries that are not strings and unknown keys are dropped without an error.
  if (given.is_null()) return Json::array();
  if (!given.is_array()) bad_field("permissions");
  std::set<std::string> wanted;
  for (const auto& p : given)
    if (p.is_string()) wanted.insert(p.get<std::string>());
  Json out = Json::array();
  // Walking the fixed list rather than the request gives the order, and the set has already
  // removed repeats. The same choice of permissions is therefore stored as the same text.
  for (const char* key : PERMISSION_KEY_ORDER)
    if (wanted.count(key)) out.push_back(key);
  return out;
}

// The PIN must not open another account of the shop: logins find the user
// by PIN alone.
void check_pin_free(Conn& c, std::int64_t shop_id, std::int64_t except_user, const std::string& pin) {
  // Every PIN has its own salt, so equal PINs have no equal column to search for, and each account
  // must be verified in turn. The owner and members switched off are included. An except_user of
  // 0, used for a new member, leaves nobody out.
  Stmt st(c, "SELECT id, pin_salt, pin_hash, pin_iter FROM users WHERE shop_id = ? AND id <> ?");
  st.with(shop_id, except_user);
  while (st.step())
    if (verify_pin(pin, st.text(1), st.text(2), static_cast<int>(st.i64(3)))) throw ApiError{409, PIN_TAKEN};
}

// With an id this edits a member, without one it creates one. All field checks come before any PIN
// hashing or database work.
Json staff_save(Call& call) {
  std::optional<std::int64_t> id = call.id("id");
  std::string name = trim(call.text("name", limits::NAME_CHARS));
  std::string mobile = trim(call.text("mobile", limits::CODE_CHARS));
  std::string designation = trim(call.text("designation", limits::NAME_CHARS));
  // As sent: a PIN's blanks are part of it at login.
  std::string pin = call.text("pin", limits::PIN_CHARS);
  std::optional<double> salary = call.num("salary", 0, limits::MAX_AMOUNT);
  bool has_perms = call.body.contains("permissions");
  // Computed even when the request holds no permissions: a new member then starts with an empty
  // list, while an edit ignores this value and keeps the stored one.
  Json perms = clean_permissions(has_perms ? call.body["permissions"] : Json());
  if (name.empty()) throw ApiError{400, STAFF_NAME_REQUIRED};
  // An empty PIN passes here because on an edit it means the PIN stays as it is; the next check
  // refuses it for a new member. Length is counted in characters, not bytes.
  if (!pin.empty() && char_count(pin) < MIN_PIN_CHARS) throw ApiError{400, PIN_SHORT};
  if (!id && pin.empty()) throw ApiError{400, PIN_REQUIRED};

  // The slow PIN work is done before the write turn is taken.
  std::optional<PinHash> hash;
  if (!pin.empty()) {
    // A taken PIN is refused here before the cost of hashing, and without holding up other
    // writers.
    check_pin_free(call.db, call.shop_id(), id.value_or(0), pin);
    hash = hash_pin(pin);
  }
  Tx tx(call.db);
  // Two requests choosing the same PIN could both pass the first check. Whichever gets the lock
  // second sees the other's stored hash here and is refused.
  if (hash) check_pin_free(call.db, call.shop_id(), id.value_or(0), pin);  // again, under the lock
  std::int64_t saved_id;
  if (id) {
    // Throws for the owner or for an id outside the shop before any update has run. The updates
    // below can then select by id alone.
    Member m = staff_member(call.db, call.shop_id(), *id);
    {
      // Name, mobile and designation are overwritten on every edit. Permissions, salary and PIN
      // keep their stored values when the request leaves them out.
      Stmt st(call.db, "UPDATE users SET name = ?, mobile = ?, designation = ?, permissions = ? WHERE id = ?");
      st.with(name, mobile, designation, has_perms ? perms.dump() : m.permissions.dump(), m.id).run();
    }
    if (salary) {
      Stmt st(call.db, "UPDATE users SET salary = ? WHERE id = ?");
      st.with(round2(*salary), m.id).run();
    }
    if (hash) {
      // Salt, hash and iteration count are verified together, so they must change together; a new
      // hash beside the old salt would match no PIN.
      Stmt st(call.db, "UPDATE users SET pin_salt = ?, pin_hash = ?, pin_iter = ? WHERE id = ?");
      st.with(hash->salt_hex, hash->hash_hex, static_cast<std::int64_t>(hash->iterations), m.id).run();
    }
    saved_id = m.id;
  } else {
    // The role is fixed in the SQL, so no request can create another owner. The hash is present on
    // this branch because a new member without a PIN was refused above.
    Stmt st(call.db,
            "INSERT INTO users(shop_id, name, mobile, designation, role, permissions, pin_salt, pin_hash, pin_iter,"
            " is_active, salary, created_ts) VALUES (?,?,?,?,'staff',?,?,?,?,1,?,?)");
    st.with(call.shop_id(), name, mobile, designation, perms.dump(), hash->salt_hex, hash->hash_hex,
            static_cast<std::int64_t>(hash->iterations),
            salary ? std::optional<double>(round2(*salary)) : std::nullopt, now_ts())
        .run();
    // Must be read before anything else inserts on this connection.
    saved_id = call.db.last_insert_id();
  }
  tx.commit();
  return Json{{"id", saved_id}};
}

// Sets the member's state to the one the owner was asked about: two quick
// presses, or a press repeated after a lost reply, give the same state.
Json toggle_active(Call& call, std::int64_t user_id) {
  // A missing or non-boolean value is refused rather than guessed, since either default would
  // switch somebody on or off unasked.
  if (!call.body.contains("active") || !call.body["active"].is_boolean()) bad_field("active", "true বা false");
  const bool active = call.body["active"].get<bool>();
  Tx tx(call.db);
  Member m = staff_member(call.db, call.shop_id(), user_id);
  {
    Stmt st(call.db, "UPDATE users SET is_active = ? WHERE id = ?");
    st.with(active ? 1 : 0, m.id).run();
  }
  // A member switched off is signed out everywhere at once, as a logout would.
  if (!active) {
    // Runs in the same transaction as the flag, so a member is not left switched off with sessions
    // still open. Switching a member on again does not revive revoked sessions; a new login is
    // needed.
    Stmt st(call.db, "UPDATE sessions SET revoked = 1 WHERE user_id = ? AND revoked = 0");
    st.with(m.id).run();
  }
  tx.commit();
  return Json{{"id", m.id}, {"is_active", active}};
}

// Checks the input first, then books the payment through the ledger. A request id is optional;
// with one, a repeated request returns the first payment instead of paying twice.
Json salary_pay(Call& call, std::int64_t user_id) {
  const std::optional<std::string> request_id = request_id_of(call.body);
  std::optional<double> amount_in = call.num("amount", 0, limits::MAX_AMOUNT);
  double amount = amount_in ? round2(*amount_in) : 0.0;
  std::string note = trim(call.text("note", limits::NOTE_CHARS));
  std::string method = trim(call.text("method", limits::NAME_CHARS));
  if (method.empty()) method = "নগদ";
  // Tested after rounding, so an amount such as 0.004, which rounds to 0, is refused as well.
  // Written as a negation, the test also catches a value that is not a number.
  if (!(amount > 0)) throw ApiError{400, SALARY_POSITIVE};
  const std::string fingerprint = request_id ? request_fingerprint(call.body) : std::string();
  // Everything that reads or writes the database sits inside this callable, so a further run looks
  // up the request id and the member afresh. Only values already checked are captured from
  // outside.
  return with_booking_retry(call.db, request_id.has_value(), [&] {
    // Comes before the member lookup, so a repeat is answered from the payment already booked,
    // whatever has happened to the member since. The fingerprint of the body tells a true repeat
    // from an id reused for a different payment.
    if (auto earlier = earlier_booking(call.db, "salary_payments", "shop_id", call.shop_id(), request_id,
                                       fingerprint, SALARY_REQUEST_REUSED))
      return Json{{"payment_id", *earlier}, {"repeated", true}};
    // Refuses the owner and members of other shops. The active flag is not tested, so a member
    // switched off can still be paid what is owed.
    Member m = staff_member(call.db, call.shop_id(), user_id);
    std::int64_t ts = now_ts();
    const std::int64_t payment_id = ledger::salary(call.db, ledger::Stamp{call.shop_id(), ts, request_id, fingerprint},
                                                   {call.me().id, call.me().name}, m.id, amount, method, note);
    return Json{{"payment_id", payment_id}};
  });
}

Json staff_action(Call& call) {
  std::string action = trim(call.text("action", limits::CODE_CHARS));
  // A missing user id becomes 0, which the member lookup answers with a 404.
  std::int64_t user_id = call.id("user_id").value_or(0);
  if (action == "toggle_active") return toggle_active(call, user_id);
  if (action == "salary_pay") return salary_pay(call, user_id);
  throw ApiError{400, UNKNOWN_ACTION};
}

// ---------------------------------------------------------------- settings

Json profile(Call& call) {
  auto shop = load_shop(call.db, call.shop_id());
  if (!shop) throw ApiError{404, SHOP_NOT_FOUND};
  Json settings = Json::object();
  // A footer that was never set is sent as null, which keeps it apart from one saved as empty
  // text.
  settings["print_footer"] = shop->print_footer ? Json(*shop->print_footer) : Json(nullptr);
  AccountSettings acc = load_account_settings(call.db, call.shop_id());
  settings["receipt_format"] = acc.receipt_format;
  settings["receipt_template"] = acc.receipt_template;
  {
    // Only the existence of the row matters, so the image itself is not read.
    Stmt st(call.db, "SELECT updated_ts FROM shop_logos WHERE shop_id = ?");
    st.with(call.shop_id());
    settings["has_logo"] = st.step();
  }
  Json data = Json::object();
  data["shop"] = shop_record(*shop);
  data["settings"] = std::move(settings);
  return data;
}

// Only the members a request holds change; a name, when sent, must not be blank.
Json profile_save(Call& call) {
  call.require_any({"name", "mobile", "address", "category"});
  // Opened before the shop is loaded, because the update writes all the fields back. Values the
  // request leaves out come from this read, and a change made between read and write would
  // otherwise be lost.
  Tx tx(call.db);
  auto shop = load_shop(call.db, call.shop_id());
  if (!shop) throw ApiError{404, SHOP_NOT_FOUND};
  const std::string name = call.has("name") ? trim(call.text("name", limits::NAME_CHARS)) : shop->name;
  const std::string mobile = call.has("mobile") ? trim(call.text("mobile", limits::CODE_CHARS)) : shop->mobile;
  const std::string address = call.has("address") ? trim(call.text("address", limits::NOTE_CHARS)) : shop->address;
  const std::string category =
      call.has("category") ? trim(call.text("category", limits::NAME_CHARS)) : shop->category;
  if (name.empty()) throw ApiError{400, SHOP_NAME_REQUIRED};
  // The name and the mobile number are login keys: each names one shop.
  {
    // Numbered placeholders let the key and the mobile number be used twice while bound once. The
    // shop itself is left out, so saving an unchanged name works, and an empty mobile number is
    // not compared, so many shops may have none. The new name must also differ from the other
    // shops' name_en_key.
    Stmt st(call.db,
            "SELECT 1 FROM shops WHERE id <> ?1 AND (name_key = ?2 OR name_en_key = ?2"
            " OR (?3 <> '' AND mobile = ?3)) LIMIT 1");
    st.with(call.shop_id(), name_key(name), mobile);
    if (st.step()) throw ApiError{409, SHOP_NAME_TAKEN};
  }
  // name_key is derived from name and is what the check above searches, so the two must be written
  // together.
  Stmt st(call.db, "UPDATE shops SET name = ?, name_key = ?, mobile = ?, address = ?, category = ? WHERE id = ?");
  st.with(name, name_key(name), mobile, address, category, call.shop_id()).run();
  tx.commit();
  return Json::object();
}

// The image kind by its first bytes.
std::string image_type(const std::string& b) {
  // The length is tested first, so a short upload cannot match on part of a signature. The type
  // comes from the content alone; the file name and the type sent with it play no part.
  if (b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "image/png";
  if (b.size() >= 3 && b.compare(0, 3, "\xff\xd8\xff") == 0) return "image/jpeg";
  // RIFF is a container shared with other formats such as WAV, so the first four bytes are not
  // enough. Bytes 4 to 7 hold a size, and the format name follows at byte 8.
  if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0) return "image/webp";
  return {};
}

Json logo_upload(Call& call) {
  // The checks run from cheap to specific and all finish before the transaction opens, so a
  // refused upload does not occupy the write turn.
  if (!call.multipart || !call.req.has_file("logo")) throw ApiError{400, LOGO_MISSING};
  const auto file = call.req.get_file_value("logo");
  if (file.content.empty()) throw ApiError{400, LOGO_MISSING};
  if (file.content.size() > LOGO_MAX_BYTES) throw ApiError{413, LOGO_TOO_LARGE};
  std::string type = image_type(file.content);
  if (type.empty()) throw ApiError{415, LOGO_NOT_IMAGE};
  Tx tx(call.db);
  // Each shop keeps one logo: a second upload replaces the image, its type and its time in the
  // same row. This relies on shop_id being unique in the table.
  Stmt st(call.db,
           "INSERT INTO shop_logos(shop_id, content_type, image, updated_ts) VALUES (?,?,?,?)"
           " ON CONFLICT(shop_id) DO UPDATE SET content_type = excluded.content_type, image = excluded.image,"
           " updated_ts = excluded.updated_ts");
  st.bind(1, call.shop_id()).bind(2, type).bind_blob(3, file.content).bind(4, now_ts()).run();
  tx.commit();
  return Json{{"content_type", type}, {"size", static_cast<std::int64_t>(file.content.size())}};
}

Json payment_methods_save(Call& call) {
  // The conditional yields a temporary, which the const reference keeps alive until the function
  // returns. A missing key becomes null and is refused on the next line.
  const Json& given = call.body.contains("methods") ? call.body["methods"] : Json();
  if (!given.is_array()) bad_field("methods");
  // Cash is placed first by the server, whatever the request holds, so an empty list still saves
  // one method.
  Json out = Json::array({"নগদ"});
  std::set<std::string> seen{"নগদ"};
  for (const auto& m : given) {
    if (!m.is_string()) bad_field("methods");
    std::string name = trim(m.get<std::string>());
    if (name.empty()) continue;
    // Counts characters, because a Bengali letter takes three bytes in UTF-8 and a byte limit
    // would cut the allowed length to a third.
    if (char_count(name) > MAX_METHOD_CHARS) throw ApiError{400, METHOD_LONG};
    if (name == "নগদ") continue;  // cash is always there, first
    // Names are compared exactly after trimming: " Card " repeats "Card", but "card" counts as a
    // separate method.
    if (!seen.insert(name).second) throw ApiError{400, METHOD_DUP};
    out.push_back(name);
  }
  // Checked on the finished list, so blanks and a repeated cash entry do not count. Seven other
  // methods make eight with cash and pass; an eighth is refused.
  if (out.size() > MAX_METHODS) throw ApiError{400, METHOD_MAX};
  Tx tx(call.db);
  Stmt st(call.db, "UPDATE shops SET payment_methods = ? WHERE id = ?");
  st.with(out.dump(), call.shop_id()).run();
  tx.commit();
  return Json{{"methods", out}};
}

// The stored JSON configuration of a shop setting, and writing it back; a
// save changes only the members its request holds.
Json stored_config(Conn& c, std::int64_t shop_id, const char* column) {
  // Placeholders can stand for values but not for column names, so the column is joined into the
  // text. It must be a fixed name from the code, as both callers pass, and never request data.
  Stmt st(c, std::string("SELECT ") + column + " FROM shops WHERE id = ?");
  st.with(shop_id);
  if (!st.step()) throw ApiError{404, SHOP_NOT_FOUND};
  // An empty or unreadable column becomes an empty object, so callers can set members on it
  // directly.
  Json cfg = Json::parse(st.text(0), nullptr, false);
  return cfg.is_object() ? cfg : Json::object();
}

void store_config(Conn& c, std::int64_t shop_id, const char* column, const Json& cfg) {
  // Replaces the whole column, so cfg must start from stored_config in the same transaction;
  // otherwise settings the request did not mention are lost.
  Stmt st(c, std::string("UPDATE shops SET ") + column + " = ? WHERE id = ?");
  st.with(cfg.dump(), shop_id).run();
}

Json points_config_save(Call& call) {
  call.require_any({"enabled", "earn_mode", "earn_percent", "earn_per_amount", "earn_points", "redeem_rate"});
  Tx tx(call.db);
  Json cfg = stored_config(call.db, call.shop_id(), "points_config");
  if (call.has("enabled")) cfg["enabled"] = member_truthy(call.body, "enabled");
  // Any value other than "per_amount" is stored as "percent" and not refused.
  if (call.has("earn_mode"))
    cfg["earn_mode"] = trim(call.text("earn_mode", limits::CODE_CHARS)) == "per_amount" ? "per_amount" : "percent";
  if (call.has("earn_percent")) cfg["earn_percent"] = number_json(round2(call.num("earn_percent", 0, 100).value_or(0)));
  if (call.has("earn_per_amount")) {
    // The cast drops the fraction: 250.9 becomes 250, and 0.5 becomes 0, for which the next line
    // stores 100. The stored amount is therefore at least 1.
    std::int64_t per = static_cast<std::int64_t>(call.num("earn_per_amount", 0, 1'000'000).value_or(0));
    cfg["earn_per_amount"] = per > 0 ? per : 100;
  }
  if (call.has("earn_points"))
    cfg["earn_points"] = static_cast<std::int64_t>(call.num("earn_points", 0, 100'000).value_or(0));
  if (call.has("redeem_rate")) {
    // A rate that rounds to zero is replaced by 1, so a rate saved here is above zero.
    double rate = round2(call.num("redeem_rate", 0, 100'000).value_or(1));
    cfg["redeem_rate"] = number_json(rate > 0 ? rate : 1);
  }
  store_config(call.db, call.shop_id(), "points_config", cfg);
  tx.commit();
  return Json{{"points_config", cfg}};
}

Json tax_config_save(Call& call) {
  call.require_any({"enabled", "mode", "value"});
  Tx tx(call.db);
  Json cfg = stored_config(call.db, call.shop_id(), "tax_config");
  if (call.has("enabled")) cfg["enabled"] = member_truthy(call.body, "enabled");
  if (call.has("mode")) cfg["mode"] = trim(call.text("mode", limits::CODE_CHARS)) == "amount" ? "amount" : "percent";
  // The wide range suits a fixed amount; the tighter limit for percentages is applied below, once
  // the final mode is known.
  if (call.has("value")) cfg["value"] = number_json(round2(call.num("value", 0, 1'000'000).value_or(0)));
  // The rule holds for what is stored after the change, whichever member changed.
  const bool percent = !(cfg.contains("mode") && cfg["mode"] == "amount");
  const double value = cfg.contains("value") && cfg["value"].is_number() ? cfg["value"].get<double>() : 0.0;
  if (percent && value > 100) throw ApiError{400, TAX_PERCENT_MAX};
  store_config(call.db, call.shop_id(), "tax_config", cfg);
  tx.commit();
  return Json{{"tax_config", cfg}};
}

}  // namespace

void register_admin_api(Router& r) {
  // The same gate is given to each endpoint below; a new owner page must pass it as well. Reading
  // pages fill only get and changing pages only post.
  const std::vector<std::string> owner{"owner"};
  r.add({.name = "staff.php", .needs_login = true, .gate = owner, .get = staff_list, .post = {}});
  r.add({.name = "staff_save.php", .needs_login = true, .gate = owner, .get = {}, .post = staff_save});
  r.add({.name = "staff_action.php", .needs_login = true, .gate = owner, .get = {}, .post = staff_action});
  r.add({.name = "profile.php", .needs_login = true, .gate = owner, .get = profile, .post = {}});
  r.add({.name = "profile_save.php", .needs_login = true, .gate = owner, .get = {}, .post = profile_save});
  r.add({.name = "logo_upload.php", .needs_login = true, .gate = owner, .get = {}, .post = logo_upload});
  r.add({.name = "payment_methods_save.php", .needs_login = true, .gate = owner, .get = {}, .post = payment_methods_save});
  r.add({.name = "points_config_save.php", .needs_login = true, .gate = owner, .get = {}, .post = points_config_save});
  r.add({.name = "tax_config_save.php", .needs_login = true, .gate = owner, .get = {}, .post = tax_config_save});
  register_account_api(r);
}

}  // namespace kavelo::server
