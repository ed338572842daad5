// The money pages' plain rules: reading numbers from server records, sums of
// ledger rows, the paged fetch, and the bodies of refunds, sale payments,
// sale edits, purchases and suppliers. No Qt, no widgets; fetch_all blocks
// and runs on a worker thread.
#pragma once

#include "core/records.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavelo {

class ApiClient;

// The most pages one list fetch asks for.
inline constexpr int MAX_PAGES = 40;

// ---------------------------------------------------------------- numbers

// A record value as a number: absent, empty or unparsable gives 0 (a text
// with a comma is unparsable here). Bengali digits read as digits.
double num_of(const Json& v);
// The same cut toward zero.
long long int_of(const Json& v);
// round2 of the coerced value.
double round2_of(const Json& v);
// round2(qty * price).
double line_total(const Json& qty, const Json& price);

// count and the sums total, paid and due (each rounded) of `rows`, reading
// the given fields.
Json rows_totals(const Json& rows, const std::string& total_key = "total", const std::string& paid_key = "paid",
                 const std::string& due_key = "due");

// The sale's due as shown and tested: effective_due when present, else due.
double sale_due_of(const Json& sale);

// ---------------------------------------------------------------- paged fetch

// Asks `endpoint` for page 1, 2, ... with `base` and collects every page's
// items; stops after a page without has_more or after MAX_PAGES. Returns
// page 1's record with `items` replaced by all items and `has_more` false;
// `truncated` is true when the last page fetched still had more behind it.
// A failing page throws its ApiError.
Json fetch_all(const ApiClient& api, const std::string& endpoint, const Json& base = Json::object(),
               int max_pages = MAX_PAGES);

// ---------------------------------------------------------------- sales ledger

// page (at least 1), from/to (first 10 characters, only when given),
// customer_id (only above 0), q (trimmed, only when not empty).
Json build_sales_params(const std::string& from, const std::string& to, long long customer_id,
                        const std::string& q, long long page);
// Rows whose due is above 0, in order.
Json filter_due_only(const Json& rows);
// None when tendered is absent, null or empty text; else max(0, round2(tendered - total)).
std::optional<double> sale_change(const Json& total, const Json& tendered);

// ---------------------------------------------------------------- refunds

double refund_max_qty(const Json& sold, const Json& returned = 0);
double clamp_refund_qty(const Json& requested, const Json& sold, const Json& returned);
// {body, ""} or {null, "no_items"} / {null, "exceeds:<sale item id>"}.
std::pair<Json, std::string> build_refund_payload(long long sale_id, const Json& selections,
                                                  const std::string& reason);
// What the chosen quantities are worth at their line prices.
double refund_lines_value(const Json& selections);
// What the refund pays back: a line counts at its share of what the sale
// charged (its value x total / subtotal, so a bill discount or points are
// not paid back as cash), and the sale's refunds never exceed its total.
// `sale` holds total and subtotal; `already_refunded` the earlier refunds'
// amounts.
double refund_amount(double lines_value, const Json& sale, double already_refunded);
// {"amount": refund_amount(refund_lines_value(selections), ...)}.
Json refund_preview(const Json& selections, const Json& sale = Json(), double already_refunded = 0);

// ---------------------------------------------------------------- sale payments and edits

Json build_sale_payment_payload(long long customer_id, const Json& amount, const std::string& method,
                                const std::string& note, long long sale_id = 0);
// "YYYY-MM-DDTHH:MM" or "".
std::string edit_sale_date(const std::string& text);
Json build_sale_edit_payload(long long sale_id, long long customer_id, const std::string& sale_date,
                             const Json& discount, const Json& paid, const Json& lines, const Json& removed);
// subtotal, discount, tax, points_value, total, paid, due, kept; and, for a
// sale already settled in part after the counter (`settled`: later payments
// plus refunds' due reductions), `due` is net of it and `excess` is what the
// sale now holds beyond its total (to hand back or keep as credit).
Json sale_edit_totals(const Json& lines, const Json& discount, const Json& paid, const Json& tax_amount,
                      const Json& points_value, const Json& removed, double settled = 0);

// ---------------------------------------------------------------- purchases and suppliers

Json purchase_totals(const Json& lines, const Json& paid);
Json build_purchase_payload(long long supplier_id, const std::string& new_name, const std::string& new_mobile,
                            const Json& lines, const Json& paid, const std::string& method, const std::string& note);
std::vector<std::string> purchase_errors(long long supplier_id, const std::string& new_name, const Json& lines);
Json parse_purchase_detail(const Json& reply, const Json& row);
Json filter_purchases(const Json& rows, const std::string& from, const std::string& to, const std::string& search);
Json build_supplier_payload(const std::string& name, const std::string& mobile, const std::string& address,
                            long long supplier_id = 0);
Json build_supplier_payment_payload(long long supplier_id, const Json& amount, const std::string& method,
                                    const std::string& note);

// ---------------------------------------------------------------- global search

// {"products": [...], "customers": [...], "suppliers": [...]} from the three replies.
Json group_search_results(const Json& products, const Json& customers, const Json& suppliers);

}  // namespace kavelo
