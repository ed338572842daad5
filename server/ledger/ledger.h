// The shop's ledger: the one place where money, points and stock move.
//
// Every business event is one function here, called inside the caller's
// write transaction. Each writes journal rows (ledger_money, ledger_points)
// and keeps the figures the pages read in step with them: a bill's due
// (sales.due), a customer's balance and points, an installment entry's paid
// amount. Handlers never write those columns themselves; check_ledger()
// recomputes every one of them from the journal.
//
// Money accounts of ledger_money (amounts in cents, signed):
//   bill        a sale: + what it charges, − what settled it. due = sum.
//   opening     a customer's due carried in from before the bills (paper
//               book, an older file): + carried, − settled.
//   advance     money a customer left with the shop: + held, − used.
//   plan_entry  an installment entry: + what was allocated to it.
//   drawer      money in (+) or out (−) of the shop, by method and day.
//   supplier    what the shop owes a supplier: + a delivery's total,
//               − what was paid on it or later.
// A customer's balance = opening + the dues of their bills − advance.
//
// Stock moves as rows of ledger_stock (signed quantities to the gram on a
// product's own stock or a variant's); products.stock and variants.stock
// are their sums. Each event's own record (the sale and its lines, the
// payment, the refund, the expense, the salary, the drawer's entries and
// closes, the purchase, the wastage, the count) is written here too, in the
// same transaction as the figures it moves: handlers parse, authorise, call
// one of these and reply.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavelo::server {
class Conn;

// The cash method's name; a payment with an empty method counts as cash too
// (the shop's first method, which is always cash).
inline constexpr const char* CASH_METHOD = "নগদ";
}

namespace kavelo::server::ledger {

// Who books, when, under which request id.
struct Stamp {
  Stamp(std::int64_t shop, std::int64_t t, std::optional<std::string> rid,
        std::optional<std::string> hash = std::nullopt)
      : shop_id(shop), ts(t), request_id(std::move(rid)), request_hash(std::move(hash)) {}
  std::int64_t shop_id = 0;
  std::int64_t ts = 0;
  std::optional<std::string> request_id;
  std::optional<std::string> request_hash;  // the request's fingerprint, kept on the record row
  mutable std::optional<std::string> day;  // the booking day, once looked up
};

// ---- figures read from the caches the ledger keeps
std::int64_t bill_due(Conn& c, std::int64_t sale_id);            // cents
std::int64_t customer_balance(Conn& c, std::int64_t customer_id);  // cents, negative = advance
std::int64_t customer_advance(Conn& c, std::int64_t customer_id);  // cents held for the customer

// ---- sales
// A counter sale just inserted with due 0: charges its total, books what was
// paid at the counter (drawer in), lets a customer's advance settle the rest,
// and books the points spent and earned.
void sale(Conn& c, const Stamp& s, std::int64_t sale_id, std::int64_t customer_id, std::int64_t total,
          std::int64_t paid, const std::string& method, std::int64_t points_spent, std::int64_t points_earned);

// A payment on one bill (capped by the caller at the bill's due): allocated
// to the bill and to the installment entries covering it; drawer in.
void pay_bill(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t sale_id,
              std::int64_t amount, const std::string& method);

// A customer-level payment: allocated to the carried due and then the open
// bills, oldest first (and so to the installment entries covering them);
// what is left is an advance. Drawer in. Returns the advance it created.
std::int64_t pay_customer(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t customer_id,
                          std::int64_t amount, const std::string& method);

// A payment on an installment entry (capped by the caller at the entry's
// remainder): the entry, then the plan's bill, the carried due and the
// customer's other bills oldest first; drawer in.
void pay_installment(Conn& c, const Stamp& s, std::int64_t ref_id, std::int64_t plan_id, std::int64_t entry_id,
                     std::int64_t amount, const std::string& method);

struct RefundMoney {
  std::int64_t due_adjusted = 0;  // taken off what was still due on the bill
  std::int64_t cash = 0;          // handed back (never more than was paid)
  std::int64_t points_back = 0;   // spent points given back
  std::int64_t points_taken = 0;  // earned points taken back
  std::int64_t points_short = 0;  // earned points the customer no longer had
};
// A refund worth `amount` on a bill: lowers only what is still due on it,
// hands back the rest in cash (drawer out), and gives back the spent points
// and takes back the earned ones in proportion to `share_after` (the part of
// the sale's lines returned so far, this refund included, 0..1).
RefundMoney refund(Conn& c, const Stamp& s, std::int64_t ref_id, std::int64_t sale_id, std::int64_t amount,
                   double share_after);

struct EditMoney {
  std::int64_t due = 0;     // the bill's due afterwards
  std::int64_t excess = 0;  // paid beyond the new total: a customer's advance, or cash back
};
// A corrected sale: `old_customer` / `new_customer` (0 = walk-in), the new
// total and counter-paid amount. Books only the differences, as today's
// movements. The caller has written the sale's new figures except due.
EditMoney sale_edit(Conn& c, const Stamp& s, std::int64_t ref_id, std::int64_t sale_id, std::int64_t old_customer,
                    std::int64_t new_customer, std::int64_t old_total, std::int64_t new_total, std::int64_t old_paid,
                    std::int64_t new_paid, const std::string& method);

// The points a sale brought one customer so far (earned − spent ± refunds
// and moves).
std::int64_t sale_points_net(Conn& c, std::int64_t sale_id, std::int64_t customer_id);

// ---- stock
// Quantities are kept to the gram: three decimals, on every line, refund,
// count and movement.
double quantity(double q);

// One movement of stock (positive: onto the shelves) of a product's own
// stock (variant_id 0) or of one variant, as a ledger_stock row; the
// product's or variant's stock figure follows. `event` names what moved it
// (sale, refund, sale_edit, purchase, wastage, stock_count, created, edit,
// import, variants).
void stock(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t product_id,
           std::int64_t variant_id, double qty);

// Once a product has active variants its stock is theirs: its own figure
// from before is booked out (event "variants"). Nothing when it has none or
// its own figure is already zero.
void variants_take_over(Conn& c, const Stamp& s, std::int64_t product_id);

// A counted (or imported) quantity replacing the books': the difference is
// a movement and a stock_counts row with its reason. Returns the
// difference (0: nothing written).
double stock_count(Conn& c, const Stamp& s, std::int64_t product_id, std::int64_t variant_id, double new_qty,
                   const std::string& product_name, const std::string& reason, std::int64_t user_id,
                   const std::string& by_name);

// ---- the drawer and the suppliers
// Money in (+) or out (−) of the shop that is no one's bill: an expense or
// its correction, a salary, a manual deposit or withdrawal. `event` is
// expense, salary or cashbox; ref_id the row of its own table.
void cash(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t amount,
          const std::string& method);

// A delivery: the supplier is owed its total less what was paid there and
// then (drawer out).
void purchase(Conn& c, const Stamp& s, std::int64_t purchase_id, std::int64_t supplier_id, std::int64_t total,
              std::int64_t paid, const std::string& method);

// A payment to a supplier (capped by the caller at what the shop owes).
void pay_supplier(Conn& c, const Stamp& s, std::int64_t payment_id, std::int64_t supplier_id, std::int64_t amount,
                  const std::string& method);

// ---- days
// The day a movement made at `ts` belongs to: its own date, or the next day
// that is still open when that one has been closed.
std::string booking_day(Conn& c, std::int64_t shop_id, std::int64_t ts);

// Cash (cents) that went through the drawer on the days after `after` and
// before `before` (yyyy-MM-dd, both ends left out; empty: no bound), as the
// journal books it.
std::int64_t drawer_between(Conn& c, std::int64_t shop_id, const std::string& after, const std::string& before);

// ---- checker
// Every difference between the figures and the journal, one text each
// ("sale 12: due 450.00, journal 0.00"); empty when all agree.
std::vector<std::string> check_ledger(Conn& c);

// The sales by day (sale_days, sale_item_days) built again from the sales
// and lines as they stand, each sale on the day the journal holds its
// charge on (or its own): for rows changed past the ledger.
void refill_sale_days(Conn& c);

// ---- adopting rows written outside the ledger (an older file, a seed):
// opening entries bring the journal to the figures the rows hold, and a
// customer's payments that were never allocated settle their bills oldest
// first, so the books come out consistent.
void adopt_rows(Conn& c);
// What the ledger does once the schema's steps have run on a file of
// `from_version`: a file from before the journal kept the drawer (20) is
// adopted.
void after_upgrade(Conn& c, std::int64_t from_version);


// ---- the events with their own records
// Each writes its record row (and lines) and books what it moves, in the
// caller's transaction; each returns the record's id. A stamp's request id
// and fingerprint go onto the record.

// Who booked: the signed-in member as the rows keep them.
struct By {
  std::int64_t user_id = 0;
  std::string name;
};

// (product, variant 0 or id) -> quantity.
using StockMoves = std::map<std::pair<std::int64_t, std::int64_t>, double>;

struct SaleLine {
  bool manual = false;
  std::int64_t product_id = 0;
  std::int64_t variant_id = 0;
  std::string name;             // as the receipt prints it
  std::string variant_name;
  double qty = 0, price = 0, line_total = 0;
  std::int64_t warranty_months = 0;
};
struct SaleRecord {
  By seller;
  std::int64_t customer_id = 0;  // 0: walk-in
  std::string customer_name, customer_mobile;
  std::string sale_date;         // as sales.sale_date holds it
  double subtotal = 0, discount = 0, tax = 0;
  std::int64_t points_used = 0, points_earned = 0;
  double points_value = 0;
  std::optional<std::int64_t> points_after;
  double total = 0, paid = 0;
  std::optional<double> tendered;
  std::string payment_method, order_type, table_no;
  std::optional<std::int64_t> token_no;
  std::int64_t ticket_id = 0;
  std::vector<SaleLine> lines;
  StockMoves taken;              // what leaves the shelves (positive)
};
// A counter sale: the sale and its lines, the stock taken, then as sale().
std::int64_t sale(Conn& c, const Stamp& s, const SaleRecord& r);

// A payment on one bill (sale_id > 0, capped by the caller at its due) or
// on the customer's dues (sale_id 0, as pay_customer), from the sales
// pages; `balance_after` is the customer's balance the receipt shows.
std::int64_t sale_payment(Conn& c, const Stamp& s, const By& by, std::int64_t sale_id, std::int64_t customer_id,
                          double amount, const std::string& method, const std::string& note, double balance_after);
// A payment from the customers page (as pay_customer).
std::int64_t customer_payment(Conn& c, const Stamp& s, const By& by, std::int64_t customer_id, double amount,
                              const std::string& method, const std::string& note, double balance_after);
// A payment on an installment entry (as pay_installment), `amount` in cents.
std::int64_t installment_payment(Conn& c, const Stamp& s, const By& by, std::int64_t plan_id, std::int64_t entry_id,
                                 std::int64_t customer_id, std::int64_t amount, const std::string& method,
                                 const std::string& note);

struct PlanRecord {
  std::int64_t customer_id = 0, sale_id = 0;
  std::int64_t total = 0;  // cents
  std::string start_date;
  std::int64_t interval_days = 0, count = 0;
  std::vector<std::string> due_dates;  // one per entry
  std::string note;
  std::int64_t user_id = 0;
  std::int64_t created_ts = 0;
};
// An installment plan over a due: equal entries, the cents that do not
// divide evenly on the last, nothing paid yet.
std::int64_t installment_plan(Conn& c, const Stamp& s, const PlanRecord& r);

struct RefundRecord {
  std::int64_t sale_id = 0, customer_id = 0;
  double amount = 0;  // worth of the returned lines, capped by the caller
  std::string reason;
  std::vector<std::pair<std::int64_t, double>> items;  // sale_items.id -> quantity returned
};
// A refund of sale lines: the refund and its lines, the lines' returned
// quantities, then the money and points as refund(). The stock goes back
// through stock() under event "refund" and the returned id.
std::int64_t refund(Conn& c, const Stamp& s, const By& by, const RefundRecord& r);

struct EditLine {
  std::int64_t id = 0;  // sale_items.id
  double qty = 0;       // 0: the line is dropped
  double price = 0;
  std::int64_t warranty_months = 0;
  std::string name;
};
struct SaleEditRecord {
  std::int64_t sale_id = 0;
  std::int64_t old_customer = 0;
  double old_total = 0, old_due = 0, old_paid = 0;
  std::int64_t customer_id = 0;
  std::string customer_name, customer_mobile;
  double subtotal = 0, discount = 0, tax = 0, points_value = 0, total = 0;
  double due = 0;      // the due asked for (the booked one may differ)
  double paid = 0;     // the sale's paid figure as stored
  double paid_in = 0;  // what the counter has now been paid
  std::optional<double> tendered;
  std::int64_t sale_ts = 0;  // 0: unchanged
  std::string sale_date;     // empty: unchanged
  std::vector<EditLine> lines;
};
struct Edited {
  std::int64_t edit_id = 0;
  EditMoney money;
};
// A corrected sale: its lines and figures, the sale_edits row, then the
// money as sale_edit(). Stock follows through stock() under "sale_edit".
Edited sale_edit(Conn& c, const Stamp& s, const By& by, const SaleEditRecord& r);

struct PurchaseLine {
  std::int64_t product_id = 0, variant_id = 0;
  std::string name;
  double qty = 0, cost = 0;
  std::int64_t total = 0;  // cents
};
struct PurchaseRecord {
  std::int64_t supplier_id = 0;
  std::string purchase_date;
  std::int64_t total = 0, paid = 0;  // cents
  std::string method, note;
  std::vector<PurchaseLine> lines;
};
// A delivery: the purchase and its lines, the stock in, then as purchase().
std::int64_t purchase(Conn& c, const Stamp& s, const By& by, const PurchaseRecord& r);
// A payment to a supplier (as pay_supplier).
std::int64_t supplier_payment(Conn& c, const Stamp& s, const By& by, std::int64_t supplier_id, double amount,
                              const std::string& method, const std::string& note, double balance_after);

struct WasteRecord {
  std::int64_t product_id = 0, variant_id = 0;
  std::string name;
  double qty = 0, cost = 0;
  std::string reason, note, date;
};
// Goods lost: the wastage row and the stock out.
std::int64_t wastage(Conn& c, const Stamp& s, const By& by, const WasteRecord& r);

// A salary paid to a member of staff (drawer out).
std::int64_t salary(Conn& c, const Stamp& s, const By& by, std::int64_t staff_id, double amount,
                    const std::string& method, const std::string& note);
// A manual deposit ("in") or withdrawal ("out") of the drawer on `day`.
std::int64_t drawer_entry(Conn& c, const Stamp& s, const By& by, const std::string& kind, const std::string& category,
                          double amount, const std::string& note, const std::string& day, const std::string& method);
// An expense paid on `day` (drawer out).
std::int64_t expense(Conn& c, const Stamp& s, const By& by, const std::string& category, double amount,
                     const std::string& note, const std::string& day, const std::string& method);
// A corrected expense `id`: its row takes the new figures; when the amount
// or the day changed, the old amount goes back on its own time and the new
// one out at `new_ts` (neither day closed: the caller checks).
void expense_correct(Conn& c, std::int64_t shop_id, std::int64_t id, const std::string& category, double amount,
                     const std::string& note, const std::string& day, std::int64_t new_ts, std::int64_t old_ts,
                     std::int64_t old_cents, const std::string& method);

struct DayClose {
  std::string day;
  std::int64_t counted = 0, expected = 0;  // cents
  std::optional<std::string> denominations;
  By by;
  std::string closed_at;
};
// The close of a day's drawer: what was counted, what the journal expected
// and the difference; the day never changes afterwards.
void close_day(Conn& c, const Stamp& s, const DayClose& d);
// The owner opens a closed day again: its close is forgotten.
void reopen_day(Conn& c, std::int64_t shop_id, const std::string& day);

}  // namespace kavelo::server::ledger
