// Building blocks of the ledger's events, shared by its files.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "ledger.h"

namespace kavelo::server::ledger::detail {

std::string next_day(const std::string& iso);
// The day the stamp's rows are booked to (booking_day(), looked up once).
const std::string& stamp_day(Conn& c, const Stamp& s);
// `day` or the first day after it that is not closed.
std::string first_open_day(Conn& c, std::int64_t shop_id, std::string day);

// One money row; with `cache` the figure it moves (a bill's due, a
// customer's balance, an entry's paid amount, a supplier's balance) follows.
// The row belongs to `day` when given, else to booking_day() of its time.
void post(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, const char* account,
          std::int64_t account_id, const char* kind, std::int64_t amount, const std::string& method, bool cache,
          const std::string* day = nullptr);

// Drawer rows of the money tables that have none yet (files from before,
// the demo seed), each on the day its row names or the next open one.
void adopt_drawer(Conn& c);
// Stock and supplier rows that bring the journal to the figures the rows
// hold.
void adopt_goods(Conn& c);
void post_points(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t customer_id,
                 std::int64_t sale_id, const char* kind, std::int64_t points, std::int64_t shortfall, bool cache);

std::int64_t account_sum(Conn& c, const char* account, std::int64_t id);
std::int64_t sale_customer(Conn& c, std::int64_t sale_id);
std::int64_t customer_points(Conn& c, std::int64_t customer_id);
std::int64_t planned_remaining(Conn& c, std::int64_t shop_id, std::int64_t customer_id);
std::int64_t owed(Conn& c, std::int64_t customer_id);
std::int64_t allocate_plans(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id,
                            std::int64_t customer_id, std::int64_t sale_id, std::int64_t amount);
void settle_plans(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t customer_id);
void use_advance(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t customer_id,
                 std::int64_t sale_id);
std::int64_t allocate_bills(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id,
                            std::int64_t customer_id, std::int64_t amount, bool plans, std::int64_t first_bill);

// ---- the sales by day (sale_days, sale_item_days)
// One row per sale (SALE_FIGURES) or per sale line (SALE_LINE_FIGURES) with
// the columns of the tables after `booked` (day first; a bill counts 1, a
// line 1), for a "WHERE" on s (sales) to follow.
extern const char* const SALE_FIGURES;
extern const char* const SALE_LINE_FIGURES;

// (day, method, order type, table, waiter) -> bills, total, revenue, tax,
// discount, paid, paid bills, due, due bills.
using BillDayKey = std::tuple<std::string, std::string, std::string, std::string, std::string>;
using BillDaySums = std::array<std::int64_t, 9>;
// (day, product, variant, typed line, name, variant name) -> lines,
// thousandths, cents.
using ItemDayKey = std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t, std::string, std::string>;
using ItemDaySums = std::array<std::int64_t, 3>;
struct SaleDays {
  std::map<BillDayKey, BillDaySums> bills;
  std::map<ItemDayKey, ItemDaySums> items;
};
// Adds a sale's figures as its rows hold them now, times `sign`.
void add_sale_days(Conn& c, std::int64_t sale_id, int sign, SaleDays& out);
// Books the figures to the stamp's day; rows a correction brought to
// nothing go.
void book_sale_days(Conn& c, const Stamp& s, const SaleDays& d);

}  // namespace kavelo::server::ledger::detail
