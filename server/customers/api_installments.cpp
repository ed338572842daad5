// Installment plans: a customer's due spread over a schedule of entries at a
// fixed interval. The server owns the schedule and every figure: it makes
// the entries, applies a payment to one entry (never more than that entry
// still lacks), lowers the customer's due by what it applied, and composes
// the receipt. An entry is paid, partial, due, or overdue once its date has
// passed unpaid.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "api/booking.h"
#include "api/endpoint.h"
#include "api/shop.h"
#include "api/shop_today.h"
#include "customers/installments.h"
#include "ledger/ledger.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

// Plans and entries are held in memory as Plan and Entry, with money in whole cents, and what is
// paid, left or overdue is worked out from the entries on each read. Handlers load a plan row
// through PLAN_SQL and plan_from, then its entries through load_entries, before they ask for any
// figure. Creating and paying first look for an earlier booking with the same request id, then
// check against the current rows, let the ledger write, and read the result back for the reply.
// Dates travel as yyyy-MM-dd text, which sorts in date order, so they are compared as plain
// strings.
constexpr const char* PLAN_NOT_FOUND = "কিস্তির পরিকল্পনা পাওয়া যায়নি।";
constexpr const char* ENTRY_NOT_FOUND = "এই পরিকল্পনায় এই কিস্তিটি নেই।";
constexpr const char* CUSTOMER_NOT_FOUND = "গ্রাহক পাওয়া যায়নি।";
constexpr const char* SALE_NOT_FOUND = "এই গ্রাহকের এই বিক্রিটি পাওয়া যায়নি।";
constexpr const char* TOTAL_POSITIVE = "মোট টাকা শূন্যের বেশি হতে হবে।";
constexpr const char* COUNT_RANGE = "কিস্তির সংখ্যা ২ থেকে ২৪ এর মধ্যে হতে হবে।";
constexpr const char* INTERVAL_RANGE = "কিস্তির ব্যবধান ৭, ১৫ বা ৩০ দিন হতে পারে।";
constexpr const char* BAD_START = "শুরুর তারিখ yyyy-MM-dd আকারে দিন।";
constexpr const char* TOO_SMALL = "প্রতি কিস্তিতে অন্তত ০.০১ টাকা হতে হবে।";
constexpr const char* AMOUNT_POSITIVE = "জমার পরিমাণ শূন্যের বেশি হতে হবে।";
constexpr const char* ENTRY_PAID = "এই কিস্তি আগেই পরিশোধ হয়েছে।";
constexpr const char* REQUEST_REUSED =
    "এই অনুরোধ নম্বর দিয়ে আগেই অন্য একটি কাজ করা হয়েছে। কাজটি নতুন করে দিন।";


// Days since 1970-01-01 of a civil date and back (proleptic Gregorian).
std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // counted year and keeps the month formula free of leap cases.
  y -= m <= 2;
  // The calendar repeats every 400 years. Subtracting 399 first makes the division round down for
  // negative years, so yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. The month is renumbered from March = 0, and (153 * month + 2) / 5 gives
  // the days before it: for April, 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 moves the zero point from 1 March of
  // year 0 to 1970-01-01. For 2024-03-01: era 5, yoe 24, doe 8766, so 730485 + 8766 - 719468 =
  // 19783.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Takes the steps of days_from_civil in reverse. Day 19783 becomes 739251, so era 5 and doe 8766;
// yoe is 8760 / 365 = 24 and doy 0, which is 2024-03-01 again.
std::string civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365; a plain division would run into the next year
  // near the end of a long cycle.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the shift of January and February into the year before.
  if (m <= 2) ++y;
  char buf[48];
  // The zero padding matters: the overdue tests compare these strings, and "2024-3-1" would sort
  // after "2024-12-01".
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

// Reads fixed positions, so the text must already be yyyy-MM-dd; installment_create checks it with
// real_date first. It counts days, not months: 2024-01-31 plus 30 is 2024-03-01.
std::string add_days(const std::string& iso, std::int64_t days) {
  const int y = std::stoi(iso.substr(0, 4));
  const unsigned m = static_cast<unsigned>(std::stoi(iso.substr(5, 2)));
  const unsigned d = static_cast<unsigned>(std::stoi(iso.substr(8, 2)));
  return civil_from_days(days_from_civil(y, m, d) + days);
}

// One scheduled part of a plan. It holds no status, since that depends on the day it is read.
struct Entry {
  std::int64_t id = 0, seq = 0;
  std::string due_date;
  std::int64_t amount = 0, paid = 0;  // cents
  // Stops at zero, so an entry paid beyond its amount counts as paid and not as a negative
  // remainder.
  std::int64_t left() const { return std::max<std::int64_t>(amount - paid, 0); }
};

// paid, partial, due, or overdue once its day has passed with money left.
std::string entry_status(const Entry& e, const std::string& today) {
  // The order of the tests decides. A paid entry stays paid after its date, and a half-paid one
  // past its date is overdue, not partial: 200 of 500 paid with yesterday's date gives overdue.
  if (e.left() <= 0) return "paid";
  // Strictly earlier, so an entry due today is not yet overdue.
  if (e.due_date < today) return "overdue";
  return e.paid > 0 ? "partial" : "due";
}

// The figures below come from `entries`, which plan_from leaves empty. Before load_entries has
// run, paid() is 0 and the whole total seems to remain.
struct Plan {
  std::int64_t id = 0, customer_id = 0;
  // Empty when the plan is not tied to one bill.
  std::optional<std::int64_t> sale_id;
  std::int64_t total = 0;  // cents
  std::string start_date, note;
  std::int64_t interval_days = 0, count = 0;
  std::string customer_name, customer_mobile;
  std::vector<Entry> entries;  // in schedule order

  std::int64_t paid() const {
    std::int64_t p = 0;
    for (const auto& e : entries) p += e.paid;
    return p;
  }
  // Measured against the plan's own total, and done() follows from it.
  std::int64_t remaining() const { return std::max<std::int64_t>(total - paid(), 0); }
  bool done() const { return remaining() <= 0; }
  // Points into `entries`, so the result is good only while this plan lives and its entries are
  // not changed. Null means nothing is left to pay.
  const Entry* next_unpaid() const {
    for (const auto& e : entries)
      if (e.left() > 0) return &e;
    return nullptr;
  }
  // One late entry is enough, with the same date test as entry_status, so the plan and its entries
  // agree when both get the same `today`.
  bool overdue(const std::string& today) const {
    for (const auto& e : entries)
      if (e.left() > 0 && e.due_date < today) return true;
    return false;
  }
};

// Ends after the shop condition so that callers can append their own; what they add starts at ?2.
// The left join keeps a plan whose customer row is gone and gives it an empty name and mobile.
const char* PLAN_SQL =
    "SELECT p.id, p.customer_id, p.sale_id, p.total, p.start_date, p.interval_days, p.installments_count, p.note,"
    " COALESCE(c.name, ''), COALESCE(c.mobile, '') FROM installments p LEFT JOIN customers c ON c.id = p.customer_id"
    " WHERE p.shop_id = ?1";

Plan plan_from(Stmt& st) {
  Plan p;
  p.id = st.i64(0);
  p.customer_id = st.i64(1);
  // Null and 0 both mean no bill; installment_create hands the ledger 0 for that case.
  if (!st.is_null(2) && st.i64(2) > 0) p.sale_id = st.i64(2);
  p.total = cents(st.dbl(3));
  p.start_date = st.text(4);
  p.interval_days = st.i64(5);
  p.count = st.i64(6);
  p.note = st.text(7);
  p.customer_name = st.text(8);
  p.customer_mobile = st.text(9);
  return p;
}

// Appends to the entries without clearing them, so it must run once per plan. A second call would
// double the list and with it the paid sum.
void load_entries(Conn& c, Plan& p) {
  // next_unpaid takes the first open entry it meets, so the order by seq is what makes that the
  // next one in the schedule.
  Stmt st(c, "SELECT id, seq, due_date, amount, paid_amount FROM installment_entries WHERE plan_id = ? ORDER BY seq, id");
  st.with(p.id);
  while (st.step()) p.entries.push_back({st.i64(0), st.i64(1), st.text(2), cents(st.dbl(3)), cents(st.dbl(4))});
}

Plan load_plan(Conn& c, std::int64_t shop_id, std::int64_t id) {
  Stmt st(c, std::string(PLAN_SQL) + " AND p.id = ?2");
  st.with(shop_id, id);
  // A missing id arrives as 0, and a plan of another shop does not match, so both get the same
  // 404.
  if (id <= 0 || !st.step()) throw ApiError{404, PLAN_NOT_FOUND};
  Plan p = plan_from(st);
  load_entries(c, p);
  return p;
}

// The key stays in the reply with null when there is no bill.
Json optional_sale(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(nullptr); }

// ---------------------------------------------------------------- list and detail

Json installments(Call& call) {
  // Plans and entries come from separate queries; the read transaction keeps a payment from
  // landing between them.
  Tx tx(call.db, false);
  // Read once, so every row is judged against the same day even when the list is built around
  // midnight.
  const std::string today = shop_today();
  std::vector<Plan> plans;
  {
    Stmt st(call.db, std::string(PLAN_SQL) + " ORDER BY p.id DESC");
    st.with(call.shop_id());
    while (st.step()) plans.push_back(plan_from(st));
  }
  Json items = Json::array();
  for (auto& p : plans) {
    load_entries(call.db, p);
    // Taken after load_entries, as it points into that list.
    const Entry* next = p.next_unpaid();
    Json row = Json::object();
    row["id"] = p.id;
    row["customer_id"] = p.customer_id;
    row["customer_name"] = p.customer_name;
    row["customer_mobile"] = p.customer_mobile;
    row["sale_id"] = optional_sale(p.sale_id);
    row["total"] = from_cents(p.total);
    row["paid"] = from_cents(p.paid());
    row["remaining"] = from_cents(p.remaining());
    // Null once every entry is paid.
    row["next_due"] = next ? Json(next->due_date) : Json(nullptr);
    row["overdue"] = p.overdue(today);
    row["done"] = p.done();
    row["start_date"] = p.start_date;
    row["installments_count"] = p.count;
    row["interval_days"] = p.interval_days;
    items.push_back(std::move(row));
  }
  Json data = Json::object();
  data["items"] = std::move(items);
  return data;
}

// Opens no transaction of its own: installment wraps it in a snapshot, and installment_create
// calls it within its booking to answer with what was just written.
Json plan_detail(Conn& c, std::int64_t shop_id, std::int64_t id) {
  const std::string today = shop_today();
  Plan p = load_plan(c, shop_id, id);
  Json plan = Json::object();
  plan["id"] = p.id;
  plan["sale_id"] = optional_sale(p.sale_id);
  plan["total"] = from_cents(p.total);
  plan["start_date"] = p.start_date;
  plan["interval_days"] = p.interval_days;
  plan["installments_count"] = p.count;
  plan["note"] = p.note;
  Json customer = Json::object();
  customer["id"] = p.customer_id;
  customer["name"] = p.customer_name;
  customer["mobile"] = p.customer_mobile;
  const Entry* next = p.next_unpaid();
  Json totals = Json::object();
  totals["paid"] = from_cents(p.paid());
  totals["remaining"] = from_cents(p.remaining());
  totals["next_due"] = next ? Json(next->due_date) : Json(nullptr);
  totals["overdue"] = p.overdue(today);
  totals["done"] = p.done();
  Json entries = Json::array();
  for (const auto& e : p.entries) {
    Json j = Json::object();
    j["id"] = e.id;
    j["seq"] = e.seq;
    j["due_date"] = e.due_date;
    j["amount"] = from_cents(e.amount);
    j["paid_amount"] = from_cents(e.paid);
    j["remaining"] = from_cents(e.left());
    // Worked out with the same `today` as the totals, so an overdue entry and the overdue flag
    // always come together.
    j["status"] = entry_status(e, today);
    entries.push_back(std::move(j));
  }
  Json data = Json::object();
  data["plan"] = std::move(plan);
  data["customer"] = std::move(customer);
  data["totals"] = std::move(totals);
  data["entries"] = std::move(entries);
  return data;
}

Json installment(Call& call) {
  // Lives until the reply is complete, so the plan and its entries match.
  Tx tx(call.db, false);
  return plan_detail(call.db, call.shop_id(), call.int_param("id").value_or(0));
}

// ---------------------------------------------------------------- create

// What the customer owes that no running plan covers yet, in cents.
std::int64_t unplanned_due(Conn& c, std::int64_t shop_id, std::int64_t customer_id, std::int64_t balance) {
  // MAX works per entry, so an overpaid entry cannot hide what another still lacks.
  Stmt st(c,
          "SELECT COALESCE(SUM(MAX(e.amount - e.paid_amount, 0)), 0) FROM installment_entries e"
          " JOIN installments p ON p.id = e.plan_id WHERE p.shop_id = ? AND p.customer_id = ?");
  st.with(shop_id, customer_id);
  std::int64_t planned = st.step() ? cents(st.dbl(0)) : 0;
  // With a balance of 1000.00 and 400.00 still open in plans, 100000 - 40000 = 60000 cents are
  // free. The result can be zero or negative, which the caller reads as nothing left to plan.
  return balance - planned;
}

Json installment_create(Call& call) {
  const std::optional<std::string> rid = request_id_of(call.body);
  // Stored with the plan, so a repeated id can be told apart from a new request that reuses it.
  const std::string fingerprint = rid ? request_fingerprint(call.body) : std::string();

  const std::int64_t customer_id = call.id("customer_id").value_or(0);
  const std::optional<double> total_in = call.num("total", 0, limits::MAX_AMOUNT);
  // Rounded to two decimals and then held in cents; a missing total becomes 0 and is refused
  // below.
  const std::int64_t total = total_in ? cents(round2(*total_in)) : 0;
  const std::optional<std::int64_t> count = call.integer("inst_count");
  const std::optional<std::int64_t> interval = call.integer("inst_interval");
  std::string start = trim(call.text("inst_start", limits::NAME_CHARS));
  const std::string note = trim(call.text("note", limits::NOTE_CHARS));
  const std::optional<std::int64_t> sale_in = call.id("sale_id");

  // These checks need nothing from the database, so they run once, before the lambda and its
  // booking.
  if (total <= 0) throw ApiError{400, TOTAL_POSITIVE};
  if (!count || *count < 2 || *count > 24) throw ApiError{400, COUNT_RANGE};
  if (!interval || (*interval != 7 && *interval != 15 && *interval != 30)) throw ApiError{400, INTERVAL_RANGE};
  // An empty start means today in the shop's calendar. It is filled in before the date check, so
  // that check covers both cases.
  if (start.empty()) start = shop_today();
  if (!real_date(start)) throw ApiError{400, BAD_START};
  // Each entry needs at least one cent: 3 cents over 4 entries would leave one with nothing.
  if (total < *count) throw ApiError{400, TOO_SMALL};

  return with_booking_retry(call.db, rid.has_value(), [&]() -> Json {
    if (auto earlier = earlier_booking(call.db, "installments", "shop_id", call.shop_id(), rid, fingerprint,
                                       REQUEST_REUSED)) {
      // A repeated request gets the plan as it stands now, including payments made since it was
      // created.
      Json data = plan_detail(call.db, call.shop_id(), *earlier);
      data["id"] = *earlier;
      data["repeated"] = true;
      return data;
    }
    double balance = 0;
    {
      // Read inside the lambda, so each run tests the total against the current balance and not
      // one from before.
      Stmt st(call.db, "SELECT balance FROM customers WHERE id = ? AND shop_id = ?");
      st.with(customer_id, call.shop_id());
      if (customer_id <= 0 || !st.step()) throw ApiError{404, CUSTOMER_NOT_FOUND};
      balance = st.dbl(0);
    }
    std::optional<std::int64_t> sale_id;
    if (sale_in && *sale_in > 0) {
      // The bill must belong to this shop and this customer; otherwise a plan could be tied to
      // somebody else's bill.
      Stmt st(call.db, "SELECT 1 FROM sales WHERE id = ? AND shop_id = ? AND customer_id = ?");
      st.with(*sale_in, call.shop_id(), customer_id);
      if (!st.step()) throw ApiError{404, SALE_NOT_FOUND};
      sale_id = *sale_in;
    }
    // A plan spreads a due the customer has: what is paid on it lowers the
    // due, so a plan beyond it would turn payments into an advance nobody
    // asked for, and two plans on one due would collect it twice.
    const std::int64_t open = unplanned_due(call.db, call.shop_id(), customer_id, cents(balance));
    // A total equal to the free due is allowed. With 600.00 free, 600.00 passes and 600.01 is
    // refused with the free amount in the message.
    if (total > open)
      throw ApiError{409, open > 0 ? "এই গ্রাহকের কিস্তিতে নেওয়ার মতো বাকি " + taka(from_cents(open)) + "; এর বেশি কিস্তি করা যায় না।"
                                   : std::string("এই গ্রাহকের কিস্তিতে নেওয়ার মতো কোনো বাকি নেই।")};

    // Equal entries; the cents that do not divide evenly go on the last.
    ledger::PlanRecord plan;
    plan.customer_id = customer_id;
    // 0 stands for no bill, and plan_from turns it back into an empty sale_id.
    plan.sale_id = sale_id.value_or(0);
    plan.total = total;
    plan.start_date = start;
    plan.interval_days = *interval;
    plan.count = *count;
    // The first entry falls on the start date itself, since i begins at 0. From 2024-01-31 with 15
    // days and 3 entries: 2024-01-31, 2024-02-15, 2024-03-01.
    for (std::int64_t i = 0; i < *count; ++i) plan.due_dates.push_back(add_days(start, i * *interval));
    plan.note = note;
    plan.user_id = call.me().id;
    // The ledger stamp takes this same value, so the plan and its booking carry one time.
    plan.created_ts = now_ts();
    const std::int64_t plan_id =
        ledger::installment_plan(call.db, ledger::Stamp{call.shop_id(), plan.created_ts, rid, fingerprint}, plan);
    // Read back through the normal detail path, so the reply has the same shape and figures as a
    // later look at the plan.
    Json data = plan_detail(call.db, call.shop_id(), plan_id);
    data["id"] = plan_id;
    return data;
  });
}

// ---------------------------------------------------------------- pay

// The receipt of payment `payment_id`, with the plan's figures as they stood
// right after it (a retried request gets the same receipt later on).
Json receipt_of(Conn& c, std::int64_t shop_id, std::int64_t payment_id) {
  // The payment must exist. Both callers ensure this: one passes the id just booked, the other the
  // id found for an earlier request.
  Stmt st(c, "SELECT plan_id, entry_id, amount FROM installment_payments WHERE id = ? AND shop_id = ?");
  st.with(payment_id, shop_id);
  st.step();
  const std::int64_t plan_id = st.i64(0), entry_id = st.i64(1), amount = cents(st.dbl(2));
  Plan p = load_plan(c, shop_id, plan_id);
  std::int64_t paid_so_far = 0;
  {
    // Counts payments up to this id and leaves out later ones. With 300, 200 and 500 paid on a
    // plan of 1000, the receipt of the second shows 500 paid and 500 remaining, even after the
    // third.
    Stmt s(c, "SELECT COALESCE(SUM(amount), 0) FROM installment_payments WHERE plan_id = ? AND id <= ?");
    s.with(plan_id, payment_id);
    if (s.step()) paid_so_far = cents(s.dbl(0));
  }
  const Entry* entry = nullptr;
  for (const auto& e : p.entries)
    if (e.id == entry_id) entry = &e;
  auto shop = load_shop(c, shop_id);
  // The default covers a missing shop row, an unset footer and a blank one. The tests stand in
  // this order because each depends on the one before having found a value.
  const bool footer_default = !shop || !shop->print_footer || trim(*shop->print_footer).empty();
  Json r = Json::object();
  r["shop"] = shop ? receipt_shop_record(*shop) : Json::object();
  r["footer"] = footer_default ? std::string(DEFAULT_FOOTER) : *shop->print_footer;
  r["footer_is_default"] = footer_default;
  r["customer_name"] = p.customer_name;
  r["customer_mobile"] = p.customer_mobile;
  // If the entry is not among the plan's entries, the receipt shows number 0 and an empty date and
  // does not fail.
  r["seq"] = entry ? entry->seq : 0;
  r["count"] = p.count;
  r["due_date"] = entry ? entry->due_date : std::string();
  r["plan_total"] = from_cents(p.total);
  r["this_pay"] = from_cents(amount);
  r["paid_total"] = from_cents(paid_so_far);
  r["remaining"] = from_cents(std::max<std::int64_t>(p.total - paid_so_far, 0));
  r["sale_id"] = optional_sale(p.sale_id);
  Json data = Json::object();
  data["payment_id"] = payment_id;
  data["paid_now"] = from_cents(amount);
  data["receipt"] = std::move(r);
  return data;
}

Json installment_pay(Call& call) {
  const std::optional<std::string> rid = request_id_of(call.body);
  const std::string fingerprint = rid ? request_fingerprint(call.body) : std::string();
  const std::int64_t plan_id = call.id("plan_id").value_or(0);
  const std::int64_t entry_id = call.id("entry_id").value_or(0);
  const std::optional<double> amount_in = call.num("amount", 0, limits::MAX_AMOUNT);
  const std::int64_t asked = amount_in ? cents(round2(*amount_in)) : 0;
  std::string method = trim(call.text("method", limits::NAME_CHARS));
  // The method is accepted under either name; the second is read only when the first is empty.
  if (method.empty()) method = trim(call.text("payment_method", limits::NAME_CHARS));

  return with_booking_retry(call.db, rid.has_value(), [&]() -> Json {
    // Comes before the amount and entry checks. A first attempt that settled the entry would
    // otherwise make its own repeat fail with ENTRY_PAID.
    if (auto earlier = earlier_booking(call.db, "installment_payments", "shop_id", call.shop_id(), rid, fingerprint,
                                       REQUEST_REUSED)) {
      Json data = receipt_of(call.db, call.shop_id(), *earlier);
      data["repeated"] = true;
      return data;
    }
    if (asked <= 0) throw ApiError{400, AMOUNT_POSITIVE};
    Plan p = load_plan(call.db, call.shop_id(), plan_id);
    // Searched only within the loaded plan, so an entry id from another plan is refused as not
    // found.
    const Entry* entry = nullptr;
    for (const auto& e : p.entries)
      if (e.id == entry_id) entry = &e;
    if (!entry) throw ApiError{404, ENTRY_NOT_FOUND};
    if (entry->left() <= 0) throw ApiError{409, ENTRY_PAID};
    if (method.empty()) {
      auto shop = load_shop(call.db, call.shop_id());
      method = shop ? payment_method_names(*shop)[0].get<std::string>() : std::string("নগদ");
    }
    // Never more than the entry still lacks: the rest of what was handed
    // over is not this entry's money (the reply says what was applied).
    const std::int64_t applied = std::min(asked, entry->left());
    const std::int64_t ts = now_ts();
    // The entry, then the plan's bill and the customer's other dues.
    const std::int64_t payment_id = ledger::installment_payment(
        call.db, ledger::Stamp{call.shop_id(), ts, rid, fingerprint}, {call.me().id, call.me().name}, p.id, entry->id,
        p.customer_id, applied, method, "#" + std::to_string(p.id) + "/" + std::to_string(entry->seq));
    Json data = receipt_of(call.db, call.shop_id(), payment_id);
    // Added only to the first reply; a repeated one carries `repeated` in its place.
    data["asked"] = from_cents(asked);
    return data;
  });
}

}  // namespace

// Supplies the plans for the customer's ledger page, where customer_detail calls it. It opens no
// transaction and relies on the caller's snapshot. A customer without plans gets an empty array,
// not an error.
Json customer_plans(Conn& c, std::int64_t shop_id, std::int64_t customer_id) {
  const std::string today = shop_today();
  std::vector<Plan> plans;
  {
    Stmt st(c, std::string(PLAN_SQL) + " AND p.customer_id = ?2 ORDER BY p.id DESC");
    st.with(shop_id, customer_id);
    while (st.step()) plans.push_back(plan_from(st));
  }
  Json out = Json::array();
  for (auto& p : plans) {
    // Must precede the figures below, which would otherwise show every plan as unpaid.
    load_entries(c, p);
    Json row = Json::object();
    row["id"] = p.id;
    row["total"] = from_cents(p.total);
    row["paid"] = from_cents(p.paid());
    row["remaining"] = from_cents(p.remaining());
    row["sale_id"] = optional_sale(p.sale_id);
    row["done"] = p.done();
    row["overdue"] = p.overdue(today);
    out.push_back(std::move(row));
  }
  return out;
}

// All four need a login and the same gate; the two that write are reached by post only.
void register_installment_api(Router& r) {
  r.add({.name = "installments.php", .needs_login = true, .gate = {"installments"}, .get = installments, .post = {}});
  r.add({.name = "installment.php", .needs_login = true, .gate = {"installments"}, .get = installment, .post = {}});
  r.add({.name = "installment_create.php",
         .needs_login = true,
         .gate = {"installments"},
         .get = {},
         .post = installment_create});
  r.add({.name = "installment_pay.php", .needs_login = true, .gate = {"installments"}, .get = {}, .post = installment_pay});
}

}  // namespace kavelo::server
