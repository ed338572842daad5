// Shared by the owner's endpoints (staff, shop settings, the shop's account).
#pragma once

#include <cstdint>
#include <string>

#include "api/endpoint.h"

namespace kavelo::server {

class Conn;

inline constexpr const char* SHOP_NOT_FOUND = "দোকান পাওয়া যায়নি।";

// The permission keys a staff member can hold, in their fixed order.
inline constexpr const char* PERMISSION_KEY_ORDER[] = {
    "sales",      "sales_ledger", "purchases", "products", "ledger",  "refunds", "installments",
    "warranties", "suppliers",    "expenses",  "cashbox",  "reports", "kitchen", "reservations"};

// The receipt format and template kept for the server's own documents.
struct AccountSettings {
  std::string receipt_format = "thermal";
  std::int64_t receipt_template = 1;
};
AccountSettings load_account_settings(Conn& c, std::int64_t shop_id);

// Restaurant setup, menu offers, print settings, devices, bridges, backup and
// restore, account deletion.
void register_account_api(Router& r);

}  // namespace kavelo::server
