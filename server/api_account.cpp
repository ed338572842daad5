// The shop's account on the owner's settings page: restaurant setup, menu
// offers, print settings, signed-in devices, print bridges, backup and
// restore, and the request to delete the account.
#include <sqlite3.h>

#include <httplib.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "admin.h"
#include "auth.h"
#include "booking.h"
#include "db.h"
#include "http.h"
#include "shop.h"

namespace kavelo::server {

namespace fs = std::filesystem;

// Reads the receipt layout of one shop. When no row matches, the defaults of AccountSettings are
// returned and nothing is thrown.
AccountSettings load_account_settings(Conn& c, std::int64_t shop_id) {
  AccountSettings a;
  Stmt st(c, "SELECT receipt_format, receipt_template FROM shops WHERE id = ?");
  st.with(shop_id);
  if (st.step()) {
    // Whatever is stored other than "a4", an empty text included, reads as "thermal", so callers
    // see one of two values.
    a.receipt_format = st.text(0) == "a4" ? "a4" : "thermal";
    std::int64_t t = st.i64(1);
    // The same range that print_settings_save accepts: 20 stays 20, while 0 and 21 both become 1.
    // Keep the two places in step when a template is added.
    a.receipt_template = t >= 1 && t <= 20 ? t : 1;
  }
  return a;
}

namespace {

constexpr const char* OFFER_TITLE_REQUIRED = "অফারের শিরোনাম দিন।";
constexpr const char* OFFER_NOT_FOUND = "অফার পাওয়া যায়নি।";
constexpr const char* DEVICE_NOT_FOUND = "ডিভাইস পাওয়া যায়নি।";
constexpr const char* DEVICE_IS_CURRENT = "এই ডিভাইস থেকে লগআউট করুন; নিজের লগইন এখানে বাতিল হয় না।";
constexpr const char* BRIDGE_NAME_REQUIRED = "ব্রিজের নাম দিন।";
constexpr const char* BRIDGE_NOT_FOUND = "ব্রিজ পাওয়া যায়নি।";
constexpr const char* WRONG_OWNER_PIN = "মালিকের পিন সঠিক নয়।";
constexpr const char* DELETE_REQUESTED = "অ্যাকাউন্ট মোছার অনুরোধ নেওয়া হয়েছে। সেবার প্রশাসক শিগগিরই যোগাযোগ করবেন।";
constexpr const char* DELETE_CANCELLED = "অ্যাকাউন্ট মোছার অনুরোধ বাতিল হয়েছে।";
constexpr const char* UNKNOWN_ACTION = "অজানা কাজ।";
constexpr const char* BACKUP_UNREADABLE = "ব্যাকআপ ফাইলটি পড়া যায়নি বা এটি এই সার্ভারের ব্যাকআপ নয়।";
// For a ZIP that was read well but whose database fails its checks. BACKUP_UNREADABLE covers the
// steps before that: the upload, the ZIP and the manifest.
constexpr const char* BACKUP_DAMAGED = "ব্যাকআপ ফাইলটি নষ্ট; কিছুই বদলানো হয়নি।";
constexpr const char* BACKUP_OTHER_SHOP = "এই ব্যাকআপটি অন্য দোকানের; কিছুই বদলানো হয়নি।";
constexpr const char* BACKUP_NEWER = "ব্যাকআপটি সার্ভারের নতুন সংস্করণে তৈরি; আগে সার্ভার হালনাগাদ করুন।";
// Both backup and restore answer with this when the shops table does not hold exactly one row.
constexpr const char* ONE_SHOP_ONLY = "এই সার্ভারে একাধিক দোকান আছে; পুরো ফাইলের ব্যাকআপ এখানে নেওয়া যায় না।";

constexpr std::size_t MAX_TABLES = 50;
// Written into the manifest by backup and compared by restore. Changing it makes restore refuse
// the archives already taken.
constexpr const char* BACKUP_FORMAT = "kavelo-shop-backup";

// ---------------------------------------------------------------- restaurant, offers, print

Json restaurant_save(Call& call) {
  // Two spellings are accepted. A body with "enabled" is read by its truth value; without that
  // key, the text "1" in restaurant_mode turns the mode on and other texts turn it off.
  bool enabled = call.body.contains("enabled") ? member_truthy(call.body, "enabled")
                                               : trim(call.text("restaurant_mode", limits::CODE_CHARS)) == "1";
  // "tables" wins over "restaurant_tables" when both are sent. With neither, or with null, the
  // loop is skipped and an empty list replaces the stored one.
  const Json* list = call.body.contains("tables") ? &call.body["tables"] : nullptr;
  if (!list && call.body.contains("restaurant_tables")) list = &call.body["restaurant_tables"];
  Json tables = Json::array();
  std::set<std::string> seen;
  if (list && !list->is_null()) {
    if (!list->is_array()) bad_field("tables");
    for (const auto& t : *list) {
      std::string name;
      if (t.is_string()) name = trim(t.get<std::string>());
      else if (t.is_object() && t.contains("name") && t["name"].is_string()) name = trim(t["name"].get<std::string>());
      else bad_field("tables");
      // Blank and repeated names are skipped without an error, and the first place in the order is
      // kept: [" T1 ", "T1", "", {"name": "T2"}] is stored as ["T1", "T2"].
      if (name.empty() || !seen.insert(name).second) continue;
      if (char_count(name) > limits::NAME_CHARS) bad_field("tables", "at most 200 characters");
      // Names past the fiftieth are dropped quietly, though they still go through the checks
      // above. The reply carries the list as stored, so the client can see what was kept.
      if (tables.size() < MAX_TABLES) tables.push_back(name);
    }
  }
  Tx tx(call.db);
  Stmt st(call.db,
          "UPDATE shops SET restaurant_enabled = ?, restaurant_tables = ?, qr_order = ?, qr_auto_kot = ? WHERE id = ?");
  st.with(enabled ? 1 : 0, tables.dump(), member_truthy(call.body, "qr_order") ? 1 : 0,
          member_truthy(call.body, "qr_auto_kot") ? 1 : 0, call.shop_id())
      .run();
  tx.commit();
  return Json{{"enabled", enabled}, {"tables", tables}};
}

// Lists inactive offers too, with their flag, since this is the view for editing. Offers with the
// same sort_order follow their id, which keeps the order stable between calls.
Json menu_offers(Call& call) {
  Json items = Json::array();
  Stmt st(call.db,
          "SELECT id, title, subtitle, price_text, active, sort_order FROM menu_offers WHERE shop_id = ?"
          " ORDER BY sort_order, id");
  st.with(call.shop_id());
  while (st.step())
    items.push_back(Json{{"id", st.i64(0)}, {"title", st.text(1)}, {"subtitle", st.text(2)}, {"price_text", st.text(3)},
                         {"active", st.i64(4) != 0}, {"sort_order", st.i64(5)}});
  return Json{{"items", items}};
}

// One endpoint for three jobs: action "delete" removes an offer, an empty action with an id edits
// it, and an empty action without an id creates one.
Json menu_offer_save(Call& call) {
  std::string action = trim(call.text("action", limits::CODE_CHARS));
  std::optional<std::int64_t> id = call.id("id");
  // Looks for the id together with the shop, so that an offer of another shop gets the same 404 as
  // one that does not exist.
  auto exists = [&](std::int64_t oid) {
    Stmt st(call.db, "SELECT 1 FROM menu_offers WHERE id = ? AND shop_id = ?");
    st.with(oid, call.shop_id());
    return st.step();
  };
  if (action == "delete") {
    Tx tx(call.db);
    if (!id || !exists(*id)) throw ApiError{404, OFFER_NOT_FOUND};
    Stmt st(call.db, "DELETE FROM menu_offers WHERE id = ? AND shop_id = ?");
    st.with(*id, call.shop_id()).run();
    tx.commit();
    return Json{{"deleted", *id}};
  }
  if (!action.empty()) throw ApiError{400, UNKNOWN_ACTION};
  std::string title = trim(call.text("title", limits::NAME_CHARS));
  std::string subtitle = trim(call.text("subtitle", limits::NOTE_CHARS));
  std::string price = trim(call.text("price_text", limits::NAME_CHARS));
  // A missing "active" counts as true, on an edit as well: a client that wants an offer to stay
  // switched off has to send the flag again.
  bool active = !call.body.contains("active") || member_truthy(call.body, "active");
  // The cast drops the fraction, so 2.9 is stored as 2; a missing value gives 0.
  std::int64_t sort = static_cast<std::int64_t>(call.num("sort_order", 0, 9999).value_or(0));
  if (title.empty()) throw ApiError{400, OFFER_TITLE_REQUIRED};
  // A new offer sent again after a lost reply is answered with the first.
  const std::optional<std::string> request_id = id ? std::nullopt : request_id_of(call.body);
  // Edits carry no request id, since repeating one writes the same fields again. The fingerprint
  // is passed along with the id to look up an earlier create, so it is computed just when there is
  // an id.
  const std::string fingerprint = request_id ? request_fingerprint(call.body) : std::string();
  return with_booking_retry(call.db, request_id.has_value(), [&]() -> Json {
    if (auto again = earlier_booking(call.db, "menu_offers", "shop_id", call.shop_id(), request_id, fingerprint,
                                     SAVE_REQUEST_REUSED))
      return Json{{"id", *again}, {"repeated", true}};
    std::int64_t now = now_ts();
    if (id) {
      // Checked before the UPDATE, which would otherwise match no row and still be answered as a
      // success.
      if (!exists(*id)) throw ApiError{404, OFFER_NOT_FOUND};
      Stmt st(call.db,
              "UPDATE menu_offers SET title = ?, subtitle = ?, price_text = ?, active = ?, sort_order = ?, updated_ts = ?"
              " WHERE id = ? AND shop_id = ?");
      st.with(title, subtitle, price, active ? 1 : 0, sort, now, *id, call.shop_id()).run();
    } else {
      // The request id and its hash are stored in the offer's own row, where the lookup above
      // finds them when the create is sent again. Without a request id both columns are null.
      Stmt st(call.db,
              "INSERT INTO menu_offers(shop_id, title, subtitle, price_text, active, sort_order, created_ts, updated_ts,"
              " request_id, request_hash) VALUES (?,?,?,?,?,?,?,?,?,?)");
      st.with(call.shop_id(), title, subtitle, price, active ? 1 : 0, sort, now, now, request_id,
              request_id ? std::optional<std::string>(fingerprint) : std::nullopt)
          .run();
      return Json{{"id", call.db.last_insert_id()}};
    }
    return Json{{"id", *id}};
  });
}

Json print_settings_save(Call& call) {
  // Texts as typed: a footer keeps its line breaks and blanks.
  std::string footer = call.text("print_footer", limits::NOTE_CHARS);
  std::string header_note = call.text("receipt_header_note", limits::NOTE_CHARS);
  std::string receipt_note = call.text("receipt_note", limits::NOTE_CHARS);
  // Anything but "a4" is saved as "thermal", matching how load_account_settings reads the column.
  std::string format = trim(call.text("receipt_format", limits::CODE_CHARS)) == "a4" ? "a4" : "thermal";
  // An unusable template number does not stop the save. Out of range, such as 25, or of the wrong
  // type, it leaves the 1 set here, and the other settings are still written.
  std::int64_t tpl = 1;
  try {
    auto t = opt_int(call.body, "receipt_template");
    if (t && *t >= 1 && *t <= 20) tpl = *t;
  } catch (const BadField&) {
  }
  // The condition groups as (missing or truthy) ? 1 : 0, so a key left out of the body switches
  // that line of the receipt on instead of keeping its stored value.
  auto flag = [&](const char* key) { return !call.body.contains(key) || member_truthy(call.body, key) ? 1 : 0; };
  Tx tx(call.db);
  Stmt st(call.db,
          "UPDATE shops SET print_footer = ?, header_note = ?, receipt_note = ?, show_logo = ?, show_address = ?,"
          " show_mobile = ?, receipt_format = ?, receipt_template = ? WHERE id = ?");
  st.with(footer, header_note, receipt_note, flag("receipt_show_logo"), flag("receipt_show_address"),
          flag("receipt_show_mobile"), format, tpl, call.shop_id())
      .run();
  tx.commit();
  return Json{{"receipt_format", format}, {"receipt_template", tpl}};
}

// ---------------------------------------------------------------- devices and bridges

Json devices(Call& call) {
  Json items = Json::array();
  // The query reaches the shop through the users table and leaves out revoked sessions. The most
  // recently seen device comes first, and the higher id breaks a tie.
  Stmt st(call.db,
          "SELECT s.id, s.device_name, u.name, s.last_seen_ts FROM sessions s JOIN users u ON u.id = s.user_id"
          " WHERE u.shop_id = ? AND s.revoked = 0 ORDER BY s.last_seen_ts DESC, s.id DESC");
  st.with(call.shop_id());
  while (st.step())
    items.push_back(Json{{"id", st.i64(0)}, {"device_label", st.text(1)}, {"user_name", st.text(2)},
                         {"last_seen", local_datetime(st.i64(3))}, {"is_current", st.i64(0) == call.me().session_id}});
  return Json{{"items", items}};
}

Json device_revoke(Call& call) {
  std::int64_t id = call.id("session_id").value_or(0);
  // Refused before the transaction begins. Ending the caller's own session belongs to logout, as
  // the message says.
  if (id == call.me().session_id) throw ApiError{409, DEVICE_IS_CURRENT};
  Tx tx(call.db);
  // The subquery limits the change to sessions of this shop's users. Because of revoked = 0,
  // revoking the same device twice gives 404 the second time.
  Stmt st(call.db,
          "UPDATE sessions SET revoked = 1 WHERE id = ? AND revoked = 0 AND user_id IN"
          " (SELECT id FROM users WHERE shop_id = ?)");
  st.with(id, call.shop_id()).run();
  // changes() reports the last write on this connection, so it has to be read before another
  // statement writes.
  if (call.db.changes() == 0) throw ApiError{404, DEVICE_NOT_FOUND};
  tx.commit();
  return Json::object();
}

Json bridges(Call& call) {
  Json items = Json::array();
  Stmt st(call.db, "SELECT id, name, last_seen_ts FROM bridges WHERE shop_id = ? AND revoked = 0 ORDER BY id");
  st.with(call.shop_id());
  // A bridge that has not connected yet has a null last_seen_ts and is sent as an empty text;
  // reading the null as 0 would show a date in 1970.
  while (st.step())
    items.push_back(Json{{"id", st.i64(0)}, {"name", st.text(1)},
                         {"last_seen", st.is_null(2) ? std::string() : local_datetime(st.i64(2))}});
  return Json{{"items", items}};
}

Json bridge_post(Call& call) {
  std::string action = trim(call.text("action", limits::CODE_CHARS));
  // Revoking keeps the row and marks it. A wrong id, a bridge of another shop and one already
  // revoked all change no row and get the same 404.
  if (action == "revoke") {
    Tx tx(call.db);
    std::int64_t id = call.id("id").value_or(0);
    Stmt st(call.db, "UPDATE bridges SET revoked = 1 WHERE id = ? AND shop_id = ? AND revoked = 0");
    st.with(id, call.shop_id()).run();
    if (call.db.changes() == 0) throw ApiError{404, BRIDGE_NOT_FOUND};
    tx.commit();
    return Json::object();
  }
  // An empty action means create, so a client may send just the name.
  if (!action.empty() && action != "create") throw ApiError{400, UNKNOWN_ACTION};
  std::string name = trim(call.text("name", limits::NAME_CHARS));
  if (name.empty()) throw ApiError{400, BRIDGE_NAME_REQUIRED};
  const std::optional<std::string> request_id = request_id_of(call.body);
  const std::string fingerprint = request_id ? request_fingerprint(call.body) : std::string();
  return with_booking_retry(call.db, request_id.has_value(), [&]() -> Json {
    // The token is shown once, in this reply; only its hash is kept. A
    // create sent again after a lost reply keeps the one bridge and gives
    // it a new token (the first one was never seen), so that no second
    // bridge appears and the token in the reply is the one that works.
    std::string token = new_token();
    if (auto again = earlier_booking(call.db, "bridges", "shop_id", call.shop_id(), request_id, fingerprint,
                                     SAVE_REQUEST_REUSED)) {
      // The condition on revoked keeps a late repeat from giving a new token to a bridge that was
      // revoked in the meantime; such a repeat ends in the 404 below.
      Stmt up(call.db, "UPDATE bridges SET token_hash = ? WHERE id = ? AND revoked = 0");
      up.with(sha256_hex(token), *again).run();
      if (call.db.changes() == 0) throw ApiError{404, BRIDGE_NOT_FOUND};
      return Json{{"id", *again}, {"name", name}, {"token", token}, {"repeated", true}};
    }
    Stmt st(call.db,
            "INSERT INTO bridges(shop_id, name, token_hash, created_ts, request_id, request_hash) VALUES (?,?,?,?,?,?)");
    st.with(call.shop_id(), name, sha256_hex(token), now_ts(), request_id,
            request_id ? std::optional<std::string>(fingerprint) : std::nullopt)
        .run();
    return Json{{"id", call.db.last_insert_id()}, {"name", name}, {"token", token}};
  });
}

// ---------------------------------------------------------------- account deletion

Json account_delete_status(Call& call) {
  Stmt st(call.db, "SELECT delete_requested_ts FROM shops WHERE id = ?");
  st.with(call.shop_id());
  // A request is pending exactly while the timestamp is set: account_delete_post fills it and its
  // cancel branch sets it back to NULL.
  bool pending = st.step() && !st.is_null(0);
  return Json{{"pending", pending}};
}

// Records or withdraws the wish to delete; no shop data is removed here. Making the request needs
// the PIN, cancelling it does not.
Json account_delete_post(Call& call) {
  std::string action = trim(call.text("action", limits::CODE_CHARS));
  if (action == "cancel") {
    Tx tx(call.db);
    Stmt st(call.db, "UPDATE shops SET delete_requested_ts = NULL WHERE id = ?");
    st.with(call.shop_id()).run();
    tx.commit();
    return Json{{"message", DELETE_CANCELLED}, {"pending", false}};
  }
  if (action != "request") throw ApiError{400, UNKNOWN_ACTION};
  std::string pin = call.text("pin", limits::PIN_CHARS);
  // Stays false when the user row is missing or the PIN is empty, so both end in the same 403 as a
  // wrong PIN.
  bool right = false;
  {
    Stmt st(call.db, "SELECT pin_salt, pin_hash, pin_iter FROM users WHERE id = ?");
    st.with(call.me().id);
    if (st.step()) right = !pin.empty() && verify_pin(pin, st.text(0), st.text(1), static_cast<int>(st.i64(2)));
  }
  if (!right) throw ApiError{403, WRONG_OWNER_PIN};
  Tx tx(call.db);
  // COALESCE keeps the time of the first request: asked on Monday and again on Friday, the row
  // still says Monday. After a cancel the column is NULL and the next request sets a new time.
  Stmt st(call.db, "UPDATE shops SET delete_requested_ts = COALESCE(delete_requested_ts, ?) WHERE id = ?");
  st.with(now_ts(), call.shop_id()).run();
  tx.commit();
  return Json{{"message", DELETE_REQUESTED}, {"pending", true}};
}

// ---------------------------------------------------------------- backup archive (ZIP, stored entries)

std::uint32_t crc32(const std::string& data) {
  // The table is built on the first call and shared afterwards; C++ guarantees that a static local
  // is initialized once even when several threads arrive together.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // One step of the reflected CRC-32 that ZIP uses: the lowest bit decides whether the
      // polynomial is mixed in after the shift.
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Starts with all bits set and is inverted at the end, as ZIP expects. Empty data gives 0, and
  // the text "123456789" gives 0xCBF43926, a handy check after a change.
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Low byte first, whatever the byte order of the machine. put32(0x04034b50) thus writes 50 4B 03
// 04, which is "PK" followed by 3 and 4.
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
// The caller must make sure that at + 1 lies inside the string. The cast matters where char is
// signed: without it a byte 0xFF would become -1 and fill the upper bits.
std::uint32_t get16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
std::uint32_t get32(const std::string& s, std::size_t at) { return get16(s, at) | get16(s, at + 2) << 16; }

// Builds the archive in memory. Local headers and data go to `out` while the matching directory
// records gather in `central`, which is appended after the last entry and followed by the end
// record.
std::string zip_entries(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  for (const auto& [name, data] : entries) {
    std::uint32_t crc = crc32(data);
    // Taken before the header is written, since the directory must point at the header and not at
    // the data. A first entry named manifest.json with 100 bytes puts the second at 30 + 13 + 100
    // = 143.
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);  // flags
    put16(out, 0);  // stored
    put16(out, 0);
    // The date packs the year since 1980, the month and the day: 1 << 5 for January plus 1 for the
    // day gives 0x21. A plain 0 would name month 0 and day 0.
    put16(out, 0x21);  // 1980-01-01
    put32(out, crc);
    // Compressed and plain size are equal because entries are stored as they are; unzip_entries
    // rejects an entry where they differ.
    put32(out, static_cast<std::uint32_t>(data.size()));
    put32(out, static_cast<std::uint32_t>(data.size()));
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    out += name;
    out += data;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(data.size()));
    put32(central, static_cast<std::uint32_t>(data.size()));
    put16(central, static_cast<std::uint32_t>(name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += name;
  }
  // Must be read before `central` is appended, as this is where the directory begins.
  std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count appears twice: entries on this disk and entries in total, the same for an archive in
  // one piece.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// The stored entries of an archive this server wrote; nullopt for anything
// else (another layout, compression, a checksum or size that does not add up).
std::optional<std::map<std::string, std::string>> unzip_entries(const std::string& z) {
  // 22 bytes is the end record without a comment, so nothing shorter can be an archive. The check
  // also keeps the subtraction below from wrapping.
  if (z.size() < 22) return std::nullopt;
  std::size_t eocd = std::string::npos;
  // Searches backwards, as the end record may be followed by a comment of up to 65535 bytes. With
  // 1000 bytes the first position tried is 978, and the test before the decrement lets position 0
  // be tried last.
  for (std::size_t at = z.size() - 22 + 1; at-- > 0 && z.size() - at <= 22 + 65535;)
    if (get32(z, at) == 0x06054b50) {
      eocd = at;
      break;
    }
  if (eocd == std::string::npos) return std::nullopt;
  std::uint32_t count = get16(z, eocd + 10), cd_size = get32(z, eocd + 12), cd_off = get32(z, eocd + 16);
  // Added in 64 bits: an offset of 0xFFFFFFFF with a size of 2 would wrap to 1 in 32 bits and
  // pass.
  if (static_cast<std::uint64_t>(cd_off) + cd_size > eocd) return std::nullopt;
  std::map<std::string, std::string> out;
  std::size_t p = cd_off;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The fixed 46 bytes must lie before the end record before a field is read. This also catches
    // a `p` moved too far by the lengths of the previous entry.
    if (p + 46 > eocd || get32(z, p) != 0x02014b50) return std::nullopt;
    std::uint32_t method = get16(z, p + 10), crc = get32(z, p + 16), csize = get32(z, p + 20), usize = get32(z, p + 24);
    std::uint32_t nlen = get16(z, p + 28), elen = get16(z, p + 30), clen = get16(z, p + 32), loc = get32(z, p + 42);
    if (p + 46 + nlen > eocd) return std::nullopt;
    std::string name = z.substr(p + 46, nlen);
    p += 46 + nlen + elen + clen;
    if (method != 0 || csize != usize) return std::nullopt;
    if (static_cast<std::uint64_t>(loc) + 30 > z.size() || get32(z, loc) != 0x04034b50) return std::nullopt;
    // The name and extra lengths come from the local header, because the extra field there may
    // differ in length from the one in the directory.
    std::uint64_t data_at = static_cast<std::uint64_t>(loc) + 30 + get16(z, loc + 26) + get16(z, loc + 28);
    // The data must end before the directory starts, which also keeps substr within the archive.
    if (data_at + csize > cd_off) return std::nullopt;
    std::string data = z.substr(static_cast<std::size_t>(data_at), csize);
    if (crc32(data) != crc) return std::nullopt;
    // If a name occurs twice, the later entry replaces the earlier one.
    out[name] = std::move(data);
  }
  return out;
}

// A file that cannot be opened gives an empty string and no error, so the caller has to check the
// content, as backup does.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A private file name beside the shop's database.
fs::path scratch_path(Conn& live, const char* what) {
  // SQLite gives no name for a database that is not in a file; the system's temporary directory is
  // used then. The random part keeps two requests from sharing a scratch file.
  const char* main_file = sqlite3_db_filename(live.raw(), "main");
  fs::path dir = main_file && *main_file ? fs::path(main_file).parent_path() : fs::temp_directory_path();
  return dir / (std::string(".kavelo-") + what + "-" + new_token().substr(0, 16) + ".db");
}

void remove_db_files(const fs::path& p) {
  // The error_code form of remove reports instead of throwing, which matters because this runs in
  // a destructor and most of the side files usually do not exist.
  std::error_code ec;
  for (const char* tail : {"", "-wal", "-shm", "-journal"}) fs::remove(p.string() + tail, ec);
}

// Owns a scratch database file and removes it on the way out, also after an exception. Declare it
// before the connection that opens the file, so that the connection is destroyed first. Do not
// copy it: the copy's destructor would remove the same file.
struct ScratchDb {
  fs::path path;
  ~ScratchDb() { remove_db_files(path); }
};

// Copies every page of `from` into `to` as one step.
void copy_database(sqlite3* to, sqlite3* from) {
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) throw DbError(sqlite3_errcode(to), std::string("backup init failed: ") + sqlite3_errmsg(to));
  // -1 asks for the remaining pages in a single call. There is no retry, so a busy or locked
  // database ends in the DbError below.
  int rc = sqlite3_backup_step(b, -1);
  // Called before rc is looked at, so that the backup handle is released on failure too.
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw DbError(rc, std::string("backup failed: ") + sqlite3_errstr(rc));
}

std::int64_t shop_count(Conn& c) { return c.scalar_int("SELECT COUNT(*) FROM shops"); }

// Copies the live database to a scratch file, strips the sign-ins and bridges there, then packs
// that file with a manifest. The live file is just read.
Json backup(Call& call) {
  // The copy takes the whole file, so with a second shop in it one owner would receive the other's
  // data.
  if (shop_count(call.db) != 1) throw ApiError{409, ONE_SHOP_ONLY};
  ScratchDb scratch{scratch_path(call.db, "backup")};
  std::int64_t version = 0;
  {
    Conn copy(scratch.path.string());
    // A consistent snapshot while the shop goes on selling: the copy reads
    // one transaction of the live file.
    copy_database(copy.raw(), call.db.raw());
    // Sign-ins are not shop data: a restore keeps the live ones.
    copy.exec("DELETE FROM sessions");
    copy.exec("DELETE FROM bridges");
    // Leaves write-ahead logging, so that the content sits in the main file, the one part that is
    // packed.
    copy.exec("PRAGMA journal_mode=DELETE");
    version = copy.scalar_int("PRAGMA user_version");
  }
  // Read after the block above has destroyed the connection to the copy.
  std::string db = read_file(scratch.path);
  // An SQLite file starts with a 100-byte header whose first 16 bytes are this text with its
  // closing zero. The explicit length is needed to keep that zero in the string.
  if (db.size() < 100 || db.compare(0, 16, std::string("SQLite format 3\0", 16)) != 0)
    throw ApiError{500, msg::SERVER_FAULT};
  std::int64_t now = now_ts();
  Json manifest{{"format", BACKUP_FORMAT}, {"version", 1},        {"schema", version},
                {"shop_id", call.shop_id()}, {"created_at", local_datetime(now)}};
  call.file_reply = Call::FileReply{zip_entries({{"manifest.json", manifest.dump(1)}, {"shop.db", db}}), "application/zip",
                                    "kavelo-backup-" + local_date(now) + ".zip"};
  return Json::object();
}

// Checks and prepares the uploaded database in a scratch file, then copies it over the live one as
// the last step. A failure before that step leaves the shop's data as it was.
Json restore(Call& call) {
  if (!call.multipart || !call.req.has_file("file")) throw ApiError{400, BACKUP_UNREADABLE};
  const std::string archive = call.req.get_file_value("file").content;
  auto entries = unzip_entries(archive);
  if (!entries || !entries->count("manifest.json") || !entries->count("shop.db")) throw ApiError{400, BACKUP_UNREADABLE};
  // With exceptions switched off, broken JSON gives a discarded value, which is not an object and
  // so is refused by the next test.
  Json manifest = Json::parse((*entries)["manifest.json"], nullptr, false);
  if (!manifest.is_object() || manifest.value("format", std::string()) != BACKUP_FORMAT)
    throw ApiError{400, BACKUP_UNREADABLE};
  if (shop_count(call.db) != 1) throw ApiError{409, ONE_SHOP_ONLY};

  ScratchDb scratch{scratch_path(call.db, "restore")};
  {
    std::ofstream out(scratch.path, std::ios::binary);
    out.write((*entries)["shop.db"].data(), static_cast<std::streamsize>((*entries)["shop.db"].size()));
    if (!out) throw ApiError{500, msg::SERVER_FAULT};
  }
  {
    // Checked whole before anything of the live file changes.
    std::unique_ptr<Conn> copy;
    // Content that is not a database can fail as early as the opening or the first read, so a
    // DbError from either is turned into the same answer as a failed integrity check.
    try {
      copy = std::make_unique<Conn>(scratch.path.string());
      Stmt chk(*copy, "PRAGMA integrity_check");
      if (!chk.step() || chk.text(0) != "ok") throw ApiError{400, BACKUP_DAMAGED};
    } catch (const DbError&) {
      throw ApiError{400, BACKUP_DAMAGED};
    }
    // The version is taken from the database itself, not from the manifest. On a live version of
    // 7, a backup of 5 is upgraded, 7 passes, 8 is refused as newer and 0 counts as damaged.
    std::int64_t version = copy->scalar_int("PRAGMA user_version");
    std::int64_t live_version = call.db.scalar_int("PRAGMA user_version");
    if (version < 1) throw ApiError{400, BACKUP_DAMAGED};
    if (version > live_version) throw ApiError{409, BACKUP_NEWER};
    ensure_schema(*copy);  // an older backup is brought up to date
    // Runs after the upgrade, so the queries meet the current tables. The count comes first, so
    // that the id compared is that of the one shop.
    if (shop_count(*copy) != 1 || copy->scalar_int("SELECT id FROM shops") != call.shop_id())
      throw ApiError{409, BACKUP_OTHER_SHOP};
    // The live sign-ins and bridges stay: a restore must not bring back a
    // login or a bridge that was revoked since the backup.
    const char* live_file = sqlite3_db_filename(call.db.raw(), "main");
    {
      Stmt att(*copy, "ATTACH DATABASE ? AS live");
      // The path is bound as a parameter, so quotes in a directory name do no harm.
      att.with(std::string(live_file ? live_file : "")).run();
    }
    copy->exec("BEGIN");
    copy->exec("DELETE FROM main.sessions");
    // SELECT * pairs columns by position, so both files need the same column order here. Sessions
    // of users unknown to the backup are left out: with users 1 and 2 in it, a live session of
    // user 3 is not carried over.
    copy->exec("INSERT INTO main.sessions SELECT * FROM live.sessions WHERE user_id IN (SELECT id FROM main.users)");
    copy->exec("DELETE FROM main.bridges");
    copy->exec("INSERT INTO main.bridges SELECT * FROM live.bridges WHERE shop_id IN (SELECT id FROM main.shops)");
    copy->exec("COMMIT");
    // Detached before the copy, so that the scratch connection no longer has the live file open
    // while it is overwritten.
    copy->exec("DETACH DATABASE live");
    // One step under the write turn: the live file is either all old or all new.
    auto turn = call.db.write_turn();
    // The destination comes first: swapped arguments would overwrite the prepared file with the
    // live data.
    copy_database(call.db.raw(), copy->raw());
  }
  return Json{{"restored", true}};
}

}  // namespace

// The handlers read call.shop_id() or call.me(), so the routes ask for a login, and they share the
// "owner" gate. The named fields must stay in the order in which the struct declares them, as C++
// requires.
void register_account_api(Router& r) {
  const std::vector<std::string> owner{"owner"};
  r.add({.name = "restaurant_save.php", .needs_login = true, .gate = owner, .get = {}, .post = restaurant_save});
  r.add({.name = "menu_offers.php", .needs_login = true, .gate = owner, .get = menu_offers, .post = {}});
  r.add({.name = "menu_offer_save.php", .needs_login = true, .gate = owner, .get = {}, .post = menu_offer_save});
  r.add({.name = "print_settings_save.php", .needs_login = true, .gate = owner, .get = {}, .post = print_settings_save});
  r.add({.name = "devices.php", .needs_login = true, .gate = owner, .get = devices, .post = {}});
  r.add({.name = "device_revoke.php", .needs_login = true, .gate = owner, .get = {}, .post = device_revoke});
  r.add({.name = "bridge.php", .needs_login = true, .gate = owner, .get = bridges, .post = bridge_post});
  r.add({.name = "backup.php", .needs_login = true, .gate = owner, .get = backup, .post = {}});
  r.add({.name = "restore.php", .needs_login = true, .gate = owner, .get = {}, .post = restore});
  r.add({.name = "account_delete.php", .needs_login = true, .gate = owner, .get = account_delete_status,
         .post = account_delete_post});
}

}  // namespace kavelo::server
