// The cashbox day book: one computation of a day's cash from the tables
// where money moves (cash sales, due and installment collections, refunds,
// supplier payments, expenses, manual deposits and withdrawals), read by the
// cashbox endpoints, the statement and the dashboard's cashbox balance.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/util.h"
#include "ledger/ledger.h"  // CASH_METHOD

namespace kavelo::server {

class Conn;


// One movement of cash.
struct CashMove {
  std::int64_t ts = 0;
  std::string date;      // the record's date text (a day, or a day and time)
  std::string kind;      // sale, collection, sale_payment, installment, refund, supplier, expense, manual
  std::string type;      // "in" or "out"
  std::int64_t id = 0;   // the record's id in its own table
  std::int64_t cents = 0;
  std::string by_name, note, category;
  std::string who;       // the customer of a sale or collection
  std::string key() const;  // its breakdown key (sales_in, ..., man_out, ref_out)
};

struct CashDay {
  std::string day;
  std::int64_t opening = 0, total_in = 0, total_out = 0;  // cents
  std::map<std::string, std::int64_t> breakdown;           // cents by key
  bool closed = false;
  std::optional<std::int64_t> counted, difference;         // cents, closed days
  std::string closed_by_name, closed_at;
  std::int64_t closed_ts = 0;
  std::vector<CashMove> moves;  // oldest first, when asked for
  std::int64_t expected() const { return opening + total_in - total_out; }
};

// The day's figures; `with_moves` also lists its movements.
CashDay cash_day(Conn& c, std::int64_t shop_id, const std::string& day, bool with_moves);

// The payments booked for one customer or supplier in a money table
// (`table` and `owner_column` are the caller's own names), newest first:
// id, payment_date, amount, method, note, by_name.
Json payments_of(Conn& c, const char* table, const char* owner_column, std::int64_t shop_id, std::int64_t owner_id);

// Breakdown keys in display order (the seven of the day book, then refunds).
extern const std::vector<std::string> CASHBOX_KEYS;

}  // namespace kavelo::server
