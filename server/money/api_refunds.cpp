// After the counter: refunds ("refunds.php", "sale_refund.php"), payments on a
// sale's due ("sale_payment.php") and the owner's correction of a sale
// ("sale_edit.php"). Every booking keeps the client's request id with the
// payload's fingerprint, so that a request sent twice books once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "api/booking.h"
#include "api/endpoint.h"
#include "api/shop.h"
#include "ledger/ledger.h"
#include "money/sales_after.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

constexpr const char* SALE_NOT_FOUND = "বিক্রিটি পাওয়া যায়নি।";
constexpr const char* CUSTOMER_NOT_FOUND = "গ্রাহক পাওয়া যায়নি।";
constexpr const char* NO_REFUND_ITEMS = "ফেরতের জন্য অন্তত একটি পণ্যের পরিমাণ দিন।";
constexpr const char* LINE_NOT_IN_SALE = "এই পণ্যটি এই বিক্রির অংশ নয়।";
constexpr const char* REFUND_QTY_POSITIVE = "ফেরতের পরিমাণ শূন্যের বেশি হতে হবে।";
constexpr const char* NOTHING_LEFT = "এই বিক্রির পুরো টাকা আগেই ফেরত দেওয়া হয়েছে।";
constexpr const char* AMOUNT_POSITIVE = "জমার পরিমাণ শূন্যের বেশি হতে হবে।";
constexpr const char* SALE_OTHER_CUSTOMER = "এই বিক্রিটি এই গ্রাহকের নয়।";
constexpr const char* SALE_NO_DUE = "এই বিক্রিতে কোনো বাকি নেই।";
constexpr const char* NO_DUE = "এই গ্রাহকের কোনো বাকি নেই।";
constexpr const char* EDIT_LINES_MISMATCH = "সংশোধনের লাইনগুলো বিক্রির লাইনের সাথে মেলে না। বিক্রিটি আবার খুলুন।";
constexpr const char* EDIT_NO_ITEMS = "সংশোধিত বিলে অন্তত একটি পণ্য রাখুন।";
constexpr const char* EDIT_BAD_DATE = "তারিখ ও সময় YYYY-MM-DDTHH:MM আকারে দিন।";
constexpr const char* DUE_NEEDS_CUSTOMER = "বাকি বিক্রির জন্য গ্রাহক বাছাই করুন।";
constexpr const char* CUSTOMER_ARCHIVED = "এই গ্রাহক আর্কাইভ করা আছে; তার নামে নতুন বাকি রাখা যায় না।";
constexpr const char* POINTS_SHORT = "নতুন গ্রাহকের যথেষ্ট পয়েন্ট নেই; এই বিক্রিতে ব্যবহৃত পয়েন্ট তার নামে যাবে।";
// The bounds are written out as digits in this text and the next one, while the checks use
// limits::MAX_QTY and limits::MAX_PRICE, so a changed limit needs its message changed too.
constexpr const char* QTY_TOO_HIGH = "একটি লাইনের পরিমাণ 100000 এর বেশি হতে পারে না।";
constexpr const char* PRICE_RANGE = "দাম 0 থেকে 10000000 টাকার মধ্যে হতে হবে।";
constexpr const char* REQUEST_REUSED =
    "এই অনুরোধ নম্বর দিয়ে আগেই অন্য একটি কাজ করা হয়েছে। কাজটি নতুন করে করুন।";


// Prints three decimals, then strips trailing zeros and a bare point: 2.500 becomes "2.5" and
// 3.000 becomes "3". The zero loop halts at the point, so the whole part of 100.000 keeps its
// zeros.
std::string qty_text(double q) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", q);
  std::string t = buf;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

std::string in_quotes(const std::string& s) { return "“" + s + "”"; }

// One sales row with its money rounded to two decimals; code that compares these amounts goes
// through cents() instead of comparing doubles. A customer_id of 0 stands for a sale without a
// customer.
struct SaleHead {
  std::int64_t id = 0;
  std::int64_t customer_id = 0;
  std::string customer_name;
  std::string sale_date;
  double subtotal = 0, discount = 0, tax = 0, points_value = 0, total = 0, paid = 0, due = 0;
  std::optional<double> tendered;
};

// The shop is part of the lookup, so another shop's sale id gets the same 404 as one that does not
// exist. Handlers pass 0 when the request has no sale id, and the id <= 0 test turns that into the
// 404 too.
SaleHead load_sale(Conn& c, std::int64_t shop_id, std::int64_t id) {
  Stmt st(c,
          "SELECT id, COALESCE(customer_id, 0), customer_name, sale_date, subtotal, discount, tax_amount, points_value,"
          " total, paid, due, tendered FROM sales WHERE id = ? AND shop_id = ?");
  st.with(id, shop_id);
  if (id <= 0 || !st.step()) throw ApiError{404, SALE_NOT_FOUND};
  SaleHead s;
  s.id = st.i64(0);
  s.customer_id = st.i64(1);
  s.customer_name = st.text(2);
  s.sale_date = st.text(3);
  s.subtotal = round2(st.dbl(4));
  s.discount = round2(st.dbl(5));
  s.tax = round2(st.dbl(6));
  s.points_value = round2(st.dbl(7));
  s.total = round2(st.dbl(8));
  s.paid = round2(st.dbl(9));
  s.due = round2(st.dbl(10));
  // NULL stays an empty optional instead of 0, so sale_edit can tell "nothing recorded" from an
  // amount.
  if (!st.is_null(11)) s.tendered = round2(st.dbl(11));
  return s;
}

// One sale_items row. qty is what was sold and is not lowered by refunds; returned is the part
// already refunded, so qty - returned is what can still come back.
struct SaleLine {
  std::int64_t id = 0;
  std::int64_t product_id = 0, variant_id = 0;
  bool manual = false;
  std::string name, variant_name;
  double qty = 0, price = 0, returned = 0;
  std::int64_t warranty = 0;
};

// The order by id is part of the contract: sale_edit matches the request's arrays to these lines
// by position. There is no shop filter here, so callers get the sale through load_sale first.
std::vector<SaleLine> load_lines(Conn& c, std::int64_t sale_id) {
  std::vector<SaleLine> out;
  Stmt st(c,
          "SELECT id, COALESCE(product_id, 0), COALESCE(variant_id, 0), manual, name, variant_name, qty, price,"
          " returned_qty, warranty_months FROM sale_items WHERE sale_id = ? ORDER BY id");
  st.with(sale_id);
  while (st.step()) {
    SaleLine l;
    l.id = st.i64(0);
    l.product_id = st.i64(1);
    l.variant_id = st.i64(2);
    // A line without a product id counts as manual even when its flag is not set, so stock is
    // never looked up for product 0.
    l.manual = st.i64(3) != 0 || l.product_id <= 0;
    l.name = st.text(4);
    l.variant_name = st.text(5);
    l.qty = st.dbl(6);
    l.price = round2(st.dbl(7));
    l.returned = st.dbl(8);
    l.warranty = st.i64(9);
    out.push_back(std::move(l));
  }
  return out;
}

// What a unit of a product line takes from the shelves: the variant, the
// product, or a recipe dish's ingredients.
std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, double>> stock_per_unit(Conn& c, const SaleLine& l) {
  // Manual lines take nothing from stock; the empty list makes the callers' loops add nothing.
  if (l.manual) return {};
  // A variant is settled before recipes are looked at, so a line with a variant moves that
  // variant's own stock only.
  if (l.variant_id > 0) return {{{l.product_id, l.variant_id}, 1.0}};
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, double>> out;
  Stmt st(c, "SELECT ingredient_id, qty FROM recipes WHERE product_id = ?");
  st.with(l.product_id);
  while (st.step()) out.push_back({{st.i64(0), 0}, st.dbl(1)});
  // Without recipe rows the product is its own stock. With a recipe, say 0.2 of ingredient 7, the
  // result is just {(7, 0), 0.2} and the dish itself has no entry.
  if (out.empty()) out.push_back({{l.product_id, 0}, 1.0});
  return out;
}

// Moves stock by `delta` per (product, variant) (positive: back on the
// shelves) through the ledger, as movements of `event` `ref_id`. A move
// that would take more than the shelves hold is refused.
void move_stock(Conn& c, const ledger::Stamp& stamp, const char* event, std::int64_t ref_id,
                const std::map<std::pair<std::int64_t, std::int64_t>, double>& delta) {
  const std::int64_t shop_id = stamp.shop_id;
  // Each key is checked and moved in turn, so a refusal at a later key comes after earlier moves
  // were written. Callers must run inside a transaction that undoes them, as handlers do through
  // booked().
  for (const auto& [key, raw] : delta) {
    auto [pid, vid] = key;
    // Normalised before the zero test, so changes that cancel each other out book no movement.
    const double d = ledger::quantity(raw);
    if (d == 0) continue;
    double have = 0;
    std::string name;
    if (vid > 0) {
      Stmt st(c,
              "SELECT v.stock, p.name || ' — ' || v.name FROM variants v JOIN products p ON p.id = v.product_id"
              " WHERE v.id = ? AND p.id = ? AND p.shop_id = ?");
      st.with(vid, pid, shop_id);
      // A variant that is gone, or belongs to another shop, is passed over without a movement; the
      // refund or edit itself still goes through. Products are treated the same way below.
      if (!st.step()) continue;
      have = st.dbl(0);
      name = st.text(1);
    } else {
      Stmt st(c, "SELECT stock, name FROM products WHERE id = ? AND shop_id = ?");
      st.with(pid, shop_id);
      if (!st.step()) continue;
      have = st.dbl(0);
      name = st.text(1);
    }
    // With 2 in stock a delta of -3 gives 3 > 2 and is refused, while -2 passes. The 1e-9 absorbs
    // floating-point error in fractional quantities.
    if (-d > have + 1e-9)
      throw ApiError{409, in_quotes(name) + " — পর্যাপ্ত স্টক নেই (আছে " + qty_text(std::max(0.0, have)) + ")।"};
    ledger::stock(c, stamp, event, ref_id, pid, vid, d);
  }
}

double customer_balance(Conn& c, std::int64_t shop_id, std::int64_t customer_id) {
  Stmt st(c, "SELECT balance FROM customers WHERE id = ? AND shop_id = ?");
  st.with(customer_id, shop_id);
  // A customer not found in this shop reads as 0 instead of raising an error.
  return st.step() ? round2(st.dbl(0)) : 0.0;
}

// A repeated request id: the earlier booking's row id, or 409 when it came
// with another payload. `table` is one of this file's own tables.
std::optional<std::int64_t> earlier_booking(Call& call, const char* table, const std::optional<std::string>& rid,
                                            const std::string& fingerprint) {
  // An empty result tells the handler to go on and book; a row id tells it to rebuild the earlier
  // answer.
  return server::earlier_booking(call.db, table, "shop_id", call.shop_id(), rid, fingerprint, REQUEST_REUSED);
}

// Runs a booking in a write transaction; when another writer of the file
// committed the same request id meanwhile, the second attempt answers with it.
template <class Fn>
Json booked(Call& call, Fn fn) {
  // fn may run twice, so a handler has to do its lookup of an earlier booking, its reads and its
  // checks inside the lambda, and must not carry results over from a first attempt. The
  // fingerprint is computed only when there is a request id to store it with.
  const std::optional<std::string> rid = request_id_of(call.body);
  const std::string fingerprint = rid ? request_fingerprint(call.body) : std::string();
  return with_booking_retry(call.db, rid.has_value(), [&] { return fn(rid, fingerprint); });
}

// ---------------------------------------------------------------- refunds

Json refund_reply(Conn& c, std::int64_t refund_id, bool repeated) {
  // New and repeated refunds are both answered from the stored rows, so a repeat reports the same
  // amounts as the first reply. Here amount is the refund's whole value: 500 on a bill with 200
  // still due shows due_adjusted 200 and cash_returned 300.
  Stmt st(c, "SELECT total, due_adjusted, amount FROM refunds WHERE id = ?");
  st.with(refund_id);
  st.step();
  Json d = Json::object();
  d["refund_id"] = refund_id;
  d["amount"] = round2(st.dbl(0));
  d["due_adjusted"] = round2(st.dbl(1));
  d["cash_returned"] = round2(st.dbl(2));
  // Points the refund gave back and took back; a shortfall is what the
  // customer had already spent of the points this sale had earned.
  Stmt pt(c,
          "SELECT COALESCE(SUM(CASE WHEN kind = 'returned' THEN points ELSE 0 END), 0),"
          " COALESCE(SUM(CASE WHEN kind = 'reversed' THEN -points ELSE 0 END), 0),"
          " COALESCE(SUM(CASE WHEN kind = 'reversed' THEN -shortfall ELSE 0 END), 0)"
          " FROM ledger_points WHERE event = 'refund' AND ref_id = ?");
  pt.with(refund_id);
  // The sums have no GROUP BY, so a row comes back even when the refund moved no points, and
  // COALESCE makes its values 0.
  if (pt.step()) {
    d["points_returned"] = pt.i64(0);
    d["points_reversed"] = pt.i64(1);
    d["points_shortfall"] = pt.i64(2);
  }
  if (repeated) d["repeated"] = true;
  return d;
}

// Merges the requested items per sale line, checks them against what is left of each line, prices
// them at the sale's real charge, and only then writes: first the refund through the ledger, then
// the stock.
Json sale_refund(Call& call) {
  return booked(call, [&](const std::optional<std::string>& rid, const std::string& fp) {
    // This has to come before the checks. A full refund sent again would otherwise be refused,
    // because the first booking already counts in the sum of earlier refunds.
    if (auto earlier = earlier_booking(call, "refunds", rid, fp)) return refund_reply(call.db, *earlier, true);
    const std::int64_t ts = now_ts();
    std::int64_t sale_id = call.id("sale_id").value_or(0);
    std::string reason = trim(call.text("reason", limits::NOTE_CHARS));
    const Json& items = call.body.contains("items") ? call.body["items"] : Json();
    if (!items.is_array() || items.empty()) throw ApiError{400, NO_REFUND_ITEMS};
    if (items.size() > limits::MAX_LINES) throw ApiError{400, msg::TOO_MANY_LINES};

    SaleHead sale = load_sale(call.db, call.shop_id(), sale_id);
    std::vector<SaleLine> lines = load_lines(call.db, sale.id);
    // Merging first means the limit is tested on the sum: two entries of 2 for a line with 3 left
    // make 4 and are refused, though each alone would pass.
    std::map<std::int64_t, double> want;  // sale item id -> qty (repeats add up)
    for (const auto& it : items) {
      if (!it.is_object()) bad_field("items");
      std::optional<std::int64_t> item_id;
      std::optional<double> qty;
      try {
        item_id = opt_int_in(it, "sale_item_id", 0, limits::MAX_ID);
        // The range lets negative numbers through so that they get the "more than zero" message
        // below instead of a general range error.
        qty = opt_number_in(it, "qty", -limits::MAX_QTY, limits::MAX_QTY);
      } catch (const BadField& e) {
        bad_field("items." + e.field, e.reason);
      }
      // Normalised before the test, so an amount too small to survive as a quantity is refused
      // like a zero.
      if (qty) qty = ledger::quantity(*qty);
      if (!qty || !(*qty > 0)) throw ApiError{400, REFUND_QTY_POSITIVE};
      // A missing sale_item_id is collected under 0 and then fails the line search below with
      // LINE_NOT_IN_SALE.
      want[item_id.value_or(0)] = ledger::quantity(want[item_id.value_or(0)] + *qty);
    }
    double lines_value = 0;
    std::map<std::pair<std::int64_t, std::int64_t>, double> back;
    for (const auto& [item_id, qty] : want) {
      auto line = std::find_if(lines.begin(), lines.end(), [&](const SaleLine& l) { return l.id == item_id; });
      if (line == lines.end()) throw ApiError{404, LINE_NOT_IN_SALE};
      // Sold 5 with 2 already returned leaves 3, so asking for 4 is a 409 that names all three
      // figures.
      double left = std::max(0.0, ledger::quantity(line->qty - line->returned));
      if (qty > left + 1e-9)
        throw ApiError{409, in_quotes(line->name) + " — সর্বোচ্চ " + qty_text(left) + " ফেরত দেওয়া যায় (বিক্রি " +
                                qty_text(line->qty) + ", আগে ফেরত " + qty_text(line->returned) + ")।"};
      lines_value += round2(qty * line->price);
      // Quantities add up per stock key, so two dishes sharing an ingredient give one combined
      // movement for it.
      for (const auto& [key, per_unit] : stock_per_unit(call.db, *line)) back[key] += qty * per_unit;
    }
    lines_value = round2(lines_value);

    // A line counts at its share of what the sale charged, and the sale's
    // refunds together never pay back more than its total.
    double already = 0;
    {
      // Sums the refunds' whole value, not only the cash, so a refund that merely lowered the due
      // uses up the sale's total as well.
      Stmt st(call.db, "SELECT COALESCE(SUM(total), 0) FROM refunds WHERE sale_id = ?");
      st.with(sale.id);
      if (st.step()) already = round2(st.dbl(0));
    }
    double amount = lines_value;
    // Scales the list value by what the sale charged: with a subtotal of 1000 and a total of 900,
    // lines worth 200 refund 200 * 900 / 1000 = 180. The subtotal test keeps the division away
    // from zero.
    if (sale.subtotal > 0 && cents(sale.total) != cents(sale.subtotal))
      amount = round2(lines_value * sale.total / sale.subtotal);
    double left_money = std::max(0.0, round2(sale.total - already));
    // If 800 of a 900 total was already refunded, 100 is left and the 180 is cut to 100. This also
    // stops rounding over several partial refunds from adding up to more than the total.
    amount = std::min(amount, left_money);
    // Refused only when the lines are worth something. Items sold at price 0 can still come back
    // after the money is used up, as a refund of 0 that returns the stock.
    if (cents(lines_value) > 0 && cents(left_money) <= 0) throw ApiError{409, NOTHING_LEFT};

    // The refund lowers what is still due on the bill and hands back in cash
    // what was paid beyond it; points follow the returned share of the lines.
    const ledger::Stamp stamp{call.shop_id(), ts, rid, fp};
    ledger::RefundRecord rec;
    rec.sale_id = sale.id;
    rec.customer_id = sale.customer_id;
    rec.amount = amount;
    rec.reason = reason;
    // Takes the merged pairs of sale item id and quantity, so a line appears at most once in the
    // record.
    rec.items.assign(want.begin(), want.end());
    // Booked before the stock because the movements carry the refund's id as their reference.
    const std::int64_t refund_id = ledger::refund(call.db, stamp, {call.me().id, call.me().name}, rec);
    move_stock(call.db, stamp, "refund", refund_id, back);
    return refund_reply(call.db, refund_id, false);
  });
}

// The page query asks for one row more than this to learn whether another page follows.
constexpr int REFUNDS_PAGE_SIZE = 100;

Json refunds(Call& call) {
  std::string date = trim(call.param("date"));
  if (date.empty()) date = local_date(now_ts());
  if (!is_iso_date(date)) throw ApiError{400, "তারিখ YYYY-MM-DD আকারে দিন।"};
  // Pages start at 1, so page 3 skips 200 rows; the clamp keeps the offset from going negative or
  // growing without bound.
  std::int64_t page = std::clamp<std::int64_t>(call.int_param("page").value_or(1), 1, 1000000);
  // One transaction spans both queries, so that the rows and the day's totals describe the same
  // state.
  Tx tx(call.db, false);
  Json items = Json::array();
  bool has_more = false;
  {
    Stmt st(call.db,
            "SELECT r.id, r.refund_date, r.sale_id, s.customer_name, r.total, r.due_adjusted, r.amount, r.reason,"
            " r.by_name FROM refunds r JOIN sales s ON s.id = r.sale_id"
            " WHERE r.shop_id = ? AND r.payment_date = ? ORDER BY r.paid_ts DESC, r.id DESC LIMIT ? OFFSET ?");
    st.with(call.shop_id(), date, static_cast<std::int64_t>(REFUNDS_PAGE_SIZE + 1), (page - 1) * REFUNDS_PAGE_SIZE);
    while (st.step()) {
      // Reached only by the 101st row, which sets has_more and is not sent.
      if (static_cast<int>(items.size()) == REFUNDS_PAGE_SIZE) {
        has_more = true;
        break;
      }
      Json r = Json::object();
      r["id"] = st.i64(0);
      r["date"] = st.text(1);
      r["refund_date"] = st.text(1);
      r["sale_id"] = st.i64(2);
      r["customer_name"] = st.text(3);
      r["amount"] = round2(st.dbl(4));
      r["due_adjusted"] = round2(st.dbl(5));
      r["cash_returned"] = round2(st.dbl(6));
      r["reason"] = st.text(7);
      r["by_name"] = st.text(8);
      items.push_back(std::move(r));
    }
  }
  Json data = Json::object();
  data["items"] = std::move(items);
  data["page"] = page;
  data["has_more"] = has_more;
  {
    // Count and sum cover the whole day, not just the page shown above.
    Stmt st(call.db, "SELECT COUNT(*), COALESCE(SUM(total), 0) FROM refunds WHERE shop_id = ? AND payment_date = ?");
    st.with(call.shop_id(), date);
    st.step();
    data["count"] = st.i64(0);
    data["sum_amount"] = round2(st.dbl(1));
  }
  return data;
}

// ---------------------------------------------------------------- sale payment

Json sale_payment(Call& call) {
  return booked(call, [&](const std::optional<std::string>& rid, const std::string& fp) {
    // The repeat answers with the balance stored at that payment, not the customer's present one,
    // so it matches the first reply even if other bookings came in between.
    if (auto earlier = earlier_booking(call, "sale_payments", rid, fp)) {
      Stmt st(call.db, "SELECT balance_after FROM sale_payments WHERE id = ?");
      st.with(*earlier);
      st.step();
      return Json{{"payment_id", *earlier}, {"balance", round2(st.dbl(0))}, {"repeated", true}};
    }
    const std::int64_t ts = now_ts();
    std::int64_t customer_id = call.id("customer_id").value_or(0);
    std::int64_t sale_id = call.id("sale_id").value_or(0);
    // An absent amount counts as 0, and rounding happens before the test, so 0.004 is refused as
    // well.
    double amount = round2(call.num("amount", 0, limits::MAX_AMOUNT).value_or(0));
    if (cents(amount) <= 0) throw ApiError{400, AMOUNT_POSITIVE};
    std::string method = trim(call.text("method", limits::NAME_CHARS));
    // The method is accepted under either key; "method" wins when both are filled.
    if (method.empty()) method = trim(call.text("payment_method", limits::NAME_CHARS));
    std::string note = trim(call.text("note", limits::NOTE_CHARS));

    double balance = 0;
    {
      Stmt st(call.db, "SELECT balance FROM customers WHERE id = ? AND shop_id = ?");
      st.with(customer_id, call.shop_id());
      // The customer must exist in this shop even when a sale id is given, since the balance read
      // here is the base for the balance after the payment.
      if (customer_id <= 0 || !st.step()) throw ApiError{404, CUSTOMER_NOT_FOUND};
      balance = round2(st.dbl(0));
    }
    // Without a method in the request the shop's first configured one is used, which relies on
    // that list having an entry; if the shop cannot be loaded, cash is recorded.
    if (method.empty()) {
      auto shop = load_shop(call.db, call.shop_id());
      method = shop ? payment_method_names(*shop)[0].get<std::string>() : std::string("নগদ");
    }
    // A payment settles a due; it never turns into an advance, and a
    // payment on a bill never takes more than what is still due on it.
    if (sale_id > 0) {
      // With a sale id the limit is that bill's due; without one it is the customer's whole
      // balance, and the ledger receives 0 as the sale.
      SaleHead sale = load_sale(call.db, call.shop_id(), sale_id);
      if (sale.customer_id != customer_id) throw ApiError{409, SALE_OTHER_CUSTOMER};
      if (cents(sale.due) <= 0) throw ApiError{409, SALE_NO_DUE};
      if (cents(amount) > cents(sale.due))
        throw ApiError{409, "জমার পরিমাণ এই বিক্রির বাকির চেয়ে বেশি (বাকি " + taka(sale.due) + ")।"};
    } else {
      if (cents(balance) <= 0) throw ApiError{409, NO_DUE};
      if (cents(amount) > cents(balance))
        throw ApiError{409, "জমার পরিমাণ বাকির চেয়ে বেশি (বাকি " + taka(balance) + ")।"};
    }
    // Subtracted in whole cents to avoid floating-point drift: 500.00 less 120.50 is 50000 - 12050
    // = 37950, or 379.50. The same figure goes to the ledger and into the reply.
    double after = from_cents(cents(balance) - cents(amount));
    const std::int64_t payment_id =
        ledger::sale_payment(call.db, ledger::Stamp{call.shop_id(), ts, rid, fp}, {call.me().id, call.me().name},
                             sale_id, customer_id, amount, method, note, after);
    return Json{{"payment_id", payment_id}, {"balance", after}};
  });
}

// ---------------------------------------------------------------- sale edit

const Json& list_member(const Json& body, const char* key, std::size_t n) {
  // Returns the body's own array, or a null value when the key is absent; the static keeps that
  // reference valid after the return. The caller decides whether absence is allowed: qty and price
  // are required, warranty and pname are not. A wrong length is refused because entries are
  // matched to sale lines by position.
  static const Json none;
  if (!body.contains(key)) return none;
  const Json& v = body[key];
  if (!v.is_array() || v.size() != n) throw ApiError{400, EDIT_LINES_MISMATCH};
  return v;
}

template <class T>
T at_or(const Json& list, std::size_t i, const char* key, T lo, T hi, T dflt) {
  // A list that was not sent gives the default for every line.
  if (list.is_null()) return dflt;
  // The number readers take an object and a key, so the element is wrapped under "v". An error is
  // reported again under the real field name, since "v" would mean nothing to the client.
  Json wrap = Json::object();
  wrap["v"] = list[i];
  try {
    if constexpr (std::is_same_v<T, double>) return opt_number_in(wrap, "v", lo, hi).value_or(dflt);
    else return opt_int_in(wrap, "v", lo, hi).value_or(dflt);
  } catch (const BadField& e) {
    bad_field(key, e.reason);
  }
}

// Recomputes the whole bill from the request's positional arrays, then checks customer and date,
// then writes through the ledger, and last moves the stock difference. Nothing is written until
// the bill, customer and date have passed.
Json sale_edit(Call& call) {
  return booked(call, [&](const std::optional<std::string>& rid, const std::string& fp) {
    // The repeat is answered with the sale id and the flag alone; totals are left out.
    if (auto earlier = earlier_booking(call, "sale_edits", rid, fp)) {
      Stmt st(call.db, "SELECT sale_id FROM sale_edits WHERE id = ?");
      st.with(*earlier);
      st.step();
      return Json{{"sale_id", st.i64(0)}, {"repeated", true}};
    }
    const std::int64_t ts = now_ts();
    SaleHead sale = load_sale(call.db, call.shop_id(), call.id("sale_id").value_or(0));
    std::vector<SaleLine> lines = load_lines(call.db, sale.id);
    const std::size_t n = lines.size();
    const Json& qty = list_member(call.body, "qty", n);
    const Json& price = list_member(call.body, "price", n);
    const Json& warranty = list_member(call.body, "warranty", n);
    const Json& pname = list_member(call.body, "pname", n);
    if (qty.is_null() || price.is_null()) throw ApiError{400, EDIT_LINES_MISMATCH};
    // Holds positions in lines, not sale item ids. Entries that are not integers or are out of
    // range are ignored.
    std::set<std::int64_t> removed;
    if (call.body.contains("remove") && call.body["remove"].is_array())
      for (const auto& r : call.body["remove"])
        if (r.is_number_integer() && r.get<std::int64_t>() >= 0 && r.get<std::int64_t>() < static_cast<std::int64_t>(n))
          removed.insert(r.get<std::int64_t>());

    auto shop = load_shop(call.db, call.shop_id());
    std::map<std::pair<std::int64_t, std::int64_t>, double> stock_delta;
    std::vector<double> new_qty(n), new_price(n);
    std::vector<std::int64_t> new_warranty(n);
    std::vector<std::string> new_name(n);
    double subtotal = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      SaleLine& l = lines[i];
      // An entry without a value reads as 0 and so drops the line, whereas a missing price keeps
      // the price it was sold at.
      double q = ledger::quantity(at_or<double>(qty, i, "qty", -limits::MAX_QTY, limits::MAX_QTY, 0.0));
      double p = at_or<double>(price, i, "price", -limits::MAX_PRICE, limits::MAX_PRICE, l.price);
      if (q > limits::MAX_QTY) throw ApiError{400, QTY_TOO_HIGH};
      if (p < 0) throw ApiError{400, PRICE_RANGE};
      // A line goes when it is listed in remove or when its quantity is zero or negative. It still
      // reaches the ledger record, with quantity 0.
      bool keep = !removed.count(static_cast<std::int64_t>(i)) && q > 0;
      if (!keep) q = 0;
      // What was refunded has already gone back on the shelves and out of
      // the bill; the line cannot be cut below it.
      if (q + 1e-9 < l.returned)
        throw ApiError{409, in_quotes(l.name) + " — " + qty_text(l.returned) +
                                " টি আগেই ফেরত হয়েছে; পরিমাণ এর কম করা যায় না।"};
      new_qty[i] = q;
      new_price[i] = round2(p);
      // With the shop's warranty feature off the edit form has no warranty
      // to change: the line keeps the months it was sold with.
      new_warranty[i] = shop && shop->warranty_enabled
                            ? at_or<std::int64_t>(warranty, i, "warranty", 0, limits::MAX_WARRANTY_MONTHS, l.warranty)
                            : l.warranty;
      new_name[i] = l.name;
      // Only manual lines can be renamed; a product line keeps the name on the sale, and a blank
      // name changes nothing.
      if (l.manual && !pname.is_null() && pname[i].is_string() && !trim(pname[i].get<std::string>()).empty())
        new_name[i] = trim(pname[i].get<std::string>()).substr(0, 600);
      if (keep) {
        ++kept;
        subtotal += round2(q * new_price[i]);
      }
      // Positive puts goods back: sold 5 and now 3 gives +2, now 7 gives -2, and a removed line
      // gives its full quantity. Both quantities include units already refunded, so those cancel
      // out and are not put back twice.
      for (const auto& [key, per_unit] : stock_per_unit(call.db, l)) stock_delta[key] += (l.qty - q) * per_unit;
    }
    if (kept == 0) throw ApiError{400, EDIT_NO_ITEMS};
    subtotal = round2(subtotal);
    if (subtotal > limits::MAX_AMOUNT) throw ApiError{400, "বিলের মোট অঙ্ক সীমার বাইরে।"};

    // Discount and paid keep the sale's present values when the request leaves them out. Tax and
    // points value are not read from the request at all.
    double discount_in = round2(call.num("discount", 0, limits::MAX_AMOUNT).value_or(sale.discount));
    double paid_in = round2(call.num("paid", 0, limits::MAX_AMOUNT).value_or(sale.paid));
    // Each figure is capped by what the ones before it leave, so the total cannot fall below 0: a
    // discount of 350 on a subtotal of 300 becomes 300, which leaves no room for tax or points.
    double discount = std::clamp(discount_in, 0.0, subtotal);
    double tax = std::clamp(sale.tax, 0.0, round2(subtotal - discount));
    double points_value = std::clamp(sale.points_value, 0.0, round2(subtotal - discount + tax));
    double total = round2(subtotal - discount + tax - points_value);
    double paid = std::clamp(paid_in, 0.0, total);
    // What the bill would still lack: its due now, moved by the change of
    // its total and of what was paid at the counter. Money already put in
    // beyond the new total stays with a customer as an advance; at a
    // walk-in sale it is handed back (the ledger books either as today's).
    const std::int64_t due_now = ledger::bill_due(call.db, sale.id);
    // In cents. With 200 due, a total going from 1000 to 900 and paid from 800 to 850, this is
    // 20000 - 10000 - 5000 = 5000, so 50 stays due. With paid at 950 it is -5000: nothing is due
    // and 50 is surplus.
    const std::int64_t due_raw = due_now + (cents(total) - cents(sale.total)) - (cents(paid_in) - cents(sale.paid));
    const double due = from_cents(std::max<std::int64_t>(due_raw, 0));

    // ---- customer
    std::int64_t customer_id = sale.customer_id;
    // A customer_id that is sent but empty detaches the customer, while leaving the key out keeps
    // the present one.
    if (call.body.contains("customer_id")) customer_id = call.id("customer_id").value_or(0);
    std::string customer_name, customer_mobile;
    if (customer_id > 0) {
      Stmt st(call.db, "SELECT name, mobile FROM customers WHERE id = ? AND shop_id = ?");
      st.with(customer_id, call.shop_id());
      if (!st.step()) throw ApiError{404, CUSTOMER_NOT_FOUND};
      customer_name = st.text(0);
      customer_mobile = st.text(1);
    }
    // A due has to stand in someone's name, so a sale can lose its customer only when the edited
    // bill leaves nothing open.
    if (customer_id <= 0 && cents(due) > 0) throw ApiError{400, DUE_NEEDS_CUSTOMER};
    // An archived customer is refused only when taking on more: a bill newly put in their name, or
    // a due that grows. An edit that lowers or keeps their existing due passes.
    if (customer_id > 0 && cents(due) > 0 && (customer_id != sale.customer_id || due_raw > due_now)) {
      Stmt st(call.db, "SELECT is_archived FROM customers WHERE id = ?");
      st.with(customer_id);
      if (st.step() && st.i64(0) != 0) throw ApiError{409, CUSTOMER_ARCHIVED};
    }
    if (customer_id != sale.customer_id && sale.customer_id > 0) {
      // Points the sale used go with it: the new customer must hold them.
      const std::int64_t net = ledger::sale_points_net(call.db, sale.id, sale.customer_id);
      // A negative net means the sale used more points than it gave. At -40 the new customer needs
      // at least 40, and moving the sale to no customer is refused because nobody could carry
      // them.
      if (net < 0) {
        Stmt st(call.db, "SELECT points_balance FROM customers WHERE id = ?");
        st.with(customer_id);
        if (customer_id <= 0 || !st.step() || st.i64(0) < -net) throw ApiError{409, POINTS_SHORT};
      }
    }

    // ---- date
    std::int64_t sale_ts = 0;
    std::string sale_date;
    std::string date_in = trim(call.text("sale_date", limits::NAME_CHARS));
    if (!date_in.empty()) {
      auto read = read_local_datetime(date_in);
      if (!read) throw ApiError{400, EDIT_BAD_DATE};
      sale_ts = read->first;
      sale_date = read->second;
    }

    // ---- write
    ledger::SaleEditRecord rec;
    rec.sale_id = sale.id;
    // The sale's figures as loaded go along with the new ones, so the ledger receives both sides
    // of the change.
    rec.old_customer = sale.customer_id;
    rec.old_total = sale.total;
    rec.old_due = sale.due;
    rec.old_paid = sale.paid;
    rec.customer_id = customer_id;
    rec.customer_name = customer_name;
    rec.customer_mobile = customer_mobile;
    rec.subtotal = subtotal;
    rec.discount = discount;
    rec.tax = tax;
    rec.points_value = points_value;
    rec.total = total;
    rec.due = due;
    rec.paid = paid;
    // Kept beside the capped paid: with a total of 900 and 950 handed in, paid is 900 and only
    // this field still shows the other 50.
    rec.paid_in = paid_in;
    // A tendered amount recorded at the counter no longer fits a new paid
    // amount; the receipt then prints what was paid.
    rec.tendered = sale.tendered && cents(paid) == cents(sale.paid) ? sale.tendered : std::nullopt;
    rec.sale_ts = sale_ts;
    rec.sale_date = sale_date;
    for (std::size_t i = 0; i < n; ++i)
      rec.lines.push_back({lines[i].id, new_qty[i], new_price[i], new_warranty[i], new_name[i]});
    const ledger::Stamp stamp{call.shop_id(), ts, rid, fp};
    const ledger::Edited edited = ledger::sale_edit(call.db, stamp, {call.me().id, call.me().name}, rec);
    // Comes after the ledger call because the movements need the edit's id. A shortage found here
    // therefore has to undo the ledger's writes as well, which the surrounding transaction does.
    move_stock(call.db, stamp, "sale_edit", edited.edit_id, stock_delta);
    const ledger::EditMoney& money = edited.money;
    Json data = Json::object();
    data["sale_id"] = sale.id;
    data["total"] = total;
    // Due and excess are the ledger's results in cents, not the due worked out above.
    data["due"] = from_cents(money.due);
    data["excess"] = from_cents(money.excess);
    // Read after the ledger call, so the reply shows the balance as stored at that point.
    if (customer_id > 0) data["balance"] = customer_balance(call.db, call.shop_id(), customer_id);
    return data;
  });
}

}  // namespace

// Gives a sale's refunds and payments, oldest first, with the id settling ties in time. The sale
// id is used as given, without a shop filter, so the caller must already know that the sale
// belongs to its shop. Both lists are empty arrays when nothing was booked.
Json sale_refunds_and_payments(Conn& c, std::int64_t sale_id) {
  Json refunds = Json::array();
  {
    Stmt st(c,
            "SELECT refund_date, total, due_adjusted, amount, reason FROM refunds WHERE sale_id = ?"
            " ORDER BY paid_ts, id");
    st.with(sale_id);
    while (st.step()) {
      Json r = Json::object();
      r["refund_date"] = st.text(0);
      r["amount"] = round2(st.dbl(1));
      r["due_adjusted"] = round2(st.dbl(2));
      r["cash_returned"] = round2(st.dbl(3));
      r["reason"] = st.text(4);
      refunds.push_back(std::move(r));
    }
  }
  Json payments = Json::array();
  {
    Stmt st(c,
            "SELECT payment_date, amount, method, note, by_name FROM sale_payments WHERE sale_id = ?"
            " ORDER BY paid_ts, id");
    st.with(sale_id);
    while (st.step()) {
      Json p = Json::object();
      p["payment_date"] = st.text(0);
      p["amount"] = round2(st.dbl(1));
      p["payment_method"] = st.text(2);
      p["note"] = st.text(3);
      p["by_name"] = st.text(4);
      payments.push_back(std::move(p));
    }
  }
  return Json{{"refunds", std::move(refunds)}, {"payments", std::move(payments)}};
}

// Only refunds.php has a GET handler; the three that book something have only a POST handler. The
// gate differs by endpoint, and sale corrections are held to the owner gate.
void register_refund_api(Router& r) {
  r.add({.name = "refunds.php", .needs_login = true, .gate = {"refunds"}, .get = refunds, .post = {}});
  r.add({.name = "sale_refund.php", .needs_login = true, .gate = {"refunds"}, .get = {}, .post = sale_refund});
  r.add({.name = "sale_payment.php", .needs_login = true, .gate = {"sales_ledger"}, .get = {}, .post = sale_payment});
  r.add({.name = "sale_edit.php", .needs_login = true, .gate = {"owner"}, .get = {}, .post = sale_edit});
}

}  // namespace kavelo::server
