// Owner and permission rules, as plain functions over the user record.
#pragma once

#include "core/records.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavelo {

inline const std::vector<std::string> PERMISSION_KEYS = {
    "sales", "sales_ledger", "purchases", "products", "ledger", "refunds", "installments",
    "warranties", "suppliers", "expenses", "cashbox", "reports", "kitchen", "reservations"};

// Page key -> gate (a permission key or "owner"); pages without an entry
// have no gate.
inline const std::map<std::string, std::string> PAGE_PERMS = {
    {"pos", "sales"},           {"kitchen", "kitchen"},       {"floor", "sales"},
    {"reservations", "reservations"}, {"zreport", "reports"}, {"products", "products"},
    {"wastage", "products"},    {"purchases", "purchases"},   {"suppliers", "suppliers"},
    {"customers", "ledger"},    {"installments", "installments"}, {"history", "sales_ledger"},
    {"refunds", "refunds"},     {"cashbox", "cashbox"},       {"expenses", "expenses"},
    {"warranties", "warranties"}, {"reports", "reports"},     {"staff", "owner"},
    {"shop_settings", "owner"}};

// Dashboard card key -> gate.
inline const std::map<std::string, std::string> CARD_PERMS = {{"cashbox", "cashbox"}};

bool is_owner(const Json& user);
// An empty key means "no gate".
bool has_perm(const Json& user, const std::string& key);
bool page_visible(const Json& user, const std::string& page);
bool card_visible(const Json& user, const std::string& card);

}  // namespace kavelo
