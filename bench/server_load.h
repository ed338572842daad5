// What the server benches send: the counter's sale of the mixed load.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace kavelo::bench {

// The counter's sale of one stocked product (`product_id`) and one
// hand-typed line, paid in cash.
inline std::string mixed_load_sale(std::int64_t product_id) {
  nlohmann::json p = nlohmann::json::object();
  p["items"] = nlohmann::json::array({{{"product_id", product_id}, {"qty", 3}, {"price", 10}, {"warranty_months", 0}},
                                      {{"manual", true}, {"name", "ব্যাগ"}, {"price", 5}, {"qty", 1}}});
  p["discount"] = 3.5;
  p["tax_amount"] = 1.33;
  p["points_used"] = 0;
  p["payment_method"] = "নগদ";
  p["paid"] = 32.83;
  p["tendered"] = 50;
  p["customer_id"] = 0;
  p["new_customer_name"] = "";
  p["new_customer_mobile"] = "";
  p["order_type"] = "takeaway";
  p["table_no"] = "";
  p["installment"] = nullptr;
  return p.dump();
}

}  // namespace kavelo::bench
