// "tickets.php", "ticket_save.php", "ticket_delete.php", "kitchen_tickets.php",
// "kitchen_done.php", "alerts.php" and the owner's "qr_order_place.php".
#include <cmath>

#include "api/booking.h"
#include "api/endpoint.h"
#include "api/shop.h"
#include "catalog/catalog.h"
#include "restaurant/tickets.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

// Stores restaurant tickets and serves them to the counter and the kitchen, along with alerts for
// orders placed by QR. Each cart, typed at the counter or built from the catalog for a QR order,
// goes through one checker that normalises lines and computes the total before anything is stored.
// Tickets are read back through a single row reader, so lists and save replies have the same
// shape. A ticket starts open, and saving, deleting or marking it done requires that it still is.
// A QR order writes a ticket and an alert together, and the alert stays listed until it is read
// and the ticket no longer waits for the kitchen.
constexpr const char* NOT_RESTAURANT = "রেস্তোরাঁ মোড চালু নেই।";
constexpr const char* EMPTY_TICKET = "টিকেটে কোনো পণ্য নেই।";
constexpr const char* MANUAL_NAME = "হাতে লেখা পণ্যের নাম দিন।";
constexpr const char* QTY_POSITIVE = "পরিমাণ শূন্যের বেশি হতে হবে।";
constexpr const char* QTY_TOO_HIGH = "একটি লাইনের পরিমাণ 100000 এর বেশি হতে পারে না।";
constexpr const char* PRICE_NEGATIVE = "দাম ঋণাত্মক হতে পারে না।";
constexpr const char* PRICE_TOO_HIGH = "দাম 10000000 টাকার বেশি হতে পারে না।";
constexpr const char* ITEM_TOO_LARGE = "টিকেটের একটি লাইনে খুব বেশি তথ্য।";
constexpr const char* TOTAL_TOO_HIGH = "টিকেটের মোট অঙ্ক সীমার বাইরে।";
constexpr const char* TICKET_NOT_FOUND = "টিকেটটি পাওয়া যায়নি।";
constexpr const char* TICKET_CLOSED = "এই টিকেটটি আগেই বিল করা হয়েছে বা মুছে ফেলা হয়েছে।";
constexpr const char* VARIANT_NOT_FOUND = "ভ্যারিয়েন্টটি পাওয়া যায়নি।";
constexpr const char* ALERT_NOT_FOUND = "সতর্কবার্তাটি পাওয়া যায়নি।";
constexpr const char* ALERT_WHICH = "কোন সতর্কবার্তা পড়া হয়েছে তা জানান (id বা all)।";
constexpr const char* QR_OFF = "এই দোকানে QR অর্ডার চালু নেই।";
constexpr const char* UNKNOWN_TABLE = "এই নামে কোনো টেবিল নেই।";
constexpr const char* NO_MENU = "QR অর্ডারের জন্য মেনুতে কোনো পণ্য নেই।";

// record_from_row reads these by position, and kitchen_tickets takes created_ts directly as column
// 14. A new column belongs at the end unless both are adjusted.
const char* TICKET_COLUMNS =
    "id, name, token_no, table_no, order_type, source, waiter_name, item_count, total, created_at, updated_at,"
    " kitchen_done, cart, status, created_ts";

// Expects a row selected with TICKET_COLUMNS. The status and created_ts columns are selected but
// left out of the record.
Json record_from_row(Stmt& st) {
  Json j = Json::object();
  j["id"] = st.i64(0);
  j["name"] = st.text(1);
  j["token_no"] = st.i64(2);
  j["table_no"] = st.text(3);
  j["order_type"] = st.text(4);
  j["source"] = st.text(5);
  j["waiter_name"] = st.text(6);
  j["item_count"] = st.i64(7);
  j["total"] = round2(st.dbl(8));
  j["created_at"] = st.text(9);
  j["updated_at"] = st.text(10);
  j["kitchen_done"] = st.i64(11) != 0 ? 1 : 0;
  // An unreadable or misshapen cart is replaced by one with an empty items array, so callers can
  // walk cart.items without testing it.
  Json cart = Json::parse(st.text(12), nullptr, false);
  if (!cart.is_object() || !cart.contains("items") || !cart["items"].is_array()) cart = Json{{"items", Json::array()}};
  j["cart"] = std::move(cart);
  return j;
}

// The three item readers catch a field error and report it again under the cart path, so a bad
// quantity is named "cart.items.qty" and not just "qty". A missing number takes the caller's
// default.
double item_number(const Json& item, const char* key, double dflt) {
  try {
    return opt_number(item, key).value_or(dflt);
  } catch (const BadField& e) {
    bad_field(std::string("cart.items.") + key, e.reason);
  }
}

// A missing value becomes 0, which callers take to mean that no product or variant is given. The
// default range excludes negative ids.
std::int64_t item_int(const Json& item, const char* key, std::int64_t lo = 0, std::int64_t hi = limits::MAX_ID) {
  try {
    return opt_int_in(item, key, lo, hi).value_or(0);
  } catch (const BadField& e) {
    bad_field(std::string("cart.items.") + key, e.reason);
  }
}

std::string item_text(const Json& item, const char* key, std::size_t max_chars) {
  try {
    return opt_text_max(item, key, max_chars).value_or(std::string());
  } catch (const BadField& e) {
    bad_field(std::string("cart.items.") + key, e.reason);
  }
}

// The quantity and unit price of a line, within the counter's limits.
void check_qty_price(double qty, double price) {
  // Written as a negation so that NaN is refused as well, since every comparison with NaN is
  // false.
  if (!(qty > 0)) throw ApiError{400, QTY_POSITIVE};
  if (qty > limits::MAX_QTY) throw ApiError{400, QTY_TOO_HIGH};
  if (price < 0) throw ApiError{400, PRICE_NEGATIVE};
  if (price > limits::MAX_PRICE) throw ApiError{400, PRICE_TOO_HIGH};
}

// Members of a ticket line that the server does not read are stored and sent
// back as they came; each text among them is held to the note length and the
// whole line to a few kilobytes.
constexpr std::size_t ITEM_BYTES = 8192;

// The item is measured as sent, before its fields are interpreted. Name length is counted in bytes
// and text length in characters, so Bengali text is not penalised for its longer encoding.
void check_item_size(const Json& item) {
  for (const auto& [k, v] : item.items()) {
    if (k.size() > limits::CODE_CHARS) throw ApiError{400, ITEM_TOO_LARGE};
    if (v.is_string() && char_count(v.get_ref<const std::string&>()) > limits::NOTE_CHARS)
      bad_field("cart.items." + k, "সর্বোচ্চ " + std::to_string(limits::NOTE_CHARS) + " অক্ষর");
  }
  // Nested objects and arrays are not looked into above, so this limit on the serialised size is
  // what bounds them.
  if (item.dump().size() > ITEM_BYTES) throw ApiError{400, ITEM_TOO_LARGE};
}

// What check_cart hands to the code that writes tickets. item_count is the number of lines, not
// the sum of their quantities.
struct CheckedCart {
  Json items = Json::array();
  std::int64_t item_count = 0;
  double total = 0;
};

// Checks the items of a ticket and keeps each with the members sent, its
// numbers normalised, so that keys and variant names come back unchanged.
CheckedCart check_cart(Conn& c, std::int64_t shop_id, const Json& items) {
  // A cart without an items member reaches this as null and gets the same answer as an empty one.
  if (!items.is_array() || items.empty()) throw ApiError{400, EMPTY_TICKET};
  if (items.size() > limits::MAX_LINES) throw ApiError{400, msg::TOO_MANY_LINES};
  CheckedCart out;
  int manual_seq = 0;
  for (const auto& it : items) {
    if (!it.is_object()) bad_field("cart.items");
    check_item_size(it);
    // Working on a copy of the sent line lets members the server does not know survive. Only the
    // fields handled below are overwritten.
    Json item = it;
    // A missing quantity becomes 0 and is refused by the next check, whereas a missing price
    // becomes 0 and is accepted.
    double qty = item_number(it, "qty", 0);
    double price = item_number(it, "price", 0);
    check_qty_price(qty, price);
    // Rounding comes before the line total, so the total agrees with the stored price. Three at
    // 33.333 are stored as 33.33 and come to 99.99, where the unrounded price would give 100.00.
    price = round2(price);
    std::int64_t product_id = item_int(it, "product_id");
    // A line without a product id counts as hand-typed even if the flag is missing. The flag is
    // then written, because line_identity relies on it.
    bool manual = member_truthy(it, "manual") || product_id <= 0;
    std::string name = trim(item_text(it, "name", limits::NAME_CHARS));
    if (manual) {
      if (name.empty()) throw ApiError{400, MANUAL_NAME};
      item["manual"] = true;
      std::string key = trim(item_text(it, "key", limits::CODE_CHARS));
      if (key.empty()) {
        // A hand-typed line needs a key to be told apart in kitchen copies.
        key = "m" + std::to_string(++manual_seq);
        bool taken = true;
        // Each new candidate has to pass a full scan of all the sent lines, including later ones.
        // If a later line already has "m1", a first line without a key becomes "m2". The counter
        // runs on across the cart, so the next such line starts from "m3".
        while (taken) {
          taken = false;
          for (const auto& o : items)
            if (o.is_object() && o.value("key", Json()).is_string() && o["key"].get<std::string>() == key) {
              key = "m" + std::to_string(++manual_seq);
              taken = true;
            }
        }
      }
      item["key"] = key;
    } else {
      // The product must belong to this shop, but the line keeps the price that was sent. Callers
      // that want catalog prices must put them in beforehand, as place_qr_order does.
      auto prod = load_product(c, shop_id, product_id);
      if (!prod) throw ApiError{404, "পণ্যটি পাওয়া যায়নি (আইডি " + std::to_string(product_id) + ")।"};
      item["product_id"] = product_id;
      std::int64_t variant_id = item_int(it, "variant_id");
      if (variant_id > 0) {
        const Variant* v = prod->variant(variant_id);
        if (!v) throw ApiError{404, VARIANT_NOT_FOUND};
        item["variant_id"] = variant_id;
        // The catalog's variant name is used only if none was sent, so a name already on the
        // ticket is not replaced by a later rename.
        if (trim(item_text(it, "variant_name", limits::NAME_CHARS)).empty()) item["variant_name"] = v->name;
      } else {
        // A variant id of 0 is removed, so the stored line reads the same as one sent without a
        // variant.
        item.erase("variant_id");
      }
      if (name.empty()) item["name"] = prod->name;
      item["warranty_months"] = item_int(it, "warranty_months", 0, limits::MAX_WARRANTY_MONTHS);
    }
    item["qty"] = number_json(qty);
    item["price"] = number_json(price);
    out.total += round2(qty * price);
    out.items.push_back(std::move(item));
  }
  out.item_count = static_cast<std::int64_t>(out.items.size());
  // Rounded again because adding many rounded values can leave binary fractions behind.
  out.total = round2(out.total);
  if (out.total > limits::MAX_AMOUNT) throw ApiError{400, TOTAL_TOO_HIGH};
  return out;
}

// Open tickets of any age are returned, oldest first and with their full carts.
Json tickets(Call& call) {
  Stmt st(call.db, std::string("SELECT ") + TICKET_COLUMNS +
                       " FROM tickets WHERE shop_id = ? AND status = 'open' ORDER BY created_ts, id");
  st.with(call.shop_id());
  Json list = Json::array();
  while (st.step()) list.push_back(record_from_row(st));
  Json data = Json::object();
  data["tickets"] = std::move(list);
  return data;
}

// An id updates that ticket and its absence creates one. Both ways use the same cart check and
// return the stored record.
Json ticket_save(Call& call) {
  auto shop = load_shop(call.db, call.shop_id());
  if (!shop || !shop->restaurant_enabled) throw ApiError{409, NOT_RESTAURANT};
  const Json& body = call.body;
  // Points into the request body, which outlives the booking below, so the cart is not copied.
  const Json* cart = body.contains("cart") ? &body["cart"] : nullptr;
  if (!cart || !cart->is_object()) throw ApiError{400, EMPTY_TICKET};
  std::string order_type = trim(call.text("order_type", limits::CODE_CHARS));
  if (order_type.empty()) order_type = "takeaway";
  std::string table_no = trim(call.text("table_no", limits::NAME_CHARS));
  // Separates a name that was not sent from an empty one: on an update the first keeps the stored
  // name and the second clears it.
  bool has_name = body.contains("name") && !body["name"].is_null();
  std::string name = trim(call.text("name", limits::NAME_CHARS));
  std::int64_t id = call.id("id").value_or(0);

  // A new ticket sent again after a lost reply is answered with the first
  // one: a table never gets two open tickets (nor the kitchen two copies).
  const std::optional<std::string> request_id = id == 0 ? request_id_of(body) : std::nullopt;
  const std::string fingerprint = request_id ? request_fingerprint(body) : std::string();
  return with_booking_retry(call.db, request_id.has_value(), [&]() -> Json {
    // The repeat is answered before the cart is checked, so it succeeds even if a product on the
    // ticket has since been removed. The record shows the ticket as it is now.
    if (auto again = earlier_booking(call.db, "tickets", "shop_id", call.shop_id(), request_id, fingerprint,
                                     SAVE_REQUEST_REUSED))
      return ticket_record(call.db, call.shop_id(), *again);
    std::int64_t ts = now_ts();
    std::string stamp = local_datetime(ts);
    // Runs for new and existing tickets alike, before either write, so a bad line leaves the
    // stored ticket as it was.
    CheckedCart checked = check_cart(call.db, call.shop_id(), cart->contains("items") ? (*cart)["items"] : Json());
    Json stored_cart = Json::object();
    stored_cart["items"] = checked.items;

    if (id > 0) {
      Stmt st(call.db, "SELECT status, cart FROM tickets WHERE id = ? AND shop_id = ?");
      st.with(id, call.shop_id());
      if (!st.step()) throw ApiError{404, TICKET_NOT_FOUND};
      if (st.text(0) != "open") throw ApiError{409, TICKET_CLOSED};
      // Dishes added to a ticket the kitchen had finished send it back to cook.
      Json old_cart = Json::parse(st.text(1), nullptr, false);
      // The old stored cart is compared with the checked one, so both sides carry the same keys
      // and flags. An unreadable old cart counts as empty, which makes each dish look new.
      bool grew = cart_grew(old_cart.is_object() ? old_cart.value("items", Json::array()) : Json::array(),
                            checked.items);
      // The two CASE flags change a column only when needed: the name if it was sent, and
      // kitchen_done to 0 if the cart grew. Token, source and waiter keep their values from
      // creation.
      Stmt up(call.db,
              "UPDATE tickets SET cart = ?, item_count = ?, total = ?, order_type = ?, table_no = ?, updated_at = ?,"
              " name = CASE WHEN ? THEN ? ELSE name END, kitchen_done = CASE WHEN ? THEN 0 ELSE kitchen_done END"
              " WHERE id = ?");
      up.with(stored_cart.dump(), checked.item_count, checked.total, order_type, table_no, stamp, has_name ? 1 : 0,
              name, grew ? 1 : 0, id)
          .run();
    } else {
      // A token number is drawn only for a new ticket, after its cart has passed.
      std::int64_t token = next_token(call.db, call.shop_id(), ts);
      Stmt ins(call.db,
               "INSERT INTO tickets(shop_id, user_id, name, token_no, table_no, order_type, source, waiter_name, cart,"
               " item_count, total, created_ts, created_at, updated_at, request_id, request_hash)"
               " VALUES (?,?,?,?,?,?,'pos',?,?,?,?,?,?,?,?,?)");
      ins.with(call.shop_id(), call.me().id, name, token, table_no, order_type, call.me().name, stored_cart.dump(),
               checked.item_count, checked.total, ts, stamp, stamp, request_id,
               request_id ? std::optional<std::string>(fingerprint) : std::nullopt)
          .run();
      id = call.db.last_insert_id();
    }
    return ticket_record(call.db, call.shop_id(), id);
  });
}

// The row is kept and only its status changes. That removes it from the open lists and makes later
// saves answer 409.
Json ticket_delete(Call& call) {
  std::int64_t id = call.id("id").value_or(0);
  // The status check and the update run in one transaction, so the ticket cannot be billed or
  // merged between them.
  Tx tx(call.db);
  Stmt st(call.db, "SELECT status FROM tickets WHERE id = ? AND shop_id = ?");
  st.with(id, call.shop_id());
  if (!st.step()) throw ApiError{404, TICKET_NOT_FOUND};
  if (st.text(0) != "open") throw ApiError{409, TICKET_CLOSED};
  Stmt up(call.db, "UPDATE tickets SET status = 'deleted', updated_at = ? WHERE id = ?");
  up.with(local_datetime(now_ts()), id).run();
  tx.commit();
  Json data = Json::object();
  data["id"] = id;
  data["deleted"] = true;
  return data;
}

// Gives the kitchen a reduced ticket with names and quantities but no prices. Finished tickets
// stay in the list with their flag set.
Json kitchen_tickets(Call& call) {
  std::int64_t now = now_ts();
  Stmt st(call.db, std::string("SELECT ") + TICKET_COLUMNS +
                       " FROM tickets WHERE shop_id = ? AND status = 'open' AND created_ts >= ?"
                       " ORDER BY created_ts, id");
  // Only tickets created since the start of the local day are included. One left open overnight is
  // still in the counter's list but not in this one.
  st.with(call.shop_id(), local_day_start(now));
  Json list = Json::array();
  while (st.step()) {
    Json t = record_from_row(st);
    std::int64_t created = st.i64(14);
    Json k = Json::object();
    k["id"] = t["id"];
    k["token_no"] = t["token_no"];
    k["table_no"] = t["table_no"];
    k["order_type"] = t["order_type"];
    k["source"] = t["source"];
    k["waiter_name"] = t["waiter_name"];
    k["elapsed_min"] = std::max<std::int64_t>(0, (now - created) / 60);
    k["kitchen_done"] = t["kitchen_done"];
    Json items = Json::array();
    // The checked cart guarantees an array, but its entries are still tested one by one, and a
    // name that is not text becomes empty.
    for (const auto& it : t["cart"]["items"]) {
      if (!it.is_object()) continue;
      std::string name = it.value("name", Json("")).is_string() ? it["name"].get<std::string>() : std::string();
      std::string vname =
          it.contains("variant_name") && it["variant_name"].is_string() ? it["variant_name"].get<std::string>() : "";
      Json line = Json::object();
      line["name"] = folded_name(name, vname);
      line["qty"] = it.value("qty", Json(0));
      items.push_back(std::move(line));
    }
    k["items"] = std::move(items);
    list.push_back(std::move(k));
  }
  Json data = Json::object();
  data["items"] = std::move(list);
  return data;
}

Json kitchen_done(Call& call) {
  std::int64_t id = call.id("ticket_id").value_or(0);
  // A request without `done` marks the ticket finished. Any other non-zero number is stored as 1,
  // and 0 sends the ticket back to the kitchen.
  std::int64_t done = call.integer("done").value_or(1) != 0 ? 1 : 0;
  Tx tx(call.db);
  Stmt st(call.db, "SELECT status FROM tickets WHERE id = ? AND shop_id = ?");
  st.with(id, call.shop_id());
  if (!st.step()) throw ApiError{404, TICKET_NOT_FOUND};
  if (st.text(0) != "open") throw ApiError{409, TICKET_CLOSED};
  Stmt up(call.db, "UPDATE tickets SET kitchen_done = ? WHERE id = ?");
  up.with(done, id).run();
  tx.commit();
  Json data = Json::object();
  data["ticket_id"] = id;
  data["kitchen_done"] = done;
  return data;
}

// The user's unread alerts, and also the read ones whose QR order is still
// open and not yet marked done by the kitchen (`awaiting_kitchen`): the
// counter's poller prints kitchen copies from this list, so reading an alert
// on the page must not end the retries of a copy that never printed. The
// poller prints only what the kitchen has not received, so a copy that did
// print is not printed again.
Json alerts_list(Call& call) {
  // The parameters are numbered because the user id is needed in two subqueries and the shop id in
  // two places. They are bound by number, shop first, although ?2 comes first in the text.
  Stmt st(call.db,
          "SELECT a.id, a.message, a.table_no, a.created_at, a.ticket_id,"
          " EXISTS (SELECT 1 FROM alert_reads r WHERE r.alert_id = a.id AND r.user_id = ?2) AS rd FROM alerts a"
          " WHERE a.shop_id = ?1 AND (NOT EXISTS (SELECT 1 FROM alert_reads r WHERE r.alert_id = a.id"
          " AND r.user_id = ?2) OR EXISTS (SELECT 1 FROM tickets t WHERE t.id = a.ticket_id"
          " AND t.shop_id = ?1 AND t.status = 'open' AND t.kitchen_done = 0))"
          " ORDER BY a.id DESC LIMIT 200");
  st.with(call.shop_id(), call.me().id);
  Json items = Json::array();
  while (st.step()) {
    Json a = Json::object();
    a["id"] = st.i64(0);
    a["message"] = st.text(1);
    a["table_no"] = st.text(2);
    a["created_at"] = st.text(3);
    a["ticket_id"] = st.is_null(4) ? 0 : st.i64(4);
    // The read mark alone is enough for this flag. The WHERE clause lets a read alert through only
    // if its ticket is open and not done. An unread alert lacks the flag even when its ticket is
    // waiting too.
    if (st.i64(5) != 0) a["awaiting_kitchen"] = true;
    items.push_back(std::move(a));
  }
  Json data = Json::object();
  data["items"] = std::move(items);
  return data;
}

// Reading is recorded per user, so an alert one person has read stays unread for the others. `all`
// takes precedence over an id.
Json alerts_read(Call& call) {
  Tx tx(call.db);
  if (member_truthy(call.body, "all")) {
    // OR IGNORE skips pairs that are already recorded, so marking everything read also works after
    // some alerts were read one by one.
    Stmt st(call.db,
            "INSERT OR IGNORE INTO alert_reads(alert_id, user_id) SELECT id, ? FROM alerts WHERE shop_id = ?");
    st.with(call.me().id, call.shop_id()).run();
  } else {
    std::int64_t id = call.id("id").value_or(0);
    if (id <= 0) throw ApiError{400, ALERT_WHICH};
    Stmt st(call.db, "SELECT 1 FROM alerts WHERE id = ? AND shop_id = ?");
    st.with(id, call.shop_id());
    if (!st.step()) throw ApiError{404, ALERT_NOT_FOUND};
    Stmt ins(call.db, "INSERT OR IGNORE INTO alert_reads(alert_id, user_id) VALUES (?, ?)");
    ins.with(id, call.me().id).run();
  }
  tx.commit();
  return Json::object();
}

// A missing items member is passed on as an empty list, which place_qr_order fills with products
// of its own choice.
Json qr_order_place(Call& call) {
  std::string table = trim(call.text("table_no", limits::NAME_CHARS));
  Json items = call.body.contains("items") ? call.body["items"] : Json::array();
  if (!items.is_array()) bad_field("items");
  if (items.size() > limits::MAX_LINES) throw ApiError{400, msg::TOO_MANY_LINES};
  // place_qr_order opens no transaction itself. This one makes the ticket and its alert appear
  // together or not at all.
  Tx tx(call.db);
  std::int64_t id = place_qr_order(call.db, call.shop_id(), table, items, now_ts());
  Json record = ticket_record(call.db, call.shop_id(), id);
  tx.commit();
  return record;
}

}  // namespace

// Unlike the handlers, it does not throw for an unknown ticket but returns null. It also does not
// filter by status, so closed tickets can be read.
Json ticket_record(Conn& c, std::int64_t shop_id, std::int64_t ticket_id) {
  Stmt st(c, std::string("SELECT ") + TICKET_COLUMNS + " FROM tickets WHERE id = ? AND shop_id = ?");
  st.with(ticket_id, shop_id);
  if (!st.step()) return nullptr;
  return record_from_row(st);
}

// Builds new lines from the catalog, has them checked, then writes the ticket and its alert. The
// caller must hold the transaction.
std::int64_t place_qr_order(Conn& c, std::int64_t shop_id, const std::string& table_no, const Json& items,
                            std::int64_t ts) {
  auto shop = load_shop(c, shop_id);
  if (!shop || !shop->restaurant_enabled) throw ApiError{409, NOT_RESTAURANT};
  if (!shop->qr_order) throw ApiError{409, QR_OFF};
  bool known_table = false;
  for (const auto& t : shop->tables)
    if (t.is_string() && t.get<std::string>() == table_no) known_table = true;
  if (!known_table) throw ApiError{400, UNKNOWN_TABLE};

  // Guests order from the menu: names and prices always come from the catalog.
  Json lines = Json::array();
  // Only the ids and the quantity come from the order, and any other member the guest sent is left
  // behind. A variant's own price replaces the product's.
  auto add_line = [&](const Product& p, const Variant* v, double qty) {
    Json l = Json::object();
    l["product_id"] = p.id;
    l["name"] = p.name;
    l["qty"] = qty;
    l["price"] = round2(v ? v->sell_price : p.sale_price);
    l["warranty_months"] = 0;
    if (v) {
      l["variant_id"] = v->id;
      l["variant_name"] = v->name;
    }
    lines.push_back(std::move(l));
  };
  // An empty order takes up to two products, lowest ids first, that have a price, stock and no
  // variants. The first gets quantity 2 and the second 1.
  if (items.empty()) {
    Stmt st(c,
            "SELECT p.id FROM products p WHERE p.shop_id = ? AND p.deleted = 0 AND p.sale_price > 0 AND p.stock > 0"
            " AND NOT EXISTS (SELECT 1 FROM variants v WHERE v.product_id = p.id) ORDER BY p.id LIMIT 2");
    st.with(shop_id);
    std::vector<std::int64_t> ids;
    while (st.step()) ids.push_back(st.i64(0));
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (auto p = load_product(c, shop_id, ids[i])) add_line(*p, nullptr, i == 0 ? 2.0 : 1.0);
    if (lines.empty()) throw ApiError{409, NO_MENU};
  } else {
    for (const auto& it : items) {
      if (!it.is_object()) bad_field("items");
      std::int64_t pid = item_int(it, "product_id");
      std::int64_t vid = item_int(it, "variant_id");
      // A missing quantity means 1 here, whereas check_cart would refuse it. It is validated
      // before the line is built.
      double qty = item_number(it, "qty", 1);
      if (!(qty > 0)) throw ApiError{400, QTY_POSITIVE};
      if (qty > limits::MAX_QTY) throw ApiError{400, QTY_TOO_HIGH};
      auto p = load_product(c, shop_id, pid);
      if (!p) throw ApiError{404, "পণ্যটি পাওয়া যায়নি (আইডি " + std::to_string(pid) + ")।"};
      const Variant* v = nullptr;
      if (vid > 0) {
        v = p->variant(vid);
        // An inactive variant is refused like a missing one. This must be tested here, because
        // check_cart only asks whether the variant exists.
        if (!v || !v->active) throw ApiError{404, VARIANT_NOT_FOUND};
      }
      add_line(*p, v, qty);
    }
  }
  // Although the lines come from the catalog, this pass is needed for the price and total limits,
  // the normalised numbers and the line count.
  CheckedCart checked = check_cart(c, shop_id, lines);
  Json cart = Json::object();
  cart["items"] = checked.items;
  std::string stamp = local_datetime(ts);
  std::int64_t token = next_token(c, shop_id, ts);
  // No user or waiter took the order, so those stay NULL and empty. The source "qr" tells these
  // tickets apart from the counter's "pos" ones.
  Stmt ins(c,
           "INSERT INTO tickets(shop_id, user_id, name, token_no, table_no, order_type, source, waiter_name, cart,"
           " item_count, total, created_ts, created_at, updated_at) VALUES (?,NULL,'',?,?,'dine_in','qr','',?,?,?,?,?,?)");
  ins.with(shop_id, token, table_no, cart.dump(), checked.item_count, checked.total, ts, stamp, stamp).run();
  // Must be read before the alert is inserted, since that insert changes the last row id.
  std::int64_t ticket_id = c.last_insert_id();
  // The stored ticket id is what lets alerts_list keep the alert visible while its ticket waits
  // for the kitchen.
  Stmt al(c,
          "INSERT INTO alerts(shop_id, ticket_id, message, table_no, created_ts, created_at) VALUES (?,?,?,?,?,?)");
  al.with(shop_id, ticket_id,
          "টেবিল " + table_no + " থেকে নতুন QR অর্ডার (টোকেন " + std::to_string(token) + ")", table_no, ts, stamp)
      .run();
  return ticket_id;
}

// Handlers with an empty gate still need a login. alerts.php is the one path here that serves both
// methods, listing on GET and marking read on POST.
void register_ticket_api(Router& r) {
  r.add({.name = "tickets.php", .needs_login = true, .gate = {}, .get = tickets, .post = {}});
  r.add({.name = "ticket_save.php", .needs_login = true, .gate = {"sales"}, .get = {}, .post = ticket_save});
  r.add({.name = "ticket_delete.php", .needs_login = true, .gate = {}, .get = {}, .post = ticket_delete});
  r.add({.name = "kitchen_tickets.php", .needs_login = true, .gate = {"kitchen"}, .get = kitchen_tickets, .post = {}});
  r.add({.name = "kitchen_done.php", .needs_login = true, .gate = {"kitchen"}, .get = {}, .post = kitchen_done});
  r.add({.name = "alerts.php", .needs_login = true, .gate = {}, .get = alerts_list, .post = alerts_read});
  // Stands in for the guest menu, which is not part of the counter's API.
  r.add({.name = "qr_order_place.php", .needs_login = true, .gate = {"owner"}, .get = {}, .post = qr_order_place});
}

}  // namespace kavelo::server
