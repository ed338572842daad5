// The shop's account on the owner's settings page: restaurant setup, menu
// offers, print settings, signed-in devices, print bridges, backup and
// restore, and the request to delete the account.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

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

#include "admin/admin.h"
#include "admin/backup.h"
#include "api/booking.h"
#include "api/endpoint.h"
#include "api/shop.h"
#include "session/auth.h"
#include "store/db.h"

namespace kavelo::server {

namespace fs = std::filesystem;

// Answers the owner's account requests by reading JSON members from a Call, checking them and
// updating the rows of the caller's shop. register_account_api at the end ties the handlers to
// their endpoint names, with a login and the owner role required for each. Refusals leave a
// handler as a thrown ApiError, and transactional writes commit only after their checks have
// passed. Creating an offer or a bridge also carries a request id, so that a repeated request
// finds the first row. Backup and restore work on the whole database through scratch files, not on
// rows of one shop.
AccountSettings load_account_settings(Conn& c, std::int64_t shop_id) {
  AccountSettings a;
  Stmt st(c, "SELECT receipt_format, receipt_template FROM shops WHERE id = ?");
  st.with(shop_id);
  // Without a row for the shop the defaults of AccountSettings stand.
  if (st.step()) {
    // Stored values are narrowed on reading too, so callers see just "a4" or "thermal" and a
    // template from 1 to 20. A stored 0 or 21 comes back as 1.
    a.receipt_format = st.text(0) == "a4" ? "a4" : "thermal";
    std::int64_t t = st.i64(1);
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

constexpr std::size_t MAX_TABLES = 50;

// ---------------------------------------------------------------- restaurant, offers, print

// Only the members a request holds change: an empty body or one without the
// table list never turns restaurant mode off or wipes the tables.
Json restaurant_save(Call& call) {
  call.require_any({"enabled", "restaurant_mode", "tables", "restaurant_tables", "qr_order", "qr_auto_kot"});
  std::optional<int> enabled;
  // "enabled" wins when both members are sent. The other one turns the mode on just for the text
  // "1"; other text, such as "yes", turns it off.
  if (call.has("enabled")) enabled = member_truthy(call.body, "enabled") ? 1 : 0;
  else if (call.has("restaurant_mode")) enabled = trim(call.text("restaurant_mode", limits::CODE_CHARS)) == "1" ? 1 : 0;
  const char* list_key = call.has("tables") ? "tables" : call.has("restaurant_tables") ? "restaurant_tables" : nullptr;
  std::optional<std::string> stored_tables;
  if (list_key) {
    const Json& list = call.body[list_key];
    // An empty list is valid and is stored as [], which clears the tables. That differs from a
    // missing list, which leaves stored_tables unset and the column as it is.
    if (!list.is_array()) bad_field(list_key);
    Json tables = Json::array();
    std::set<std::string> seen;
    for (const auto& t : list) {
      std::string name;
      if (t.is_string()) name = trim(t.get<std::string>());
      else if (t.is_object() && t.contains("name") && t["name"].is_string()) name = trim(t["name"].get<std::string>());
      else bad_field(list_key);
      // Blank and repeated names are skipped without an error, compared after trimming: "T1", " T1
      // " and "" give the single table T1. The first occurrence sets the order.
      if (name.empty() || !seen.insert(name).second) continue;
      if (char_count(name) > limits::NAME_CHARS) bad_field(list_key, "সর্বোচ্চ ২০০ অক্ষর");
      // Names past the fiftieth are dropped without an error, though they still go through the
      // type and length checks above.
      if (tables.size() < MAX_TABLES) tables.push_back(name);
    }
    stored_tables = tables.dump();
  }
  // A missing flag is bound as NULL, and COALESCE in the UPDATE then keeps the stored column. A
  // flag sent as false is bound as 0 and does overwrite it.
  auto flag = [&](const char* key) -> std::optional<int> {
    if (!call.has(key)) return std::nullopt;
    return member_truthy(call.body, key) ? 1 : 0;
  };
  Tx tx(call.db);
  Stmt st(call.db,
          "UPDATE shops SET restaurant_enabled = COALESCE(?1, restaurant_enabled),"
          " restaurant_tables = COALESCE(?2, restaurant_tables), qr_order = COALESCE(?3, qr_order),"
          " qr_auto_kot = COALESCE(?4, qr_auto_kot) WHERE id = ?5");
  st.with(enabled, stored_tables, flag("qr_order"), flag("qr_auto_kot"), call.shop_id()).run();
  // Read back inside the transaction, so the reply shows the stored state, including members this
  // request did not send.
  auto shop = load_shop(call.db, call.shop_id());
  tx.commit();
  // If the shop is gone the UPDATE matched no row, so the commit above changed nothing.
  if (!shop) throw ApiError{404, SHOP_NOT_FOUND};
  return Json{{"enabled", shop->restaurant_enabled}, {"tables", shop->tables}};
}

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

Json menu_offer_save(Call& call) {
  std::string action = trim(call.text("action", limits::CODE_CHARS));
  std::optional<std::int64_t> id = call.id("id");
  // The shop is part of the lookup, so another shop's offer gets the same not-found answer as an
  // unknown id.
  auto exists = [&](std::int64_t oid) {
    Stmt st(call.db, "SELECT 1 FROM menu_offers WHERE id = ? AND shop_id = ?");
    st.with(oid, call.shop_id());
    return st.step();
  };
  if (action == "delete") {
    // The transaction opens before the check, so that check and delete belong together.
    Tx tx(call.db);
    if (!id || !exists(*id)) throw ApiError{404, OFFER_NOT_FOUND};
    Stmt st(call.db, "DELETE FROM menu_offers WHERE id = ? AND shop_id = ?");
    st.with(*id, call.shop_id()).run();
    tx.commit();
    return Json{{"deleted", *id}};
  }
  // Saving is the request without an action; a word other than "delete" is refused, not taken as a
  // save.
  if (!action.empty()) throw ApiError{400, UNKNOWN_ACTION};
  // A new offer takes defaults for what is missing; an edit changes only the
  // members the request holds.
  auto text = [&](const char* key, std::size_t max) -> std::optional<std::string> {
    // A missing text is unset for an edit, which keeps the column, and "" for a new offer. A new
    // offer without a title therefore fails the title check below.
    if (!call.has(key)) return id ? std::nullopt : std::optional<std::string>("");
    return trim(call.text(key, max));
  };
  const std::optional<std::string> title = text("title", limits::NAME_CHARS);
  const std::optional<std::string> subtitle = text("subtitle", limits::NOTE_CHARS);
  const std::optional<std::string> price = text("price_text", limits::NAME_CHARS);
  std::optional<int> active;
  if (call.has("active")) active = member_truthy(call.body, "active") ? 1 : 0;
  else if (!id) active = 1;
  std::optional<std::int64_t> sort;
  // A new offer without a position gets 0. An edit without one leaves the value unset, so the
  // stored order stays.
  if (call.has("sort_order") || !id) sort = static_cast<std::int64_t>(call.num("sort_order", 0, 9999).value_or(0));
  // An edit may leave the title out but may not send a blank one.
  if (title && title->empty()) throw ApiError{400, OFFER_TITLE_REQUIRED};
  // A new offer sent again after a lost reply is answered with the first.
  const std::optional<std::string> request_id = id ? std::nullopt : request_id_of(call.body);
  const std::string fingerprint = request_id ? request_fingerprint(call.body) : std::string();
  return with_booking_retry(call.db, request_id.has_value(), [&]() -> Json {
    // The lookup sits in the same callback as the insert, so both belong to one attempt. It comes
    // first because a repeat must return the earlier id without inserting.
    if (auto again = earlier_booking(call.db, "menu_offers", "shop_id", call.shop_id(), request_id, fingerprint,
                                     SAVE_REQUEST_REUSED))
      return Json{{"id", *again}, {"repeated", true}};
    std::int64_t now = now_ts();
    if (id) {
      if (!exists(*id)) throw ApiError{404, OFFER_NOT_FOUND};
      Stmt st(call.db,
              "UPDATE menu_offers SET title = COALESCE(?1, title), subtitle = COALESCE(?2, subtitle),"
              " price_text = COALESCE(?3, price_text), active = COALESCE(?4, active),"
              " sort_order = COALESCE(?5, sort_order), updated_ts = ?6 WHERE id = ?7 AND shop_id = ?8");
      st.with(title, subtitle, price, active, sort, now, *id, call.shop_id()).run();
      return Json{{"id", *id}};
    }
    Stmt st(call.db,
            "INSERT INTO menu_offers(shop_id, title, subtitle, price_text, active, sort_order, created_ts, updated_ts,"
            " request_id, request_hash) VALUES (?,?,?,?,?,?,?,?,?,?)");
    // The five optionals hold values here, since without an id each was given a default above. The
    // hash is stored only along with a request id; otherwise both columns are NULL.
    st.with(call.shop_id(), *title, *subtitle, *price, *active, *sort, now, now, request_id,
            request_id ? std::optional<std::string>(fingerprint) : std::nullopt)
        .run();
    return Json{{"id", call.db.last_insert_id()}};
  });
}

// Only the members a request holds change; the others keep what is stored.
Json print_settings_save(Call& call) {
  call.require_any({"print_footer", "receipt_header_note", "receipt_note", "receipt_show_logo", "receipt_show_address",
                    "receipt_show_mobile", "receipt_format", "receipt_template"});
  // Texts as typed: a footer keeps its line breaks and blanks.
  auto note = [&](const char* key) -> std::optional<std::string> {
    if (!call.has(key)) return std::nullopt;
    return call.text(key, limits::NOTE_CHARS);
  };
  auto flag = [&](const char* key) -> std::optional<int> {
    if (!call.has(key)) return std::nullopt;
    return member_truthy(call.body, key) ? 1 : 0;
  };
  std::optional<std::string> format;
  // Any format other than "a4" is stored as "thermal" and not refused.
  if (call.has("receipt_format"))
    format = trim(call.text("receipt_format", limits::CODE_CHARS)) == "a4" ? "a4" : "thermal";
  std::optional<std::int64_t> tpl;
  if (call.has("receipt_template")) {
    // Starting at 1 makes it the fallback for a template that is empty, out of range or not a
    // number: 7 is kept, 25 becomes 1. The catch below is empty for that reason, so a bad template
    // does not block the other settings.
    tpl = 1;
    try {
      auto t = opt_int(call.body, "receipt_template");
      if (t && *t >= 1 && *t <= 20) tpl = *t;
    } catch (const BadField&) {
    }
  }
  Tx tx(call.db);
  Stmt st(call.db,
          "UPDATE shops SET print_footer = COALESCE(?1, print_footer), header_note = COALESCE(?2, header_note),"
          " receipt_note = COALESCE(?3, receipt_note), show_logo = COALESCE(?4, show_logo),"
          " show_address = COALESCE(?5, show_address), show_mobile = COALESCE(?6, show_mobile),"
          " receipt_format = COALESCE(?7, receipt_format), receipt_template = COALESCE(?8, receipt_template)"
          " WHERE id = ?9");
  st.with(note("print_footer"), note("receipt_header_note"), note("receipt_note"), flag("receipt_show_logo"),
          flag("receipt_show_address"), flag("receipt_show_mobile"), format, tpl, call.shop_id())
      .run();
  // The reply comes from the row just written, so it carries both values even if the request held
  // neither.
  AccountSettings acc = load_account_settings(call.db, call.shop_id());
  tx.commit();
  return Json{{"receipt_format", acc.receipt_format}, {"receipt_template", acc.receipt_template}};
}

// ---------------------------------------------------------------- devices and bridges

Json devices(Call& call) {
  Json items = Json::array();
  // The shop is reached through the session's user. Revoked sessions are left out, and the latest
  // seen come first, with the higher id first on a tie.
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
  // A missing id becomes 0 and goes on to the not-found answer below, as long as no session has id
  // 0.
  std::int64_t id = call.id("session_id").value_or(0);
  if (id == call.me().session_id) throw ApiError{409, DEVICE_IS_CURRENT};
  Tx tx(call.db);
  Stmt st(call.db,
          "UPDATE sessions SET revoked = 1 WHERE id = ? AND revoked = 0 AND user_id IN"
          " (SELECT id FROM users WHERE shop_id = ?)");
  st.with(id, call.shop_id()).run();
  // The count is 0 for an unknown id, another shop's session or one already revoked, so revoking
  // the same device twice gives 404 the second time.
  if (call.db.changes() == 0) throw ApiError{404, DEVICE_NOT_FOUND};
  tx.commit();
  return Json::object();
}

Json bridges(Call& call) {
  Json items = Json::array();
  Stmt st(call.db, "SELECT id, name, last_seen_ts FROM bridges WHERE shop_id = ? AND revoked = 0 ORDER BY id");
  st.with(call.shop_id());
  // A bridge that has not connected yet has NULL as its last-seen time and is sent with an empty
  // string, not a date.
  while (st.step())
    items.push_back(Json{{"id", st.i64(0)}, {"name", st.text(1)},
                         {"last_seen", st.is_null(2) ? std::string() : local_datetime(st.i64(2))}});
  return Json{{"items", items}};
}

Json bridge_post(Call& call) {
  std::string action = trim(call.text("action", limits::CODE_CHARS));
  if (action == "revoke") {
    Tx tx(call.db);
    std::int64_t id = call.id("id").value_or(0);
    Stmt st(call.db, "UPDATE bridges SET revoked = 1 WHERE id = ? AND shop_id = ? AND revoked = 0");
    st.with(id, call.shop_id()).run();
    if (call.db.changes() == 0) throw ApiError{404, BRIDGE_NOT_FOUND};
    tx.commit();
    return Json::object();
  }
  // An empty action means create, so a request with only a name makes a bridge.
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
      // The revoked test keeps a repeated create from reviving a bridge that was revoked in
      // between; that case ends in 404 and the new token is not handed out.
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
  // The time stamp doubles as the flag: NULL means no request is open. A missing shop row also
  // reads as not pending.
  bool pending = st.step() && !st.is_null(0);
  return Json{{"pending", pending}};
}

Json account_delete_post(Call& call) {
  std::string action = trim(call.text("action", limits::CODE_CHARS));
  if (action == "cancel") {
    Tx tx(call.db);
    // Clearing a column that is already NULL changes nothing, so a cancel with no open request
    // gets the same answer.
    Stmt st(call.db, "UPDATE shops SET delete_requested_ts = NULL WHERE id = ?");
    st.with(call.shop_id()).run();
    tx.commit();
    return Json{{"message", DELETE_CANCELLED}, {"pending", false}};
  }
  if (action != "request") throw ApiError{400, UNKNOWN_ACTION};
  std::string pin = call.text("pin", limits::PIN_CHARS);
  // The same throttle as the login: a stolen session must not be a way to
  // guess the owner's PIN at full speed.
  const std::string key = "user:" + std::to_string(call.me().id);
  LoginThrottle& throttle = call.svc.throttle;
  LoginThrottle::Admission adm = throttle.admit(address_key(call.req.remote_addr), {key}, true);
  if (adm.wait > 0) throw must_wait(adm.wait);
  // One key was passed, so entry 0 is its answer. The wait reported is raised to at least 1, so
  // that a refusal does not tell the caller to wait 0.
  if (!adm.admitted.at(0)) throw must_wait(std::max(1, adm.skipped_wait));
  // It stays false for a missing user row and for an empty PIN, so both get the same 403 as a
  // wrong one. The inner block ends the read statement before the transaction below opens.
  bool right = false;
  {
    Stmt st(call.db, "SELECT pin_salt, pin_hash, pin_iter FROM users WHERE id = ?");
    st.with(call.me().id);
    if (st.step()) right = !pin.empty() && verify_pin(pin, st.text(0), st.text(1), static_cast<int>(st.i64(2)));
  }
  if (!right) throw ApiError{403, WRONG_OWNER_PIN};
  // Reached only with the right PIN; a wrong one has thrown above and is not reported as a
  // success.
  throttle.succeeded(adm, key);
  Tx tx(call.db);
  // COALESCE keeps the time of the first request: asked at 1000 and again at 2000, the column
  // stays 1000. After a cancel the next request sets a new time.
  Stmt st(call.db, "UPDATE shops SET delete_requested_ts = COALESCE(delete_requested_ts, ?) WHERE id = ?");
  st.with(now_ts(), call.shop_id()).run();
  tx.commit();
  return Json{{"message", DELETE_REQUESTED}, {"pending", true}};
}

// ---------------------------------------------------------------- backup and restore

std::int64_t shop_count(Conn& c) { return c.scalar_int("SELECT COUNT(*) FROM shops"); }

std::string live_path(Call& call) {
  // A shop in PostgreSQL has no file: its address stands for it (scratch
  // files then go to the temporary folder).
  if (call.db.pg()) return call.svc.db.path();
  // SQLite has no file name for an in-memory or temporary database, and a null result becomes an
  // empty path.
  const char* f = sqlite3_db_filename(call.db.raw(), "main");
  return f ? f : "";
}

// The archive is written to a file beside the database and sent from there
// in pieces; the file goes once the reply is out.
Json backup(Call& call) {
  if (shop_count(call.db) != 1) throw ApiError{409, backup_msg::ONE_SHOP_ONLY};
  fs::path file = scratch_path_beside(live_path(call), "download");
  try {
    if (call.db.pg())
      write_pg_backup(call.svc.db.path(), file);
    else
      write_backup(call.db, file);
  } catch (...) {
    // file_reply is not set yet, so nobody else would remove a half-written archive. The error
    // code overload keeps a failed removal from replacing the original exception.
    std::error_code ec;
    fs::remove(file, ec);
    throw;
  }
  Call::FileReply reply;
  reply.path = file.string();
  reply.content_type = "application/zip";
  reply.file_name = "kavelo-backup-" + local_date(now_ts()) + ".zip";
  call.file_reply = std::move(reply);
  return Json::object();
}

// The upload is streamed into a file beside the database (never held in
// memory), within the server's restore bound, and checked whole before the
// live file changes; the present data is backed up first.
Json restore(Call& call) {
  if (!call.reader || !call.multipart) {
    // The upload has not been read at this point. On a kept-alive connection its bytes would be
    // taken for the next request, so the connection is closed with the refusal.
    call.close_connection = true;
    throw ApiError{400, backup_msg::UNREADABLE};
  }
  if (shop_count(call.db) != 1) {
    call.close_connection = true;
    throw ApiError{409, backup_msg::ONE_SHOP_ONLY};
  }
  // 0 stands for no limit, both in the size check below and in the unpacking bound.
  const std::uint64_t limit = call.svc.restore_limit ? call.svc.restore_limit() : 0;
  // The destructor removes the upload on each way out, whether the restore succeeds or something
  // throws. It ignores removal errors because a destructor must not throw.
  struct Upload {
    fs::path path;
    ~Upload() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } upload{scratch_path_beside(live_path(call), "upload")};
  // Only the server's own user may read it: it holds the shop's PIN hashes.
  const int fd = ::open(upload.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!out) {
    // A failed fdopen leaves the descriptor open, so it is closed by hand. After a success fclose
    // closes both.
    if (fd >= 0) ::close(fd);
    throw ApiError{500, msg::SERVER_FAULT};
  }
  bool in_file = false, got_file = false, too_large = false, write_failed = false;
  std::uint64_t written = 0, other = 0;
  bool read_ok = (*call.reader)(
      [&](const httplib::MultipartFormData& part) {
        // Only the first part named "file" is written. A second one turns in_file off, and its
        // bytes count towards the small allowance for other fields.
        in_file = part.name == "file" && !got_file;
        if (in_file) got_file = true;
        return true;
      },
      [&](const char* data, std::size_t n) {
        if (!in_file) {
          other += n;
          return other <= 64 * 1024;  // a few small fields at most
        }
        written += n;
        // Checked before writing, so the file does not grow past the limit: with a limit of 100
        // and 90 written, a piece of 20 stops the upload and the file stays at 90.
        if (limit && written > limit) {
          too_large = true;
          return false;
        }
        if (std::fwrite(data, 1, n, out) != n) {
          write_failed = true;
          return false;
        }
        return true;
      });
  // fclose flushes what is still buffered, so a full disk may show only here. It must also come
  // before the restore, which opens the file by its path.
  bool closed_ok = std::fclose(out) == 0;
  // A callback that returns false also makes the reader fail, so the size and disk causes are
  // tested before read_ok. In the other order both would be reported as an unreadable upload.
  if (too_large) {
    call.close_connection = true;
    throw ApiError{413, backup_msg::TOO_LARGE};
  }
  if (write_failed || !closed_ok) {
    call.close_connection = true;
    throw ApiError{507, backup_msg::NO_SPACE};
  }
  if (!read_ok) {
    call.close_connection = true;
    throw ApiError{400, backup_msg::UNREADABLE};
  }
  // The body was read to its end here, so the connection can stay open, unlike in the refusals
  // above.
  if (!got_file) throw ApiError{400, backup_msg::UNREADABLE};

  RestoreOptions o;
  o.shop_id = call.shop_id();
  // Deflate packs a shop file several times over; the bound keeps an
  // archive from unpacking to more than the disk should take.
  o.max_unpacked = limit ? limit * 8 : 0;
  // Without automatic backups set up, the hook returns and no copy is taken. If the copy fails,
  // the cause goes to the server's log, the owner gets one fixed message, and the exception stops
  // the restore.
  o.before_apply = [&] {
    if (!call.svc.backups) return;
    try {
      call.svc.backups->take(call.db, "before-restore");
    } catch (const ApiError& e) {
      std::fprintf(stderr, "kavelo-server: backup before restore failed: %s\n", e.message.c_str());
      throw ApiError{507, backup_msg::SAFETY_COPY_FAILED};
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kavelo-server: backup before restore failed: %s\n", e.what());
      throw ApiError{507, backup_msg::SAFETY_COPY_FAILED};
    }
  };
  if (call.db.pg())
    restore_pg_backup(call.svc.db.path(), upload.path, o);
  else
    restore_backup(call.db, upload.path, o);
  return Json{{"restored", true}};
}

// The automatic backups as the settings page shows them, and the largest
// archive a restore takes.
Json backup_status(Call& call) {
  Json auto_backup = call.svc.backups ? call.svc.backups->status() : Json(nullptr);
  // The folder is a path on the server and is kept out of the reply. The type check is needed
  // because erasing a key from a null Json throws.
  if (auto_backup.is_object()) auto_backup.erase("folder");
  return Json{{"auto_backup", auto_backup},
              {"restore_max_bytes", call.svc.restore_limit ? call.svc.restore_limit() : 0}};
}

}  // namespace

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
  r.add({.name = "backup_status.php", .needs_login = true, .gate = owner, .get = backup_status, .post = {}});
  r.add({.name = "account_delete.php", .needs_login = true, .gate = owner, .get = account_delete_status,
         .post = account_delete_post});
}

}  // namespace kavelo::server
