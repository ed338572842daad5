/*
 * Turns loosely typed JSON forms into numbers, message keys and request bodies. Typed amounts go
 * through to_float, while ids and flags mostly go through whole_or or truthy. Checking and
 * building are separate steps: a builder reports no errors and puts 0 or a default in place of
 * unreadable input, so the matching checker has to run first on the same form. Checker and builder
 * must also apply the same test for a stock that was left out, or a stock could be sent unchecked.
 * Nothing is remembered between calls; each result depends on the arguments alone.
 */
#include "catalog/logic_catalog.h"

#include "core/money.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace kavelo {

// The header repeats the last entry as WASTAGE_REASON_FALLBACK. Change both together, or an
// unknown reason would be sent as a text this list does not hold.
const std::array<const char*, 6> WASTAGE_REASONS = {"নষ্ট হয়ে গেছে", "ভেঙে গেছে", "মেয়াদ শেষ",
                                                    "চুরি",          "হারিয়ে গেছে", "অন্যান্য"};

std::string recipe_error_key(int code) {
  switch (code) {
    case RECIPE_ERR_NO_INGREDIENT: return "cat_err_recipe_pick";
    case RECIPE_ERR_SELF: return "cat_err_recipe_self";
    case RECIPE_ERR_QTY: return "cat_err_recipe_qty";
    case RECIPE_ERR_DUPLICATE: return "cat_err_recipe_dup";
    // A new recipe code needs its own case above, otherwise it gives the same empty text as
    // RECIPE_OK.
    default: return {};
  }
}

// ---------------------------------------------------------------- numbers

std::optional<double> to_float(const Json& value) {
  if (value.is_number()) {
    const double d = value.get<double>();
    // NaN must stop here: the checkers test for d < 0, which is false for NaN, so it would pass as
    // a good number.
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  std::string s;
  // Commas are dropped wherever they stand, so "1,25,000" reads as 125000, but "1,5" reads as 15
  // and not as one and a half.
  for (char c : trim(value.get_ref<const std::string&>()))
    if (c != ',') s += c;
  return parse_decimal(s);  // nullopt for an empty text too
}

// The default replaces only what cannot be read. A readable negative such as "-3" comes back as
// -3, so callers that need a floor must add their own test, as price_or_zero does.
double to_float(const Json& value, double dflt) {
  auto d = to_float(value);
  return d ? *d : dflt;
}

double price_or_zero(const Json& value) {
  const double d = to_float(value, 0.0);
  return d > 0 ? d : 0.0;
}

std::string normalize_category(const Json& value) {
  // A value that is not a string, a number for example, counts as no category.
  const std::string t = value.is_string() ? trim(value.get_ref<const std::string&>()) : std::string();
  return t.empty() ? std::string(CATEGORY_NONE) : t;
}

namespace {

// "120" for whole values, else the shortest text that reads back the same.
std::string short_number(double v) {
  // Also catches negative zero, which "%.0f" would print as "-0".
  if (v == 0) return "0";
  // Whole doubles below 1e15 are exact, so printing them without decimals loses nothing. From 1e15
  // on the loop below takes over and gives "1e+15".
  if (std::fabs(v) < 1e15 && v == std::trunc(v)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
  }
  char buf[40];
  // Tries more digits until the text reads back as the same double. 12.5 gives "1e+01", then "12",
  // then "12.5", which matches. Seventeen digits are enough for any finite double, so the last
  // round is sure to match.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// Blank means null or a text of only whitespace. A typed "0" and a numeric 0 are values, which is
// how the checkers tell an open price from a price of zero.
bool blank(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return trim(v.get_ref<const std::string&>()).empty();
  return false;
}

std::string text_field(const Json& form, const char* key) { return trim(text_of(field(form, key))); }

// Rounded to 3 decimals, the nearest thousandth of the binary value.
double round3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  const double r = std::strtod(buf, nullptr);
  // A tiny negative such as -0.0004 prints as "-0.000" and reads back as negative zero; this turns
  // it into plain 0.
  return r == 0 ? 0.0 : r;
}

// Across these forms 0 means a record not saved yet, so a blank or unreadable id makes the form
// count as new.
long long id_of(const Json& form, const char* key) {
  const Json& v = field(form, key);
  if (blank(v)) return 0;
  return whole_or(v, 0);
}

}  // namespace

std::string price_field_text(const Json& stored) {
  const double d = to_float(stored, 0.0);
  return d > 0 ? short_number(d) : std::string();
}

std::string num_field_text(const Json& stored) { return short_number(to_float(stored, 0.0)); }

// ---------------------------------------------------------------- product

namespace {

bool has_creation_rows(const Json& form) {
  const Json& rows = field(form, "variants");
  // An empty array counts as no rows, so the product's own stock field is used then.
  return rows.is_array() && !rows.empty();
}

// An existing product whose form leaves the stock out: the stock stays as
// the server has it.
bool stock_untouched(const Json& form) { return id_of(form, "id") > 0 && !form.contains("stock"); }

}  // namespace

std::vector<std::string> validate_product_form(const Json& form) {
  std::vector<std::string> errors;
  if (text_field(form, "name").empty()) errors.push_back("cat_err_name");

  // A blank price is an open price; anything typed must be a number >= 0.
  for (auto [key, err] : {std::pair{"purchase_price", "cat_err_purchase"}, std::pair{"sale_price", "cat_err_sale"}}) {
    const Json& v = field(form, key);
    if (blank(v)) continue;
    auto d = to_float(v);
    if (!d || *d < 0) errors.push_back(err);
  }

  // What counts is whether the member exists: on an existing product, a stock that is present but
  // blank is an edit and fails below unless variant rows supply the stock.
  if (!stock_untouched(form)) {
    const Json& stock = field(form, "stock");
    if (has_creation_rows(form) && blank(stock)) {
      // the variants' stock is the product's
    } else {
      // A stock typed next to variant rows is still checked here, although build_product_payload
      // then sends the sum of the rows instead.
      auto d = to_float(stock);
      if (!d || *d < 0) errors.push_back("cat_err_stock");
    }
  }

  // Only a readable negative fails; a blank or unreadable threshold reads as 0 and passes.
  if (to_float(field(form, "low_stock_threshold"), 0.0) < 0) errors.push_back("cat_err_low");

  // Warranty: blank is none; text that is not a number ("১২ মাস") is refused
  // rather than saved as no warranty.
  const Json& warranty = field(form, "warranty_months");
  if (!blank(warranty)) {
    auto d = to_float(warranty);
    if (!d || *d < 0) errors.push_back("cat_err_warranty");
  }
  return errors;
}

Json build_product_payload(const Json& form) {
  Json body = Json::object();
  body["id"] = id_of(form, "id");
  body["name"] = text_field(form, "name");
  body["sku"] = text_field(form, "sku");
  body["category"] = normalize_category(field(form, "category"));
  body["purchase_price"] = price_or_zero(field(form, "purchase_price"));
  body["sale_price"] = price_or_zero(field(form, "sale_price"));
  // Variant rows are tested first, so their sum is sent even for an existing product whose form
  // has no stock. Rows of 0.1 and 0.2 add up to 0.30000000000000004, which round3 brings back to
  // 0.3.
  if (has_creation_rows(form)) {
    double sum = 0;
    for (const Json& row : form["variants"]) sum += to_float(field(row, "stock"), 0.0);
    body["stock"] = round3(sum);
  } else if (!stock_untouched(form)) {
    body["stock"] = to_float(field(form, "stock"), 0.0);
  }
  body["low_stock_threshold"] = to_float(field(form, "low_stock_threshold"), 0.0);
  body["expiry_date"] = text_field(form, "expiry_date");
  // Part months are cut off, not rounded: "12.9" is sent as 12.
  body["warranty_months"] = static_cast<long long>(std::trunc(to_float(field(form, "warranty_months"), 0.0)));
  body["remove_image"] = truthy(field(form, "remove_image"));
  // Expects rows already cleaned by collect_creation_variants. to_float keeps a negative price as
  // it is, where price_or_zero would make it 0.
  if (has_creation_rows(form)) {
    Json rows = Json::array();
    for (const Json& row : form["variants"])
      rows.push_back({{"name", text_field(row, "name")},
                      {"barcode", text_field(row, "barcode")},
                      {"purchase_price", to_float(field(row, "purchase_price"), 0.0)},
                      {"sale_price", to_float(field(row, "sale_price"), 0.0)},
                      {"stock", to_float(field(row, "stock"), 0.0)}});
    body["variants"] = std::move(rows);
  }
  // Absent and empty differ: without the member no recipe is sent, while an empty array is sent as
  // an empty recipe.
  if (form.is_object() && form.contains("recipes") && form["recipes"].is_array())
    body["recipes"] = build_recipes_payload(form["recipes"]);
  return body;
}

bool product_has_active_variants(const Json& product) {
  if (!product.is_object() || product.empty()) return false;
  // The flag alone is enough, even when the record carries no variant list. Without it, one
  // variant with active equal to 1 decides.
  if (truthy(field(product, "has_variants"))) return true;
  const Json& vs = field(product, "variants");
  if (!vs.is_array()) return false;
  for (const Json& v : vs)
    if (whole_or(field(v, "active"), 0) == 1) return true;
  return false;
}

// ---------------------------------------------------------------- variants

namespace {

const Json& variant_sell_field(const Json& form) {
  // A sell_price that exists wins even when it is blank; sale_price is read only when sell_price
  // is absent.
  return form.is_object() && form.contains("sell_price") ? form["sell_price"] : field(form, "sale_price");
}

}  // namespace

std::vector<std::string> validate_variant_form(const Json& form) {
  std::vector<std::string> errors;
  if (text_field(form, "name").empty()) errors.push_back("cat_err_variant_name");
  // The order matters: with stock last, keep_stock can leave it out just by ending the loop after
  // two values.
  const Json* values[] = {&field(form, "purchase_price"), &variant_sell_field(form), &field(form, "stock")};
  // The same test as stock_untouched, repeated in build_variant_payload; change the three
  // together.
  const bool keep_stock = id_of(form, "id") > 0 && !form.contains("stock");
  for (int i = 0; i < (keep_stock ? 2 : 3); ++i) {
    const Json& v = *values[i];
    const bool is_stock = i == 2;
    if (blank(v)) {
      // A blank price is an open price, but a blank stock is an error.
      if (is_stock) errors.push_back("cat_err_variant_numbers");
      continue;
    }
    auto d = to_float(v);
    if (!d || *d < 0) {
      errors.push_back("cat_err_variant_numbers");
      // Stops at the first bad value. With a purchase price of "abc" and a blank stock, going on
      // would add the same key twice.
      break;
    }
  }
  return errors;  // the stock is last, so at most one numbers error
}

Json build_variant_payload(long long product_id, const Json& form) {
  Json body = Json::object();
  body["id"] = id_of(form, "id");
  body["product_id"] = product_id;
  body["name"] = text_field(form, "name");
  body["barcode"] = text_field(form, "barcode");
  body["purchase_price"] = price_or_zero(field(form, "purchase_price"));
  body["sell_price"] = price_or_zero(variant_sell_field(form));
  // An existing variant whose form leaves the stock out keeps the server's.
  if (!(id_of(form, "id") > 0 && !form.contains("stock"))) body["stock"] = to_float(field(form, "stock"), 0.0);
  const Json& active = field(form, "active");
  // A missing or null flag means active, so a new variant needs no such field. The server gets 1
  // or 0, not a JSON boolean.
  body["active"] = active.is_null() || truthy(active) ? 1 : 0;
  return body;
}

Json variant_toggle_form(const Json& variant) {
  Json form = Json::object();
  form["id"] = whole_or(field(variant, "id"), 0);
  form["name"] = text_of(field(variant, "name"));
  form["barcode"] = text_of(field(variant, "barcode"));
  form["purchase_price"] = to_float(field(variant, "purchase_price"), 0.0);
  form["sell_price"] = to_float(field(variant, "sell_price"), 0.0);
  // Only exactly 1 counts as active, so a missing or unreadable flag flips to true. For an active
  // variant this gives false, which build_variant_payload turns into 0.
  form["active"] = whole_or(field(variant, "active"), 0) != 1;
  return form;
}

CreationVariants collect_creation_variants(const Json& rows, const std::string& sku) {
  CreationVariants out;
  const std::string own = trim(sku);
  if (!rows.is_array()) return out;
  std::set<std::string> seen;
  // Clears the rows gathered so far, so a caller gets either the full cleaned list or an error
  // with no rows, not a part of the list.
  auto fail = [&out](const char* key) {
    out.rows = Json::array();
    out.error = key;
    return out;
  };
  for (const Json& row : rows) {
    const Json& pp = field(row, "purchase_price");
    // Here sale_price takes precedence over sell_price, the reverse of variant_sell_field.
    const Json& sp = row.is_object() && row.contains("sale_price") ? row["sale_price"] : field(row, "sell_price");
    const Json& st = field(row, "stock");
    const std::string name = text_field(row, "name");
    const std::string code = text_field(row, "barcode");
    // A fully empty row is skipped, not refused. A row with just one entry, even a stock of "0",
    // counts as filled and must have a name.
    if (name.empty() && code.empty() && blank(pp) && blank(sp) && blank(st)) continue;
    if (name.empty()) return fail("cat_err_variant_name");
    // A blank price is an open price; a typo ("150/-") is refused rather
    // than saved as 0.
    double prices[2] = {0, 0};
    const Json* price_fields[2] = {&pp, &sp};
    for (int i = 0; i < 2; ++i) {
      if (blank(*price_fields[i])) continue;
      auto d = to_float(*price_fields[i]);
      if (!d || *d < 0) return fail("cat_err_variant_numbers");
      prices[i] = *d;
    }
    // Unlike the prices, a blank stock is refused here, since to_float gives nothing for it.
    auto stock = to_float(st);
    if (!stock || *stock < 0) return fail("cat_err_variant_numbers");
    if (!code.empty() && code == own) return fail("cat_err_variant_own");
    // insert reports false when an earlier row already holds the code. Rows without a barcode skip
    // this test and the one above, so several may go without.
    if (!code.empty() && !seen.insert(code).second) return fail("cat_err_variant_dup");
    out.rows.push_back({{"name", name},
                        {"barcode", code},
                        {"purchase_price", prices[0]},
                        {"sale_price", prices[1]},
                        {"stock", *stock}});
  }
  return out;
}

// ---------------------------------------------------------------- recipes

int validate_recipe(long long product_id, const Json& rows) {
  // No list, like an empty one, is a valid recipe; this lets a recipe be cleared.
  if (!rows.is_array()) return RECIPE_OK;
  std::set<long long> seen;
  for (const Json& row : rows) {
    const long long ing = whole_or(field(row, "ingredient_id"), 0);
    if (ing <= 0) return RECIPE_ERR_NO_INGREDIENT;
    if (product_id != 0 && ing == product_id) return RECIPE_ERR_SELF;
    auto qty = to_float(field(row, "qty"));
    // Zero is refused here, unlike for stock. The checks run in order within a row, so a repeated
    // ingredient with a quantity of 0 reports the quantity, not the duplicate.
    if (!qty || *qty <= 0) return RECIPE_ERR_QTY;
    if (!seen.insert(ing).second) return RECIPE_ERR_DUPLICATE;
  }
  return RECIPE_OK;
}

Json build_recipes_payload(const Json& rows) {
  Json out = Json::array();
  if (!rows.is_array()) return out;
  // The name is left out because it only serves the display.
  for (const Json& row : rows)
    out.push_back({{"ingredient_id", whole_or(field(row, "ingredient_id"), 0)},
                   {"qty", to_float(field(row, "qty"), 0.0)}});
  return out;
}

Json recipe_rows_from_api(const Json& items) {
  Json out = Json::array();
  if (!items.is_array()) return out;
  // An unreadable quantity becomes 0, which validate_recipe refuses until someone enters a proper
  // amount.
  for (const Json& it : items)
    out.push_back({{"ingredient_id", whole_or(field(it, "ingredient_id"), 0)},
                   {"name", text_of(field(it, "name"))},
                   {"qty", to_float(field(it, "qty"), 0.0)}});
  return out;
}

Json build_recipe_save_payload(long long product_id, const Json& rows) {
  Json body = Json::object();
  body["id"] = product_id;
  // The list is present even when rows is empty or not an array, so such a call sends an empty
  // recipe.
  body["recipes"] = build_recipes_payload(rows);
  return body;
}

// ---------------------------------------------------------------- pictures

std::string picture_type(std::string_view b) {
  auto starts = [&b](std::size_t at, std::string_view with) {
    // The size test must come first: substr throws when the start lies past the end, as offset 8
    // would for a shorter file.
    return b.size() >= at + with.size() && b.substr(at, with.size()) == with;
  };
  if (starts(0, std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (starts(0, "\xff\xd8\xff")) return "image/jpeg";
  // RIFF is a container that other formats such as WAV use too, so the tag at byte 8 has to match
  // as well. Bytes 4 to 7 hold a size and are skipped.
  if (starts(0, "RIFF") && starts(8, "WEBP")) return "image/webp";
  if (starts(0, "GIF87a") || starts(0, "GIF89a")) return "image/gif";
  return {};
}

std::string picture_endpoint(const std::string& image_url) {
  const std::string u = trim(image_url);
  static const std::string prefix = "product_image.php?";
  // The prefix must stand at the very start; a full address that merely contains it further on
  // gives an empty result.
  if (u.rfind(prefix, 0) != 0) return {};
  // Only a plain query: no second path, no fragment, no blanks.
  for (char c : u.substr(prefix.size())) {
    // One character outside this set rejects the whole address: "id=7&v=12" passes, while "id=7#x"
    // or a percent-encoded value does not.
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '=' ||
                    c == '&' || c == '_' || c == '-';
    if (!ok) return {};
  }
  return u;
}

std::string in_store_digits(const std::function<int()>& draw) {
  std::string d = "2";
  for (int i = 0; i < 11; ++i) {
    int n = draw ? draw() : 0;
    // Folds any number into 0 to 9. C++ keeps the sign in a remainder, hence the added 10: -3
    // becomes 7, and 27 becomes 7 as well.
    if (n < 0 || n > 9) n = ((n % 10) + 10) % 10;
    d += static_cast<char>('0' + n);
  }
  // Twelve digits in all; the thirteenth, the EAN-13 check digit, is not part of this result.
  return d;
}

// ---------------------------------------------------------------- labels

Json active_variants(const Json& product) {
  Json out = Json::array();
  const Json& vs = field(product, "variants");
  if (!vs.is_array()) return out;
  for (const Json& v : vs)
    if (whole_or(field(v, "active"), 0) == 1) out.push_back(v);
  return out;
}

std::vector<LabelItem> label_items_for(const Json& product) {
  std::vector<LabelItem> items;
  const std::string name = text_of(field(product, "name"));
  const Json actives = active_variants(product);
  // Decided by the active list alone, not by has_variants, so a product flagged as having variants
  // but with none active still gets a label of its own.
  if (!actives.empty()) {
    // The id is the variant's here and the product's in the other branch, so is_variant must be
    // read together with it.
    for (const Json& v : actives)
      items.push_back({name + " — " + text_of(field(v, "name")), to_float(field(v, "sell_price"), 0.0),
                       text_of(field(v, "barcode")), whole_or(field(v, "id"), 0), true});
  } else {
    items.push_back({name, to_float(field(product, "sale_price"), 0.0), text_of(field(product, "sku")),
                     whole_or(field(product, "id"), 0), false});
  }
  return items;
}

std::vector<LabelItem> expand_label_jobs(const std::vector<LabelItem>& items, const Json& copies) {
  long long n = whole_or(copies, 1);
  // The limits must be applied before reserve: a negative count cast to size_t would ask for an
  // enormous amount of memory.
  if (n < 1) n = 1;
  if (n > 100) n = 100;
  std::vector<LabelItem> jobs;
  jobs.reserve(items.size() * static_cast<std::size_t>(n));
  for (const LabelItem& it : items)
    for (long long i = 0; i < n; ++i) jobs.push_back(it);
  return jobs;
}

// ---------------------------------------------------------------- wastage

namespace {

bool iso_date_shape(const std::string& s) {
  if (s.size() != 10) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    // Checks the shape only, not the calendar, so "2000-99-99" passes.
    if (dash ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

}  // namespace

Json build_wastage_payload(long long product_id, long long variant_id, const Json& qty, const std::string& reason,
                           const std::string& date, const std::string& note) {
  Json body = Json::object();
  body["product_id"] = product_id;
  body["qty"] = to_float(qty, 0.0);
  bool known = false;
  // The match is exact, with no trimming, so a reason with a stray blank is sent as the fallback.
  for (const char* r : WASTAGE_REASONS) known = known || reason == r;
  body["reason"] = known ? reason : std::string(WASTAGE_REASON_FALLBACK);
  body["note"] = trim(note);
  if (variant_id != 0) body["variant_id"] = variant_id;
  const std::string d = trim(date);
  // A date of another shape is left out without an error, and the body then carries no waste_date.
  if (iso_date_shape(d)) body["waste_date"] = d;
  return body;
}

std::vector<std::string> validate_wastage(long long product_id, const Json& qty, std::optional<double> available) {
  if (product_id <= 0) return {"cat_err_pick_product"};
  auto q = to_float(qty);
  // Ends here, so a quantity that cannot be read is not compared with the stock.
  if (!q || *q <= 0) return {"cat_err_qty"};
  // Compared in thousandths, so 0.1 + 0.2 of stock still covers 0.3.
  if (available && std::llround(*q * 1000) > std::llround(*available * 1000)) return {"cat_err_stock_over"};
  // An excess below half a thousandth also gets here: 1.0004 against a stock of 1 compares 1000
  // with 1000.
  return {};
}

}  // namespace kavelo
