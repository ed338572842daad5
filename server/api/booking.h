// Bookings that carry the client's request id (a sale, a payment, a move of
// money or stock): the same id with the same payload is answered with the
// first booking, with another payload refused, and two writers racing on one
// id end with one booking. Each table keeps `request_id` and `request_hash`
// (the payload's fingerprint) under a unique index.
#pragma once

#include "base/util.h"
#include "store/db.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kavelo::server {

// The id of the row an earlier request with `request_id` booked in `table`
// (among the rows whose `scope_column` is `scope`: the shop, or a product
// for its variants), or nullopt; a 409 with `reused` when that request came
// with another payload. `table` and `scope_column` are the caller's own
// names, never the client's.
std::optional<std::int64_t> earlier_booking(Conn& c, const char* table, const char* scope_column, std::int64_t scope,
                                            const std::optional<std::string>& request_id,
                                            const std::string& fingerprint, const char* reused);

// The refusal of a request id that came before with another payload.
inline constexpr const char* SAVE_REQUEST_REUSED =
    "এই অনুরোধ নম্বর দিয়ে আগেই অন্য একটি সংরক্ষণ হয়েছে। আবার চেষ্টা করুন।";

// Runs `fn` in a write transaction. When it fails on a unique index because
// another writer booked the same request id meanwhile, it runs once more, and
// `fn` then finds that booking (earlier_booking) and answers with it.
template <class Fn>
Json with_booking_retry(Conn& c, bool has_request_id, Fn fn) {
  for (int attempt = 0;; ++attempt) {
    try {
      Tx tx(c);
      Json data = fn();
      tx.commit();
      return data;
    } catch (const DbError& e) {
      if (!has_request_id || !e.constraint() || attempt > 0) throw;
    }
  }
}

}  // namespace kavelo::server
