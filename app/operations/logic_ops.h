// Rules of the cashbox and expenses pages: counting the drawer by notes and
// coins, the request bodies and query maps, the breakdown rows, months and
// the expense filter. Plain logic: no Qt, no network.
#pragma once

#include "core/records.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kavelo {

// Taka notes and coins, largest first.
inline constexpr std::array<int, 10> DENOMINATIONS = {1000, 500, 200, 100, 50, 20, 10, 5, 2, 1};

// Categories of manual movements; data sent as written in every language.
extern const std::vector<std::string> CASHBOX_CATS_IN;
extern const std::vector<std::string> CASHBOX_CATS_OUT;
// The catch-all category of both directions.
extern const char* const CASHBOX_OTHER;

struct BreakdownKey {
  const char* key;
  const char* direction;  // "in" or "out"
  const char* label_key;
};
// The day book's breakdown in display order; refunds paid out in cash last.
extern const std::vector<BreakdownKey> CASHBOX_BREAKDOWN;

// Expense categories offered when the server sends none.
extern const std::vector<std::string> EXPENSE_CATEGORIES_FALLBACK;

// The sum of the counts (a record from denomination, as a number key or its
// decimal text, to a count) and whether any count was positive. A count is
// read as a whole number: a fractional number is cut toward zero, a text
// that is not a whole number counts as 0; negative counts and keys that are
// no denomination are ignored.
std::pair<double, bool> denomination_total(const Json& counts);

// The counted cash: the denomination total when any count is positive
// (used_denominations true); otherwise the plain value when it reads as a
// number; otherwise nothing.
struct Counted {
  std::optional<double> value;
  bool used_denominations = false;
};
Counted counted_amount(const Json& counts, const std::optional<std::string>& plain);

// counted - expected rounded to 2 decimals; 0 when nothing was counted.
double difference(const std::optional<double>& counted, const Json& expected);

// The body of "cashbox_save.php".
Json build_cashbox_move(const std::string& type, double amount, const std::string& category,
                        const std::string& note, const std::string& entry_date);

// The body of "cashbox_close.php": the positive counts by their decimal
// text, or else the plain amount; throws std::invalid_argument
// ("counted amount required") when neither gives a value of at least 0.
Json build_cashbox_close(const std::string& day, const Json& counts, const std::optional<std::string>& plain);
Json build_cashbox_reopen(const std::string& day);

Json cashbox_params(const std::string& day, int page);
Json cashbox_statement_params(const std::string& day, const std::string& lang);

struct BreakdownRow {
  std::string key, direction, label_key;
  double amount = 0;
};
std::vector<BreakdownRow> breakdown_rows(const Json& book);

// "YYYY-MM" moved by delta months; an unreadable month counts as `today`'s
// ("YYYY-MM..."; the clock's month when empty).
std::string shift_month(const std::string& month, int delta, const std::string& today = {});
Json expenses_params(const std::string& month, int page);
Json build_expense_save(long long expense_id, const std::string& category, double amount,
                        const std::string& expense_date, const std::string& note);
Json filter_expenses(const Json& items, const std::string& category);
double expenses_total(const Json& items);
// The categories the expense dialog offers: the shop's list (the fallback
// when empty), with the expense's own category added when the list lacks it,
// so that editing an expense never files it elsewhere.
// The string key of a category this program offers by itself (its stored
// name stays Bengali, the same in every language), or nullptr for a
// category the shop named.
const char* preset_category_key(const std::string& category);

std::vector<std::string> expense_dialog_categories(const std::vector<std::string>& shop_categories,
                                                   const std::string& current);

}  // namespace kavelo
