// Money rules of a counter sale and the records the counter sends: the
// sale payload ("sale_create.php") and the ticket payload
// ("ticket_save.php"). Plain logic: no widgets, no network.
#pragma once

#include "core/order_types.h"
#include "counter/cart.h"
#include "core/records.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavelo {

// Amount of a discount or tax field: the value (absent = 0) raised to at
// least 0; with `is_percent` that percentage of `base`. Rounded.
double compute_amount(std::optional<double> value, bool is_percent, double base);

struct CheckoutResult {
  double subtotal = 0;
  double discount = 0;
  double tax = 0;
  double gross = 0;
  long long points_used = 0;
  double points_value = 0;
  double payable = 0;
  double paid = 0;
  double tendered = 0;
  double change = 0;
  double due = 0;
  // The tendered text could not be read: the totals count it as exact
  // payment, and the bill must be refused.
  bool tendered_invalid = false;

  Json to_json() const;
};

// `tendered`: null (absent) or an empty text means exact payment; otherwise
// a number or a text read by the money rules (parse_price_text). An
// unreadable one sets `tendered_invalid` and counts as absent in the math.
// Points: at most the balance (when one is given), and only as many as the
// payable needs at `redeem_rate`.
CheckoutResult checkout_math(double subtotal, double discount_amt, double tax_amt, double points_used = 0,
                             double points_balance = 0, double redeem_rate = 0, const Json& tendered = Json());

// The body of "sale_create.php", fields in the order sent. `ticket_id` is
// sent only when it is not 0.
Json build_sale_payload(const Cart& cart, double discount_amt, double tax_amt, const std::string& payment_method,
                        double paid, double tendered, long long points_used = 0, long long customer_id = 0,
                        const std::string& new_customer_name = {}, const std::string& new_customer_mobile = {},
                        const std::string& order_type = RETAIL_ORDER_TYPE, const std::string& table_no = {},
                        long long ticket_id = 0);

// The body of "ticket_save.php". `name` is sent only when not empty, `id`
// only when updating a ticket (not 0); an empty order type is "takeaway".
Json build_ticket_payload(const Cart& cart, const std::string& name = {}, const std::string& order_type = "takeaway",
                          const std::string& table_no = {}, long long ticket_id = 0);

// A line for one item of a saved ticket's `cart.items`: hand-typed items
// keep their `key` (a new one not held by `cart` when missing); qty 1 when
// absent or 0; price 0 when absent; no stock, so never capped; the open
// price flag when the price is 0 or less; warranty months only while
// `warranty_on`. nullopt when the item's numbers cannot be read. A new key
// also avoids `reserved` (the keys other items of the same ticket carry).
std::optional<CartLine> line_from_ticket_item(const Json& item, bool warranty_on, const Cart* cart = nullptr,
                                              const std::vector<std::string>& reserved = {});

// The lines of a saved ticket's items, in order, never two with the same
// key (a hand-typed item without a key, or with a key an earlier line took,
// gets one that no item of the ticket has). Items whose numbers cannot be
// read are returned as they came in `unreadable`, to be kept, not dropped.
struct TicketLines {
  std::vector<CartLine> lines;
  Json unreadable = Json::array();
};
TicketLines lines_from_ticket_items(const Json& items, bool warranty_on);

}  // namespace kavelo
