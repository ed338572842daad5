// Restaurant order types: the values the counter sends and the label keys
// that receipts, kitchen copies and pages show for them. Plain logic.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavelo {

// Restaurant order types, in the order of the POS buttons.
extern const std::vector<std::string> ORDER_TYPES;
// Order type value -> label key, including the other spellings that stored
// tickets may carry.
extern const std::vector<std::pair<std::string, std::string>> ORDER_TYPE_LABEL_KEYS;
// The order type of a sale made outside restaurant mode.
inline constexpr const char* RETAIL_ORDER_TYPE = "retail";

// The label key of an order type value; "" when it has none.
std::string order_type_label_key(std::string_view value);

// A stored or received order type mapped to a button value (trimmed, exact
// comparison); anything unknown, empty included, is "takeaway".
std::string ui_order_type(std::string_view value);

}  // namespace kavelo
