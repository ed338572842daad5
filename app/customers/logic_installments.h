// Plain rules of the installments page: the create and pay bodies, the
// page's own status filter, sums over a schedule and the receipt model.
#pragma once

#include "core/records.h"

#include <optional>
#include <string>

namespace kavelo {

// The create body, or nullopt when the customer id is not above 0 or the
// total (lenient number) is not above 0. The count is clamped to 2..24; an
// interval other than 7, 15 or 30 becomes 30; the total is sent as read.
std::optional<Json> installment_create_payload(const Json& customer_id, const Json& total, const Json& count,
                                               const Json& interval, const std::string& start_date,
                                               const std::string& note);
// "completed": done plans; "active": all others (overdue ones too); any
// other filter keeps every record row.
Json filter_installments(const Json& items, const std::string& status_filter);
double entries_paid_total(const Json& entries);
double entries_remaining(const Json& entries);
double plan_remaining(const Json& plan_total, const Json& entries);
// The first entry in seq order with more than half a paisa left.
std::optional<Json> next_unpaid_entry(const Json& entries);
Json build_installment_pay_payload(const Json& plan_id, const Json& entry_id, double amount,
                                   const std::string& method);
// What the installment receipt prints, from the pay reply.
Json installment_receipt_model(const Json& pay_response);

// What a payment left unbooked: the amount sent less the reply's paid_now
// (0 when the reply has no paid_now or applied all of it).
double unbooked_part(double sent, const Json& pay_response);

}  // namespace kavelo
