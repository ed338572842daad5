// The catalog's rules: how typed product, variant, recipe and wastage forms
// are read and checked, the request bodies for the server, and which label
// items a ticked product gives. Plain logic: no Qt, no network.
//
// Forms are records of field name -> text as typed (numbers are accepted
// too). A checker returns the message keys of every failure in check order;
// callers show the first.
#pragma once

#include "core/records.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelo {

// The category of a product saved without one.
inline constexpr const char* CATEGORY_NONE = "No Category";

inline constexpr int RECIPE_OK = 0;
inline constexpr int RECIPE_ERR_NO_INGREDIENT = 1;
inline constexpr int RECIPE_ERR_SELF = 2;
inline constexpr int RECIPE_ERR_QTY = 3;
inline constexpr int RECIPE_ERR_DUPLICATE = 4;
// Message key of a recipe check result ("" for RECIPE_OK).
std::string recipe_error_key(int code);

// ---------------------------------------------------------------- numbers

// A typed number: blanks around and thousands commas dropped, Latin or
// Bengali digits, an optional sign, fraction and exponent. A JSON number is
// taken as it is. Absent, blank or unreadable gives nullopt ...
std::optional<double> to_float(const Json& value);
// ... or, with a default, the default.
double to_float(const Json& value, double dflt);

// A price field as the server gets it: blank, unreadable or negative is 0
// (an open price).
double price_or_zero(const Json& value);

// Trimmed text, or CATEGORY_NONE when that is empty.
std::string normalize_category(const Json& value);

// Texts to put in editor fields: a price <= 0 (open price) shows empty; a
// whole number without a point ("120"), else its shortest form ("12.5").
// A plain number shows 0 as "0" and negative values too.
std::string price_field_text(const Json& stored);
std::string num_field_text(const Json& stored);

// ---------------------------------------------------------------- product

// Product form fields: id, name, sku, category, purchase_price, sale_price,
// stock, low_stock_threshold, expiry_date, warranty_months, remove_image,
// variants (cleaned creation-time rows), recipes (recipe rows; absent =
// recipe untouched). For an existing product (id > 0) a form without a
// `stock` member means the stock was not edited: it is neither checked nor
// sent, so sales made meanwhile are not overwritten.
std::vector<std::string> validate_product_form(const Json& form);
Json build_product_payload(const Json& form);

// True when the product's stock is governed by its variants.
bool product_has_active_variants(const Json& product);

// ---------------------------------------------------------------- variants

// Variant form: id, name, barcode, purchase_price, sell_price (or
// sale_price), stock, active (absent = active). An existing variant (id > 0)
// whose form has no `stock` member keeps the server's stock: it is neither
// checked nor sent.
std::vector<std::string> validate_variant_form(const Json& form);
Json build_variant_payload(long long product_id, const Json& form);

// The form of the manager's Activate/Deactivate: the variant's own record
// with `active` flipped, and no stock (the stock stays as sales left it).
Json variant_toggle_form(const Json& variant);

// Rows typed in the new-product form, cleaned; or no rows and the key of the
// first failure.
struct CreationVariants {
  Json rows = Json::array();  // each name, barcode, purchase_price, sale_price, stock
  std::string error;          // empty when the rows are good
};
CreationVariants collect_creation_variants(const Json& rows, const std::string& sku);

// ---------------------------------------------------------------- recipes

// Rows: ingredient_id, name (display only), qty.
int validate_recipe(long long product_id, const Json& rows);
Json build_recipes_payload(const Json& rows);
Json recipe_rows_from_api(const Json& items);
// The body of a recipe save for "product_save.php": the product's id and its
// whole recipe, nothing else, so that prices, codes or stock changed
// meanwhile (by a sale or another editor) are not written back.
Json build_recipe_save_payload(long long product_id, const Json& rows);

// ---------------------------------------------------------------- pictures

// The largest product picture the shop server keeps.
inline constexpr std::size_t PRODUCT_IMAGE_MAX_BYTES = 5 * 1024 * 1024;
// The kind of picture by its first bytes ("image/jpeg", "image/png",
// "image/webp", "image/gif"), or "" for anything else.
std::string picture_type(std::string_view bytes);
// The endpoint (with its query) to read a product's picture from, for an
// `image_url` that is an address on the shop server itself
// ("product_image.php?id=7&v=..."); "" for any other address, which is only
// shown as text (the session's token goes to the shop server alone).
std::string picture_endpoint(const std::string& image_url);
// Twelve digits for a fresh in-store EAN-13: "2" (the range kept for codes a
// shop gives its own goods, so none equals a maker's printed code) and
// eleven digits drawn from `draw` (each 0-9).
std::string in_store_digits(const std::function<int()>& draw);

// ---------------------------------------------------------------- labels

// One shelf label to print: the name, the price (0 = open price, printed
// without a price), the stored code (may be empty) and the id of the product
// or variant it stands for.
struct LabelItem {
  std::string name;
  double price = 0;
  std::string code;
  long long fallback_id = 0;
  bool is_variant = false;
};
// The product's labels: one per active variant ("name — variant"), or one
// for the product itself when it has none.
std::vector<LabelItem> label_items_for(const Json& product);
// Active variants of a product record (active == 1), in order.
Json active_variants(const Json& product);
// The labels to print: each item `copies` times before the next (A, A, B,
// B); copies taken as a whole number, absent or 0 as 1, at most 100.
std::vector<LabelItem> expand_label_jobs(const std::vector<LabelItem>& items, const Json& copies);

// ---------------------------------------------------------------- wastage

// The server's fixed reasons, in order; data sent in Bengali whatever the
// interface language.
extern const std::array<const char*, 6> WASTAGE_REASONS;
inline constexpr const char* WASTAGE_REASON_FALLBACK = "অন্যান্য";

// product_id, qty, reason, note, variant_id (only when non-zero), waste_date
// (only when exactly YYYY-MM-DD).
Json build_wastage_payload(long long product_id, long long variant_id, const Json& qty, const std::string& reason,
                           const std::string& date = {}, const std::string& note = {});
// cat_err_pick_product alone for no product; cat_err_qty for a quantity that
// is not a number above 0; cat_err_stock_over beyond the available stock
// (nullopt skips that check).
std::vector<std::string> validate_wastage(long long product_id, const Json& qty, std::optional<double> available);

}  // namespace kavelo
