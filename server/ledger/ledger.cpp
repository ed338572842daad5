/*
 * Records each money or points movement as an appended ledger row and, in the same step, moves the
 * running totals kept on sales, customers, suppliers and installment entries. The public
 * operations (sale, payments, refund, edit) break one event into posts on the accounts it touches:
 * bill, opening, advance, plan_entry and drawer. The helpers read those running totals back to
 * decide the next split, so the posts of an event must run in order: bills first, then the plans
 * covering them, and settle_plans last. Amounts are whole cents in the ledger and decimals in the
 * running totals.
 */
#include "ledger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/util.h"
#include "ledger_internal.h"
#include "store/db.h"

namespace kavelo::server::ledger {

// The booking day can be later than the local date of the timestamp: a movement that falls into a
// closed period is pushed past it.
std::string booking_day(Conn& c, std::int64_t shop_id, std::int64_t ts) {
  return detail::first_open_day(c, shop_id, local_date(ts));
}

namespace detail {

// One event's rows all belong to one day: looked up once per stamp.
const std::string& stamp_day(Conn& c, const Stamp& s) {
  // The day is stored in the stamp even though it is passed as const, so a stamp reused for
  // another shop or time would keep the first day. The returned reference lives as long as the
  // stamp holds it.
  if (!s.day) s.day = booking_day(c, s.shop_id, s.ts);
  return *s.day;
}

// With days closed up to 2024-03-12, a movement dated 2024-03-10 is booked on 2024-03-13, while
// one dated 2024-03-13 keeps its date.
std::string first_open_day(Conn& c, std::int64_t shop_id, std::string day) {
  // A closed day never changes, nor does any day before it (its opening
  // would): a movement dated on or before the last closed day belongs to
  // the day after that close.
  Stmt st(c, "SELECT MAX(day) FROM cashbox_days WHERE shop_id = ? AND closed = 1 AND day >= ?");
  st.with(shop_id, day);
  // MAX yields a row even when nothing matches, with NULL in it, so the null test is what detects
  // that no close stands in the way.
  if (st.step() && !st.is_null(0)) return next_day(st.text(0));
  return day;
}

// Expects YYYY-MM-DD; stoi throws on text that is not a number.
std::string next_day(const std::string& iso) {
  std::tm tm{};
  tm.tm_year = std::stoi(iso.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(iso.substr(5, 2)) - 1;
  // The day may run past the end of the month here; mktime carries it over, so 2024-12-31 becomes
  // day 32 and comes out as 2025-01-01.
  tm.tm_mday = std::stoi(iso.substr(8, 2)) + 1;
  // Noon keeps a daylight saving shift of an hour from moving the result to another date.
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  std::mktime(&tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// Writes one ledger row and, when `cache` is set, applies the same amount to the running total of
// that account. The sign is the account's own: a negative amount lowers what a bill owes, a
// positive one adds to an advance. `day` replaces the stamp's booking day when given.
void post(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, const char* account,
          std::int64_t account_id, const char* kind, std::int64_t amount, const std::string& method, bool cache,
          const std::string* day) {
  // Callers pass computed parts without testing them, so a part that comes to nothing leaves no
  // row.
  if (amount == 0) return;
  {
    Stmt st(c,
            "INSERT INTO ledger_money(shop_id, event, ref_id, account, account_id, kind, cents, method, ts, day,"
            " request_id) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
    st.with(s.shop_id, event, ref_id, account, account_id, kind, amount, method, s.ts,
            day ? *day : stamp_day(c, s), s.request_id)
        .run();
  }
  if (!cache) return;
  const std::string acc = account;
  // The columns hold decimals; rounding each update to two places keeps floating point error from
  // piling up.
  const double v = from_cents(amount);
  if (acc == "bill") {
    Stmt st(c, "UPDATE sales SET due = round(due + ?, 2) WHERE id = ?");
    st.with(v, account_id).run();
    // The customer is taken from the sale row as it stands now, so the balance moves with the due:
    // a payment of 2500 cents lowers both by 25.00. A sale without a customer matches no row here.
    Stmt cu(c,
            "UPDATE customers SET balance = round(balance + ?, 2)"
            " WHERE id = (SELECT customer_id FROM sales WHERE id = ?)");
    cu.with(v, account_id).run();
  } else if (acc == "opening") {
    Stmt st(c, "UPDATE customers SET balance = round(balance + ?, 2) WHERE id = ?");
    st.with(v, account_id).run();
  } else if (acc == "advance") {
    // An advance is money held for the customer, so it counts against the balance: the sign is the
    // reverse of a bill's.
    Stmt st(c, "UPDATE customers SET balance = round(balance - ?, 2) WHERE id = ?");
    st.with(v, account_id).run();
  } else if (acc == "plan_entry") {
    Stmt st(c, "UPDATE installment_entries SET paid_amount = round(paid_amount + ?, 2) WHERE id = ?");
    st.with(v, account_id).run();
  } else if (acc == "supplier") {
    Stmt st(c, "UPDATE suppliers SET balance = round(balance + ?, 2) WHERE id = ?");
    st.with(v, account_id).run();
  }
}

void post_points(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t customer_id,
                 std::int64_t sale_id, const char* kind, std::int64_t points, std::int64_t shortfall, bool cache) {
  // A row with a shortfall but no points is still written; it leaves the balance alone.
  if (points == 0 && shortfall == 0) return;
  {
    Stmt st(c,
            "INSERT INTO ledger_points(shop_id, customer_id, sale_id, event, ref_id, kind, points, shortfall, ts)"
            " VALUES (?,?,?,?,?,?,?,?,?)");
    st.with(s.shop_id, customer_id, sale_id > 0 ? std::optional<std::int64_t>(sale_id) : std::nullopt, event, ref_id,
            kind, points, shortfall, s.ts)
        .run();
  }
  if (!cache || points == 0) return;
  Stmt st(c, "UPDATE customers SET points_balance = points_balance + ? WHERE id = ?");
  st.with(points, customer_id).run();
}

// Sums the ledger rows themselves. The opening due and the advance have no column of their own
// apart from their share in the customer's balance, so this is how they are read.
std::int64_t account_sum(Conn& c, const char* account, std::int64_t id) {
  Stmt st(c, "SELECT COALESCE(SUM(cents), 0) FROM ledger_money WHERE account = ? AND account_id = ?");
  st.with(account, id);
  return st.step() ? st.i64(0) : 0;
}

// Returns 0 both for a sale without a customer and for an unknown sale; the plan helpers treat 0
// as nothing to do.
std::int64_t sale_customer(Conn& c, std::int64_t sale_id) {
  Stmt st(c, "SELECT COALESCE(customer_id, 0) FROM sales WHERE id = ?");
  st.with(sale_id);
  return st.step() ? st.i64(0) : 0;
}

std::int64_t customer_points(Conn& c, std::int64_t customer_id) {
  Stmt st(c, "SELECT points_balance FROM customers WHERE id = ?");
  st.with(customer_id);
  return st.step() ? st.i64(0) : 0;
}

// What the customer's plans still expect, and what the customer owes apart
// from any advance (the carried due and the bills).
std::int64_t planned_remaining(Conn& c, std::int64_t shop_id, std::int64_t customer_id) {
  // An entry paid beyond its amount counts as 0, so 100.00 with 120.00 paid does not hide 20.00
  // still expected on another entry.
  Stmt st(c,
          "SELECT COALESCE(SUM(MAX(CAST(round(e.amount * 100) AS INTEGER) - CAST(round(e.paid_amount * 100) AS INTEGER),"
          " 0)), 0) FROM installment_entries e JOIN installments p ON p.id = e.plan_id"
          " WHERE p.shop_id = ? AND p.customer_id = ?");
  st.with(shop_id, customer_id);
  return st.step() ? st.i64(0) : 0;
}

// Bills come from the stored due and the carried due from the ledger, so the event's own posts
// must be written before this is asked.
std::int64_t owed(Conn& c, std::int64_t customer_id) {
  Stmt st(c, "SELECT COALESCE(SUM(CAST(round(due * 100) AS INTEGER)), 0) FROM sales WHERE customer_id = ?");
  st.with(customer_id);
  std::int64_t bills = st.step() ? st.i64(0) : 0;
  return bills + account_sum(c, "opening", customer_id);
}

// Allocates up to `amount` to the entries of the customer's plans that cover
// `sale_id` (its own plans first, then plans over the customer's due as a
// whole), oldest entry first. Returns what it placed.
std::int64_t allocate_plans(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id,
                            std::int64_t customer_id, std::int64_t sale_id, std::int64_t amount) {
  if (amount <= 0 || customer_id <= 0) return 0;
  struct Open {
    std::int64_t id, left;
  };
  // The open entries are collected before anything is posted, because each post changes the
  // paid_amount this query reads.
  std::vector<Open> open;
  {
    Stmt st(c,
            "SELECT e.id, CAST(round(e.amount * 100) AS INTEGER) - CAST(round(e.paid_amount * 100) AS INTEGER)"
            " FROM installment_entries e JOIN installments p ON p.id = e.plan_id"
            " WHERE p.shop_id = ?1 AND p.customer_id = ?2 AND (COALESCE(p.sale_id, 0) = 0 OR p.sale_id = ?3)"
            " ORDER BY CASE WHEN p.sale_id = ?3 THEN 0 ELSE 1 END, e.due_date, e.seq, e.id");
    // A `sale_id` of 0 matches just the plans not tied to a sale, which is how money for the
    // carried due is placed.
    st.with(s.shop_id, customer_id, sale_id);
    while (st.step())
      if (st.i64(1) > 0) open.push_back({st.i64(0), st.i64(1)});
  }
  std::int64_t placed = 0;
  // With 500 to place and entries with 300 and 400 left, the first takes 300 and the second 200.
  for (const auto& e : open) {
    if (amount <= 0) break;
    std::int64_t x = std::min(amount, e.left);
    post(c, s, event, ref_id, "plan_entry", e.id, "alloc", x, "", true);
    amount -= x;
    placed += x;
  }
  return placed;
}

// Keeps the plans from expecting more than the customer owes. It must run after the event's other
// posts; run again with nothing changed, it finds no excess.
void settle_plans(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t customer_id) {
  if (customer_id <= 0) return;
  // With 900 still planned and 600 owed the excess is 300. If the last two entries have 200 left
  // each, the last is settled in full and the one before it by 100. The owed sum is held at 0 so
  // that an overpaid bill does not enlarge the excess.
  std::int64_t excess = planned_remaining(c, s.shop_id, customer_id) - std::max<std::int64_t>(owed(c, customer_id), 0);
  if (excess <= 0) return;
  // The due the plans stood for is gone (a refund, a correction, a payment
  // on another bill): the schedule is shortened from its end.
  Stmt st(c,
          "SELECT e.id, CAST(round(e.amount * 100) AS INTEGER) - CAST(round(e.paid_amount * 100) AS INTEGER)"
          " FROM installment_entries e JOIN installments p ON p.id = e.plan_id"
          " WHERE p.shop_id = ? AND p.customer_id = ? ORDER BY e.due_date DESC, e.seq DESC, e.id DESC");
  st.with(s.shop_id, customer_id);
  std::vector<std::pair<std::int64_t, std::int64_t>> open;
  while (st.step())
    if (st.i64(1) > 0) open.emplace_back(st.i64(0), st.i64(1));
  for (auto [id, left] : open) {
    if (excess <= 0) break;
    std::int64_t x = std::min(excess, left);
    post(c, s, event, ref_id, "plan_entry", id, "settled", x, "", true);
    excess -= x;
  }
}

// Lets the customer's advance settle what is due on a bill.
void use_advance(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t customer_id,
                 std::int64_t sale_id) {
  if (customer_id <= 0) return;
  // An advance of 500 against a due of 300 uses 300; a bill already paid or overpaid gives nothing
  // to use and ends here.
  std::int64_t adv = account_sum(c, "advance", customer_id);
  std::int64_t due = bill_due(c, sale_id);
  std::int64_t x = std::min(adv, due);
  if (x <= 0) return;
  // These two posts belong together: the first raises the customer's balance by x and the second
  // lowers it by x, so the balance stays put while the money moves from the advance to the bill.
  post(c, s, event, ref_id, "advance", customer_id, "used", -x, "", true);
  post(c, s, event, ref_id, "bill", sale_id, "advance", -x, "", true);
  allocate_plans(c, s, event, ref_id, customer_id, sale_id, x);
}

// Allocates `amount` of a customer's money to the carried due and then to
// the open bills oldest first (`first_bill` before the others when given),
// with the plans covering them when `plans` is set. Returns what is left.
std::int64_t allocate_bills(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id,
                            std::int64_t customer_id, std::int64_t amount, bool plans, std::int64_t first_bill) {
  // Example: 1000 with a first bill of 400, a carried due of 250 and other bills of 200 and 300
  // places 400, 250, 200 and 150, and returns 0. The caller posts whatever is returned, as well as
  // the drawer movement.
  if (first_bill > 0 && amount > 0) {
    std::int64_t x = std::min(amount, bill_due(c, first_bill));
    if (x > 0) {
      post(c, s, event, ref_id, "bill", first_bill, "alloc", -x, "", true);
      if (plans) allocate_plans(c, s, event, ref_id, customer_id, first_bill, x);
      amount -= x;
    }
  }
  std::int64_t opening = account_sum(c, "opening", customer_id);
  if (opening > 0 && amount > 0) {
    std::int64_t x = std::min(amount, opening);
    post(c, s, event, ref_id, "opening", customer_id, "alloc", -x, "", true);
    if (plans) allocate_plans(c, s, event, ref_id, customer_id, 0, x);
    amount -= x;
  }
  if (amount <= 0) return 0;
  // Read after the first bill was posted: if that bill was paid in full its due is no longer above
  // 0, and if it was not, the amount ran out before this point.
  std::vector<std::pair<std::int64_t, std::int64_t>> bills;
  {
    Stmt st(c,
            "SELECT id, CAST(round(due * 100) AS INTEGER) FROM sales WHERE customer_id = ? AND due > 0"
            " ORDER BY sale_ts, id");
    st.with(customer_id);
    while (st.step()) bills.emplace_back(st.i64(0), st.i64(1));
  }
  for (auto [id, due] : bills) {
    if (amount <= 0) break;
    std::int64_t x = std::min(amount, due);
    post(c, s, event, ref_id, "bill", id, "alloc", -x, "", true);
    if (plans) allocate_plans(c, s, event, ref_id, customer_id, id, x);
    amount -= x;
  }
  return amount;
}

}  // namespace detail

using namespace detail;

// May be negative while an edit is being worked out; callers clamp or test it.
std::int64_t bill_due(Conn& c, std::int64_t sale_id) {
  Stmt st(c, "SELECT due FROM sales WHERE id = ?");
  st.with(sale_id);
  return st.step() ? cents(st.dbl(0)) : 0;
}

// Negative when the customer's advance exceeds what is owed.
std::int64_t customer_balance(Conn& c, std::int64_t customer_id) {
  Stmt st(c, "SELECT balance FROM customers WHERE id = ?");
  st.with(customer_id);
  return st.step() ? cents(st.dbl(0)) : 0;
}

std::int64_t customer_advance(Conn& c, std::int64_t customer_id) { return account_sum(c, "advance", customer_id); }

// The sale row must already exist, with a due that does not yet include this charge, since post
// adds to the stored value. A total of 1000 with 700 paid leaves 300 due; an advance of 200 then
// brings it to 100.
void sale(Conn& c, const Stamp& s, std::int64_t sale_id, std::int64_t customer_id, std::int64_t total,
          std::int64_t paid, const std::string& method, std::int64_t points_spent, std::int64_t points_earned) {
  post(c, s, "sale", sale_id, "bill", sale_id, "charge", total, "", true);
  post(c, s, "sale", sale_id, "bill", sale_id, "paid", -paid, method, true);
  // The drawer has no running total to update, so it is posted without the cache step.
  post(c, s, "sale", sale_id, "drawer", 0, "in", paid, method, false);
  if (customer_id > 0) {
    use_advance(c, s, "sale", sale_id, customer_id, sale_id);
    post_points(c, s, "sale", sale_id, customer_id, sale_id, "spent", -points_spent, 0, true);
    post_points(c, s, "sale", sale_id, customer_id, sale_id, "earned", points_earned, 0, true);
  }
}

void pay_bill(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t sale_id,
              std::int64_t amount, const std::string& method) {
  const std::int64_t customer = sale_customer(c, sale_id);
  // The amount is not limited to the due, so a larger payment takes the bill below zero.
  post(c, s, event, ref_id, "bill", sale_id, "payment", -amount, method, true);
  // Must precede settle_plans. With 600 due and 600 planned, paying 200 lowers both to 400 and
  // nothing is left to settle; without this step the 200 would be cut from the end of the schedule
  // instead of paying its oldest entries.
  allocate_plans(c, s, event, ref_id, customer, sale_id, amount);
  post(c, s, event, ref_id, "drawer", 0, "in", amount, method, false);
  settle_plans(c, s, event, ref_id, customer);
}

// Spreads a payment over the customer's debts and keeps the rest as an advance, which is returned.
// Paying 1000 against 700 owed holds 300, while the drawer receives the full 1000.
std::int64_t pay_customer(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t customer_id,
                          std::int64_t amount, const std::string& method) {
  std::int64_t left = allocate_bills(c, s, event, ref_id, customer_id, amount, true, 0);
  post(c, s, event, ref_id, "advance", customer_id, "held", left, "", true);
  post(c, s, event, ref_id, "drawer", 0, "in", amount, method, false);
  settle_plans(c, s, event, ref_id, customer_id);
  return left;
}

void pay_installment(Conn& c, const Stamp& s, std::int64_t ref_id, std::int64_t plan_id, std::int64_t entry_id,
                     std::int64_t amount, const std::string& method) {
  // A plan over the customer's due as a whole leaves `plan_sale` at 0, and the money then starts
  // with the carried due.
  std::int64_t customer = 0, plan_sale = 0;
  {
    Stmt st(c, "SELECT customer_id, COALESCE(sale_id, 0) FROM installments WHERE id = ?");
    st.with(plan_id);
    if (st.step()) {
      customer = st.i64(0);
      plan_sale = st.i64(1);
    }
  }
  const char* ev = "installment_payment";
  post(c, s, ev, ref_id, "plan_entry", entry_id, "payment", amount, method, true);
  // Plans are left out because the entry was credited just above; allocating to them as well would
  // count the same money twice.
  std::int64_t left = allocate_bills(c, s, ev, ref_id, customer, amount, false, plan_sale);
  post(c, s, ev, ref_id, "advance", customer, "held", left, "", true);
  post(c, s, ev, ref_id, "drawer", 0, "in", amount, method, false);
  settle_plans(c, s, ev, ref_id, customer);
}

// Nets every kind of row for this sale and customer, so it is negative when more points were spent
// than earned.
std::int64_t sale_points_net(Conn& c, std::int64_t sale_id, std::int64_t customer_id) {
  Stmt st(c, "SELECT COALESCE(SUM(points), 0) FROM ledger_points WHERE sale_id = ? AND customer_id = ?");
  st.with(sale_id, customer_id);
  return st.step() ? st.i64(0) : 0;
}

namespace {

std::int64_t points_of_kind(Conn& c, std::int64_t sale_id, const char* kind, bool with_short) {
  Stmt st(c, std::string("SELECT COALESCE(SUM(points") + (with_short ? " - shortfall" : "") +
                 "), 0) FROM ledger_points WHERE sale_id = ? AND kind = ?");
  st.with(sale_id, kind);
  return st.step() ? st.i64(0) : 0;
}

}  // namespace

RefundMoney refund(Conn& c, const Stamp& s, std::int64_t ref_id, std::int64_t sale_id, std::int64_t amount,
                   double share_after) {
  RefundMoney r;
  // The refund first cancels what is still unpaid; the remainder is handed back. Refunding 500
  // with 300 due adjusts 300 and returns 200 in cash.
  const std::int64_t due = std::max<std::int64_t>(bill_due(c, sale_id), 0);
  r.due_adjusted = std::min(amount, due);
  r.cash = amount - r.due_adjusted;
  // The whole refund is taken off the bill and the cash part put back, so the due falls by
  // `due_adjusted` alone: -500 and +200 lower it by 300.
  post(c, s, "refund", ref_id, "bill", sale_id, "refund", -amount, "", true);
  post(c, s, "refund", ref_id, "bill", sale_id, "cash_back", r.cash, "", true);
  post(c, s, "refund", ref_id, "drawer", 0, "out", -r.cash, CASH_METHOD, false);

  std::int64_t customer = 0, used = 0, earned = 0;
  {
    Stmt st(c, "SELECT COALESCE(customer_id, 0), points_used, points_earned FROM sales WHERE id = ?");
    st.with(sale_id);
    if (st.step()) {
      customer = st.i64(0);
      used = st.i64(1);
      earned = st.i64(2);
    }
  }
  if (customer > 0) {
    // The share is cumulative, as earlier returns are subtracted from it below: with 100 points
    // spent, a share of 0.25 returns 25 and a later share of 0.6 returns 35 more.
    share_after = std::clamp(share_after, 0.0, 1.0);
    // The spent points come back in proportion; the earned ones are taken
    // back in proportion, as far as the customer still holds them.
    std::int64_t back_due = std::llround(static_cast<double>(used) * share_after) - points_of_kind(c, sale_id, "returned", false);
    std::int64_t take_due = std::llround(static_cast<double>(earned) * share_after) +
                            points_of_kind(c, sale_id, "reversed", true);  // reversed rows are negative
    if (back_due > 0) {
      post_points(c, s, "refund", ref_id, customer, sale_id, "returned", back_due, 0, true);
      r.points_back = back_due;
    }
    if (take_due > 0) {
      std::int64_t have = std::max<std::int64_t>(customer_points(c, customer), 0);
      std::int64_t taken = std::min(take_due, have);
      r.points_taken = taken;
      r.points_short = take_due - taken;
      // A reversed row records what was taken (negative) and what could not
      // be, so a later refund does not try again.
      post_points(c, s, "refund", ref_id, customer, sale_id, "reversed", -taken, -r.points_short, true);
    }
    settle_plans(c, s, "refund", ref_id, customer);
  }
  return r;
}

// Posts the differences between the old and new figures, so the sale row must still carry its old
// due when this is called.
EditMoney sale_edit(Conn& c, const Stamp& s, std::int64_t ref_id, std::int64_t sale_id, std::int64_t old_customer,
                    std::int64_t new_customer, std::int64_t old_total, std::int64_t new_total, std::int64_t old_paid,
                    std::int64_t new_paid, const std::string& method) {
  const char* ev = "sale_edit";
  if (old_customer != new_customer) {
    // The bill goes with its due to the other customer (the row already
    // names the new one), and so do the points it brought.
    const double due = from_cents(bill_due(c, sale_id));
    // Done directly and without a ledger row: bill rows are keyed by sale, so they follow the bill
    // by themselves. It must come before the posts below, which already adjust the new customer's
    // balance.
    if (old_customer > 0) {
      Stmt st(c, "UPDATE customers SET balance = round(balance - ?, 2) WHERE id = ?");
      st.with(due, old_customer).run();
    }
    if (new_customer > 0) {
      Stmt st(c, "UPDATE customers SET balance = round(balance + ?, 2) WHERE id = ?");
      st.with(due, new_customer).run();
    }
    std::int64_t net = old_customer > 0 ? sale_points_net(c, sale_id, old_customer) : 0;
    if (net != 0) {
      // Earned points the old customer has spent meanwhile cannot be taken
      // back from them; only what they still hold moves.
      std::int64_t out = net > 0 ? std::min(net, std::max<std::int64_t>(customer_points(c, old_customer), 0)) : net;
      // With a net of 80 and 50 still held, 50 moves. A negative net moves too: for -30 the old
      // customer gets 30 back and the new one is charged 30. Without a new customer the points
      // just leave.
      post_points(c, s, ev, ref_id, old_customer, sale_id, "moved_out", -out, 0, true);
      if (new_customer > 0) post_points(c, s, ev, ref_id, new_customer, sale_id, "moved_in", out, 0, true);
    }
  }
  post(c, s, ev, ref_id, "bill", sale_id, "charge", new_total - old_total, "", true);
  post(c, s, ev, ref_id, "bill", sale_id, "paid", -(new_paid - old_paid), method, true);
  post(c, s, ev, ref_id, "drawer", 0, new_paid >= old_paid ? "in" : "out", new_paid - old_paid, method, false);
  EditMoney r;
  std::int64_t due = bill_due(c, sale_id);
  // The bill is now paid beyond its total: lowering 1000 to 800 with 900 paid leaves -100. The
  // excess brings the due back to 0, and the 100 goes to the customer's other debts and then the
  // advance, or out of the drawer in cash when there is no customer.
  if (due < 0) {
    r.excess = -due;
    post(c, s, ev, ref_id, "bill", sale_id, "excess", r.excess, "", true);
    if (new_customer > 0)
      post(c, s, ev, ref_id, "advance", new_customer, "held",
           allocate_bills(c, s, ev, ref_id, new_customer, r.excess, true, 0), "", true);
    else
      post(c, s, ev, ref_id, "drawer", 0, "out", -r.excess, CASH_METHOD, false);
  }
  use_advance(c, s, ev, ref_id, new_customer, sale_id);
  // Both customers' debts may have changed, so each one's plans are checked against what they owe
  // now.
  settle_plans(c, s, ev, ref_id, old_customer);
  if (new_customer != old_customer) settle_plans(c, s, ev, ref_id, new_customer);
  // Read again because the advance may have paid part of the due since it was last looked up.
  r.due = bill_due(c, sale_id);
  return r;
}

}  // namespace kavelo::server::ledger
