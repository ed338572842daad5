/*
 * Recognises a repeated request by its id within one scope, so a caller can answer with the row
 * already booked instead of booking again.
 */
#include "api/booking.h"

#include "api/endpoint.h"

namespace kavelo::server {

std::optional<std::int64_t> earlier_booking(Conn& c, const char* table, const char* scope_column, std::int64_t scope,
                                            const std::optional<std::string>& request_id,
                                            const std::string& fingerprint, const char* reused) {
  if (!request_id) return std::nullopt;
  // Only values can be bound; table and column names have to be joined into the text.
  Stmt st(c, std::string("SELECT id, request_hash FROM ") + table + " WHERE " + scope_column +
                 " = ? AND request_id = ?");
  st.with(scope, *request_id);
  if (!st.step()) return std::nullopt;
  if (st.text(1) != fingerprint) throw ApiError{409, reused};
  return st.i64(0);
}

}  // namespace kavelo::server
