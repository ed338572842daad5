// The restaurant's end-of-day Z-report as a model: headline figures, further
// figures and sections, read from the server's reply, which may lack
// sections or carry members this program does not know (those are shown
// by their own names). Plain logic: no Qt, no network.
#pragma once

#include "core/records.h"

#include <string>
#include <vector>

namespace kavelo {

struct ZKey {
  const char* member;
  const char* label_key;
  const char* kind;  // "int" or "money"
};
// Headline figures in display order.
extern const std::vector<ZKey> Z_HEADLINE_KEYS;
// Further figures, each under its own label.
extern const std::vector<ZKey> Z_EXTRA_SCALARS;
struct ZSectionKey {
  const char* member;
  const char* title_key;
};
// Count sections in display order; `top_items` follows them.
extern const std::vector<ZSectionKey> Z_SECTION_KEYS;
// Order-type labels of the `types` section ("dine-in" -> "ot_dine_in", ...).
std::string z_type_label_key(const std::string& label);

struct ZEntry {
  std::string key, label_key, kind;  // label_key "" for a member this program does not know
  double value = 0;
};
struct ZRow {
  std::string label;
  double qty = 0;  // the count (whole) or, for top items, the quantity
  double total = 0;
};
struct ZSection {
  std::string key, title_key, kind;  // kind: "count", "qty" or "total_only"
  std::vector<ZRow> rows;
};
struct ZModel {
  std::vector<ZEntry> headline, extras;
  std::vector<ZSection> sections;
  bool empty = true;
};

// The model of a reply; a reply that is not a record counts as empty.
ZModel zreport_model(const Json& data);

}  // namespace kavelo
