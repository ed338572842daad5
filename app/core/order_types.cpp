/*
 * Translates order type values into label keys and into POS button values. The two lookups treat
 * odd input differently: the label lookup compares exactly and gives "" on a miss, while
 * ui_order_type trims first and falls back to "takeaway".
 */
#include "core/order_types.h"

#include "core/records.h"

namespace kavelo {

const std::vector<std::string> ORDER_TYPES = {"dine_in", "takeaway", "delivery", "open_ticket"};

const std::vector<std::pair<std::string, std::string>> ORDER_TYPE_LABEL_KEYS = {
    {"dine_in", "ot_dine_in"}, {"takeaway", "ot_takeaway"}, {"delivery", "ot_delivery"},
    {"open_ticket", "ot_open"}, {"dine-in", "ot_dine_in"},  {"open", "ot_open"},
    {"parcel", "ot_takeaway"},
};

// " open" with its blank finds no label here, though ui_order_type maps it to "open_ticket".
std::string order_type_label_key(std::string_view value) {
  for (const auto& [v, key] : ORDER_TYPE_LABEL_KEYS) {
    if (v == value) return key;
  }
  return {};
}

std::string ui_order_type(std::string_view value) {
  const std::string v = trim(value);
  if (v == "dine-in" || v == "dine_in") return "dine_in";
  if (v == "open" || v == "open_ticket") return "open_ticket";
  if (v == "delivery") return "delivery";
  return "takeaway";  // "takeaway", "parcel" and anything unknown
}

}  // namespace kavelo
