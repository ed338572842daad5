// The cashbox day book and expenses: "cashbox.php" (a day, or the history of
// days), "cashbox_save.php" (manual deposit or withdrawal),
// "cashbox_close.php" (the day counted by notes or as one sum),
// "cashbox_reopen.php" (the owner's), "cashbox_statement.php" (the printed
// day sheet), "expenses.php" and "expense_save.php".
//
// Nothing here copies money into a cash table of its own: a day is read from
// the ledger's journal (the drawer's entries), so every area's payments count
// once and a closed day never changes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <climits>
#include <set>

#include "api/booking.h"
#include "api/endpoint.h"
#include "api/shop.h"
#include "ledger/ledger.h"
#include "operations/cashbox.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

// Works out a shop day's drawer figures from journal rows, serves them as a paged day book, a
// history and a day sheet, and writes moves, expenses, closes and reopens through the ledger
// functions. MOVES_SQL turns journal rows into kinds and directions, cash_day adds them up in
// whole cents, and the JSON builders turn the result into decimal amounts. A save reads and checks
// its body first; then, inside booking, it looks for an earlier answer to the same request id,
// then for a closed day, and only then writes. The count of one close is where the next day's
// opening starts.
constexpr int ENTRIES_PAGE_SIZE = 50;
constexpr int EXPENSES_PAGE_SIZE = 50;
constexpr int HISTORY_DAYS = 30;

constexpr const char* DAY_CLOSED = "এই দিনের ক্যাশবক্স বন্ধ করা হয়েছে। আগে দিনটি আবার খুলুন।";
constexpr const char* DAY_ALREADY_CLOSED = "এই দিনের ক্যাশবক্স আগেই বন্ধ করা হয়েছে।";
constexpr const char* DAY_NOT_CLOSED = "এই দিনের ক্যাশবক্স বন্ধ করা হয়নি।";
constexpr const char* FUTURE_DAY = "ভবিষ্যতের তারিখে ক্যাশবক্সে কিছু লেখা যায় না।";
constexpr const char* AMOUNT_POSITIVE = "টাকার পরিমাণ শূন্যের বেশি হতে হবে।";
constexpr const char* COUNT_REQUIRED = "গোনা টাকার পরিমাণ দিন: নোট ও কয়েন, অথবা মোট টাকা।";
constexpr const char* COUNT_TWICE = "নোট ও কয়েনের হিসাব এবং মোট টাকা একসাথে পাঠানো যায় না।";
constexpr const char* BAD_DENOMINATION = "নোট বা কয়েনের মান সঠিক নয়: ";
constexpr const char* BAD_COUNT = "নোট বা কয়েনের সংখ্যা সঠিক নয়: ";
constexpr const char* CATEGORY_REQUIRED = "খরচের খাত দিন।";
constexpr const char* EXPENSE_NOT_FOUND = "খরচটি পাওয়া যায়নি।";
constexpr const char* REQUEST_REUSED = "এই অনুরোধ নম্বর দিয়ে আগেই অন্য একটি হিসাব লেখা হয়েছে। আবার চেষ্টা করুন।";

// Both manual lists must keep the last entry, "অন্যান্য": cashbox_save puts a category it does not
// find in the list there, whichever direction the money goes.
const std::vector<std::string> CATS_IN = {"ওপেনিং", "মূলধন", "অন্যান্য"};
const std::vector<std::string> CATS_OUT = {"ব্যাংকে জমা", "বিকাশ ক্যাশআউট", "মালিকের তোলা", "অন্যান্য"};
const std::vector<std::string> EXPENSE_CATEGORIES = {"দোকান ভাড়া", "বিদ্যুৎ বিল",       "পানি বিল",
                                                     "কর্মচারীর বেতন", "যাতায়াত", "ইন্টারনেট / মোবাইল",
                                                     "প্যাকেজিং",    "মেরামত",    "অন্যান্য"};
// The notes and coins a count may name. counted_of uses the list twice, to add up the counts and
// to refuse any other value, so a new note needs adding only here.
constexpr std::array<int, 10> DENOMINATIONS = {1000, 500, 200, 100, 50, 20, 10, 5, 2, 1};


// The drawer's cash movements of the journal (cash, or no method: the shop's
// first method is cash) with what the day book shows of each: ?1 shop, ?2
// the day. A movement belongs to the day the ledger booked it on, which is
// never a day already closed.
constexpr const char* MOVES_SQL =
    "SELECT m.ts, m.day, CASE m.event WHEN 'sale' THEN 'sale' WHEN 'customer_payment' THEN 'collection'"
    " WHEN 'sale_payment' THEN 'sale_payment' WHEN 'installment_payment' THEN 'installment'"
    " WHEN 'refund' THEN 'refund' WHEN 'expense' THEN 'expense' WHEN 'salary' THEN 'salary'"
    " WHEN 'supplier_payment' THEN 'supplier' WHEN 'purchase' THEN 'purchase' WHEN 'sale_edit' THEN 'sale_edit'"
    " ELSE 'manual' END AS kind,"
    " CASE WHEN m.cents > 0 THEN 'in' ELSE 'out' END AS type,"
    " CASE m.event WHEN 'sale_edit' THEN COALESCE((SELECT e.sale_id FROM sale_edits e WHERE e.id = m.ref_id), 0)"
    " ELSE m.ref_id END AS id, abs(m.cents) AS cents,"
    " COALESCE(CASE m.event"
    "  WHEN 'sale' THEN (SELECT seller_name FROM sales WHERE id = m.ref_id)"
    "  WHEN 'customer_payment' THEN (SELECT by_name FROM customer_payments WHERE id = m.ref_id)"
    "  WHEN 'sale_payment' THEN (SELECT by_name FROM sale_payments WHERE id = m.ref_id)"
    "  WHEN 'installment_payment' THEN (SELECT by_name FROM installment_payments WHERE id = m.ref_id)"
    "  WHEN 'refund' THEN (SELECT by_name FROM refunds WHERE id = m.ref_id)"
    "  WHEN 'expense' THEN (SELECT by_name FROM expenses WHERE id = m.ref_id)"
    "  WHEN 'salary' THEN (SELECT by_name FROM salary_payments WHERE id = m.ref_id)"
    "  WHEN 'supplier_payment' THEN (SELECT by_name FROM supplier_payments WHERE id = m.ref_id)"
    "  WHEN 'purchase' THEN (SELECT buyer_name FROM purchases WHERE id = m.ref_id)"
    "  WHEN 'sale_edit' THEN (SELECT by_name FROM sale_edits WHERE id = m.ref_id)"
    "  WHEN 'cashbox' THEN (SELECT by_name FROM cashbox_entries WHERE id = m.ref_id) END, '') AS by_name,"
    " COALESCE(CASE m.event"
    "  WHEN 'customer_payment' THEN (SELECT note FROM customer_payments WHERE id = m.ref_id)"
    "  WHEN 'sale_payment' THEN (SELECT note FROM sale_payments WHERE id = m.ref_id)"
    "  WHEN 'installment_payment' THEN (SELECT note FROM installment_payments WHERE id = m.ref_id)"
    "  WHEN 'expense' THEN (SELECT note FROM expenses WHERE id = m.ref_id)"
    "  WHEN 'salary' THEN (SELECT note FROM salary_payments WHERE id = m.ref_id)"
    "  WHEN 'supplier_payment' THEN (SELECT note FROM supplier_payments WHERE id = m.ref_id)"
    "  WHEN 'purchase' THEN (SELECT note FROM purchases WHERE id = m.ref_id)"
    "  WHEN 'cashbox' THEN (SELECT note FROM cashbox_entries WHERE id = m.ref_id) END, '') AS note,"
    " COALESCE(CASE m.event"
    "  WHEN 'expense' THEN (SELECT category FROM expenses WHERE id = m.ref_id)"
    "  WHEN 'cashbox' THEN (SELECT category FROM cashbox_entries WHERE id = m.ref_id) END, '') AS category,"
    " COALESCE(CASE m.event"
    "  WHEN 'sale' THEN (SELECT customer_name FROM sales WHERE id = m.ref_id)"
    "  WHEN 'customer_payment' THEN (SELECT cu.name FROM customer_payments p JOIN customers cu"
    "   ON cu.id = p.customer_id WHERE p.id = m.ref_id)"
    "  WHEN 'purchase' THEN (SELECT su.name FROM purchases p JOIN suppliers su ON su.id = p.supplier_id"
    "   WHERE p.id = m.ref_id) END, '') AS who"
    " FROM ledger_money m WHERE m.shop_id = ?1 AND m.account = 'drawer' AND m.method IN ('নগদ', '')"
    " AND m.day = ?2";

// Reads the parts by position, so the text must already have the yyyy-MM-dd form. tm counts months
// from 0 and years from 1900, so month "03" becomes tm_mon 2. Noon is local time, far enough from
// midnight that a clock change does not move the moment into a neighbouring day, and tm_isdst = -1
// lets mktime work out whether summer time applies.
std::int64_t noon_of(const std::string& day) {
  std::tm tm{};
  tm.tm_year = std::stoi(day.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(day.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(day.substr(8, 2));
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// When a movement booked for `day` happened: now for today, noon of an
// earlier day.
std::int64_t ts_for_day(const std::string& day, std::int64_t now) {
  // Every booking made later for the same past day gets the same noon time, so the day book,
  // ordered by ts and then id, shows them in the order of their journal ids.
  return day == local_date(now) ? now : noon_of(day);
}

// Local time on a 12-hour clock, such as "03:05 PM", for the time column of the day sheet.
std::string clock_text(std::int64_t ts) {
  std::time_t t = static_cast<std::time_t>(ts);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%I:%M %p", &tm);
  return buf;
}

// A day from a parameter or body member: "yyyy-MM-dd", today when blank.
std::string day_from(const std::string& text, const char* field) {
  std::string d = trim(text);
  if (d.empty()) return local_date(now_ts());
  if (!is_iso_date(d)) bad_field(field, "yyyy-MM-dd");
  return d;
}

// Days are compared as text. That is right because yyyy-MM-dd puts the largest unit first at fixed
// width; today itself passes.
void refuse_future(const std::string& day) {
  if (day > local_date(now_ts())) throw ApiError{400, FUTURE_DAY};
}

// A day without a row in cashbox_days counts as open, and so does one whose row has closed = 0.
// The savers call this inside the same closure that writes, after the request id lookup.
bool day_closed(Conn& c, std::int64_t shop_id, const std::string& day) {
  Stmt st(c, "SELECT closed FROM cashbox_days WHERE shop_id = ? AND day = ?");
  st.with(shop_id, day);
  return st.step() && st.i64(0) != 0;
}

// Picks the text by kind; what no kind matches is a manual move, named by its direction and
// category. join leaves out the dash when there is no name, so a sale without a customer reads
// "Sale #42" and not "Sale #42 — ".
std::string label_of(const CashMove& m, bool en) {
  auto join = [](std::string a, const std::string& b) { return b.empty() ? a : a + " — " + b; };
  if (m.kind == "sale") return join((en ? "Sale #" : "বিক্রি #") + std::to_string(m.id), m.who);
  if (m.kind == "collection") return join(en ? "Due collection" : "বাকি আদায়", m.who);
  if (m.kind == "sale_payment") return en ? "Bill payment" : "বিলের বাকি আদায়";
  if (m.kind == "installment") return en ? "Installment payment" : "কিস্তি আদায়";
  if (m.kind == "supplier") return en ? "Supplier payment" : "সরবরাহকারীকে পরিশোধ";
  if (m.kind == "purchase") return join((en ? "Purchase #" : "ক্রয় #") + std::to_string(m.id), m.who);
  if (m.kind == "refund") return en ? "Refund" : "ফেরত";
  // For a correction MOVES_SQL puts the sale's id in m.id, not the id of the edit, so the number
  // shown here is the one the sale itself was listed under.
  if (m.kind == "sale_edit")
    return (en ? "Sale #" : "বিক্রি #") + std::to_string(m.id) + (en ? " corrected" : " সংশোধন");
  if (m.kind == "expense") return (en ? "Expense: " : "খরচ: ") + m.category;
  if (m.kind == "salary") return join(en ? "Salary" : "বেতন", m.note);
  if (m.type == "in") return (en ? "Deposit: " : "জমা: ") + m.category;
  return (en ? "Withdrawal: " : "উত্তোলন: ") + m.category;
}

}  // namespace

// The breakdown groups of a day. cash_day sets each to 0 first, so a reply carries them all even
// on a day without movements. A key returned by CashMove::key() must be in this list, or day_book
// would leave its sum out of the reply.
const std::vector<std::string> CASHBOX_KEYS = {"sales_in", "coll_in", "inst_in", "man_in",
                                               "exp_out",  "sup_out", "man_out", "ref_out"};

// Reads only kind and type. cash_day relies on that: its summed query groups by these two columns,
// so a summed row lands in the same group as the single moves would. A new kind in MOVES_SQL that
// is not named here falls into the manual groups.
std::string CashMove::key() const {
  if (kind == "sale") return "sales_in";
  if (kind == "collection" || kind == "sale_payment") return "coll_in";
  if (kind == "installment") return "inst_in";
  if (kind == "expense" || kind == "salary") return "exp_out";
  if (kind == "supplier" || kind == "purchase") return "sup_out";
  if (kind == "refund") return "ref_out";
  // A corrected sale that brought money in counts with the sales; one that gave money back counts
  // with the refunds.
  if (kind == "sale_edit") return type == "in" ? "sales_in" : "ref_out";
  return type == "in" ? "man_in" : "man_out";
}

// Payments of one owner row within the shop, newest first, with the higher id first when two share
// a paid_ts. Table and column names cannot be bound as SQL parameters, so they are joined into the
// text: pass only names written in the code, never text from a request. The shop and owner ids are
// bound.
Json payments_of(Conn& c, const char* table, const char* owner_column, std::int64_t shop_id, std::int64_t owner_id) {
  Json payments = Json::array();
  Stmt st(c, std::string("SELECT id, payment_date, amount, method, note, by_name FROM ") + table +
                 " WHERE shop_id = ? AND " + owner_column + " = ? ORDER BY paid_ts DESC, id DESC");
  st.with(shop_id, owner_id);
  while (st.step()) {
    Json p = Json::object();
    p["id"] = st.i64(0);
    p["payment_date"] = st.text(1);
    p["amount"] = round2(st.dbl(2));
    p["method"] = st.text(3);
    p["note"] = st.text(4);
    p["by_name"] = st.text(5);
    payments.push_back(std::move(p));
  }
  return payments;
}

// The figures of one day, in cents, and with `with_moves` also its movements, oldest first. It
// runs several queries and opens no transaction itself, so the callers hold one around it to make
// opening, movements and close state belong together.
CashDay cash_day(Conn& c, std::int64_t shop_id, const std::string& day, bool with_moves) {
  CashDay d;
  d.day = day;
  for (const auto& k : CASHBOX_KEYS) d.breakdown[k] = 0;
  // Set only for a closed day that kept its expected figure. The opening is then worked back from
  // it at the end: with 5,000 expected, 1,200 in and 300 out, the opening becomes 5,000 - 1,200 +
  // 300 = 4,100, whatever the query for the opening gave.
  std::optional<std::int64_t> stored_expected;
  {
    Stmt st(c,
            "SELECT closed, counted, difference, closed_by_name, closed_at, closed_ts, expected FROM cashbox_days"
            " WHERE shop_id = ? AND day = ?");
    st.with(shop_id, day);
    if (st.step() && st.i64(0) != 0) {
      d.closed = true;
      // counted and difference stay unset when the column is null, which the JSON shows as null; a
      // count of 0 is a real count and is shown as 0.
      if (!st.is_null(1)) d.counted = cents(st.dbl(1));
      if (!st.is_null(2)) d.difference = cents(st.dbl(2));
      d.closed_by_name = st.text(3);
      d.closed_at = st.text(4);
      d.closed_ts = st.i64(5);
      if (!st.is_null(6)) stored_expected = cents(st.dbl(6));
    }
  }
  // The opening: what was counted at the last close before this day, plus
  // what the journal booked on the days after it; without any close,
  // everything before.
  {
    // Takes the newest earlier close that has a count. If that day was counted at 4,050 and the
    // journal booked a net 200 on the days since, this day opens at 4,250. Starting from the
    // count, not from the expected sum, means a shortage found at a close is not carried on as if
    // the cash were there.
    Stmt st(c,
            "SELECT day, counted FROM cashbox_days WHERE shop_id = ? AND day < ? AND closed = 1"
            " AND counted IS NOT NULL ORDER BY day DESC LIMIT 1");
    st.with(shop_id, day);
    if (st.step())
      d.opening = cents(st.dbl(1)) + ledger::drawer_between(c, shop_id, st.text(0), day);
    else
      d.opening = ledger::drawer_between(c, shop_id, "", day);
  }
  // Without the moves, only the figures: the day's movements summed by kind
  // and direction, in the moves' columns, without reading names and notes.
  Stmt st(c, with_moves ? std::string(MOVES_SQL) + " ORDER BY m.ts, m.id"
                        : std::string("SELECT 0, '', kind, type, 0, SUM(cents), '', '', '', '' FROM (") +
                              MOVES_SQL + ") mv GROUP BY kind, type");
  // Both forms of the query take the same two parameters, since the summed one wraps MOVES_SQL
  // with its ?1 and ?2 inside. Its columns stand in the same places too, with empty fillers, so
  // one loop reads either.
  st.with(shop_id, day);
  while (st.step()) {
    CashMove m;
    m.ts = st.i64(0);
    m.date = st.text(1);
    m.kind = st.text(2);
    m.type = st.text(3);
    m.id = st.i64(4);
    // Without a sign, as MOVES_SQL takes abs(): the direction is in type alone, and total_out and
    // the out groups therefore grow as positive numbers.
    m.cents = st.i64(5);
    m.by_name = st.text(6);
    m.note = st.text(7);
    m.category = st.text(8);
    m.who = st.text(9);
    (m.type == "in" ? d.total_in : d.total_out) += m.cents;
    // Must come before the push_back below, which moves the strings out of m and would leave key()
    // nothing reliable to read.
    d.breakdown[m.key()] += m.cents;
    if (with_moves) d.moves.push_back(std::move(m));
  }
  // A closed day keeps the figure it was counted against: what is booked
  // afterwards (on earlier open days too) belongs to later days.
  if (d.closed && stored_expected) d.opening = *stored_expected - d.total_in + d.total_out;
  return d;
}

namespace {

// The part of the reply that the day book and the day sheet share, so both show the same figures
// for a day.
Json figures_json(const CashDay& d) {
  Json j = Json::object();
  j["opening"] = from_cents(d.opening);
  j["total_in"] = from_cents(d.total_in);
  j["total_out"] = from_cents(d.total_out);
  j["expected"] = from_cents(d.expected());
  j["closed"] = d.closed;
  j["counted"] = d.counted ? Json(from_cents(*d.counted)) : Json(nullptr);
  j["difference"] = d.difference ? Json(from_cents(*d.difference)) : Json(nullptr);
  return j;
}

// ---------------------------------------------------------------- day book

Json day_book(Call& call, const std::string& day) {
  // The clamp keeps the offset below from turning negative for page 0 or less, and from growing
  // without bound: the highest page gives 49,999,950.
  std::int64_t page = call.int_param("page").value_or(1);
  page = std::clamp<std::int64_t>(page, 1, 1000000);
  Tx tx(call.db, false);
  // Loads the whole day's moves even though one page is shown, since the totals and breakdown
  // cover the day and not the page.
  CashDay d = cash_day(call.db, call.shop_id(), day, true);
  Json data = figures_json(d);
  data["day"] = d.day;
  Json breakdown = Json::object();
  for (const auto& k : CASHBOX_KEYS) breakdown[k] = from_cents(d.breakdown[k]);
  data["breakdown"] = std::move(breakdown);
  Json items = Json::array();
  const bool en = call.param("lang") == "en";
  // Page 2 starts at index 50 and ends before 100. A page past the last move gives an empty list,
  // not an error.
  const std::size_t from = static_cast<std::size_t>((page - 1) * ENTRIES_PAGE_SIZE);
  for (std::size_t i = from; i < d.moves.size() && i < from + ENTRIES_PAGE_SIZE; ++i) {
    const CashMove& m = d.moves[i];
    Json e = Json::object();
    e["entry_date"] = local_datetime(m.ts);
    e["type"] = m.type;
    e["kind"] = m.kind;
    e["label"] = label_of(m, en);
    e["note"] = m.note;
    e["category"] = m.category;
    e["amount"] = from_cents(m.cents);
    e["by_name"] = m.by_name;
    items.push_back(std::move(e));
  }
  data["items"] = std::move(items);
  data["page"] = page;
  // True only when a move lies beyond this page: with 100 moves page 2 is the last, with 101 there
  // is a page 3.
  data["has_more"] = d.moves.size() > from + ENTRIES_PAGE_SIZE;
  data["closed_by_name"] = d.closed_by_name;
  data["closed_at"] = d.closed_at;
  return data;
}

Json history(Call& call) {
  Tx tx(call.db, false);
  const std::string today = local_date(now_ts());
  // Sorted newest first, and without duplicates when a day has both movements and a close. Today
  // is put in by hand so that it is listed before anything has been booked on it.
  std::set<std::string, std::greater<>> days = {today};
  {
    // Each of the two queries brings its newest 30 days, which is enough for the newest 30 of both
    // together.
    Stmt st(call.db,
            "SELECT DISTINCT day FROM ledger_money WHERE shop_id = ? AND account = 'drawer' AND method IN ('নগদ', '')"
            " AND day <= ? ORDER BY day DESC LIMIT ?");
    st.with(call.shop_id(), today, static_cast<std::int64_t>(HISTORY_DAYS));
    while (st.step()) days.insert(st.text(0));
  }
  {
    // Adds days that have a row of their own but no cash movement, such as a quiet day that was
    // still counted and closed.
    Stmt st(call.db, "SELECT day FROM cashbox_days WHERE shop_id = ? AND day <= ? ORDER BY day DESC LIMIT ?");
    st.with(call.shop_id(), today, static_cast<std::int64_t>(HISTORY_DAYS));
    while (st.step()) days.insert(st.text(0));
  }
  Json list = Json::array();
  for (const auto& day : days) {
    // Today and the two lists can make up to 61 different days, so the cut to 30 has to happen
    // here, after merging.
    if (static_cast<int>(list.size()) == HISTORY_DAYS) break;
    if (!is_iso_date(day)) continue;
    // Figures only: the names and notes of a month of movements would be read for nothing.
    CashDay d = cash_day(call.db, call.shop_id(), day, false);
    Json j = Json::object();
    j["day"] = day;
    j["opening"] = from_cents(d.opening);
    j["total_in"] = from_cents(d.total_in);
    j["total_out"] = from_cents(d.total_out);
    // A counted day closes at what was in the drawer, any other day at what should be there. With
    // 4,100 expected and 4,050 counted it shows 4,050, the same sum the following day opens from.
    j["closing"] = from_cents(d.closed && d.counted ? *d.counted : d.expected());
    j["difference"] = d.difference ? Json(from_cents(*d.difference)) : Json(nullptr);
    j["closed"] = d.closed;
    list.push_back(std::move(j));
  }
  Json data = Json::object();
  data["days"] = std::move(list);
  return data;
}

Json cashbox(Call& call) {
  if (call.param("view") == "history") return history(call);
  return day_book(call, day_from(call.param("day"), "day"));
}

// ---------------------------------------------------------------- request ids

// The row an earlier request with this id booked, or nullopt; 409 when the id
// came with another payload.
std::optional<std::int64_t> earlier_booking(Call& call, const char* table, const std::optional<std::string>& rid,
                                            const std::string& fingerprint) {
  return server::earlier_booking(call.db, table, "shop_id", call.shop_id(), rid, fingerprint, REQUEST_REUSED);
}

// Wraps the part of a save that touches the database. Each closure passed in makes its own reply
// object and only reads what it captured, so running it again starts clean. Input is parsed before
// this call, and a bad body is refused without getting here.
template <class Fn>
Json booking(Call& call, const std::optional<std::string>& rid, Fn fn) {
  return with_booking_retry(call.db, rid.has_value(), fn);
}

// The amount of a manual move or expense, rounded to two places and above zero. The check is made
// in cents after rounding, so 0.004 is refused as zero. A missing amount becomes 0.0 and gets the
// same message, as does a negative one, which the range passed to num includes.
double amount_of(Call& call) {
  std::optional<double> a = call.num("amount", -limits::MAX_AMOUNT, limits::MAX_AMOUNT);
  double amount = a ? round2(*a) : 0.0;
  if (cents(amount) <= 0) throw ApiError{400, AMOUNT_POSITIVE};
  return amount;
}

// ---------------------------------------------------------------- manual moves

Json cashbox_save(Call& call) {
  const auto rid = request_id_of(call.body);
  const std::string fp = rid ? request_fingerprint(call.body) : std::string();
  // Any type other than "out", a missing one too, books a deposit.
  const std::string type = call.text("type", limits::CODE_CHARS) == "out" ? "out" : "in";
  const double amount = amount_of(call);
  std::string category = trim(call.text("category", limits::NAME_CHARS));
  const auto& cats = type == "out" ? CATS_OUT : CATS_IN;
  // An unknown category is filed under the catch-all instead of refusing the entry. It is looked
  // up in the list of its own direction, so a withdrawal category sent with a deposit ends there
  // too.
  if (std::find(cats.begin(), cats.end(), category) == cats.end()) category = "অন্যান্য";
  const std::string note = trim(call.text("note", limits::NOTE_CHARS));
  const std::string day = day_from(call.text("entry_date", limits::CODE_CHARS), "entry_date");
  refuse_future(day);
  return booking(call, rid, [&] {
    Json data = Json::object();
    // Comes before the closed-day check on purpose of order: if the day was closed between the
    // first request and its retry, the retry still gets the id that was booked and not a 409.
    if (auto id = earlier_booking(call, "cashbox_entries", rid, fp)) {
      data["id"] = *id;
      data["repeated"] = true;
      return data;
    }
    // Checked inside the closure, next to the write, and not with the other input checks, because
    // the day may be closed while the request is being handled.
    if (day_closed(call.db, call.shop_id(), day)) throw ApiError{409, DAY_CLOSED};
    const std::int64_t now = now_ts();
    const std::int64_t id =
        ledger::drawer_entry(call.db, ledger::Stamp{call.shop_id(), ts_for_day(day, now), rid, fp},
                             {call.me().id, call.me().name}, type, category, amount, note, day, CASH_METHOD);
    data["id"] = id;
    return data;
  });
}

// ---------------------------------------------------------------- close and reopen

// The counted cash of a close body in cents, and the counts as stored.
std::pair<std::int64_t, Json> counted_of(Call& call) {
  const Json& body = call.body;
  // A member sent as null counts as not sent, so a client may always send both members and fill in
  // one.
  const bool has_denoms = body.contains("denominations") && !body["denominations"].is_null();
  const bool has_plain = body.contains("counted_amount") && !body["counted_amount"].is_null();
  // The two could disagree and nothing here could tell which is right, so sending both is refused
  // even when they match.
  if (has_denoms && has_plain) throw ApiError{400, COUNT_TWICE};
  if (has_denoms) {
    const Json& d = body["denominations"];
    if (!d.is_object()) bad_field("denominations");
    Json counts = Json::object();
    std::int64_t total = 0;
    // Adds up in cents: {"500": 3, "20": 2} gives (1,500 + 40) * 100 = 154,000.
    for (int denom : DENOMINATIONS) {
      const std::string key = std::to_string(denom);
      if (!d.contains(key)) continue;
      const Json& v = d[key];
      // Starts at -1 so that a value that is no whole number, such as "3" as text or 2.5, fails
      // the range check below; 2.0 is taken as 2.
      std::int64_t n = -1;
      if (v.is_number_integer()) n = v.get<std::int64_t>();
      else if (v.is_number_float() && std::trunc(v.get<double>()) == v.get<double>()) n = static_cast<std::int64_t>(v.get<double>());
      // The upper limit also keeps the sum in range: a thousand million of every note and coin is
      // about 1.9e14 cents, far inside 64 bits.
      if (n < 0 || n > 1'000'000'000) throw ApiError{400, BAD_COUNT + key};
      // Zero counts are accepted but not stored. A form sent with nothing but zeros is therefore
      // refused below as no count; an empty drawer is closed with counted_amount 0.
      if (n == 0) continue;
      counts[key] = n;
      total += n * denom * 100;
    }
    // Refuses a key that is not a known note or coin, whatever its count, since the loop above
    // passes over it and the total would silently lack that money. Keys must match exactly, so
    // "0500" is refused as well.
    for (auto it = d.begin(); it != d.end(); ++it) {
      bool known = false;
      for (int denom : DENOMINATIONS) known |= it.key() == std::to_string(denom);
      if (!known) throw ApiError{400, BAD_DENOMINATION + it.key()};
    }
    if (counts.empty()) throw ApiError{400, COUNT_REQUIRED};
    return {total, counts};
  }
  if (has_plain) {
    std::optional<double> v = call.num("counted_amount", 0, limits::MAX_AMOUNT);
    // The null in place of the counts tells cashbox_close that there is no breakdown by notes to
    // store.
    return {cents(round2(*v)), Json(nullptr)};
  }
  throw ApiError{400, COUNT_REQUIRED};
}

Json cashbox_close(Call& call) {
  const auto rid = request_id_of(call.body);
  const std::string fp = rid ? request_fingerprint(call.body) : std::string();
  const std::string day = day_from(call.text("day", limits::CODE_CHARS), "day");
  refuse_future(day);
  auto [counted, counts] = counted_of(call);
  return booking(call, rid, [&] {
    Json data = Json::object();
    {
      Stmt st(call.db, "SELECT closed, request_id, request_hash, counted, difference FROM cashbox_days"
                       " WHERE shop_id = ? AND day = ?");
      st.with(call.shop_id(), day);
      // Only a row still marked closed is compared with the request. Once the owner has reopened
      // the day, the close goes on below and is worked out anew.
      if (st.step() && st.i64(0) != 0) {
        // The same close sent again (a retry after a lost reply) gets its
        // first answer; any other close of a closed day is refused.
        if (rid && !st.is_null(1) && st.text(1) == *rid) {
          // The same id with another body is not a retry: answering it with the stored count would
          // hide that the new count was never written.
          if (st.text(2) != fp) throw ApiError{409, REQUEST_REUSED};
          data["day"] = day;
          data["counted"] = round2(st.dbl(3));
          data["difference"] = round2(st.dbl(4));
          data["repeated"] = true;
          return data;
        }
        throw ApiError{409, DAY_ALREADY_CLOSED};
      }
    }
    // The day is open at this point, so the opening and the expected sum come live from the
    // journal. That expected sum is handed to close_day, and the day is afterwards shown against
    // the stored figure.
    CashDay d = cash_day(call.db, call.shop_id(), day, false);
    const std::int64_t expected = d.expected();
    // Negative when cash is missing: 4,050 counted against 4,100 expected gives -50, and a surplus
    // is positive.
    const std::int64_t difference = counted - expected;
    const std::int64_t now = now_ts();
    ledger::close_day(call.db, ledger::Stamp{call.shop_id(), now, rid, fp},
                      {day, counted, expected,
                       counts.is_null() ? std::nullopt : std::optional<std::string>(counts.dump()),
                       {call.me().id, call.me().name}, local_datetime(now)});
    data["day"] = day;
    data["counted"] = from_cents(counted);
    data["expected"] = from_cents(expected);
    data["difference"] = from_cents(difference);
    return data;
  });
}

// The check and the reopening share one transaction, which has to be committed explicitly. No
// request id is used: a second reopen finds the day open and gets a 409.
Json cashbox_reopen(Call& call) {
  const std::string day = day_from(call.text("day", limits::CODE_CHARS), "day");
  Tx tx(call.db);
  if (!day_closed(call.db, call.shop_id(), day)) throw ApiError{409, DAY_NOT_CLOSED};
  ledger::reopen_day(call.db, call.shop_id(), day);
  tx.commit();
  Json data = Json::object();
  data["day"] = day;
  data["closed"] = false;
  return data;
}

// ---------------------------------------------------------------- statement

Json cashbox_statement(Call& call) {
  const std::string day = day_from(call.param("date"), "date");
  const bool en = call.param("lang") == "en";
  Tx tx(call.db, false);
  // Takes all the moves of the day without paging, as the sheet is one piece; the Tx above covers
  // the shop's details as well.
  CashDay d = cash_day(call.db, call.shop_id(), day, true);
  auto shop = load_shop(call.db, call.shop_id());
  Json data = figures_json(d);
  data["day"] = day;
  data["closed_by_name"] = d.closed_by_name;
  data["closed_at"] = d.closed_at;
  Json entries = Json::array();
  for (const CashMove& m : d.moves) {
    Json e = Json::object();
    e["ts"] = local_datetime(m.ts);
    e["time"] = clock_text(m.ts);
    e["kind"] = m.kind;
    e["type"] = m.type;
    e["label"] = label_of(m, en);
    e["note"] = m.note;
    e["category"] = m.category;
    e["by_name"] = m.by_name;
    e["amount"] = from_cents(m.cents);
    entries.push_back(std::move(e));
  }
  data["entries"] = std::move(entries);
  Json s = Json::object();
  // Without a shop row the reply still has "shop", as an empty object.
  if (shop) {
    // The English name is used only if the shop has filled one in; otherwise an English sheet
    // shows the shop's usual name.
    s["name"] = en && !shop->name_en.empty() ? shop->name_en : shop->name;
    s["mobile"] = shop->mobile;
    s["address"] = shop->address;
  }
  data["shop"] = std::move(s);
  return data;
}

// ---------------------------------------------------------------- expenses

bool valid_month(const std::string& m) {
  if (m.size() != 7 || m[4] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6})
    if (m[i] < '0' || m[i] > '9') return false;
  int mm = std::stoi(m.substr(5, 2));
  return mm >= 1 && mm <= 12;
}

Json expenses(Call& call) {
  std::string month = trim(call.param("month"));
  if (month.empty()) month = local_date(now_ts()).substr(0, 7);
  if (!valid_month(month)) bad_field("month", "YYYY-MM");
  std::int64_t page = std::clamp<std::int64_t>(call.int_param("page").value_or(1), 1, 1000000);
  // Bounds for comparing text, not real dates: "-99" sorts after every day of the month, with or
  // without a time behind it, so the month's length need not be known.
  const std::string from = month + "-01", to = month + "-99";
  Tx tx(call.db, false);
  Json items = Json::array();
  bool has_more = false;
  {
    // Asks for 51 rows to show 50: the extra row is never sent, it only proves that another page
    // exists.
    Stmt st(call.db,
            "SELECT id, payment_date, category, note, amount, by_name FROM expenses WHERE shop_id = ?"
            " AND payment_date >= ? AND payment_date < ? ORDER BY payment_date DESC, id DESC LIMIT ? OFFSET ?");
    st.with(call.shop_id(), from, to, static_cast<std::int64_t>(EXPENSES_PAGE_SIZE + 1),
            (page - 1) * EXPENSES_PAGE_SIZE);
    while (st.step()) {
      if (static_cast<int>(items.size()) == EXPENSES_PAGE_SIZE) {
        has_more = true;
        break;
      }
      Json e = Json::object();
      e["id"] = st.i64(0);
      // Keeps the date and drops whatever follows it in the column, so the client gets yyyy-MM-dd.
      e["expense_date"] = st.text(1).substr(0, 10);
      e["category"] = st.text(2);
      e["note"] = st.text(3);
      e["amount"] = round2(st.dbl(4));
      e["by_name"] = st.text(5);
      items.push_back(std::move(e));
    }
  }
  std::int64_t total = 0;
  {
    // The total of the whole month, whichever page is shown. Each amount is rounded to whole cents
    // before adding, so 0.1 and 0.2 are summed as 10 + 20 = 30 and no binary fractions pile up.
    Stmt st(call.db,
            "SELECT COALESCE(SUM(CAST(ROUND(amount * 100) AS INTEGER)), 0) FROM expenses WHERE shop_id = ?"
            " AND payment_date >= ? AND payment_date < ?");
    st.with(call.shop_id(), from, to);
    if (st.step()) total = st.i64(0);
  }
  // The usual categories, then any other the shop has used.
  Json categories = Json::array();
  for (const auto& c : EXPENSE_CATEGORIES) categories.push_back(c);
  {
    // Looks at all of the shop's expenses, not just this month's, so a category of its own stays
    // on offer in a month where it was not used. Blank ones are left out.
    Stmt st(call.db, "SELECT DISTINCT category FROM expenses WHERE shop_id = ? ORDER BY category");
    st.with(call.shop_id());
    while (st.step()) {
      std::string c = st.text(0);
      if (!c.empty() && std::find(EXPENSE_CATEGORIES.begin(), EXPENSE_CATEGORIES.end(), c) == EXPENSE_CATEGORIES.end())
        categories.push_back(c);
    }
  }
  Json data = Json::object();
  data["month"] = month;
  data["items"] = std::move(items);
  data["page"] = page;
  data["has_more"] = has_more;
  data["month_total"] = from_cents(total);
  data["categories"] = std::move(categories);
  return data;
}

// Corrects an expense when the body has a positive id, otherwise books a new one. A blank category
// is refused here, unlike in cashbox_save, and any other text is accepted, which is how a shop
// gets categories of its own.
Json expense_save(Call& call) {
  const auto rid = request_id_of(call.body);
  const std::string fp = rid ? request_fingerprint(call.body) : std::string();
  const std::int64_t id = call.id("id").value_or(0);
  const std::string category = trim(call.text("category", limits::NAME_CHARS));
  if (category.empty()) throw ApiError{400, CATEGORY_REQUIRED};
  const double amount = amount_of(call);
  const std::string day = day_from(call.text("expense_date", limits::CODE_CHARS), "expense_date");
  refuse_future(day);
  const std::string note = trim(call.text("note", limits::NOTE_CHARS));
  // A correction goes without the request id: its branch returns before earlier_booking and writes
  // to the row the id names, so a repeat does not add a second expense.
  return booking(call, id > 0 ? std::nullopt : rid, [&] {
    Json data = Json::object();
    const std::int64_t now = now_ts();
    if (id > 0) {
      std::string old_day, method;
      std::int64_t old_ts = 0, old_cents = 0;
      {
        // The shop is part of the condition, so the id of another shop's expense is answered as
        // not found. The old time, sum and method are read here because expense_correct needs them
        // beside the new values.
        Stmt st(call.db, "SELECT payment_date, paid_ts, amount, method FROM expenses WHERE id = ? AND shop_id = ?");
        st.with(id, call.shop_id());
        if (!st.step()) throw ApiError{404, EXPENSE_NOT_FOUND};
        old_day = st.text(0).substr(0, 10);
        old_ts = st.i64(1);
        old_cents = cents(st.dbl(2));
        method = st.text(3);
      }
      // A closed day's cash stays as counted: an expense neither leaves nor
      // enters it until the owner reopens the day.
      if (day_closed(call.db, call.shop_id(), old_day) || day_closed(call.db, call.shop_id(), day))
        throw ApiError{409, DAY_CLOSED};
      // An expense that stays on its day keeps its time, and so its place in the day book; one
      // moved to another day gets the time a new booking for that day would get.
      const std::int64_t new_ts = day == old_day ? old_ts : ts_for_day(day, now);
      ledger::expense_correct(call.db, call.shop_id(), id, category, amount, note, day, new_ts, old_ts, old_cents,
                              method);
      data["id"] = id;
      return data;
    }
    // As in cashbox_save, a repeated request is answered before the closed-day check, so a retry
    // after the close still returns its id.
    if (auto earlier = earlier_booking(call, "expenses", rid, fp)) {
      data["id"] = *earlier;
      data["repeated"] = true;
      return data;
    }
    if (day_closed(call.db, call.shop_id(), day)) throw ApiError{409, DAY_CLOSED};
    const std::int64_t expense_id =
        ledger::expense(call.db, ledger::Stamp{call.shop_id(), ts_for_day(day, now), rid, fp},
                        {call.me().id, call.me().name}, category, amount, note, day, CASH_METHOD);
    data["id"] = expense_id;
    return data;
  });
}

}  // namespace

// Views are registered with a get handler and changes with a post handler, never both. Reopening
// needs the "owner" gate and not "cashbox", because it lets the cash of a counted day change
// again. The two expense endpoints have a gate of their own.
void register_cashbox_api(Router& r) {
  r.add({.name = "cashbox.php", .needs_login = true, .gate = {"cashbox"}, .get = cashbox, .post = {}});
  r.add({.name = "cashbox_save.php", .needs_login = true, .gate = {"cashbox"}, .get = {}, .post = cashbox_save});
  r.add({.name = "cashbox_close.php", .needs_login = true, .gate = {"cashbox"}, .get = {}, .post = cashbox_close});
  r.add({.name = "cashbox_reopen.php", .needs_login = true, .gate = {"owner"}, .get = {}, .post = cashbox_reopen});
  r.add({.name = "cashbox_statement.php",
         .needs_login = true,
         .gate = {"cashbox"},
         .get = cashbox_statement,
         .post = {}});
  r.add({.name = "expenses.php", .needs_login = true, .gate = {"expenses"}, .get = expenses, .post = {}});
  r.add({.name = "expense_save.php", .needs_login = true, .gate = {"expenses"}, .get = {}, .post = expense_save});
}

}  // namespace kavelo::server
