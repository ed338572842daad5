// Quantities as text.
#pragma once

#include "core/records.h"

#include <string>
#include <string_view>

namespace kavelo {

// A quantity as it is: grouped like a number, with up to 3 decimals and
// trailing zeros trimmed (0.333 kg stays 0.333, never 0.33), in the digits
// of `lang`.
std::string qty_text(const Json& value, std::string_view lang);

}  // namespace kavelo
