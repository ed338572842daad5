// What happened to a sale after the counter: refunds and payments on its due.
#pragma once

#include <cstdint>

#include "base/util.h"

namespace kavelo::server {

class Conn;

// {"refunds": [...], "payments": [...]} of one sale, oldest first, as the
// sale detail lists them.
Json sale_refunds_and_payments(Conn& c, std::int64_t sale_id);

}  // namespace kavelo::server
