// A customer's installment plans, for the customer's ledger.
#pragma once

#include <cstdint>

#include "base/util.h"

namespace kavelo::server {

class Conn;

// The customer's plans, newest first: id, total, paid, remaining, sale_id,
// done, overdue (by the shop's today).
Json customer_plans(Conn& c, std::int64_t shop_id, std::int64_t customer_id);

}  // namespace kavelo::server
