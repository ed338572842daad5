// Plain rules of the customers pages and the due statement: reading list
// rows and replies, request bodies, the statement's normal form and its
// checks. No widgets, no I/O.
#pragma once

#include "core/records.h"

#include <functional>
#include <string>
#include <string_view>

namespace kavelo {

// Money below half a paisa counts as nothing.
inline constexpr double EPS = 0.005;
// One load of the customer list reads at most this many pages of 50.
inline constexpr int CUSTOMER_PAGES_MAX = 60;
inline constexpr const char* CUSTOMER_PAYMENT_ENDPOINT = "customer_payment.php";

using Translate = std::function<std::string(std::string_view key)>;

// The archived flag of a list row or customer record: a boolean as itself,
// a number when not 0, a text when trimmed it is "1", "true" or "True".
bool is_archived(const Json& row);
// Query of customers.php: page (at least 1), q when not blank,
// include_archived = 1 when asked.
Json customers_params(const std::string& q, bool include_archived, long long page);
// Whether a customer's row owes the shop: a balance above EPS (half a
// paisa and an advance are no due; an unreadable balance counts as 0).
bool has_due(const Json& row);
// "" when the trimmed name is not empty, else the key of the message.
std::string customer_form_error(const std::string& name);

Json build_customer_save_payload(long long customer_id, const std::string& name, const std::string& mobile,
                                 const std::string& address);
Json build_customer_payment_payload(long long customer_id, double amount, const std::string& method,
                                    const std::string& note);
Json build_customer_delete_payload(long long customer_id);
Json build_customer_restore_payload(long long customer_id);

// The reply's `result` word, "" when absent.
std::string delete_result(const Json& data);
// What to tell the user after a delete, archive or restore.
std::string outcome_message(const Json& data, const Translate& t);
// "done", "overdue" or "active".
std::string plan_status(const Json& item);

// The due statement in its normal form: every field present, numbers read
// leniently, money rounded to paisa, non-record lines dropped.
Json parse_statement(const Json& payload);
double statement_lines_due_sum(const Json& statement);
// The lines add up to total_due and, when a ledger balance is given,
// total_due is max(balance, 0), both within EPS.
bool statement_consistent(const Json& statement, const Json& balance = Json());
// What the statement sheet prints: the statement with the shop's name and
// mobile (the shop record's when the statement has none) and address.
Json build_statement_model(const Json& statement, const Json& shop);

// A file name proposed for a saved statement: "due-statement-<name>.png",
// the name cleaned of characters no file system takes (path separators,
// colons, wildcards, quotes, control characters), without leading dots or
// trailing dots and blanks, and kept to 80 characters (whole UTF-8
// characters); "customer" when nothing is left.
std::string statement_file_name(const std::string& customer_name);

}  // namespace kavelo
