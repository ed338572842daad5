// Purchases and suppliers: deliveries bought from a supplier (each line
// raising a product's or a variant's stock, the unpaid part raising what the
// shop owes the supplier), the suppliers with their balances and ledgers, and
// payments to suppliers. Purchases, payments and new suppliers are booked
// once per client request id.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "api/booking.h"
#include "api/endpoint.h"
#include "api/shop.h"
#include "catalog/catalog.h"
#include "ledger/ledger.h"
#include "operations/cashbox.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

// The query asks for one row more than this, which tells whether another page follows.
constexpr int PURCHASES_PAGE_SIZE = 50;
// The suppliers list is read as one page by its callers: a generous bound.
constexpr int SUPPLIERS_PAGE_SIZE = 1000;

constexpr const char* SUPPLIER_NOT_FOUND = "সরবরাহকারী পাওয়া যায়নি।";
constexpr const char* PURCHASE_NOT_FOUND = "ক্রয়টি পাওয়া যায়নি।";
constexpr const char* PRODUCT_NOT_FOUND = "পণ্য পাওয়া যায়নি।";
constexpr const char* VARIANT_NOT_FOUND = "পণ্যের এই ভ্যারিয়েন্ট পাওয়া যায়নি।";
constexpr const char* PICK_VARIANT = "এই পণ্যের একটি ভ্যারিয়েন্ট বেছে নিন।";
constexpr const char* NAME_REQUIRED = "সরবরাহকারীর নাম দিন।";
constexpr const char* NO_ITEMS = "ক্রয়ে অন্তত একটি পণ্য দিন।";
constexpr const char* QTY_POSITIVE = "পরিমাণ শূন্যের বেশি হতে হবে।";
// The text spells out the limit while the check uses limits::MAX_QTY, so both have to change
// together. The same goes for the cost range below and limits::MAX_PRICE.
constexpr const char* QTY_TOO_HIGH = "একটি লাইনের পরিমাণ সর্বোচ্চ ১০০০০০।";
constexpr const char* COST_RANGE = "ক্রয়মূল্য ০ থেকে ১০০০০০০০ এর মধ্যে হতে হবে।";
constexpr const char* PAID_NEGATIVE = "পরিশোধের পরিমাণ ঋণাত্মক হতে পারে না।";
constexpr const char* AMOUNT_POSITIVE = "পরিশোধের পরিমাণ শূন্যের বেশি হতে হবে।";
constexpr const char* NO_BALANCE = "এই সরবরাহকারীর কাছে কোনো দেনা নেই।";
// The answer when a request id comes back with a different body, so that new figures are not
// mistaken for a retry.
constexpr const char* REQUEST_REUSED =
    "এই অনুরোধ নম্বর দিয়ে আগেই অন্য একটি হিসাব লেখা হয়েছে। আবার চেষ্টা করুন।";


// Text made up of spaces comes back empty, which is what the callers test for when a field is
// required.
std::string body_text(Call& call, const char* key, std::size_t max_chars) { return trim(call.text(key, max_chars)); }

// A positive balance is what the shop owes the supplier, as a decimal amount and not in cents.
struct Supplier {
  std::int64_t id = 0;
  std::string name, mobile, address;
  double balance = 0;
};

// The shop is part of the condition, so a supplier of another shop gives the same 404 as one that
// does not exist. Callers turn a missing id into 0, which ends here as well.
Supplier load_supplier(Conn& c, std::int64_t shop_id, std::int64_t id) {
  Stmt st(c, "SELECT id, name, mobile, address, balance FROM suppliers WHERE id = ? AND shop_id = ?");
  st.with(id, shop_id);
  if (id <= 0 || !st.step()) throw ApiError{404, SUPPLIER_NOT_FOUND};
  return {st.i64(0), st.text(1), st.text(2), st.text(3), round2(st.dbl(4))};
}

Json supplier_row(const Supplier& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["mobile"] = s.mobile;
  j["address"] = s.address;
  j["balance"] = s.balance;
  return j;
}

// The purchases with what each still owes (`due_now`, cents). Payments to
// a supplier settle the oldest deliveries first, so what the shop owes a
// supplier (its balance, as the ledger keeps it) sits on the latest ones:
// a delivery owes what it was left owing at the time, as far as the balance
// reaches it after the deliveries booked since. `due` keeps the figure of
// the delivery's day.
constexpr const char* PURCHASES_DUE_NOW =
    "(SELECT pp.*, CASE WHEN su.id IS NULL THEN CAST(ROUND(pp.due * 100) AS INTEGER)"
    " ELSE MAX(0, MIN(CAST(ROUND(pp.due * 100) AS INTEGER), CAST(ROUND(su.balance * 100) AS INTEGER)"
    " - COALESCE(SUM(CAST(ROUND(pp.due * 100) AS INTEGER)) OVER (PARTITION BY pp.supplier_id"
    " ORDER BY pp.created_ts DESC, pp.id DESC ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0))) END AS due_now"
    " FROM purchases pp LEFT JOIN suppliers su ON su.id = pp.supplier_id)";

// SELECT list of a purchase row; the supplier's name is its current one.
const std::string PURCHASE_COLUMNS =
    std::string("p.id, p.purchase_date, COALESCE(s.name, ''), p.buyer_name, p.total, p.paid, p.due_now,"
                " p.supplier_id, p.payment_method, p.note FROM ") +
    PURCHASES_DUE_NOW + " p LEFT JOIN suppliers s ON s.id = p.supplier_id";

// Reads by position in PURCHASE_COLUMNS, so the two have to change together.
Json purchase_row(Stmt& st) {
  Json j = Json::object();
  j["id"] = st.i64(0);
  j["purchase_date"] = st.text(1);
  j["supplier_name"] = st.text(2);
  j["buyer_name"] = st.text(3);
  j["total"] = round2(st.dbl(4));
  j["paid"] = round2(st.dbl(5));
  // Unlike the total and paid columns, this one is in cents. With a balance of 50.00 and
  // deliveries left owing 40.00 (the latest) and 30.00, the latest shows 40.00 and the older
  // min(30, 50 - 40) = 10.00; anything older shows 0.
  j["due"] = from_cents(st.i64(6));
  j["supplier_id"] = st.i64(7);
  j["payment_method"] = st.text(8);
  j["note"] = st.text(9);
  return j;
}

// ---------------------------------------------------------------- purchases

Json purchase_detail(Call& call, std::int64_t id) {
  // One read transaction, so that the head, the supplier's balance behind its due and the lines
  // come from the same state.
  Tx tx(call.db, false);
  // The filter sits outside the window query, which still runs over all of the supplier's
  // deliveries. That is why a single purchase shows the same due as it does in the list.
  Stmt st(call.db, std::string("SELECT ") + PURCHASE_COLUMNS + " WHERE p.id = ? AND p.shop_id = ?");
  st.with(id, call.shop_id());
  if (id <= 0 || !st.step()) throw ApiError{404, PURCHASE_NOT_FOUND};
  Json head = purchase_row(st);
  Json items = Json::array();
  // The lines carry the product name stored with the delivery, so a later renaming does not show
  // here. Ordering by id keeps them as they were entered.
  Stmt it(call.db,
          "SELECT product_id, variant_id, product_name, qty, cost_price, line_total FROM purchase_items"
          " WHERE purchase_id = ? ORDER BY id");
  it.with(id);
  while (it.step()) {
    Json l = Json::object();
    l["product_id"] = it.i64(0);
    // Leaves the key out for a line without a variant, so clients have to test for its presence.
    if (!it.is_null(1)) l["variant_id"] = it.i64(1);
    l["product_name"] = it.text(2);
    l["qty"] = number_json(it.dbl(3));
    l["cost_price"] = round2(it.dbl(4));
    l["line_total"] = round2(it.dbl(5));
    items.push_back(std::move(l));
  }
  Json data = Json::object();
  data["purchase"] = std::move(head);
  data["items"] = std::move(items);
  return data;
}

Json purchases(Call& call) {
  // One endpoint serves both the list and a single purchase. An id that gives no number becomes 0
  // and ends in a 404 instead of falling back to the list.
  if (call.has_param("id")) return purchase_detail(call, call.int_param("id").value_or(0));
  // Pages below 1 become 1, and the upper bound keeps the offset multiplication far from
  // overflowing.
  std::int64_t page = std::clamp<std::int64_t>(call.int_param("page").value_or(1), 1, 1000000);
  // A search finds the supplier (name or mobile), the buyer or the note.
  const std::string q = trim(call.param("q"));
  // Escaping makes a typed percent sign or underscore match itself. An empty search switches the
  // condition off in the query, so the pattern does not matter then.
  const std::string pattern = "%" + like_escape(q) + "%";
  Stmt st(call.db, std::string("SELECT ") + PURCHASE_COLUMNS +
                       " WHERE p.shop_id = ?1 AND (?2 = '' OR s.name LIKE ?3 ESCAPE '\\' OR s.mobile LIKE ?3 ESCAPE '\\'"
                       " OR p.buyer_name LIKE ?3 ESCAPE '\\' OR p.note LIKE ?3 ESCAPE '\\')"
                       " ORDER BY p.created_ts DESC, p.id DESC LIMIT ?4 OFFSET ?5");
  // Page 3 skips 100 rows and asks for 51.
  st.with(call.shop_id(), q, pattern, static_cast<std::int64_t>(PURCHASES_PAGE_SIZE + 1),
          (page - 1) * PURCHASES_PAGE_SIZE);
  Json items = Json::array();
  bool has_more = false;
  while (st.step()) {
    // The 51st row just proves that there is more; it is not sent.
    if (static_cast<int>(items.size()) == PURCHASES_PAGE_SIZE) {
      has_more = true;
      break;
    }
    items.push_back(purchase_row(st));
  }
  Json data = Json::object();
  data["items"] = std::move(items);
  data["page"] = page;
  data["has_more"] = has_more;
  return data;
}

// Holds pointers into the product map of purchase_create, so lines must not outlive it. A std::map
// leaves its elements in place when others are added, which keeps the pointers of earlier lines
// valid.
struct PurchaseLine {
  const Product* product = nullptr;
  const Variant* variant = nullptr;
  double qty = 0;
  double cost = 0;
  std::int64_t total_cents = 0;
};

// A missing number counts as 0: as a quantity it is then refused, as a cost it passes. Errors are
// raised again under the name items.qty or items.cost, so the client sees which field was meant.
// There is no return after bad_field, which has to throw.
double item_number(const Json& item, const char* key) {
  try {
    return opt_number(item, key).value_or(0);
  } catch (const BadField& e) {
    bad_field(std::string("items.") + key, e.reason);
  }
}

// Returns 0 for a missing id, which for a variant means that none was chosen.
std::int64_t item_id(const Json& item, const char* key) {
  try {
    return opt_int_in(item, key, 0, limits::MAX_ID).value_or(0);
  } catch (const BadField& e) {
    bad_field(std::string("items.") + key, e.reason);
  }
}

// A supplier named in the request: the listed one, or a new one created here.
std::int64_t purchase_supplier(Call& call, std::int64_t ts) {
  const std::int64_t supplier_id = call.id("supplier_id").value_or(0);
  // A listed supplier wins over a new name sent along with it. Loading it checks that it belongs
  // to this shop before the purchase refers to it.
  if (supplier_id > 0) return load_supplier(call.db, call.shop_id(), supplier_id).id;
  const std::string name = body_text(call, "new_supplier_name", limits::NAME_CHARS);
  const std::string mobile = body_text(call, "new_supplier_mobile", limits::CODE_CHARS);
  if (name.empty()) throw ApiError{400, NAME_REQUIRED};
  Stmt st(call.db, "INSERT INTO suppliers(shop_id, name, mobile, created_ts) VALUES (?,?,?,?)");
  st.with(call.shop_id(), name, mobile, ts).run();
  return call.db.last_insert_id();
}

// Looks for an earlier booking, checks the whole request, settles the supplier and then hands a
// finished record to ledger::purchase, which writes rows, stock and money. The order matters:
// nothing is written until the lines and the paid amount have passed.
Json purchase_create(Call& call) {
  const std::optional<std::string> request_id = request_id_of(call.body);
  // The fingerprint of the body tells a true retry from a request id used again for something
  // else. Without a request id it stays empty.
  const std::string fingerprint = request_id ? request_fingerprint(call.body) : std::string();
  return with_booking_retry(call.db, request_id.has_value(), [&]() -> Json {
    Json data = Json::object();
    // Looked up inside the booking, so each run of it checks again. A repeat answers with the
    // earlier id and the repeated flag, without the totals.
    if (auto again =
            earlier_booking(call.db, "purchases", "shop_id", call.shop_id(), request_id, fingerprint, REQUEST_REUSED)) {
      data["purchase_id"] = *again;
      data["repeated"] = true;
      return data;
    }
    const std::int64_t ts = now_ts();

    // ---- lines, checked whole before anything is written
    const Json& body = call.body;
    const Json* items = body.contains("items") ? &body["items"] : nullptr;
    if (!items || !items->is_array() || items->empty()) throw ApiError{400, NO_ITEMS};
    if (items->size() > limits::MAX_LINES) throw ApiError{400, msg::TOO_MANY_LINES};
    std::map<std::int64_t, Product> products;
    std::vector<PurchaseLine> lines;
    std::int64_t total_cents = 0;
    for (const auto& it : *items) {
      if (!it.is_object()) bad_field("items");
      const std::int64_t pid = item_id(it, "product_id");
      const std::int64_t vid = item_id(it, "variant_id");
      PurchaseLine l;
      // Quantity and cost are brought to their stored precision before the checks, so the limits
      // apply to the values that are booked.
      l.qty = ledger::quantity(item_number(it, "qty"));
      l.cost = round2(item_number(it, "cost"));
      // Written as a negation so that a NaN is refused too, which a plain comparison with zero
      // would let through.
      if (!(l.qty > 0)) throw ApiError{400, QTY_POSITIVE};
      if (l.qty > limits::MAX_QTY) throw ApiError{400, QTY_TOO_HIGH};
      if (l.cost < 0 || l.cost > limits::MAX_PRICE) throw ApiError{400, COST_RANGE};
      // A product on several lines is loaded once, and its lines share the same object.
      auto found = products.find(pid);
      if (found == products.end()) {
        auto p = load_product(call.db, call.shop_id(), pid);
        if (!p) throw ApiError{404, PRODUCT_NOT_FOUND};
        found = products.emplace(pid, std::move(*p)).first;
      }
      l.product = &found->second;
      if (vid > 0) {
        // The variant is looked up within this product, so one that belongs to another product is
        // not found. A product with active variants cannot be bought without naming one, since the
        // stock would have no variant to go to.
        l.variant = l.product->variant(vid);
        if (!l.variant) throw ApiError{404, VARIANT_NOT_FOUND};
      } else if (l.product->has_active_variants()) {
        throw ApiError{400, PICK_VARIANT};
      }
      // Each line is rounded to cents before it is added, so the total equals the sum of the lines
      // shown: three lines of 0.333 at 1.00 give 33 cents each and 99 together, not 100.
      l.total_cents = cents(l.qty * l.cost);
      total_cents += l.total_cents;
      lines.push_back(l);
    }
    // The range lets negative numbers through on purpose, so that they get their own message on
    // the next line.
    std::optional<double> paid_in = call.num("paid", -limits::MAX_AMOUNT, limits::MAX_AMOUNT);
    if (paid_in && *paid_in < 0) throw ApiError{400, PAID_NEGATIVE};
    // What was paid now never exceeds the delivery's total.
    const std::int64_t paid_cents = std::min(cents(paid_in.value_or(0)), total_cents);
    const std::int64_t due_cents = total_cents - paid_cents;
    const std::string method = body_text(call, "payment_method", limits::NAME_CHARS);
    const std::string note = body_text(call, "note", limits::NOTE_CHARS);

    // Stands after the checks because it may insert a new supplier, which a refused request must
    // not leave behind.
    const std::int64_t supplier_id = purchase_supplier(call, ts);
    ledger::PurchaseRecord rec;
    rec.supplier_id = supplier_id;
    rec.purchase_date = local_datetime(ts);
    rec.total = total_cents;
    rec.paid = paid_cents;
    rec.method = method;
    rec.note = note;
    for (const auto& l : lines)
      rec.lines.push_back({l.product->id, l.variant ? l.variant->id : 0,
                           folded_name(l.product->name, l.variant ? l.variant->name : std::string()), l.qty, l.cost,
                           l.total_cents});
    // The fingerprint is passed along even when empty; without a request id the ledger stores NULL
    // for it.
    const std::int64_t purchase_id = ledger::purchase(
        call.db, ledger::Stamp{call.shop_id(), ts, request_id, fingerprint}, {call.me().id, call.me().name}, rec);
    data["purchase_id"] = purchase_id;
    data["supplier_id"] = supplier_id;
    data["total"] = from_cents(total_cents);
    data["paid"] = from_cents(paid_cents);
    data["due"] = from_cents(due_cents);
    return data;
  });
}

// ---------------------------------------------------------------- suppliers

Json suppliers(Call& call) {
  // The search text and both columns go through fold_digits, so they are compared in the same
  // form. The query needs that function registered on the connection, as SQLite has none of that
  // name.
  const std::string q = fold_digits(trim(call.param("q")));
  const std::string pattern = search_pattern(q);
  Stmt st(call.db,
          "SELECT id, name, mobile, address, balance FROM suppliers WHERE shop_id = ?1"
          " AND (?2 = '' OR fold_digits(name) LIKE ?3 ESCAPE '\\' OR fold_digits(mobile) LIKE ?3 ESCAPE '\\')"
          " ORDER BY name COLLATE NOCASE, id LIMIT ?4");
  st.with(call.shop_id(), q, pattern, static_cast<std::int64_t>(SUPPLIERS_PAGE_SIZE + 1));
  Json items = Json::array();
  bool has_more = false;
  while (st.step()) {
    if (static_cast<int>(items.size()) == SUPPLIERS_PAGE_SIZE) {
      has_more = true;
      break;
    }
    items.push_back(supplier_row({st.i64(0), st.text(1), st.text(2), st.text(3), round2(st.dbl(4))}));
  }
  Json data = Json::object();
  data["items"] = std::move(items);
  // There is no page parameter here; the field keeps the reply in the same shape as the purchases
  // list.
  data["page"] = 1;
  data["has_more"] = has_more;
  return data;
}

Json supplier_ledger(Call& call) {
  Tx tx(call.db, false);  // one snapshot: balance, purchases and payments agree
  const Supplier s = load_supplier(call.db, call.shop_id(), call.int_param("id").value_or(0));
  Json purchases = Json::array();
  {
    // Dues are taken from the balance newest first, so together they come to no more than a
    // positive balance, however much the deliveries were left owing on their day.
    Stmt st(call.db,
            std::string("SELECT p.id, p.purchase_date, p.total, p.paid, p.due_now FROM ") + PURCHASES_DUE_NOW +
                " p WHERE p.shop_id = ? AND p.supplier_id = ? ORDER BY p.created_ts DESC, p.id DESC");
    st.with(call.shop_id(), s.id);
    while (st.step()) {
      Json p = Json::object();
      p["id"] = st.i64(0);
      p["purchase_date"] = st.text(1);
      p["total"] = round2(st.dbl(2));
      p["paid"] = round2(st.dbl(3));
      p["due"] = from_cents(st.i64(4));
      purchases.push_back(std::move(p));
    }
  }
  Json payments = payments_of(call.db, "supplier_payments", "supplier_id", call.shop_id(), s.id);
  Json supplier = supplier_row(s);
  // The ledger reply carries the balance at its top level, so it is taken out of the supplier
  // object that the list shares.
  supplier.erase("balance");
  Json data = Json::object();
  data["supplier"] = std::move(supplier);
  data["balance"] = s.balance;
  data["purchases"] = std::move(purchases);
  data["payments"] = std::move(payments);
  return data;
}

// Updates the supplier if an id is given and creates one otherwise. An update writes name, mobile
// and address together, so the client has to send all three and not just the changed one.
Json supplier_save(Call& call) {
  const std::int64_t id = call.id("id").value_or(0);
  const std::string name = body_text(call, "name", limits::NAME_CHARS);
  const std::string mobile = body_text(call, "mobile", limits::CODE_CHARS);
  const std::string address = body_text(call, "address", limits::NOTE_CHARS);
  if (name.empty()) throw ApiError{400, NAME_REQUIRED};
  // A new supplier sent twice (a retry after a lost reply) is created once.
  const std::optional<std::string> request_id = id > 0 ? std::nullopt : request_id_of(call.body);
  const std::string fingerprint = request_id ? request_fingerprint(call.body) : std::string();
  return with_booking_retry(call.db, request_id.has_value(), [&]() -> Json {
    Json data = Json::object();
    if (id > 0) {
      // Called for its 404 alone. The update would otherwise match no row for an unknown supplier
      // and still answer as if it had saved.
      load_supplier(call.db, call.shop_id(), id);
      Stmt st(call.db, "UPDATE suppliers SET name = ?, mobile = ?, address = ? WHERE id = ? AND shop_id = ?");
      st.with(name, mobile, address, id, call.shop_id()).run();
      data["id"] = id;
      return data;
    }
    if (auto again =
            earlier_booking(call.db, "suppliers", "shop_id", call.shop_id(), request_id, fingerprint, REQUEST_REUSED)) {
      data["id"] = *again;
      data["repeated"] = true;
      return data;
    }
    Stmt st(call.db,
            "INSERT INTO suppliers(shop_id, name, mobile, address, created_ts, request_id, request_hash)"
            " VALUES (?,?,?,?,?,?,?)");
    // The hash is stored only along with a request id, the same rule the ledger records follow.
    st.with(call.shop_id(), name, mobile, address, now_ts(), request_id,
            request_id ? std::optional<std::string>(fingerprint) : std::nullopt)
        .run();
    data["id"] = call.db.last_insert_id();
    return data;
  });
}

Json supplier_payment(Call& call) {
  const std::optional<std::string> request_id = request_id_of(call.body);
  const std::string fingerprint = request_id ? request_fingerprint(call.body) : std::string();
  return with_booking_retry(call.db, request_id.has_value(), [&]() -> Json {
    Json data = Json::object();
    // Has its own lookup because the reply needs more than the id: a repeat gets the balance as it
    // was right after that payment, even if others have been booked since.
    if (request_id) {
      Stmt st(call.db,
              "SELECT id, request_hash, balance_after FROM supplier_payments WHERE shop_id = ? AND request_id = ?");
      st.with(call.shop_id(), *request_id);
      if (st.step()) {
        if (st.text(1) != fingerprint) throw ApiError{409, REQUEST_REUSED};
        data["payment_id"] = st.i64(0);
        data["balance"] = round2(st.dbl(2));
        data["repeated"] = true;
        return data;
      }
    }
    // The balance is loaded inside the booking, and both the checks and the new balance below are
    // worked out from this one reading.
    const Supplier s = load_supplier(call.db, call.shop_id(), call.id("supplier_id").value_or(0));
    const double amount = round2(call.num("amount", 0, limits::MAX_AMOUNT).value_or(0));
    // Tested after rounding, so an amount such as 0.004 counts as zero and is refused.
    if (cents(amount) <= 0) throw ApiError{400, AMOUNT_POSITIVE};
    // The client sends the method under both names; either one is enough.
    std::string method = body_text(call, "method", limits::NAME_CHARS);
    if (method.empty()) method = body_text(call, "payment_method", limits::NAME_CHARS);
    if (method.empty()) {
      // Without a method from the client, the first one of the shop's list is used, or cash if the
      // shop cannot be loaded. Taking element 0 relies on that list not being empty.
      auto shop = load_shop(call.db, call.shop_id());
      method = shop ? payment_method_names(*shop)[0].get<std::string>() : std::string("নগদ");
    }
    const std::string note = body_text(call, "note", limits::NOTE_CHARS);
    // A payment settles what the shop owes; a typo of an extra digit is not
    // booked as an advance.
    if (cents(s.balance) <= 0) throw ApiError{409, NO_BALANCE};
    // Compared in cents, so paying off exactly 100.10 is 10010 against 10010 and passes, with no
    // stray fraction of a decimal in the way.
    if (cents(amount) > cents(s.balance))
      throw ApiError{409, "পরিশোধের পরিমাণ দেনার চেয়ে বেশি (দেনা " + taka(s.balance) + ")।"};
    // Worked out in cents as well: 500.00 less 120.50 leaves 379.50. The same figure goes onto the
    // payment row and into the reply, and a repeat of the request reads it back from there.
    const double after = from_cents(cents(s.balance) - cents(amount));
    const std::int64_t ts = now_ts();
    const std::int64_t payment_id =
        ledger::supplier_payment(call.db, ledger::Stamp{call.shop_id(), ts, request_id, fingerprint},
                                 {call.me().id, call.me().name}, s.id, amount, method, note, after);
    data["payment_id"] = payment_id;
    data["balance"] = after;
    return data;
  });
}

}  // namespace

// Reading routes fill get and writing routes fill post, leaving the other one empty. Purchases and
// suppliers have separate gates, so a user may be let into one without the other.
void register_purchase_api(Router& r) {
  const std::vector<std::string> buying = {"purchases"};
  r.add({.name = "purchases.php", .needs_login = true, .gate = buying, .get = purchases, .post = {}});
  r.add({.name = "purchase_create.php", .needs_login = true, .gate = buying, .get = {}, .post = purchase_create});
  // Read by the suppliers page, the purchase dialog and the global search
  // (which has no gate).
  r.add({.name = "suppliers.php", .needs_login = true, .gate = {}, .get = suppliers, .post = {}});
  const std::vector<std::string> gate = {"suppliers"};
  r.add({.name = "supplier.php", .needs_login = true, .gate = gate, .get = supplier_ledger, .post = {}});
  r.add({.name = "supplier_save.php", .needs_login = true, .gate = gate, .get = {}, .post = supplier_save});
  r.add({.name = "supplier_payment.php", .needs_login = true, .gate = gate, .get = {}, .post = supplier_payment});
}

}  // namespace kavelo::server
