// The restaurant floor: "floor.php" (one card per configured table),
// "ticket_move.php", "ticket_merge.php", and the table bookings
// "reservations.php" / "reservation_save.php".
#include <algorithm>
#include <cmath>
#include <map>

#include "api/booking.h"
#include "api/endpoint.h"
#include "api/shop.h"
#include "restaurant/tickets.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

// Shows the state of a restaurant's tables, moves and merges open tickets, and keeps table
// bookings. The floor view combines open tickets and today's bookings over the configured tables,
// with a ticket taking precedence over a booking. Moving and merging load tickets through one
// helper that refuses closed ones, and do their checks and writes in one transaction. Lines are
// compared by a derived identity, which also tells the ticket-saving code whether an edited cart
// holds more to cook. Booking requests go to either a status change or a creation, and creation
// answers a repeated request with the earlier row.
constexpr const char* NOT_RESTAURANT = "রেস্তোরাঁ মোড চালু নেই।";
constexpr const char* RESERVATIONS_OFF = "এই দোকানে রিজার্ভেশন চালু নেই (রেস্তোরাঁ মোড বন্ধ)।";
constexpr const char* TICKET_NOT_FOUND = "টিকেটটি পাওয়া যায়নি।";
constexpr const char* TICKET_CLOSED = "এই টিকেটটি আগেই বিল করা হয়েছে বা মুছে ফেলা হয়েছে।";
constexpr const char* UNKNOWN_TABLE = "এই নামে কোনো টেবিল নেই।";
constexpr const char* TABLE_REQUIRED = "টেবিল বেছে নিন।";
constexpr const char* TABLE_BUSY =
    "এই টেবিলে আরেকটি খোলা টিকেট আছে। দুটি টিকেট এক করতে মার্জ ব্যবহার করুন।";
constexpr const char* MERGE_SAME = "একই টিকেট নিজের সাথে মার্জ করা যায় না।";
constexpr const char* MERGE_TOO_LARGE = "মার্জ করা টিকেটটি সীমার চেয়ে বড় হয়ে যাবে।";
constexpr const char* RES_NOT_FOUND = "রিজার্ভেশনটি পাওয়া যায়নি।";
constexpr const char* RES_BAD_STATUS = "অবস্থা booked, done বা cancelled হতে হবে।";
constexpr const char* RES_NAME_REQUIRED = "অতিথির নাম দিন।";
constexpr const char* RES_DATE_REQUIRED = "তারিখ yyyy-MM-dd আকারে দিন।";
constexpr const char* RES_TIME_INVALID = "সময় HH:MM আকারে দিন (০০:০০ থেকে ২৩:৫৯)।";
constexpr const char* RES_GUESTS = "অতিথির সংখ্যা ১ থেকে ৫০০ এর মধ্যে হতে হবে।";
constexpr const char* RES_REQUEST_REUSED = "এই অনুরোধ নম্বর আগে অন্য রিজার্ভেশনে ব্যবহার হয়েছে।";

// A booked table counts as reserved until this long after its time.
constexpr std::int64_t RESERVED_GRACE_MIN = 30;

// An unknown shop and a shop with the mode off get the same error, whose status and text the
// caller picks. Callers that need the table list pass `out` to receive the loaded shop.
void need_restaurant(Conn& c, std::int64_t shop_id, int status, const char* text, Shop* out = nullptr) {
  auto shop = load_shop(c, shop_id);
  if (!shop || !shop->restaurant_enabled) throw ApiError{status, text};
  if (out) *out = *shop;
}

// The comparison is exact, so callers trim the name first. Entries that are not strings are
// skipped.
bool is_table(const Shop& s, const std::string& table_no) {
  for (const auto& t : s.tables)
    if (t.is_string() && t.get<std::string>() == table_no) return true;
  return false;
}

// The identity of a ticket line, as the kitchen counts it: the hand-typed
// line's key, the product and variant, or the name.
std::string line_identity(const Json& it) {
  // The prefixes keep the kinds of line apart. A hand-typed line with key "m2" gives "m:m2",
  // product 12 with variant 3 gives "p12v3", and product 12 alone gives "p12v0".
  if (!it.is_object()) return {};
  auto text = [&](const char* k) {
    // The member is tested before it is read, because operator[] on a const Json object must not
    // be used with a missing key.
    const Json& v = it.contains(k) ? it[k] : Json();
    return v.is_string() ? v.get<std::string>() : (v.is_number() ? v.dump() : std::string());
  };
  auto whole = [&](const char* k) -> std::int64_t {
    const Json& v = it.contains(k) ? it[k] : Json();
    if (v.is_number()) return static_cast<std::int64_t>(v.get<double>());
    return 0;
  };
  // The manual flag is looked at before the product id, so a flagged line is never identified by a
  // product even if it carries one.
  if (truthy(it.contains("manual") ? it["manual"] : Json())) {
    std::string key = trim(text("key"));
    if (!key.empty()) return "m:" + key;
    return "n:" + text("name");
  }
  if (std::int64_t pid = whole("product_id"); pid > 0)
    return "p" + std::to_string(pid) + "v" + std::to_string(whole("variant_id"));
  return "n:" + text("name");
}

double item_qty(const Json& it) {
  if (!it.is_object() || !it.contains("qty") || !it["qty"].is_number()) return 0;
  return it["qty"].get<double>();
}

// Lines with the same identity are added up, so splitting a dish over two lines or reordering the
// cart changes nothing. Lines without a positive quantity leave no entry.
std::map<std::string, double> qty_by_line(const Json& items) {
  std::map<std::string, double> out;
  if (!items.is_array()) return out;
  for (const auto& it : items)
    if (double q = item_qty(it); q > 0) out[line_identity(it)] += q;
  return out;
}

// Filled by load_ticket_row, which hands it out only for open tickets. `items` is always an array,
// even when the stored cart cannot be read.
struct OpenTicket {
  std::int64_t id = 0;
  std::string table_no;
  std::string status;
  Json items = Json::array();
  bool kitchen_done = false;
};

// A ticket that is missing or belongs to another shop gives 404, while one that exists but is no
// longer open gives 409. Callers can therefore change the returned ticket without testing its
// status again.
OpenTicket load_ticket_row(Conn& c, std::int64_t shop_id, std::int64_t id) {
  Stmt st(c, "SELECT id, table_no, status, cart, kitchen_done FROM tickets WHERE id = ? AND shop_id = ?");
  st.with(id, shop_id);
  if (!st.step()) throw ApiError{404, TICKET_NOT_FOUND};
  OpenTicket t;
  t.id = st.i64(0);
  t.table_no = st.text(1);
  t.status = st.text(2);
  // With exceptions turned off, broken JSON gives a discarded value that fails the is_object test,
  // and the ticket is treated as having no lines.
  Json cart = Json::parse(st.text(3), nullptr, false);
  if (cart.is_object() && cart.contains("items") && cart["items"].is_array()) t.items = cart["items"];
  t.kitchen_done = st.i64(4) != 0;
  if (t.status != "open") throw ApiError{409, TICKET_CLOSED};
  return t;
}

// ---------------------------------------------------------------- floor

Json floor(Call& call) {
  Shop shop;
  need_restaurant(call.db, call.shop_id(), 409, NOT_RESTAURANT, &shop);
  const std::int64_t now = now_ts();
  Tx tx(call.db, false);

  // The oldest open ticket of each table holds it.
  std::map<std::string, Json> busy;
  {
    Stmt st(call.db,
            "SELECT id, table_no, token_no, total, waiter_name, created_ts, item_count FROM tickets"
            " WHERE shop_id = ? AND status = 'open' AND table_no <> '' ORDER BY created_ts, id");
    st.with(call.shop_id());
    while (st.step()) {
      std::string table = st.text(1);
      // Rows arrive oldest first, so the first one seen for a table is kept and later ones are
      // ignored.
      if (busy.count(table)) continue;
      Json b = Json::object();
      b["ticket_id"] = st.i64(0);
      b["token_no"] = st.i64(2);
      b["total"] = round2(st.dbl(3));
      b["waiter_name"] = st.text(4);
      // A creation time ahead of the clock would make this negative, so it is held at 0. Partial
      // minutes are dropped: 119 seconds show as 1.
      b["elapsed_min"] = std::max<std::int64_t>(0, (now - st.i64(5)) / 60);
      b["items_count"] = st.i64(6);
      busy[table] = std::move(b);
    }
  }
  // Booked for today: a booking without a time holds the table all day; one
  // with a time until a while after it.
  std::map<std::string, std::string> reserved;  // table -> next time ("" = none)
  {
    const std::string today = local_date(now);
    // At 19:40 the cut-off becomes 19:10, so a 19:15 booking still holds its table and a 19:05 one
    // does not. At 00:10 the subtraction lands on 23:40 of the day before, which would hide all of
    // today's earlier bookings, hence the date test.
    std::string clock = local_datetime(now - RESERVED_GRACE_MIN * 60);
    // Before midnight's grace the cut-off is the day's start.
    std::string cutoff = clock.substr(0, 10) == today ? clock.substr(11, 5) : std::string("00:00");
    // Timed bookings sort before untimed ones, so the first row per table carries the next time if
    // there is one. Comparing times as text needs the zero-padded form that clock_time produces.
    Stmt st(call.db,
            "SELECT table_no, COALESCE(reserve_time, '') FROM reservations WHERE shop_id = ? AND reserve_date = ?"
            " AND status = 'booked' AND (reserve_time IS NULL OR reserve_time >= ?)"
            " ORDER BY reserve_time IS NULL, reserve_time, id");
    st.with(call.shop_id(), today, cutoff);
    while (st.step()) {
      std::string table = st.text(0);
      if (!reserved.count(table)) reserved[table] = st.text(1);
    }
  }
  Json rows = Json::array();
  // The configured list decides which cards appear and in what order. A ticket or booking on a
  // table that is not in it produces no card.
  for (const auto& t : shop.tables) {
    if (!t.is_string()) continue;
    const std::string table = t.get<std::string>();
    Json row = Json::object();
    row["table_no"] = table;
    if (auto b = busy.find(table); b != busy.end()) {
      row["status"] = "busy";
      for (const auto& [k, v] : b->second.items()) row[k] = v;
    } else if (auto r = reserved.find(table); r != reserved.end()) {
      row["status"] = "reserved";
      // An empty time means the table is booked for the whole day, and the client receives null
      // for it.
      row["next_reservation_time"] = r->second.empty() ? Json() : Json(r->second);
    } else {
      row["status"] = "free";
    }
    rows.push_back(std::move(row));
  }
  Json data = Json::object();
  data["tables"] = std::move(rows);
  return data;
}

// ---------------------------------------------------------------- move and merge

Json ticket_move(Call& call) {
  // The table is validated before the transaction starts. A missing ticket_id becomes 0 and is
  // left for load_ticket_row to look up.
  Shop shop;
  need_restaurant(call.db, call.shop_id(), 409, NOT_RESTAURANT, &shop);
  std::int64_t id = call.id("ticket_id").value_or(0);
  std::string table = trim(call.text("table_no", limits::NAME_CHARS));
  if (table.empty()) throw ApiError{400, TABLE_REQUIRED};
  if (!is_table(shop, table)) throw ApiError{400, UNKNOWN_TABLE};
  // The busy check and the update share this transaction, so two moves to the same free table
  // cannot both find it empty.
  Tx tx(call.db);
  OpenTicket t = load_ticket_row(call.db, call.shop_id(), id);
  // Moving a ticket to the table it already has writes nothing, not even updated_at, and simply
  // returns the record.
  if (t.table_no != table) {
    // One open ticket per table: two parties' orders on one table are a merge.
    Stmt busy(call.db, "SELECT 1 FROM tickets WHERE shop_id = ? AND status = 'open' AND table_no = ? AND id <> ?");
    busy.with(call.shop_id(), table, id);
    if (busy.step()) throw ApiError{409, TABLE_BUSY};
    Stmt up(call.db, "UPDATE tickets SET table_no = ?, updated_at = ? WHERE id = ?");
    up.with(table, local_datetime(now_ts()), id).run();
  }
  Json record = ticket_record(call.db, call.shop_id(), id);
  tx.commit();
  return record;
}

// The source's hand-typed lines keep their keys unless the target already
// uses one; such a key becomes the next free "m<n>". Returns old -> new.
Json rekey_manual_lines(const Json& target_items, Json& source_items) {
  // With target keys m1 and m2 and source keys m1 and m3, the source's m1 clashes. The candidates
  // m1, m2 and m3 are all in use, so it becomes m4, while m3 stays. The result is {"m1": "m4"}.
  std::map<std::string, bool> used;
  for (const auto& it : target_items)
    if (it.is_object() && it.contains("key") && it["key"].is_string()) used[it["key"].get<std::string>()] = true;
  // This copy is taken before the source keys are added. Without it each source key would seem to
  // clash with itself and be renamed.
  const std::map<std::string, bool> target_keys = used;
  // Source keys are reserved too, so that a newly made key cannot equal one on a later source
  // line.
  for (const auto& it : source_items)
    if (it.is_object() && it.contains("key") && it["key"].is_string()) used[it["key"].get<std::string>()] = true;
  std::map<std::string, std::string> renamed;  // every source key seen -> its key now
  int seq = 0;
  for (auto& it : source_items) {
    if (!it.is_object() || !truthy(it.value("manual", Json())) || !it.contains("key") || !it["key"].is_string())
      continue;
    const std::string key = it["key"].get<std::string>();
    // Source lines that shared a key before the merge go on sharing one, because the second takes
    // the name chosen for the first.
    if (auto r = renamed.find(key); r != renamed.end()) {
      it["key"] = r->second;
      continue;
    }
    std::string now = key;
    if (target_keys.count(key)) {
      do now = "m" + std::to_string(++seq);
      while (used.count(now));
    }
    used[now] = true;
    renamed[key] = now;
    it["key"] = now;
  }
  Json map = Json::object();
  for (const auto& [from, to] : renamed)
    if (from != to) map[from] = to;
  return map;
}

// All checks and the new total come before the first write. The target takes over the source's
// lines, and the source row stays behind with the status "merged".
Json ticket_merge(Call& call) {
  need_restaurant(call.db, call.shop_id(), 409, NOT_RESTAURANT);
  std::int64_t source_id = call.id("ticket_id").value_or(0);
  std::int64_t into_id = call.id("into_id").value_or(0);
  // If both ids are left out they are both 0, so that request also ends here.
  if (source_id == into_id) throw ApiError{400, MERGE_SAME};
  Tx tx(call.db);
  OpenTicket source = load_ticket_row(call.db, call.shop_id(), source_id);
  OpenTicket into = load_ticket_row(call.db, call.shop_id(), into_id);

  // The lines are copied because rekeying and moving alter them, and source.items is still needed
  // below to tell whether the source had anything to cook.
  Json moved = source.items;
  Json key_map = rekey_manual_lines(into.items, moved);
  Json items = into.items;
  for (auto& it : moved) items.push_back(std::move(it));
  if (items.size() > limits::MAX_LINES) throw ApiError{400, MERGE_TOO_LARGE};
  // The total is rebuilt from the lines and not added from the two stored totals. Each line is
  // rounded before summing, the same way check_cart does it, so saving the merged ticket unchanged
  // gives the same figure.
  double total = 0;
  for (const auto& it : items) {
    double price = it.is_object() && it.contains("price") && it["price"].is_number() ? it["price"].get<double>() : 0;
    total += round2(item_qty(it) * price);
  }
  total = round2(total);
  if (total > limits::MAX_AMOUNT) throw ApiError{400, MERGE_TOO_LARGE};
  // The merged ticket is finished in the kitchen only when both halves were;
  // otherwise the source's dishes would hide under a card marked done.
  const bool done = into.kitchen_done && (source.kitchen_done || qty_by_line(source.items).empty());
  Json cart = Json::object();
  cart["items"] = items;
  const std::string stamp = local_datetime(now_ts());
  {
    Stmt up(call.db,
            "UPDATE tickets SET cart = ?, item_count = ?, total = ?, kitchen_done = ?, updated_at = ? WHERE id = ?");
    up.with(cart.dump(), static_cast<std::int64_t>(items.size()), total, done ? 1 : 0, stamp, into_id).run();
  }
  {
    // Leaving the open status is what frees the source's table on the floor and bars further
    // moves, saves or merges of that ticket.
    Stmt up(call.db, "UPDATE tickets SET status = 'merged', updated_at = ? WHERE id = ?");
    up.with(stamp, source_id).run();
  }
  Json data = Json::object();
  data["ticket"] = ticket_record(call.db, call.shop_id(), into_id);
  data["merged_from"] = source_id;
  // Tells the caller which hand-typed keys changed, so that anything it remembers by the old key
  // can follow.
  data["key_map"] = std::move(key_map);
  tx.commit();
  return data;
}

// ---------------------------------------------------------------- reservations

const char* const STATUSES[] = {"booked", "done", "cancelled"};

bool known_status(const std::string& s) {
  return std::find(std::begin(STATUSES), std::end(STATUSES), s) != std::end(STATUSES);
}

// "7:05", "07:05" or "07:05:00" -> "07:05"; nullopt when not a time of day.
std::optional<std::string> clock_time(const std::string& text) {
  // For "7:05:30" the colon is at 1, so the hour is "7" and the rest is "05:30". The rest must be
  // 2 characters, or 5 with a colon in the middle. Seconds are checked and then dropped, which
  // gives "07:05".
  std::string s = trim(text);
  std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 2) return std::nullopt;
  std::string h = s.substr(0, colon), rest = s.substr(colon + 1);
  std::string m = rest.substr(0, 2);
  if (m.size() != 2) return std::nullopt;
  std::string sec;
  if (rest.size() > 2) {
    if (rest.size() != 5 || rest[2] != ':') return std::nullopt;
    sec = rest.substr(3);
  }
  // Digits are checked before std::stoi, which would accept a sign or a leading space and throw on
  // letters.
  auto digits = [](const std::string& d) { return !d.empty() && std::all_of(d.begin(), d.end(), ::isdigit); };
  if (!digits(h) || !digits(m) || (!sec.empty() && !digits(sec))) return std::nullopt;
  int hh = std::stoi(h), mm = std::stoi(m), ss = sec.empty() ? 0 : std::stoi(sec);
  if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  char buf[8];
  // The padding matters beyond display: "7:05" would sort after "19:00" as text, and the floor and
  // the booking list both order times as text.
  std::snprintf(buf, sizeof buf, "%02d:%02d", hh, mm);
  return std::string(buf);
}

// Columns are read by position, so this function and RES_COLUMNS must change together. Mobile,
// time and note are nullable and come back as null, not as empty text.
Json reservation_row(Stmt& st) {
  Json r = Json::object();
  r["id"] = st.i64(0);
  r["table_no"] = st.text(1);
  r["customer_name"] = st.text(2);
  r["mobile"] = st.is_null(3) ? Json() : Json(st.text(3));
  r["guests"] = st.i64(4);
  r["reserve_date"] = st.text(5);
  r["reserve_time"] = st.is_null(6) ? Json() : Json(st.text(6));
  r["note"] = st.is_null(7) ? Json() : Json(st.text(7));
  r["status"] = st.text(8);
  return r;
}

constexpr const char* RES_COLUMNS =
    "id, table_no, customer_name, mobile, guests, reserve_date, reserve_time, note, status";

Json reservations(Call& call) {
  need_restaurant(call.db, call.shop_id(), 409, RESERVATIONS_OFF);
  std::string date = trim(call.param("date", 20));
  if (date.empty()) date = local_date(now_ts());
  if (!is_iso_date(date)) throw ApiError{400, RES_DATE_REQUIRED};
  // Bookings without a time come first here, the reverse of the floor query, which wants the next
  // timed booking first.
  Stmt st(call.db, std::string("SELECT ") + RES_COLUMNS +
                       " FROM reservations WHERE shop_id = ? AND reserve_date = ?"
                       " ORDER BY reserve_time IS NOT NULL, reserve_time, id");
  st.with(call.shop_id(), date);
  Json items = Json::array();
  while (st.step()) items.push_back(reservation_row(st));
  Json data = Json::object();
  data["date"] = date;
  data["items"] = std::move(items);
  return data;
}

// Serves both as the existence check before an update and as the reader of the finished row. The
// shop id in the filter makes another shop's booking look missing.
Json reservation_record(Conn& c, std::int64_t shop_id, std::int64_t id) {
  Stmt st(c, std::string("SELECT ") + RES_COLUMNS + " FROM reservations WHERE id = ? AND shop_id = ?");
  st.with(id, shop_id);
  if (!st.step()) throw ApiError{404, RES_NOT_FOUND};
  return reservation_row(st);
}

std::string optional_text(Call& call, const char* key, std::size_t max_chars) {
  return trim(call.text(key, max_chars));
}

// Only the status is changed, and other members of the request are not read. A booking can go from
// any known status to any other, including back to "booked".
Json reservation_status(Call& call) {
  std::int64_t id = call.id("id").value_or(0);
  std::string status = trim(call.text("status", limits::CODE_CHARS));
  if (!known_status(status)) throw ApiError{400, RES_BAD_STATUS};
  Tx tx(call.db);
  reservation_record(call.db, call.shop_id(), id);  // 404 for another shop's
  Stmt up(call.db, "UPDATE reservations SET status = ?, updated_ts = ? WHERE id = ? AND shop_id = ?");
  up.with(status, now_ts(), id, call.shop_id()).run();
  Json r = reservation_record(call.db, call.shop_id(), id);
  tx.commit();
  return r;
}

// Everything that depends only on the request and the table list is checked before the booking
// starts, so a refused request writes nothing.
Json reservation_create(Call& call, const Shop& shop) {
  const std::optional<std::string> request_id = request_id_of(call.body);
  std::string table = trim(call.text("table_no", limits::NAME_CHARS));
  std::string name = trim(call.text("customer_name", limits::NAME_CHARS));
  std::string mobile = optional_text(call, "mobile", limits::CODE_CHARS);
  std::string note = optional_text(call, "note", limits::NOTE_CHARS);
  std::string date = trim(call.text("reserve_date", 20));
  std::string time_text = trim(call.text("reserve_time", 20));
  // A missing count means one guest, but an explicit 0 is refused below.
  std::int64_t guests = call.integer("guests").value_or(1);
  if (table.empty()) throw ApiError{400, TABLE_REQUIRED};
  if (!is_table(shop, table)) throw ApiError{400, UNKNOWN_TABLE};
  if (name.empty()) throw ApiError{400, RES_NAME_REQUIRED};
  if (!is_iso_date(date)) throw ApiError{400, RES_DATE_REQUIRED};
  // Stays empty when no time is sent. The row then stores NULL, and the floor shows the table as
  // reserved all day.
  std::optional<std::string> time;
  if (!time_text.empty()) {
    time = clock_time(time_text);
    if (!time) throw ApiError{400, RES_TIME_INVALID};
  }
  if (guests < 1 || guests > 500) throw ApiError{400, RES_GUESTS};

  const std::string fingerprint = request_id ? request_fingerprint(call.body) : std::string();
  return with_booking_retry(call.db, request_id.has_value(), [&] {
    // A repeated request returns the existing booking in its present state, marked "repeated",
    // before anything is inserted.
    if (auto earlier = earlier_booking(call.db, "reservations", "shop_id", call.shop_id(), request_id, fingerprint,
                                       RES_REQUEST_REUSED)) {
      Json r = reservation_record(call.db, call.shop_id(), *earlier);
      r["repeated"] = true;
      return r;
    }
    const std::int64_t ts = now_ts();
    Stmt ins(call.db,
             "INSERT INTO reservations(shop_id, user_id, table_no, customer_name, mobile, guests, reserve_date,"
             " reserve_time, note, status, created_ts, updated_ts, request_id, request_hash)"
             " VALUES (?,?,?,?,?,?,?,?,?,'booked',?,?,?,?)");
    // Empty mobile and note are bound as NULL so that reservation_row returns null for them. The
    // request hash is stored only beside a request id.
    ins.with(call.shop_id(), call.me().id, table, name,
             mobile.empty() ? std::nullopt : std::optional<std::string>(mobile), guests, date, time,
             note.empty() ? std::nullopt : std::optional<std::string>(note), ts, ts, request_id,
             request_id ? std::optional<std::string>(fingerprint) : std::nullopt)
        .run();
    return reservation_record(call.db, call.shop_id(), call.db.last_insert_id());
  });
}

Json reservation_save(Call& call) {
  Shop shop;
  need_restaurant(call.db, call.shop_id(), 409, RESERVATIONS_OFF, &shop);
  // A non-null status sends the request to the update path, so a request for a new booking must
  // leave it out. New rows start as "booked".
  if (call.body.contains("status") && !call.body["status"].is_null()) return reservation_status(call);
  return reservation_create(call, shop);
}

}  // namespace

// True only if some line now has more than before. Going from 2 of "p12v0" to two lines of 1 is no
// growth, and neither is removing a dish, while 3 or a new dish is. The 1e-9 margin absorbs
// floating-point noise, such as 0.1 + 0.2 against 0.3.
bool cart_grew(const Json& old_items, const Json& new_items) {
  auto before = qty_by_line(old_items);
  for (const auto& [key, qty] : qty_by_line(new_items)) {
    auto it = before.find(key);
    if (qty > (it == before.end() ? 0.0 : it->second) + 1e-9) return true;
  }
  return false;
}

// Each path has a handler for one method only. The ticket paths and the booking paths have
// different gates, so access to one does not follow from the other.
void register_restaurant_api(Router& r) {
  r.add({.name = "floor.php", .needs_login = true, .gate = {"sales"}, .get = floor, .post = {}});
  r.add({.name = "ticket_move.php", .needs_login = true, .gate = {"sales"}, .get = {}, .post = ticket_move});
  r.add({.name = "ticket_merge.php", .needs_login = true, .gate = {"sales"}, .get = {}, .post = ticket_merge});
  r.add({.name = "reservations.php", .needs_login = true, .gate = {"reservations"}, .get = reservations, .post = {}});
  r.add({.name = "reservation_save.php",
         .needs_login = true,
         .gate = {"reservations"},
         .get = {},
         .post = reservation_save});
}

}  // namespace kavelo::server
