// The business events with their own records: each writes its record row
// (and lines) and then books what it moves, in the caller's transaction.
#include <optional>

#include "store/db.h"
#include "ledger.h"
#include "ledger_internal.h"
#include "base/util.h"

namespace kavelo::server::ledger {

namespace {

// Ids of zero or below stand for "none" and are stored as NULL, so customer 0 becomes NULL while
// customer 7 stays 7.
std::optional<std::int64_t> id_or_null(std::int64_t id) {
  return id > 0 ? std::optional<std::int64_t>(id) : std::nullopt;
}

// The fingerprint goes onto a record only together with its request id.
std::optional<std::string> hash_of(const Stamp& s) {
  // A hash passed without a request id is dropped and the column gets NULL. A request id without a
  // hash gets an empty text instead, so the two cases stay apart in the table.
  return s.request_id ? s.request_hash.value_or(std::string()) : std::optional<std::string>();
}

}  // namespace

// ---------------------------------------------------------------- sales by day

namespace detail {

// Gives one row per bill with money in whole cents, so that sums stay exact. Readers go by
// position: columns 2 to 6 are the key, 7 to 15 the nine figures. A bill of 115.00 with 15.00 tax
// and 100.00 paid gives total 11500, revenue 10000, tax 1500, paid 10000 and due 1500, with bills,
// paid_bills and due_bills at 1. The waiter comes from the ticket, or is the seller where that
// name is missing or empty.
const char* const SALE_FIGURES =
    "SELECT s.id AS sale_id, s.shop_id, substr(s.sale_date, 1, 10) AS day, s.payment_method AS method, s.order_type, s.table_no,"
    " COALESCE(NULLIF((SELECT t.waiter_name FROM tickets t WHERE t.id = s.ticket_id), ''), s.seller_name) AS waiter,"
    " 1 AS bills, CAST(ROUND(s.total * 100) AS INTEGER) AS total,"
    " CAST(ROUND((s.total - s.tax_amount) * 100) AS INTEGER) AS revenue,"
    " CAST(ROUND(s.tax_amount * 100) AS INTEGER) AS tax, CAST(ROUND(s.discount * 100) AS INTEGER) AS discount,"
    " CASE WHEN s.paid > 0 THEN CAST(ROUND(s.paid * 100) AS INTEGER) ELSE 0 END AS paid,"
    " CASE WHEN s.paid > 0 THEN 1 ELSE 0 END AS paid_bills,"
    " CASE WHEN s.total > s.paid THEN CAST(ROUND((s.total - s.paid) * 100) AS INTEGER) ELSE 0 END AS due,"
    " CASE WHEN s.total > s.paid THEN 1 ELSE 0 END AS due_bills FROM sales s";

// Columns 2 to 7 are the key and 8 to 10 the figures, with quantities in thousandths: 1.5 becomes
// 1500. Missing product and variant ids turn into 0 because SQLite treats NULLs in a unique key as
// different, and the upsert in book_sale_days would then add a new row each time.
const char* const SALE_LINE_FIGURES =
    "SELECT s.id AS sale_id, s.shop_id, substr(s.sale_date, 1, 10) AS day, COALESCE(si.product_id, 0) AS product_id,"
    " COALESCE(si.variant_id, 0) AS variant_id, si.manual, si.name, si.variant_name, 1 AS lines,"
    " CAST(ROUND(si.qty * 1000) AS INTEGER) AS qty, CAST(ROUND(si.line_total * 100) AS INTEGER) AS cents"
    " FROM sales s JOIN sale_items si ON si.sale_id = s.id";

// Reads the bill as the tables hold it at this moment and adds it to the sums with the given sign.
// A change is measured by calling it with -1 before the rows are altered and with 1 afterwards;
// whatever stayed the same cancels out.
void add_sale_days(Conn& c, std::int64_t sale_id, int sign, SaleDays& out) {
  {
    Stmt st(c, std::string(SALE_FIGURES) + " WHERE s.id = ?");
    st.with(sale_id);
    while (st.step()) {
      auto& sums = out.bills[{st.text(2), st.text(3), st.text(4), st.text(5), st.text(6)}];
      // The figures start at column 7, after the two ids and the five key columns. Adding a column
      // to SALE_FIGURES shifts this offset and the positions bound in book_sale_days.
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += sign * st.i64(static_cast<int>(7 + i));
    }
  }
  Stmt st(c, std::string(SALE_LINE_FIGURES) + " WHERE s.id = ?");
  st.with(sale_id);
  while (st.step()) {
    auto& sums = out.items[{st.text(2), st.i64(3), st.i64(4), st.i64(5), st.text(6), st.text(7)}];
    // The key of a line has six parts, one more than that of a bill, so its figures start at
    // column 8.
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += sign * st.i64(static_cast<int>(8 + i));
  }
}

namespace {
template <class Sums>
bool all_zero(const Sums& s) {
  for (auto v : s)
    if (v != 0) return false;
  return true;
}
template <class Sums>
bool any_below_zero(const Sums& s) {
  for (auto v : s)
    if (v < 0) return true;
  return false;
}
}  // namespace

// Adds the sums to the stored day rows. Each row carries two days: the one the sale is dated and
// the one the change was booked. When yesterday's bill is edited today, the difference goes to a
// row with yesterday as day and today as booked, and yesterday's own booking keeps its figures.
void book_sale_days(Conn& c, const Stamp& s, const SaleDays& d) {
  const std::string& booked = stamp_day(c, s);
  bool lowered = false;
  for (const auto& [k, v] : d.bills) {
    // An edit that leaves the figures of a key unchanged sums to zero throughout, and writing it
    // would only leave an empty row behind.
    if (all_zero(v)) continue;
    // Remembers whether some figure went down, which decides if the cleanup at the end runs.
    lowered = lowered || any_below_zero(v);
    Stmt st(c,
            "INSERT INTO sale_days(shop_id, day, booked, method, order_type, table_no, waiter, bills, total, revenue,"
            " tax, discount, paid, paid_bills, due, due_bills) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
            " ON CONFLICT(shop_id, day, booked, method, order_type, table_no, waiter) DO UPDATE SET"
            " bills = sale_days.bills + excluded.bills, total = sale_days.total + excluded.total,"
            " revenue = sale_days.revenue + excluded.revenue, tax = sale_days.tax + excluded.tax,"
            " discount = sale_days.discount + excluded.discount, paid = sale_days.paid + excluded.paid,"
            " paid_bills = sale_days.paid_bills + excluded.paid_bills, due = sale_days.due + excluded.due,"
            " due_bills = sale_days.due_bills + excluded.due_bills");
    // The order of v follows the figure columns of SALE_FIGURES: bills, total, revenue, tax,
    // discount, paid, paid_bills, due, due_bills. A mismatch would still run and put amounts into
    // the wrong columns.
    st.with(s.shop_id, std::get<0>(k), booked, std::get<1>(k), std::get<2>(k), std::get<3>(k), std::get<4>(k), v[0],
            v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8])
        .run();
  }
  for (const auto& [k, v] : d.items) {
    if (all_zero(v)) continue;
    lowered = lowered || any_below_zero(v);
    Stmt st(c,
            "INSERT INTO sale_item_days(shop_id, day, booked, product_id, variant_id, manual, name, variant_name,"
            " lines, qty, cents) VALUES (?,?,?,?,?,?,?,?,?,?,?)"
            " ON CONFLICT(shop_id, day, booked, product_id, variant_id, manual, name, variant_name) DO UPDATE SET"
            " lines = sale_item_days.lines + excluded.lines, qty = sale_item_days.qty + excluded.qty,"
            " cents = sale_item_days.cents + excluded.cents");
    st.with(s.shop_id, std::get<0>(k), booked, std::get<1>(k), std::get<2>(k), std::get<3>(k), std::get<4>(k),
            std::get<5>(k), v[0], v[1], v[2])
        .run();
  }
  // A new sale whose figures are all zero or more ends here and is spared the two deletes.
  if (!lowered) return;
  // A correction can bring a row of its day back to nothing.
  Stmt b(c,
         "DELETE FROM sale_days WHERE shop_id = ? AND booked = ? AND bills = 0 AND total = 0 AND revenue = 0"
         " AND tax = 0 AND discount = 0 AND paid = 0 AND paid_bills = 0 AND due = 0 AND due_bills = 0");
  // A row goes only when all nine figures are zero; one with total 0 but bills 1 is a real bill
  // and stays. Shop and booked day are enough to limit the delete, since the upserts above wrote
  // to no other rows.
  b.with(s.shop_id, booked).run();
  Stmt i(c, "DELETE FROM sale_item_days WHERE shop_id = ? AND booked = ? AND lines = 0 AND qty = 0 AND cents = 0");
  i.with(s.shop_id, booked).run();
}

}  // namespace detail

// Rebuilds both day tables, for all shops, from the bills as they now stand. Differences booked by
// later edits are not kept apart: each bill returns with its current figures under one booked day.
// No transaction is opened here, so the caller's must cover the whole run, or a failure after the
// deletes would leave the tables empty or half filled.
void refill_sale_days(Conn& c) {
  // The booked day is that of the bill's earliest charge entry from a sale or an opening, and the
  // bill's own day where there is no such entry. This text is pasted into both queries below, so
  // each inner select has to be aliased r and offer sale_id and day.
  const std::string booked =
      "COALESCE((SELECT MIN(m.day) FROM ledger_money m WHERE m.account = 'bill' AND m.account_id = r.sale_id"
      " AND m.kind = 'charge' AND m.event IN ('sale', 'opening')), r.day) AS booked";
  c.exec("DELETE FROM sale_days");
  c.exec("DELETE FROM sale_item_days");
  // The booked day is worked out one level inside, so that the outer select can group by it. The
  // grouping columns match the conflict key of book_sale_days, which lets later bookings add to
  // these rows.
  c.exec("INSERT INTO sale_days(shop_id, day, booked, method, order_type, table_no, waiter, bills, total, revenue,"
         " tax, discount, paid, paid_bills, due, due_bills) SELECT shop_id, day, booked, method, order_type,"
         " table_no, waiter, SUM(bills), SUM(total), SUM(revenue), SUM(tax), SUM(discount), SUM(paid),"
         " SUM(paid_bills), SUM(due), SUM(due_bills) FROM (SELECT r.*, " + booked + " FROM (" +
         detail::SALE_FIGURES + ") r) b GROUP BY shop_id, day, booked, method, order_type, table_no, waiter");
  c.exec("INSERT INTO sale_item_days(shop_id, day, booked, product_id, variant_id, manual, name, variant_name, lines,"
         " qty, cents) SELECT shop_id, day, booked, product_id, variant_id, manual, name, variant_name, SUM(lines),"
         " SUM(qty), SUM(cents) FROM (SELECT r.*, " + booked + " FROM (" + detail::SALE_LINE_FIGURES +
         ") r) l GROUP BY shop_id, day, booked, product_id, variant_id, manual, name, variant_name");
}

// ---------------------------------------------------------------- sales

std::int64_t sale(Conn& c, const Stamp& s, const SaleRecord& r) {
  // The bill row comes first, because its lines, the day sums, the stock moves and the money
  // entries all refer to its id.
  std::int64_t sale_id;
  {
    Stmt st(c,
            "INSERT INTO sales(shop_id, user_id, customer_id, sale_ts, sale_date, subtotal, discount, tax_amount,"
            " points_used, points_value, points_earned, points_balance, total, paid, tendered, due, payment_method,"
            " order_type, table_no, token_no, ticket_id, seller_name, customer_name, customer_mobile, request_id,"
            " request_hash) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // The due column starts at 0.0 and waits for the money booking at the end. The sales by day do
    // not read it; they work out their due as total minus paid.
    st.with(s.shop_id, r.seller.user_id, id_or_null(r.customer_id), s.ts, r.sale_date, r.subtotal, r.discount, r.tax,
            r.points_used, r.points_value, r.points_earned, r.points_after, r.total, r.paid, r.tendered, 0.0,
            r.payment_method, r.order_type, r.table_no, r.token_no, id_or_null(r.ticket_id), r.seller.name,
            r.customer_name, r.customer_mobile, s.request_id, hash_of(s))
        .run();
    // Has to be read before the next insert on this connection, which would replace the value.
    sale_id = c.last_insert_id();
  }
  for (const auto& l : r.lines) {
    Stmt st(c,
            "INSERT INTO sale_items(sale_id, product_id, variant_id, manual, name, variant_name, qty, price,"
            " line_total, warranty_months) VALUES (?,?,?,?,?,?,?,?,?,?)");
    // A manual line has no product behind it, so its product id is stored as NULL whatever the
    // record carries, and the name and price on the line are what remains of it.
    st.with(sale_id, l.manual ? std::nullopt : std::optional<std::int64_t>(l.product_id), id_or_null(l.variant_id),
            l.manual ? 1 : 0, l.name,
            l.variant_name, l.qty, l.price, l.line_total, l.warranty_months)
        .run();
  }
  {
    detail::SaleDays days;
    // Reads the bill back from the tables, so it has to follow the line inserts. It also runs
    // before the money is booked, and so counts paid and due as they stood at the till.
    detail::add_sale_days(c, sale_id, 1, days);
    detail::book_sale_days(c, s, days);
  }
  // Stock follows r.taken, keyed by product and variant, and not the lines of the bill. Quantities
  // leave as negative moves: 2 taken books -2.
  for (const auto& [key, qty] : r.taken) stock(c, s, "sale", sale_id, key.first, key.second, -qty);
  // The bill's due, the customer's balance and points follow from the
  // entries (an advance the customer holds settles the due).
  sale(c, s, sale_id, r.customer_id, cents(r.total), cents(r.paid), r.payment_method, r.points_used,
       r.points_earned);
  return sale_id;
}

// Records a payment and then books it, on one bill if a sale is named, otherwise on the customer
// as a whole. The caller works out balance_after, and it is stored as given.
std::int64_t sale_payment(Conn& c, const Stamp& s, const By& by, std::int64_t sale_id, std::int64_t customer_id,
                          double amount, const std::string& method, const std::string& note, double balance_after) {
  {
    Stmt st(c,
            "INSERT INTO sale_payments(shop_id, sale_id, customer_id, user_id, by_name, paid_ts, payment_date,"
            " amount, method, note, balance_after, request_id, request_hash) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    st.with(s.shop_id, id_or_null(sale_id), customer_id, by.user_id, by.name, s.ts, local_date(s.ts), amount, method,
            note, balance_after, s.request_id, hash_of(s))
        .run();
  }
  // The ledger entries name the payment by this id, so the row has to exist before anything is
  // booked.
  const std::int64_t payment_id = c.last_insert_id();
  // A sale id of 0 means the payment names no bill. Either way the booking takes cents: 250.50 is
  // passed on as 25050.
  if (sale_id > 0)
    pay_bill(c, s, "sale_payment", payment_id, sale_id, cents(amount), method);
  else
    pay_customer(c, s, "sale_payment", payment_id, customer_id, cents(amount), method);
  return payment_id;
}

// Works like sale_payment without a bill, but keeps its rows in customer_payments and books the
// whole amount on the customer.
std::int64_t customer_payment(Conn& c, const Stamp& s, const By& by, std::int64_t customer_id, double amount,
                              const std::string& method, const std::string& note, double balance_after) {
  {
    Stmt st(c,
            "INSERT INTO customer_payments(shop_id, customer_id, user_id, by_name, paid_ts, payment_date, amount,"
            " method, note, balance_after, request_id, request_hash) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    // The payment date comes from local_datetime here, while the sale, installment and supplier
    // payments use local_date. Code that compares days has to allow for both forms.
    st.with(s.shop_id, customer_id, by.user_id, by.name, s.ts, local_datetime(s.ts), amount, method, note,
            balance_after, s.request_id, hash_of(s))
        .run();
  }
  const std::int64_t payment_id = c.last_insert_id();
  // Settles the carried due and the open bills oldest first, and so the
  // installment entries covering them.
  pay_customer(c, s, "customer_payment", payment_id, customer_id, cents(amount), method);
  return payment_id;
}

// Takes the amount in cents, unlike the other payments: 50000 is stored as 500.00 and booked as
// 50000. A decimal amount passed by mistake would come out a hundred times too small. Plan, entry
// and customer are written as given and have to belong together.
std::int64_t installment_payment(Conn& c, const Stamp& s, const By& by, std::int64_t plan_id, std::int64_t entry_id,
                                 std::int64_t customer_id, std::int64_t amount, const std::string& method,
                                 const std::string& note) {
  {
    Stmt st(c,
            "INSERT INTO installment_payments(shop_id, plan_id, entry_id, customer_id, user_id, by_name, paid_ts,"
            " payment_date, amount, method, note, request_id, request_hash) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    st.with(s.shop_id, plan_id, entry_id, customer_id, by.user_id, by.name, s.ts, local_date(s.ts),
            from_cents(amount), method, note, s.request_id, hash_of(s))
        .run();
  }
  const std::int64_t payment_id = c.last_insert_id();
  // The entry, then the plan's bill and the customer's other dues.
  pay_installment(c, s, payment_id, plan_id, entry_id, amount, method);
  return payment_id;
}

// Writes the plan and its entries without moving money or stock. The count has to be at least 1,
// because the total is divided by it, and there must be a due date for each entry.
std::int64_t installment_plan(Conn& c, const Stamp& s, const PlanRecord& r) {
  {
    Stmt st(c,
            "INSERT INTO installments(shop_id, customer_id, sale_id, total, start_date, interval_days,"
            " installments_count, note, user_id, created_ts, request_id, request_hash) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    st.with(s.shop_id, r.customer_id, id_or_null(r.sale_id), from_cents(r.total), r.start_date, r.interval_days,
            r.count, r.note, r.user_id, r.created_ts, s.request_id, hash_of(s))
        .run();
  }
  const std::int64_t plan_id = c.last_insert_id();
  // Integer division drops the odd cents, and the last entry takes them up.
  const std::int64_t each = r.total / r.count;
  for (std::int64_t i = 0; i < r.count; ++i) {
    // The last entry gets what the others leave, so the entries add up to the total exactly: 10000
    // in 3 parts gives 3333, 3333 and 10000 - 6666 = 3334.
    const std::int64_t amount = i + 1 == r.count ? r.total - each * (r.count - 1) : each;
    Stmt st(c, "INSERT INTO installment_entries(plan_id, seq, due_date, amount, paid_amount) VALUES (?,?,?,?,0)");
    // Entries are numbered from 1 while the dates are indexed from 0. With too few dates, at()
    // throws instead of letting an entry through without one.
    st.with(plan_id, i + 1, r.due_dates.at(static_cast<std::size_t>(i)), from_cents(amount)).run();
  }
  return plan_id;
}

// ---------------------------------------------------------------- refunds and edits

std::int64_t refund(Conn& c, const Stamp& s, const By& by, const RefundRecord& r) {
  // The returned quantities are raised first, because the share worked out further down is read
  // from them. Rounding to three places stops small errors from piling up, so 0.1 and then 0.2
  // give 0.3. The sale id in the condition keeps an item of another bill from being touched.
  for (const auto& [item_id, qty] : r.items) {
    Stmt st(c, "UPDATE sale_items SET returned_qty = round(returned_qty + ?, 3) WHERE id = ? AND sale_id = ?");
    st.with(qty, item_id, r.sale_id).run();
  }
  std::int64_t refund_id;
  {
    // due_adjusted and amount start at 0: the split between them comes from the booking, and the
    // booking needs the id of this row.
    Stmt st(c,
            "INSERT INTO refunds(shop_id, sale_id, customer_id, user_id, by_name, paid_ts, payment_date, refund_date,"
            " total, due_adjusted, amount, method, reason, request_id, request_hash)"
            " VALUES (?,?,?,?,?,?,?,?,?,0,0,?,?,?,?)");
    // The method is always cash (নগদ), whatever the bill was paid with; total keeps the full
    // amount asked for.
    st.with(s.shop_id, r.sale_id, id_or_null(r.customer_id), by.user_id, by.name, s.ts, local_date(s.ts),
            local_datetime(s.ts), r.amount, "নগদ", r.reason, s.request_id, hash_of(s))
        .run();
    refund_id = c.last_insert_id();
  }
  // A second pass over the items, since these rows need the refund id that did not exist during
  // the first.
  for (const auto& [item_id, qty] : r.items) {
    Stmt st(c, "INSERT INTO refund_items(refund_id, sale_item_id, qty) VALUES (?,?,?)");
    st.with(refund_id, item_id, qty).run();
  }
  // The refund lowers what is still due on the bill and hands back in cash
  // what was paid beyond it; points follow the returned share of the lines.
  double returned_value = 0, lines_total = 0;
  {
    // Both sums use quantity times price over the whole bill, so they stay comparable even where a
    // stored line total was rounded.
    Stmt st(c, "SELECT COALESCE(SUM(returned_qty * price), 0), COALESCE(SUM(qty * price), 0) FROM sale_items"
               " WHERE sale_id = ?");
    st.with(r.sale_id);
    if (st.step()) {
      returned_value = st.dbl(0);
      lines_total = st.dbl(1);
    }
  }
  // The share covers all returns on the bill so far, not just this one. With lines of 2 x 100 and
  // 1 x 50, returning one of the first gives 100 / 250 = 0.4, and returning the other later gives
  // 0.8. A bill whose lines are worth nothing counts as fully returned.
  const double share = lines_total > 0 ? returned_value / lines_total : 1.0;
  RefundMoney money = refund(c, s, refund_id, r.sale_id, cents(r.amount), share);
  {
    Stmt st(c, "UPDATE refunds SET due_adjusted = ?, amount = ? WHERE id = ?");
    // Replaces the two zeros with the split as it was booked, so that the record and the ledger
    // agree.
    st.with(from_cents(money.due_adjusted), from_cents(money.cash), refund_id).run();
  }
  return refund_id;
}

// Rewrites a bill in place, books the difference and leaves a sale_edits row with the old and new
// figures. Old amounts have to come in with the record, because the bill row is overwritten before
// the money is booked.
Edited sale_edit(Conn& c, const Stamp& s, const By& by, const SaleEditRecord& r) {
  // The sales by day take the difference, booked to the day of the edit.
  detail::SaleDays days;
  // Has to run before the first change to the lines or the bill. Read later, the old and new
  // figures would be the same and cancel out, and the sales by day would miss the edit.
  detail::add_sale_days(c, r.sale_id, -1, days);
  for (const auto& l : r.lines) {
    // A quantity of zero or less removes the line. Lines that are not listed stay as they are, so
    // leaving one out does not delete it.
    if (l.qty <= 0) {
      Stmt st(c, "DELETE FROM sale_items WHERE id = ?");
      st.with(l.id).run();
      continue;
    }
    Stmt st(c, "UPDATE sale_items SET qty = ?, price = ?, line_total = ?, warranty_months = ?, name = ? WHERE id = ?");
    // The line total is worked out anew from quantity and price, so 3 at 33.33 is stored as 99.99.
    st.with(l.qty, l.price, round2(l.qty * l.price), l.warranty_months, l.name, l.id).run();
  }
  {
    Stmt st(c,
            "UPDATE sales SET customer_id = ?, customer_name = ?, customer_mobile = ?, subtotal = ?, discount = ?,"
            " tax_amount = ?, points_value = ?, total = ?, paid = ?, tendered = ?,"
            " sale_ts = CASE WHEN ? > 0 THEN ? ELSE sale_ts END,"
            " sale_date = CASE WHEN ? <> '' THEN ? ELSE sale_date END WHERE id = ?");
    // Time and date are bound twice, once for the test and once for the value; 0 and an empty text
    // keep what is stored. The due is not written here, since it follows from the booking.
    st.with(id_or_null(r.customer_id), r.customer_name, r.customer_mobile, r.subtotal, r.discount, r.tax,
            r.points_value, r.total, r.paid, r.tendered, r.sale_ts, r.sale_ts, r.sale_date, r.sale_date, r.sale_id)
        .run();
  }
  // Adds the new state to the old one taken off above. A bill going from 100.00 to 120.00 under
  // the same key leaves bills 0 and total 2000. If its day or waiter changed, there are two keys:
  // the old one loses the bill and the new one gains it.
  detail::add_sale_days(c, r.sale_id, 1, days);
  detail::book_sale_days(c, s, days);
  Edited out;
  {
    Stmt st(c,
            "INSERT INTO sale_edits(shop_id, sale_id, user_id, by_name, edited_ts, old_total, new_total, old_due,"
            " new_due, excess, request_id, request_hash) VALUES (?,?,?,?,?,?,?,?,?,0,?,?)");
    // new_due starts as the due asked for and is set to the booked one below.
    st.with(s.shop_id, r.sale_id, by.user_id, by.name, s.ts, r.old_total, r.total, r.old_due, r.due, s.request_id,
            hash_of(s))
        .run();
    out.edit_id = c.last_insert_id();
  }
  std::string method;
  {
    // The method is read from the bill because the edit does not change it.
    Stmt st(c, "SELECT payment_method FROM sales WHERE id = ?");
    st.with(r.sale_id);
    if (st.step()) method = st.text(0);
  }
  // Books the money on both the old and the new customer, which may differ. The last amount is
  // r.paid_in, not the r.paid that went onto the bill row, so the two must not be swapped.
  out.money = sale_edit(c, s, out.edit_id, r.sale_id, r.old_customer, r.customer_id, cents(r.old_total),
                        cents(r.total), cents(r.old_paid), cents(r.paid_in), method);
  {
    Stmt st(c, "UPDATE sale_edits SET new_due = ?, excess = ? WHERE id = ?");
    // What was booked can differ from the due asked for, so the edit row takes its final due and
    // excess from the result.
    st.with(from_cents(out.money.due), from_cents(out.money.excess), out.edit_id).run();
  }
  return out;
}

// ---------------------------------------------------------------- goods

std::int64_t purchase(Conn& c, const Stamp& s, const By& by, const PurchaseRecord& r) {
  {
    Stmt st(c,
            "INSERT INTO purchases(shop_id, supplier_id, user_id, buyer_name, purchase_date, created_ts, total, paid,"
            " due, payment_method, note, request_id, request_hash) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // Totals arrive in cents: 50000 bought and 20000 paid are stored as 500.00, 200.00 and a due
    // of 300.00. Paid must not exceed total or the due turns negative; purchase_create caps it
    // before calling.
    st.with(s.shop_id, r.supplier_id, by.user_id, by.name, r.purchase_date, s.ts, from_cents(r.total),
            from_cents(r.paid), from_cents(r.total - r.paid), r.method, r.note, s.request_id, hash_of(s))
        .run();
  }
  const std::int64_t purchase_id = c.last_insert_id();
  for (const auto& l : r.lines) {
    {
      Stmt st(c,
              "INSERT INTO purchase_items(purchase_id, product_id, variant_id, product_name, qty, cost_price,"
              " line_total) VALUES (?,?,?,?,?,?,?)");
      // Quantity and cost are plain decimals, but the line total is in cents and needs converting.
      // Mixing them up would be off by a factor of 100.
      st.with(purchase_id, l.product_id, id_or_null(l.variant_id), l.name, l.qty, l.cost, from_cents(l.total)).run();
    }
    // Stock rises line by line, so a product listed twice gets two moves that add up.
    stock(c, s, "purchase", purchase_id, l.product_id, l.variant_id, l.qty);
  }
  // Calls the overload that books the money; it is told apart from this one by its parameters.
  purchase(c, s, purchase_id, r.supplier_id, r.total, r.paid, r.method);
  return purchase_id;
}

// The balance after the payment is kept on the row because the supplier payment endpoint answers a
// repeated request from it.
std::int64_t supplier_payment(Conn& c, const Stamp& s, const By& by, std::int64_t supplier_id, double amount,
                              const std::string& method, const std::string& note, double balance_after) {
  {
    Stmt st(c,
            "INSERT INTO supplier_payments(shop_id, supplier_id, user_id, by_name, paid_ts, payment_date, amount,"
            " method, note, balance_after, request_id, request_hash) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    st.with(s.shop_id, supplier_id, by.user_id, by.name, s.ts, local_date(s.ts), amount, method, note, balance_after,
            s.request_id, hash_of(s))
        .run();
  }
  const std::int64_t payment_id = c.last_insert_id();
  pay_supplier(c, s, payment_id, supplier_id, cents(amount), method);
  return payment_id;
}

// Records goods thrown away and takes them out of stock. The loss is kept on the row as quantity
// times cost, so 2.5 at 40.00 gives 100.00, and no money entry is made for it here.
std::int64_t wastage(Conn& c, const Stamp& s, const By& by, const WasteRecord& r) {
  {
    Stmt st(c,
            "INSERT INTO wastage(shop_id, product_id, variant_id, product_name, qty, cost_price, loss, reason, note,"
            " waste_date, user_id, by_name, created_ts, request_id, request_hash)"
            " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    st.with(s.shop_id, r.product_id, id_or_null(r.variant_id), r.name, r.qty, r.cost, round2(r.qty * r.cost),
            r.reason, r.note, r.date, by.user_id, by.name, s.ts, s.request_id, hash_of(s))
        .run();
  }
  const std::int64_t waste_id = c.last_insert_id();
  // The record holds a positive quantity, and the sign is turned here because the goods leave the
  // stock.
  stock(c, s, "wastage", waste_id, r.product_id, r.variant_id, -r.qty);
  return waste_id;
}

// ---------------------------------------------------------------- the drawer

std::int64_t salary(Conn& c, const Stamp& s, const By& by, std::int64_t staff_id, double amount,
                    const std::string& method, const std::string& note) {
  {
    Stmt st(c,
            "INSERT INTO salary_payments(shop_id, staff_id, user_id, by_name, amount, method, note, payment_date,"
            " paid_ts, request_id, request_hash) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
    st.with(s.shop_id, staff_id, by.user_id, by.name, amount, method, note, local_date(s.ts), s.ts, s.request_id,
            hash_of(s))
        .run();
  }
  const std::int64_t payment_id = c.last_insert_id();
  // Money going out is negative: a salary of 5000.00 is booked as -500000.
  cash(c, s, "salary", payment_id, -cents(amount), method);
  return payment_id;
}

// Records money put into or taken from the drawer by hand. The method goes to the ledger entry
// alone; the row has no column for it.
std::int64_t drawer_entry(Conn& c, const Stamp& s, const By& by, const std::string& kind, const std::string& category,
                          double amount, const std::string& note, const std::string& day, const std::string& method) {
  {
    Stmt st(c,
            "INSERT INTO cashbox_entries(shop_id, user_id, by_name, kind, category, amount, note, payment_date,"
            " paid_ts, request_id, request_hash) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
    st.with(s.shop_id, by.user_id, by.name, kind, category, amount, note, day, s.ts, s.request_id, hash_of(s)).run();
  }
  const std::int64_t id = c.last_insert_id();
  // Just the kind "in" adds money; any other value counts as money going out.
  cash(c, s, "cashbox", id, kind == "in" ? cents(amount) : -cents(amount), method);
  return id;
}

// Books like a drawer entry that always goes out. The day goes onto the row while the cash entry
// is dated by the stamp, so the caller has to keep the two on the same day.
std::int64_t expense(Conn& c, const Stamp& s, const By& by, const std::string& category, double amount,
                     const std::string& note, const std::string& day, const std::string& method) {
  {
    Stmt st(c,
            "INSERT INTO expenses(shop_id, user_id, by_name, category, amount, note, payment_date, paid_ts,"
            " request_id, request_hash) VALUES (?,?,?,?,?,?,?,?,?,?)");
    st.with(s.shop_id, by.user_id, by.name, category, amount, note, day, s.ts, s.request_id, hash_of(s)).run();
  }
  const std::int64_t id = c.last_insert_id();
  cash(c, s, "expense", id, -cents(amount), method);
  return id;
}

// Changes the expense row and corrects the ledger by adding entries, leaving the earlier ones in
// place. The caller supplies the old time and the old cents, and new_ts has to fall on the new
// day. A change of category or note alone books nothing.
void expense_correct(Conn& c, std::int64_t shop_id, std::int64_t id, const std::string& category, double amount,
                     const std::string& note, const std::string& day, std::int64_t new_ts, std::int64_t old_ts,
                     std::int64_t old_cents, const std::string& method) {
  std::string old_day;
  {
    Stmt st(c, "SELECT payment_date FROM expenses WHERE id = ? AND shop_id = ?");
    st.with(id, shop_id);
    // Read before the update overwrites it, and cut to ten characters so that a stored time of day
    // does not make the same day look different.
    if (st.step()) old_day = st.text(0).substr(0, 10);
  }
  {
    Stmt st(c,
            "UPDATE expenses SET category = ?, amount = ?, note = ?, payment_date = ?, paid_ts = ?"
            " WHERE id = ? AND shop_id = ?");
    st.with(category, amount, note, day, new_ts, id, shop_id).run();
  }
  // The old amount back on its own day, the new one out on the day the row
  // now names.
  if (old_cents != cents(amount) || day != old_day) {
    // The two entries keep the sum for this expense right: 100.00 corrected to 80.00 gives -10000
    // + 10000 - 8000 = -8000. Both entries are needed even if only the day changed, since the
    // amount has to leave one day and land on the other.
    cash(c, Stamp{shop_id, old_ts, std::nullopt}, "expense", id, old_cents, method);
    cash(c, Stamp{shop_id, new_ts, std::nullopt}, "expense", id, -cents(amount), method);
  }
}

// Keeps one row per shop and day, so closing a day again replaces the earlier count, its closer
// and its request id. It books no money; a difference is just recorded.
void close_day(Conn& c, const Stamp& s, const DayClose& d) {
  Stmt st(c,
          "INSERT INTO cashbox_days(shop_id, day, closed, counted, expected, difference, denominations, closed_by,"
          " closed_by_name, closed_at, closed_ts, request_id, request_hash) VALUES (?,?,1,?,?,?,?,?,?,?,?,?,?)"
          " ON CONFLICT(shop_id, day) DO UPDATE SET closed = 1, counted = excluded.counted,"
          " expected = excluded.expected, difference = excluded.difference,"
          " denominations = excluded.denominations, closed_by = excluded.closed_by,"
          " closed_by_name = excluded.closed_by_name, closed_at = excluded.closed_at,"
          " closed_ts = excluded.closed_ts, request_id = excluded.request_id, request_hash = excluded.request_hash");
  // The difference is negative when money is short: 9500 counted against 10000 expected is stored
  // as -5.00.
  st.with(s.shop_id, d.day, from_cents(d.counted), from_cents(d.expected), from_cents(d.counted - d.expected),
          d.denominations, d.by.user_id, d.by.name, d.closed_at, s.ts, s.request_id, hash_of(s))
      .run();
}

// Empties the row of the day but does not delete it, and does nothing if the day has none. The
// request id goes too, so the withdrawn closing can no longer be found by it.
void reopen_day(Conn& c, std::int64_t shop_id, const std::string& day) {
  Stmt st(c,
          "UPDATE cashbox_days SET closed = 0, counted = NULL, expected = NULL, difference = NULL,"
          " denominations = NULL, closed_by = NULL, closed_by_name = '', closed_at = '', closed_ts = NULL,"
          " request_id = NULL, request_hash = NULL WHERE shop_id = ? AND day = ?");
  st.with(shop_id, day).run();
}

}  // namespace kavelo::server::ledger
