// "sale_create.php", "sales.php" and "sale.php".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "api/endpoint.h"
#include "api/shop.h"
#include "catalog/catalog.h"
#include "ledger/ledger.h"
#include "money/sales.h"
#include "money/sales_after.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

// Fixed texts thrown in ApiError by the checks below. Messages that name a product or a stock
// amount are put together where they are thrown.
constexpr const char* EMPTY_SALE = "বিলে কোনো পণ্য নেই।";
constexpr const char* MANUAL_NAME = "হাতে লেখা পণ্যের নাম দিন।";
constexpr const char* QTY_POSITIVE = "পরিমাণ শূন্যের বেশি হতে হবে।";
// The number is typed into the text while the check compares with limits::MAX_QTY, so a changed
// limit needs a changed text. The same holds for PRICE_TOO_HIGH and limits::MAX_PRICE, and for
// SOLD_AT_OLD and SOLD_AT_MAX_AGE.
constexpr const char* QTY_TOO_HIGH = "একটি লাইনের পরিমাণ 100000 এর বেশি হতে পারে না।";
constexpr const char* PRICE_NEGATIVE = "দাম ঋণাত্মক হতে পারে না।";
constexpr const char* PRICE_TOO_HIGH = "দাম 10000000 টাকার বেশি হতে পারে না।";
constexpr const char* TOTAL_TOO_HIGH = "বিলের মোট অঙ্ক সীমার বাইরে।";
constexpr const char* CUSTOMER_ARCHIVED = "এই গ্রাহক আর্কাইভ করা আছে; তার নামে নতুন বাকি রাখা যায় না।";
constexpr const char* AMOUNT_NEGATIVE = "ছাড়, ভ্যাট বা পরিশোধের পরিমাণ ঋণাত্মক হতে পারে না।";
constexpr const char* VARIANT_NOT_FOUND = "ভ্যারিয়েন্টটি পাওয়া যায়নি।";
constexpr const char* CUSTOMER_NOT_FOUND = "গ্রাহক পাওয়া যায়নি।";
constexpr const char* DUE_NEEDS_CUSTOMER = "বাকি বিক্রির জন্য গ্রাহক বাছাই করুন বা নতুন গ্রাহকের নাম দিন।";
constexpr const char* POINTS_NEED_CUSTOMER = "পয়েন্ট ব্যবহারের জন্য গ্রাহক বাছাই করুন।";
constexpr const char* POINTS_OFF = "এই দোকানে পয়েন্ট চালু নেই।";
constexpr const char* POINTS_SHORT = "গ্রাহকের যথেষ্ট পয়েন্ট নেই।";
constexpr const char* TICKET_NOT_FOUND = "টিকেটটি পাওয়া যায়নি।";
constexpr const char* TICKET_CLOSED = "এই টিকেটটি আগেই বিল করা হয়েছে বা মুছে ফেলা হয়েছে।";
constexpr const char* INSTALLMENT_HERE = "কিস্তির বিক্রি এখান থেকে করা যায় না।";
constexpr const char* SALE_NOT_FOUND = "বিক্রিটি পাওয়া যায়নি।";
constexpr const char* BAD_DATE = "তারিখ YYYY-MM-DD আকারে দিন।";
constexpr const char* SOLD_AT_BAD = "বিক্রির সময় (sold_at) সেকেন্ডে বা YYYY-MM-DD HH:MM:SS আকারে দিন।";
constexpr const char* SOLD_AT_OLD = "বিক্রির সময় ৭ দিনের বেশি পুরোনো; এই বিল দোকানের হিসাবে নিজে তুলুন।";
constexpr const char* SOLD_AT_FUTURE = "বিক্রির সময় ভবিষ্যতে; কাউন্টারের ঘড়ি ঠিক করুন।";
constexpr const char* SOLD_AT_WALK_IN =
    "অফলাইনের বিল শুধু সাধারণ ক্রেতার, পুরো টাকা পরিশোধিত বিল হতে পারে (গ্রাহক, বাকি, পয়েন্ট বা টিকেট ছাড়া)।";
constexpr const char* REQUEST_ID_REUSED =
    "এই বিলের অনুরোধ নম্বর দিয়ে আগেই অন্য একটি বিল করা হয়েছে। কার্টটি নতুন করে বিল করুন।";

std::string in_quotes(const std::string& s) { return "“" + s + "”"; }

// A quantity for a message: whole numbers bare, else up to 3 decimals
// (ingredients are often fractions of a unit).
std::string qty_text(double q) {
  char buf[64];
  // The format writes three decimals, so the loop below stops at the decimal point at the latest
  // and the zeros of a whole number survive: "2.500" becomes "2.5", and "10.000" becomes "10." and
  // then "10".
  std::snprintf(buf, sizeof buf, "%.3f", q);
  std::string t = buf;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

// A line of the sale once checked.
struct Line {
  // A manual line carries a typed name, keeps product_id and variant_id at 0, and takes no stock
  // and no warranty.
  bool manual = false;
  std::int64_t product_id = 0;
  std::int64_t variant_id = 0;
  std::string name;          // product or typed name
  std::string variant_name;  // empty when none
  double qty = 0;
  // Already rounded to the cent; line_total is worked out from this rounded price, so the two
  // agree on the receipt.
  double price = 0;
  double line_total = 0;
  std::int64_t warranty_months = 0;
};

// Reads one number of a line and gives dflt when it is absent. A bad value is reported again under
// the nested name, so "qty" reaches the client as "items.qty". No return follows the catch, so
// bad_field has to throw.
double item_number(const Json& item, const char* key, double dflt) {
  try {
    return opt_number(item, key).value_or(dflt);
  } catch (const BadField& e) {
    bad_field(std::string("items.") + key, e.reason);
  }
}

// An absent field counts as 0, which the callers read as no product, no variant or no warranty.
std::int64_t item_int(const Json& item, const char* key, std::int64_t lo, std::int64_t hi) {
  try {
    return opt_int_in(item, key, lo, hi).value_or(0);
  } catch (const BadField& e) {
    bad_field(std::string("items.") + key, e.reason);
  }
}

std::string item_text(const Json& item, const char* key, std::size_t max_chars) {
  try {
    return opt_text_max(item, key, max_chars).value_or(std::string());
  } catch (const BadField& e) {
    bad_field(std::string("items.") + key, e.reason);
  }
}

// An amount of the payload: 0 when absent, never negative, at most
// limits::MAX_AMOUNT, rounded to the cent.
double payload_amount(const Json& p, const char* key) {
  // Declared outside the try so that an absent amount can still be told from a sent one in the
  // checks below.
  std::optional<double> v;
  try {
    v = opt_number(p, key);
  } catch (const BadField& e) {
    bad_field(e);
  }
  // The sign is tested before the upper limit because a negative amount has its own message,
  // shared by discount, tax and payments.
  if (v && *v < 0) throw ApiError{400, AMOUNT_NEGATIVE};
  if (v && *v > limits::MAX_AMOUNT) bad_field(key, "সীমা 0 থেকে 1000000000000");
  return v ? round2(*v) : 0.0;
}

std::string payload_text(const Json& p, const char* key, std::size_t max_chars) {
  try {
    // Trimmed after reading, so a text of spaces comes out empty and the callers treat it like an
    // absent one.
    return trim(opt_text_max(p, key, max_chars).value_or(""));
  } catch (const BadField& e) {
    bad_field(e);
  }
}

// Gives 0 when the id is absent, which record_sale takes to mean no customer or no ticket.
std::int64_t payload_id(const Json& p, const char* key) {
  try {
    return opt_int_in(p, key, 0, limits::MAX_ID).value_or(0);
  } catch (const BadField& e) {
    bad_field(e);
  }
}

// "2026-12-17 18:20:05" (or with a "T") of the shop's clock as a time stamp;
// seconds are required.
std::optional<std::int64_t> local_ts(const std::string& text) {
  // "YYYY-MM-DD HH:MM:SS" is exactly 19 characters, so a time without its seconds is refused here
  // by length alone.
  if (text.size() != 19) return std::nullopt;
  const auto read = read_local_datetime(text);
  return read ? std::optional<std::int64_t>(read->first) : std::nullopt;
}

// What an offline sale dated on another day than its own says.
std::string moved_day_note(const std::string& sold, const std::string& day) {
  // Used both when the sale is booked and when sale_detail shows it later, so the counter and the
  // ledger give the same explanation.
  return "বিক্রি হয়েছিল " + sold + " এ; সেদিনের হিসাব বন্ধ হয়ে গেছে, তাই " + day + " তারিখের হিসাবে লেখা হলো।";
}

}  // namespace

// Gives nothing when the body has no sold_at, which means an ordinary sale dated now. A sold_at
// that is present must be readable and inside the allowed window, otherwise an ApiError is thrown.
std::optional<std::int64_t> sold_at_of(const Json& body, std::int64_t now) {
  if (!body.is_object() || !body.contains("sold_at") || body["sold_at"].is_null()) return std::nullopt;
  const Json& v = body["sold_at"];
  std::optional<std::int64_t> ts;
  if (v.is_number_integer()) {
    ts = v.get<std::int64_t>();
  } else if (v.is_number_float() && std::isfinite(v.get<double>()) && std::abs(v.get<double>()) < 1e12) {
    // The size test in the condition has to come before this cast, because converting a double
    // that does not fit the integer type is undefined. Fractions go down: 1700000000.9 becomes
    // 1700000000.
    ts = static_cast<std::int64_t>(std::floor(v.get<double>()));
  } else if (v.is_string()) {
    ts = local_ts(trim(v.get<std::string>()));
  }
  // Also reached by values of another kind, such as true or a list, which leave ts unset in the
  // branches above.
  if (!ts) throw ApiError{400, SOLD_AT_BAD};
  // The window is added to or taken from now, not *ts, so an extreme integer sent by the client
  // cannot overflow the comparison.
  if (*ts < now - SOLD_AT_MAX_AGE) throw ApiError{400, SOLD_AT_OLD};
  if (*ts > now + SOLD_AT_SKEW) throw ApiError{400, SOLD_AT_FUTURE};
  // A counter clock that runs slightly ahead passes the check above, but the sale is pulled back
  // to now so that it is not stamped in the future.
  return std::min(*ts, now);
}

// Works out under which day an offline sale is entered. sold_ts keeps the real time in either
// case; only sale_date can move, and then the note says why.
OfflineBooking offline_booking(Conn& c, std::int64_t shop_id, std::int64_t sold_ts) {
  OfflineBooking b;
  b.sold_ts = sold_ts;
  const std::string sold_day = local_date(sold_ts);
  // The ledger's day for a movement made then: the day itself, or the day
  // after the latest close on or after it.
  const std::string day = ledger::booking_day(c, shop_id, sold_ts);
  // Sold at 2026-12-17 18:20:05 with that day still open, the sale keeps that date and time. If
  // booking_day answers 2026-12-18 instead, sale_date becomes "2026-12-18 00:00:00" and the note
  // names both.
  if (day == sold_day) {
    b.sale_date = local_datetime(sold_ts);
  } else {
    b.sale_date = day + " 00:00:00";
    b.note = moved_day_note(local_datetime(sold_ts), day);
  }
  return b;
}

// Checks lines, stock, money, customer and ticket, then writes a new customer, the sale and the
// ticket's status, and returns the sale's id. It opens no transaction itself, so the caller must
// hold one: otherwise a failure in ledger::sale could leave a new customer without a sale, and
// stock or points could change between check and write. offline is null for an ordinary sale.
std::int64_t record_sale(Conn& c, const User& seller, const Json& p, std::int64_t ts,
                         const std::optional<std::string>& request_id, const OfflineBooking* offline,
                         const std::optional<std::string>& request_hash) {
  auto shop = load_shop(c, seller.shop_id);
  if (!shop) throw ApiError{404, "দোকান পাওয়া যায়নি।"};

  if (p.contains("installment") && truthy(p["installment"])) throw ApiError{400, INSTALLMENT_HERE};

  // ---- lines
  const Json* items = p.contains("items") ? &p["items"] : nullptr;
  if (!items || !items->is_array() || items->empty()) throw ApiError{400, EMPTY_SALE};
  // Checked before the loop, which may load a product from the database for each line.
  if (items->size() > limits::MAX_LINES) throw ApiError{400, msg::TOO_MANY_LINES};

  std::vector<Line> lines;
  // Keeps each loaded product, so one that stands on several lines is read once. The stock check
  // below uses the same copies and adds the ingredients to them.
  std::map<std::int64_t, Product> products;
  for (const auto& it : *items) {
    if (!it.is_object()) bad_field("items");
    Line l;
    // Weighed goods are sold to the gram: three decimals, as stock keeps them.
    l.qty = ledger::quantity(item_number(it, "qty", 0));
    double price = item_number(it, "price", 0);
    // Written as a negation so that a value that is not a number fails too.
    if (!(l.qty > 0)) throw ApiError{400, QTY_POSITIVE};
    if (l.qty > limits::MAX_QTY) throw ApiError{400, QTY_TOO_HIGH};
    // Zero passes, and an absent price counts as zero, so a line may be given away free.
    if (price < 0) throw ApiError{400, PRICE_NEGATIVE};
    if (price > limits::MAX_PRICE) throw ApiError{400, PRICE_TOO_HIGH};
    l.price = round2(price);
    std::int64_t product_id = item_int(it, "product_id", 0, limits::MAX_ID);
    // A line without a product id is treated as manual even if the flag is absent. With the flag
    // set, a product id that was sent is ignored, so no stock is taken for it.
    l.manual = member_truthy(it, "manual") || product_id <= 0;
    if (l.manual) {
      l.name = trim(item_text(it, "name", limits::NAME_CHARS));
      if (l.name.empty()) throw ApiError{400, MANUAL_NAME};
    } else {
      l.product_id = product_id;
      l.variant_id = item_int(it, "variant_id", 0, limits::MAX_ID);
      auto found = products.find(l.product_id);
      if (found == products.end()) {
        // Loaded by shop as well as by id, so a product of another shop ends in the same 404 as
        // one that does not exist.
        auto prod = load_product(c, seller.shop_id, l.product_id);
        if (!prod) throw ApiError{404, "পণ্যটি পাওয়া যায়নি (আইডি " + std::to_string(l.product_id) + ")।"};
        found = products.emplace(l.product_id, std::move(*prod)).first;
      }
      const Product& prod = found->second;
      l.name = prod.name;
      if (l.variant_id > 0) {
        // Looked up within this product only, so a variant id that belongs to a different product
        // is not found.
        const Variant* v = prod.variant(l.variant_id);
        if (!v) throw ApiError{404, VARIANT_NOT_FOUND};
        if (!v->active)
          throw ApiError{409, in_quotes(folded_name(prod.name, v->name)) + " এখন বিক্রি বন্ধ আছে।"};
        l.variant_name = v->name;
      } else if (prod.has_active_variants()) {
        // Stock is counted per variant here, so the bare product cannot be sold while it has an
        // active variant. Once none is active, it can be sold by itself again.
        throw ApiError{400, in_quotes(prod.name) + " এর একটি ভ্যারিয়েন্ট বাছাই করুন।"};
      }
      // Read and range-checked even when the shop has warranties off, so a bad value is refused
      // either way; the next line then drops a good one to 0.
      std::int64_t warranty = item_int(it, "warranty_months", 0, limits::MAX_WARRANTY_MONTHS);
      l.warranty_months = shop->warranty_enabled ? warranty : 0;
    }
    // Each line is rounded by itself and the subtotal adds the rounded figures, so the printed
    // lines add up. 0.375 at 89.99 is 33.74625 and counts as 33.75.
    l.line_total = round2(l.qty * l.price);
    lines.push_back(std::move(l));
  }

  // ---- stock: what the lines take, per product / variant (dishes with a
  // recipe take their ingredients instead)
  std::map<std::pair<std::int64_t, std::int64_t>, double> need;
  std::map<std::int64_t, std::string> dish_of;  // an ingredient -> the first dish that takes it
  // The recipe rows of each product already looked up; an empty list is kept too, so a product
  // without a recipe is not queried again.
  std::map<std::int64_t, std::vector<std::pair<std::int64_t, double>>> recipes;
  for (const auto& l : lines) {
    if (l.manual) continue;
    // A variant takes its own stock, and the recipe of its product is not looked at.
    if (l.variant_id > 0) {
      need[{l.product_id, l.variant_id}] += l.qty;
      continue;
    }
    auto rit = recipes.find(l.product_id);
    if (rit == recipes.end()) {
      std::vector<std::pair<std::int64_t, double>> rows;
      Stmt st(c, "SELECT ingredient_id, qty FROM recipes WHERE product_id = ?");
      st.with(l.product_id);
      while (st.step()) rows.emplace_back(st.i64(0), st.dbl(1));
      rit = recipes.emplace(l.product_id, std::move(rows)).first;
    }
    if (rit->second.empty()) {
      need[{l.product_id, 0}] += l.qty;
    } else {
      for (auto [ingredient, per_unit] : rit->second) {
        // Two portions that each take 0.15 of an ingredient add 0.3, on top of what other dishes
        // or a direct sale of that ingredient already need.
        need[{ingredient, 0}] += l.qty * per_unit;
        // emplace leaves an existing entry alone, which is what keeps the first dish as the one
        // named in the message.
        dish_of.emplace(ingredient, l.name);
      }
    }
  }
  // Rounded once, after everything is summed. Three portions of 0.0004 need 0.0012 and take 0.001,
  // while rounding each portion would have taken nothing.
  for (auto& entry : need) entry.second = ledger::quantity(entry.second);
  for (const auto& [key, qty] : need) {
    auto [pid, vid] = key;
    auto found = products.find(pid);
    if (found == products.end()) {
      auto prod = load_product(c, seller.shop_id, pid);
      if (!prod) continue;  // an ingredient that was removed takes nothing
      found = products.emplace(pid, std::move(*prod)).first;
    }
    const Product& prod = found->second;
    double available = prod.stock;
    std::string label = prod.name;
    if (vid > 0) {
      const Variant* v = prod.variant(vid);
      available = v ? v->stock : 0;
      label = folded_name(prod.name, v ? v->name : "");
    }
    // The goods of a sale made while the server was out of reach have left
    // the shop already: the stock goes below zero and the owner is told.
    if (qty > available + 1e-9 && !(offline && offline->stock_may_go_negative)) {
      // Stock may already be below zero, which the message shows as 0.
      const std::string have = qty_text(std::max(0.0, available));
      auto dish = dish_of.find(pid);
      // For an ingredient the message names the dish and the amount needed, because the seller
      // entered dishes and would not recognise the shortage from the ingredient alone.
      if (vid == 0 && dish != dish_of.end())
        throw ApiError{409, in_quotes(dish->second) + " তৈরির উপকরণ " + in_quotes(label) +
                                " — পর্যাপ্ত স্টক নেই (আছে " + have + ", লাগবে " + qty_text(qty) + ")।"};
      throw ApiError{409, in_quotes(label) + " — পর্যাপ্ত স্টক নেই (আছে " + have + ")।"};
    }
  }

  // ---- money, with the counter's limits
  double subtotal = 0;
  for (const auto& l : lines) subtotal += l.line_total;
  // The terms are rounded already; this removes the drift that adding binary fractions leaves.
  subtotal = round2(subtotal);
  if (subtotal > limits::MAX_AMOUNT) throw ApiError{400, TOTAL_TOO_HIGH};
  // Discount is capped at the subtotal and tax at what remains after it, so gross cannot go
  // negative. With a subtotal of 100, a discount of 120 and a tax of 15, the discount becomes 100,
  // the tax 0 and gross 0.
  double discount = std::min(payload_amount(p, "discount"), subtotal);
  double tax = std::min(payload_amount(p, "tax_amount"), round2(subtotal - discount));
  double gross = round2(subtotal - discount + tax);

  std::int64_t points_used = 0;
  {
    // Bounded before the whole part is taken, so no value can wrap.
    std::optional<double> pu;
    try {
      pu = opt_number_in(p, "points_used", 0, static_cast<double>(limits::MAX_POINTS));
    } catch (const BadField& e) {
      bad_field(e);
    }
    // Points are whole: 12.9 sent counts as 12.
    if (pu) points_used = static_cast<std::int64_t>(std::trunc(*pu));
  }

  // What the client says was paid; it is cut down to the payable amount further below, once that
  // is known.
  double paid_in = payload_amount(p, "paid");
  std::optional<double> tendered;
  // Stays unset when not sent, so the receipt can tell "not stated" from zero.
  if (p.contains("tendered") && !p["tendered"].is_null()) tendered = payload_amount(p, "tendered");

  // ---- customer
  std::int64_t customer_id = payload_id(p, "customer_id");
  std::string new_name = payload_text(p, "new_customer_name", limits::NAME_CHARS);
  std::string new_mobile = payload_text(p, "new_customer_mobile", limits::CODE_CHARS);
  std::string customer_name, customer_mobile;
  std::int64_t points_before = 0;
  bool archived = false;
  if (customer_id > 0) {
    Stmt st(c, "SELECT name, mobile, points_balance, is_archived FROM customers WHERE id = ? AND shop_id = ?");
    st.with(customer_id, seller.shop_id);
    if (!st.step()) throw ApiError{404, CUSTOMER_NOT_FOUND};
    customer_name = st.text(0);
    customer_mobile = st.text(1);
    // The balance is bounded on both sides, which the sum for points_after relies on. A negative
    // balance stays negative and simply leaves nothing to spend.
    points_before = std::clamp<std::int64_t>(st.i64(2), -limits::MAX_POINTS, limits::MAX_POINTS);
    archived = st.i64(3) != 0;
  }
  // A chosen customer wins over a typed name, and a mobile number without a name creates nobody.
  bool create_customer = customer_id == 0 && !new_name.empty();

  if (points_used > 0) {
    // A customer about to be created still has id 0 here, so points cannot be spent on their first
    // sale.
    if (customer_id == 0) throw ApiError{400, POINTS_NEED_CUSTOMER};
    if (!points_enabled(*shop)) throw ApiError{400, POINTS_OFF};
    if (points_used > points_before) throw ApiError{409, POINTS_SHORT};
  }
  // Only the points whose value the sale takes are spent: 300 points at 0.5
  // on a gross of 100 spend 200, and the customer keeps the rest.
  const double rate = redeem_rate(*shop);
  points_used = points_spent(points_used, rate, gross);
  // The cap at gross keeps payable from falling below zero when rounding puts the points' value
  // above it.
  double points_value = std::min(round2(static_cast<double>(points_used) * rate), gross);
  double payable = round2(gross - points_value);
  // Anything above the payable amount is not booked as paid. For a payable of 480, a payment of
  // 500 gives paid 480 and due 0, and a payment of 300 leaves a due of 180, which needs a
  // customer.
  double paid = std::min(paid_in, payable);
  double due = round2(payable - paid);
  if (due > 0 && customer_id == 0 && !create_customer) throw ApiError{400, DUE_NEEDS_CUSTOMER};
  // Only a new due is refused; an archived customer can still buy when the sale is paid in full.
  if (due > 0 && archived) throw ApiError{409, CUSTOMER_ARCHIVED};
  // Has to stand after the money part, because whether anything is due is known only there.
  if (offline && (customer_id > 0 || create_customer || points_used > 0 || due > 0 || payload_id(p, "ticket_id") > 0))
    throw ApiError{400, SOLD_AT_WALK_IN};

  // ---- ticket
  std::int64_t ticket_id = payload_id(p, "ticket_id");
  std::optional<std::int64_t> token_no;
  if (ticket_id > 0) {
    // Read before anything is written, so a ticket that is already billed stops the sale here. Its
    // token number is carried over to the sale, and no new one is drawn.
    Stmt st(c, "SELECT status, token_no FROM tickets WHERE id = ? AND shop_id = ?");
    st.with(ticket_id, seller.shop_id);
    if (!st.step()) throw ApiError{404, TICKET_NOT_FOUND};
    if (st.text(0) != "open") throw ApiError{409, TICKET_CLOSED};
    token_no = st.i64(1);
  }

  std::string order_type = payload_text(p, "order_type", limits::CODE_CHARS);
  std::string table_no = payload_text(p, "table_no", limits::NAME_CHARS);
  std::string payment_method = payload_text(p, "payment_method", limits::NAME_CHARS);
  // Must come before the next line, which decides by order_type whether the sale needs a token.
  if (order_type.empty()) order_type = shop->restaurant_enabled ? "takeaway" : "retail";
  // Drawn after the checks above, so a request they refuse does not use up a token number.
  if (!token_no && shop->restaurant_enabled && order_type != "retail") token_no = next_token(c, shop->id, ts);

  // ---- write
  if (create_customer) {
    Stmt st(c, "INSERT INTO customers(shop_id, name, mobile, created_ts) VALUES (?, ?, ?, ?)");
    st.with(seller.shop_id, new_name, new_mobile, ts).run();
    // Has to be read straight after the insert, before ledger::sale adds rows of its own.
    customer_id = c.last_insert_id();
    customer_name = new_name;
    customer_mobile = new_mobile;
    points_before = 0;
  }
  // Earned on what is payable after discount and points, whether or not it is all paid now. A
  // walk-in sale earns none.
  std::int64_t points_earned = customer_id > 0 ? points_earned_for(*shop, payable) : 0;
  // Every term is bounded by limits::MAX_POINTS, so the sum cannot wrap.
  std::optional<std::int64_t> points_after;
  // With 500 points before, 200 spent and 3 earned, the balance after is 303. It stays unset for a
  // walk-in sale.
  if (customer_id > 0) points_after = points_before - points_used + points_earned;

  ledger::SaleRecord rec;
  rec.seller = {seller.id, seller.name};
  rec.customer_id = customer_id;
  rec.customer_name = customer_name;
  rec.customer_mobile = customer_mobile;
  // For an offline sale this can be a later day than ts, which still goes into the stamp as the
  // time of selling.
  rec.sale_date = offline ? offline->sale_date : local_datetime(ts);
  rec.subtotal = subtotal;
  rec.discount = discount;
  rec.tax = tax;
  rec.points_used = points_used;
  rec.points_value = points_value;
  rec.points_earned = points_earned;
  rec.points_after = points_after;
  // The total is the amount after the points' value has been taken off, not gross.
  rec.total = payable;
  rec.paid = paid;
  rec.tendered = tendered;
  rec.payment_method = payment_method;
  rec.order_type = order_type;
  rec.table_no = table_no;
  rec.token_no = token_no;
  rec.ticket_id = ticket_id;
  rec.lines.reserve(lines.size());
  for (const auto& l : lines)
    rec.lines.push_back({l.manual, l.product_id, l.variant_id, folded_name(l.name, l.variant_name), l.variant_name,
                         l.qty, l.price, l.line_total, l.warranty_months});
  // The rounded sums that were checked above, with ingredients in place of dishes, so the ledger
  // takes the same amounts the check allowed.
  rec.taken = need;
  // The request id and hash go in with the sale; book_sale later finds a repeated request by them.
  const std::int64_t sale_id = ledger::sale(c, ledger::Stamp{seller.shop_id, ts, request_id, request_hash}, rec);
  if (ticket_id > 0) {
    // Comes after the sale because it needs the sale's id. The status condition keeps a ticket
    // that is no longer open from being tied to this sale.
    Stmt st(c,
            "UPDATE tickets SET status = 'billed', sale_id = ?, updated_at = ? WHERE id = ? AND status = 'open'");
    st.with(sale_id, local_datetime(ts), ticket_id).run();
  }
  return sale_id;
}

namespace {

Json money(double v) { return round2(v); }

}  // namespace

// Builds the receipt from the stored sale, so sale_create and sale_detail show the same figures.
// Gives null when the shop has no sale with this id.
Json sale_receipt(Conn& c, const Shop& shop, std::int64_t sale_id) {
  Stmt st(c,
          "SELECT id, sale_ts, sale_date, customer_name, customer_mobile, seller_name, subtotal, discount,"
          " tax_amount, total, paid, tendered, due, payment_method, points_used, points_value, points_earned,"
          " points_balance, order_type, table_no, token_no FROM sales WHERE id = ? AND shop_id = ?");
  st.with(sale_id, shop.id);
  if (!st.step()) return nullptr;
  Json sale = Json::object();
  sale["id"] = st.i64(0);
  // The printed date comes from the time of selling, while date_raw is the date the sale is booked
  // under. They can fall on different days for an offline sale that was moved.
  sale["date"] = receipt_date(st.i64(1));
  sale["date_raw"] = st.text(2);
  sale["customer_name"] = st.text(3);
  sale["customer_mobile"] = st.text(4);
  sale["seller_name"] = st.text(5);
  sale["subtotal"] = money(st.dbl(6));
  sale["discount"] = money(st.dbl(7));
  sale["tax_amount"] = money(st.dbl(8));
  sale["total"] = money(st.dbl(9));
  sale["paid"] = money(st.dbl(10));
  sale["tendered"] = st.is_null(11) ? Json(nullptr) : Json(money(st.dbl(11)));
  sale["due"] = money(st.dbl(12));
  sale["payment_method"] = st.text(13);
  sale["points_used"] = st.i64(14);
  sale["points_value"] = money(st.dbl(15));
  sale["points_earned"] = st.i64(16);
  sale["points_balance"] = st.is_null(17) ? Json(nullptr) : Json(st.i64(17));
  sale["order_type"] = st.text(18);
  sale["table_no"] = st.text(19);
  // Left out altogether when there is no token, so a client has to test for the field.
  // variant_name on the items below works the same way.
  if (!st.is_null(20) && st.i64(20) > 0) sale["token_no"] = st.i64(20);

  Json items = Json::array();
  // Asks by sale id alone; the query above has already established that the sale belongs to this
  // shop.
  Stmt is(c,
          "SELECT name, variant_name, qty, price, line_total, warranty_months FROM sale_items WHERE sale_id = ? "
          "ORDER BY id");
  is.with(sale_id);
  while (is.step()) {
    Json it = Json::object();
    it["name"] = is.text(0);
    if (!is.text(1).empty()) it["variant_name"] = is.text(1);
    it["qty"] = is.dbl(2);
    it["price"] = money(is.dbl(3));
    it["line_total"] = money(is.dbl(4));
    it["warranty_months"] = is.i64(5);
    items.push_back(std::move(it));
  }

  // A footer that is unset or only blanks counts as not set. The test also guards the later reads
  // of *shop.print_footer, which happen only when it holds a text.
  bool footer_default = !shop.print_footer || trim(*shop.print_footer).empty();
  Json r = Json::object();
  r["shop"] = receipt_shop_record(shop);
  r["header_note"] = shop.header_note;
  r["receipt_note"] = shop.receipt_note;
  r["footer"] = footer_default ? std::string(DEFAULT_FOOTER) : *shop.print_footer;
  r["footer_is_default"] = footer_default;
  r["print_footer"] = footer_default ? Json(nullptr) : Json(*shop.print_footer);
  r["sale"] = std::move(sale);
  r["items"] = std::move(items);
  return r;
}

namespace {

// What book_sale hands back to sale_create, for a new sale as well as for one found again.
struct Booked {
  std::int64_t sale_id;
  bool repeated;     // the request id had already made this sale
  std::string note;  // an offline sale booked into another day than its own
};

// Inside the caller's write transaction, so that two requests with the same
// id cannot both miss the earlier sale: the second waits for the first's
// commit and then finds it.
Booked book_sale(Call& call, const std::optional<std::string>& request_id, std::int64_t ts) {
  std::string fingerprint;
  if (request_id) {
    fingerprint = request_fingerprint(call.body);
    // Looked up per shop, so two shops may use the same request id.
    Stmt st(call.db, "SELECT id, request_hash FROM sales WHERE shop_id = ? AND request_id = ?");
    st.with(call.shop_id(), *request_id);
    if (st.step()) {
      // The same id with a different body is a different sale and must not be answered with the
      // old receipt. Only a matching fingerprint counts as a repeat.
      if (st.text(1) != fingerprint) throw ApiError{409, REQUEST_ID_REUSED};
      // A repeat writes nothing and carries no booking note.
      return {st.i64(0), true, {}};
    }
  }
  // A sale the counter made while it could not reach the server carries
  // the time it was sold (checked only now: a repeat answers as booked).
  std::optional<OfflineBooking> offline;
  if (auto sold = sold_at_of(call.body, ts)) offline = offline_booking(call.db, call.shop_id(), *sold);
  // An offline sale is recorded with the time it was sold, not the time it arrived.
  std::int64_t sale_id = record_sale(call.db, call.me(), call.body, offline ? offline->sold_ts : ts, request_id,
                                     offline ? &*offline : nullptr, fingerprint);
  return {sale_id, false, offline ? offline->note : std::string()};
}

// Answers a repeated request with the sale already made, so a client that got no reply can send
// the same body again. The request id is read once and is the same for both attempts.
Json sale_create(Call& call) {
  const std::optional<std::string> request_id = request_id_of(call.body);
  // Ends by returning or throwing; the catch below lets through one retry at most.
  for (int attempt = 0;; ++attempt) {
    try {
      std::int64_t ts = now_ts();
      // Opened inside the loop so that the second attempt starts a fresh transaction and can see
      // the sale the other writer committed.
      Tx tx(call.db);
      Booked booked = book_sale(call, request_id, ts);
      auto shop = load_shop(call.db, call.shop_id());
      // Built before the commit, so if the receipt cannot be made the sale is not committed
      // either.
      Json receipt = sale_receipt(call.db, *shop, booked.sale_id);
      tx.commit();
      Json data = Json::object();
      data["sale_id"] = booked.sale_id;
      data["memo_no"] = booked.sale_id;
      data["receipt"] = std::move(receipt);
      if (booked.repeated) data["repeated"] = true;
      if (!booked.note.empty()) data["booking_note"] = booked.note;
      return data;
    } catch (const DbError& e) {
      // The unique index caught a sale with this id that another writer of
      // the file committed meanwhile: the next attempt answers with it.
      bool same_id = request_id && e.constraint();
      // Without a request id, a second try could not find an earlier sale, so the error goes up at
      // once. It also goes up when the second attempt fails, which covers a constraint that has
      // nothing to do with the id.
      if (!same_id || attempt > 0) throw;
    }
  }
}

// Reads by column position, so it must follow the order of the SELECT in sales. A sale without a
// customer gets customer_id 0.
Json sale_row(Stmt& st) {
  Json j = Json::object();
  j["id"] = st.i64(0);
  j["sale_date"] = st.text(1);
  j["customer_id"] = st.is_null(2) ? 0 : st.i64(2);
  j["customer_name"] = st.text(3);
  j["total"] = money(st.dbl(4));
  j["paid"] = money(st.dbl(5));
  j["due"] = money(st.dbl(6));
  j["payment_method"] = st.text(7);
  j["seller_name"] = st.text(8);
  return j;
}

constexpr int SALES_PAGE_SIZE = 100;

// Lists one page of the shop's sales, newest first, and adds sums over everything that matches the
// filter. The client can page by number or, more steadily, by sending next_after back as after.
Json sales(Call& call) {
  std::string from = trim(call.param("from"));
  std::string to = trim(call.param("to"));
  // Either end may be left empty, which opens the range on that side.
  if ((!from.empty() && !is_iso_date(from)) || (!to.empty() && !is_iso_date(to))) throw ApiError{400, BAD_DATE};
  std::int64_t customer_id = call.int_param("customer_id").value_or(0);
  std::int64_t page = call.int_param("page").value_or(1);
  if (page < 1) page = 1;
  // Keeps the offset worked out from the page number within a reasonable size.
  if (page > 1000000) page = 1000000;
  // Folded in the same way as the SQL folds names and mobiles, so both sides of the comparison
  // have the same form.
  std::string q = fold_digits(trim(call.param("q")));
  std::string pattern = search_pattern(q);
  // Dates are compared as text, which works because their width is fixed. Both end days count in
  // full, from 00:00:00 to 23:59:59.
  std::string lo = from.empty() ? std::string("0000-00-00 00:00:00") : from + " 00:00:00";
  std::string hi = to.empty() ? std::string("9999-12-31 23:59:59") : to + " 23:59:59";

  // Shared by the list and the sums, so both cover the same sales. The numbered parameters let one
  // value be used several times; ?7 to ?10 belong to the list alone. A customer_id of 0 or less
  // and an empty q each switch their filter off.
  const char* where =
      " FROM sales WHERE shop_id = ?1 AND sale_date >= ?2 AND sale_date <= ?3"
      " AND (?4 <= 0 OR customer_id = ?4)"
      " AND (?5 = '' OR fold_digits(customer_name) LIKE ?6 ESCAPE '\\'"
      "      OR fold_digits(customer_mobile) LIKE ?6 ESCAPE '\\'"
      "      OR CAST(id AS TEXT) = ?5)";
  // Keyset paging: `after` names the last sale of the previous page, and
  // the page goes on from it in the list's order, so a sale booked
  // meanwhile is neither repeated nor skipped. Without it, `page` counts.
  const std::int64_t after = call.int_param("after").value_or(0);
  // The list is ordered by date and then id, so the id by itself does not say where to go on. The
  // date is read from the sale, and an id the shop does not have is an error, not an empty page.
  std::string after_date;
  if (after > 0) {
    Stmt st(call.db, "SELECT sale_date FROM sales WHERE id = ? AND shop_id = ?");
    st.with(after, call.shop_id());
    if (!st.step()) throw ApiError{404, SALE_NOT_FOUND};
    after_date = st.text(0);
  }
  Json items = Json::array();
  bool has_more = false;
  {
    // After sale 57 dated 2026-12-17 18:20:05 come earlier dates, and on that same second the ids
    // below 57. The tie on id matters because offline sales moved to one day share the time
    // 00:00:00.
    Stmt st(call.db, std::string("SELECT id, sale_date, customer_id, customer_name, total, paid, due, "
                                 "payment_method, seller_name") +
                         where +
                         " AND (?9 = 0 OR sale_date < ?10 OR (sale_date = ?10 AND id < ?9))"
                         " ORDER BY sale_date DESC, id DESC LIMIT ?7 OFFSET ?8");
    // One row more than the page is asked for, to learn whether another page exists. Page 3 skips
    // 200 rows; with after set nothing is skipped, since the key already marks the place.
    st.with(call.shop_id(), lo, hi, customer_id, q, pattern, static_cast<std::int64_t>(SALES_PAGE_SIZE + 1),
            after > 0 ? std::int64_t{0} : (page - 1) * SALES_PAGE_SIZE, after, after_date);
    while (st.step()) {
      // The 101st row is only proof that more follow and is not put in the list.
      if (static_cast<int>(items.size()) == SALES_PAGE_SIZE) {
        has_more = true;
        break;
      }
      items.push_back(sale_row(st));
    }
  }
  Json data = Json::object();
  data["items"] = std::move(items);
  data["page"] = page;
  data["has_more"] = has_more;
  {
    // Leaves out the paging conditions on purpose. The due columns count a sale from half a cent
    // upwards, so a tiny binary remainder is not a due, and COALESCE turns the empty sum of no
    // rows into 0.
    Stmt st(call.db, std::string("SELECT COUNT(*), COALESCE(SUM(total), 0), COALESCE(SUM(paid), 0), "
                                 "COALESCE(SUM(due), 0),"
                                 " COALESCE(SUM(CASE WHEN due >= 0.005 THEN 1 ELSE 0 END), 0),"
                                 " COALESCE(SUM(CASE WHEN due >= 0.005 THEN total ELSE 0 END), 0),"
                                 " COALESCE(SUM(CASE WHEN due >= 0.005 THEN paid ELSE 0 END), 0),"
                                 " COALESCE(SUM(CASE WHEN due >= 0.005 THEN due ELSE 0 END), 0)") +
                         where);
    st.with(call.shop_id(), lo, hi, customer_id, q, pattern);
    // An aggregate without GROUP BY gives exactly one row, even when no sale matches, so the
    // result needs no test.
    st.step();
    data["count"] = st.i64(0);
    data["sum_total"] = money(st.dbl(1));
    data["sum_paid"] = money(st.dbl(2));
    data["sum_due"] = money(st.dbl(3));
    // The sums of the whole range, however many pages the rows take.
    data["sums"] = Json{{"count", st.i64(0)}, {"total", money(st.dbl(1))}, {"paid", money(st.dbl(2))},
                        {"due", money(st.dbl(3))}};
    // The same over the range's sales that still have a due (the ledger's
    // "due only" view).
    data["due_sums"] = Json{{"count", st.i64(4)}, {"total", money(st.dbl(5))}, {"paid", money(st.dbl(6))},
                            {"due", money(st.dbl(7))}};
  }
  // The key of the next page: the last sale of this one.
  if (has_more && !data["items"].empty()) data["next_after"] = data["items"].back()["id"];
  return data;
}

// Gives one sale with its lines, refunds, later payments and receipt. The first query is the one
// that ties the id to the shop; the lines and the refunds are then read by sale id alone, so it
// has to stay in front.
Json sale_detail(Call& call) {
  std::int64_t id = call.int_param("id").value_or(0);
  auto shop = load_shop(call.db, call.shop_id());
  Json sale = Json::object();
  {
    Stmt st(call.db,
            "SELECT id, sale_date, customer_id, customer_name, seller_name, subtotal, discount, tax_amount,"
            " points_used, points_value, total, paid, tendered, due, payment_method, order_type, table_no, token_no,"
            " points_earned, sale_ts FROM sales WHERE id = ? AND shop_id = ?");
    st.with(id, call.shop_id());
    if (!st.step()) throw ApiError{404, SALE_NOT_FOUND};
    sale["id"] = st.i64(0);
    sale["sale_date"] = st.text(1);
    sale["customer_id"] = st.is_null(2) ? 0 : st.i64(2);
    sale["customer_name"] = st.text(3);
    sale["seller_name"] = st.text(4);
    sale["subtotal"] = money(st.dbl(5));
    sale["discount"] = money(st.dbl(6));
    sale["tax_amount"] = money(st.dbl(7));
    sale["points_used"] = st.i64(8);
    sale["points_value"] = money(st.dbl(9));
    sale["total"] = money(st.dbl(10));
    sale["paid"] = money(st.dbl(11));
    sale["tendered"] = st.is_null(12) ? Json(nullptr) : Json(money(st.dbl(12)));
    sale["due"] = money(st.dbl(13));
    // Filled from the same column as due.
    sale["effective_due"] = money(st.dbl(13));
    sale["payment_method"] = st.text(14);
    sale["order_type"] = st.text(15);
    sale["table_no"] = st.text(16);
    // Sent as 0 when there is none, unlike the receipt, which leaves the field out.
    sale["token_no"] = st.is_null(17) ? 0 : st.i64(17);
    sale["points_earned"] = st.i64(18);
    // A sale made offline on a day whose cashbox was closed before it
    // arrived is dated on the next open day; it says when it was sold.
    const std::string sold = local_datetime(st.i64(19));
    // Only the first ten characters, the day, are compared. Sold on 2026-12-17 and booked under
    // 2026-12-18, the sale gets both extra fields; a sale kept on its own day gets neither.
    if (sold.substr(0, 10) != st.text(1).substr(0, 10)) {
      sale["sold_at"] = sold;
      sale["booking_note"] = moved_day_note(sold, st.text(1).substr(0, 10));
    }
  }
  Json items = Json::array();
  {
    Stmt st(call.db,
            "SELECT id, name, qty, price, line_total, warranty_months, returned_qty, product_id, variant_id,"
            " variant_name, manual FROM sale_items WHERE sale_id = ? ORDER BY id");
    st.with(id);
    while (st.step()) {
      Json it = Json::object();
      it["id"] = st.i64(0);
      it["name"] = st.text(1);
      it["qty"] = st.dbl(2);
      it["price"] = money(st.dbl(3));
      it["line_total"] = money(st.dbl(4));
      it["warranty_months"] = st.i64(5);
      it["returned_qty"] = st.dbl(6);
      it["product_id"] = st.is_null(7) ? 0 : st.i64(7);
      // 0 stands for no variant, as in the payload that sale_create takes.
      it["variant_id"] = st.is_null(8) ? 0 : st.i64(8);
      it["variant_name"] = st.text(9);
      it["manual"] = st.i64(10) != 0;
      items.push_back(std::move(it));
    }
  }
  Json data = Json::object();
  data["sale"] = std::move(sale);
  data["items"] = std::move(items);
  // Called after the shop check above because it is given no shop to check by itself.
  Json after = sale_refunds_and_payments(call.db, id);
  data["refunds"] = std::move(after["refunds"]);
  data["payments"] = std::move(after["payments"]);
  data["receipt"] = sale_receipt(call.db, *shop, id);
  return data;
}

}  // namespace

void register_sales_api(Router& r) {
  // Takes POST only, since it writes; the other two endpoints only read and answer GET.
  r.add({.name = "sale_create.php", .needs_login = true, .gate = {"sales"}, .get = {}, .post = sale_create});
  // The ledger, the refund dialog and the warranties page all read sales.
  r.add({.name = "sales.php", .needs_login = true, .gate = {"sales_ledger", "refunds"}, .get = sales, .post = {}});
  r.add({.name = "sale.php",
         .needs_login = true,
         .gate = {"sales_ledger", "refunds", "warranties"},
         .get = sale_detail,
         .post = {}});
}

}  // namespace kavelo::server
