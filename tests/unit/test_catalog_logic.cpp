// The catalog's form rules: typed numbers, the order of the checks, the
// bodies sent to the server, creation-time variants, recipes, label items
// and wastage.
#include "catalog/logic_catalog.h"

#include <gtest/gtest.h>

using namespace kavelo;

namespace {

// Checks the catalog's form rules on JSON values in memory, without a server. A form holds what
// was typed, mostly as text; the validate functions return error keys for it, and the build
// functions turn the same form into a request body with real numbers. The builders report no
// errors and write 0 for some unreadable numbers, so validation has to run before them. A missing
// key differs from a blank one: for stock and recipes it means leave the stored value alone.
// product_form supplies a valid new product, and each case overrides just the fields it is about.
Json product_form(Json extra = Json::object()) {
  Json f = {{"id", ""},         {"name", "Soap"},      {"sku", "SOAP-1"},          {"category", "Home"},
            {"purchase_price", "40"}, {"sale_price", "55"}, {"stock", "10"},  {"low_stock_threshold", "5"},
            {"expiry_date", ""},  {"warranty_months", ""}, {"remove_image", false}};
  for (auto& [k, v] : extra.items()) f[k] = v;
  return f;
}

}  // namespace

// The whole text has to be a number once blanks around it and commas are gone, so "150/-" is
// missing rather than 150. Unlike the cart's readers, this one also refuses a leading ৳, and a
// JSON true does not count as 1.
TEST(CatalogNumbers, ToFloat) {
  struct Case {
    Json in;
    std::optional<double> out;
  };
  const Case cases[] = {
      {"1,250", 1250},      {"১২৫০", 1250},     {" ১,২৫০.৫ ", 1250.5}, {"-3", -3},   {"+2.5", 2.5},
      {"1e3", 1000},        {12.5, 12.5},        {0, 0},                {"", std::nullopt},
      {"   ", std::nullopt}, {",", std::nullopt}, {"abc", std::nullopt}, {"150/-", std::nullopt},
      {"৳150", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt}, {Json(), std::nullopt},
      {true, std::nullopt}, {"1 2", std::nullopt},
  };
  for (const auto& c : cases) {
    // No case yields -7 by itself, so seeing it proves that the default was used.
    EXPECT_EQ(to_float(c.in), c.out) << c.in.dump();
    // With a default, only the missing number changes.
    EXPECT_EQ(to_float(c.in, -7.0), c.out.value_or(-7.0)) << c.in.dump();
  }
  // Negative and unreadable prices both become 0, which the catalog treats as an open price.
  EXPECT_EQ(price_or_zero("-5"), 0);
  EXPECT_EQ(price_or_zero("x"), 0);
  EXPECT_EQ(price_or_zero("৫০"), 50);
}

TEST(CatalogNumbers, FieldTextsAndCategory) {
  // An open price is shown as an empty field, not as "0". num_field_text below differs: it shows 0
  // and keeps a minus sign.
  for (const Json& v : {Json(0), Json(), Json("abc"), Json(-4)}) EXPECT_EQ(price_field_text(v), "") << v.dump();
  EXPECT_EQ(price_field_text(120.0), "120");
  EXPECT_EQ(price_field_text(12.5), "12.5");
  // All the digits needed to read back the same double are written, so opening and saving a form
  // does not shift the stored price.
  EXPECT_EQ(price_field_text(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(num_field_text(0), "0");
  EXPECT_EQ(num_field_text(-2.5), "-2.5");
  EXPECT_EQ(num_field_text("7"), "7");
  EXPECT_EQ(normalize_category(""), "No Category");
  EXPECT_EQ(normalize_category("  "), "No Category");
  EXPECT_EQ(normalize_category(Json()), "No Category");
  EXPECT_EQ(normalize_category(" মুদি "), "মুদি");
}

// An unreadable low-stock threshold passes the check, and the payload then carries 0 for it; a
// negative one is refused. Stock has no such leniency, because a blank there would be saved as a
// real count.
TEST(CatalogProductForm, ChecksInOrder) {
  struct Case {
    Json changes;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {Json::object(), {}},
      // Blank prices are open prices.
      {{{"purchase_price", ""}, {"sale_price", " "}}, {}},
      {{{"sale_price", "-5"}}, {"cat_err_sale"}},
      {{{"low_stock_threshold", "abc"}}, {}},
      {{{"low_stock_threshold", "-1"}}, {"cat_err_low"}},
      {{{"stock", ""}}, {"cat_err_stock"}},
      {{{"stock", "-1"}}, {"cat_err_stock"}},
      // A warranty typed with its unit is refused, not saved as none.
      {{{"warranty_months", "১২ মাস"}}, {"cat_err_warranty"}},
      {{{"warranty_months", "১২"}}, {}},
      // Every failing check adds its key, in order.
      {{{"name", "  "}, {"purchase_price", "x"}, {"sale_price", "-1"}, {"stock", "y"}, {"low_stock_threshold", "-2"},
        {"warranty_months", "-3"}},
       {"cat_err_name", "cat_err_purchase", "cat_err_sale", "cat_err_stock", "cat_err_low", "cat_err_warranty"}},
      // With creation-time variants the stock may be blank, but not wrong.
      {{{"stock", ""}, {"variants", Json::array({Json{{"name", "M"}, {"stock", 1}}})}}, {}},
      {{{"stock", "z"}, {"variants", Json::array({Json{{"name", "M"}, {"stock", 1}}})}}, {"cat_err_stock"}},
  };
  // Comparing whole vectors checks the order of the keys as well as which ones are present.
  for (const auto& c : cases) EXPECT_EQ(validate_product_form(product_form(c.changes)), c.errors) << c.changes.dump();

  // An existing product whose stock was not edited: nothing to check or send.
  Json untouched = product_form({{"id", 9}});
  // product_form fills in a stock of 10, so the key has to be erased; setting it to "" would be a
  // blank entry and fail the check.
  untouched.erase("stock");
  EXPECT_TRUE(validate_product_form(untouched).empty());
  EXPECT_FALSE(build_product_payload(untouched).contains("stock"));
  // The same missing key on a form with a blank id is an error, since a new product has no stored
  // stock to fall back on.
  Json fresh = product_form();
  fresh.erase("stock");
  EXPECT_EQ(validate_product_form(fresh), std::vector<std::string>{"cat_err_stock"});
}

TEST(CatalogProductForm, Payload) {
  // Typed values that need converting: the id "12" becomes a number, the blank purchase price
  // becomes 0.0, "1,250" becomes 1250.0, and a warranty of "12.9" months is cut to 12, not rounded
  // to 13.
  Json body = build_product_payload(product_form({{"id", "12"},
                                                  {"name", "  Soap "},
                                                  {"category", "  "},
                                                  {"purchase_price", ""},
                                                  {"sale_price", "1,250"},
                                                  {"low_stock_threshold", "abc"},
                                                  {"warranty_months", "12.9"},
                                                  {"expiry_date", " 2025-01-31 "}}));
  // Comparing dumps is stricter than comparing the values, because Json treats 12 and 12.0 as
  // equal while their texts differ. This pins which fields are sent as integers.
  EXPECT_EQ(body.dump(),
            Json({{"id", 12}, {"name", "Soap"}, {"sku", "SOAP-1"}, {"category", "No Category"},
                  {"purchase_price", 0.0}, {"sale_price", 1250.0}, {"stock", 10.0}, {"low_stock_threshold", 0.0},
                  {"expiry_date", "2025-01-31"}, {"warranty_months", 12}, {"remove_image", false}})
                .dump());
  // A blank id goes out as 0, the mark of a new product.
  EXPECT_EQ(build_product_payload(product_form())["id"], 0);

  // Creation rows: the stock is their sum, rounded to thousandths.
  Json rows = Json::array({Json{{"name", "S"}, {"barcode", "A"}, {"purchase_price", 1.0}, {"sale_price", 2.0}, {"stock", 1.5}},
                           Json{{"name", "L"}, {"barcode", "B"}, {"purchase_price", 0.0}, {"sale_price", 0.0}, {"stock", 2.0004}}});
  // The blank stock field is replaced by the sum of the rows: 1.5 + 2.0004 = 3.5004, which rounds
  // to 3.5.
  Json with_rows = build_product_payload(product_form({{"stock", ""}, {"variants", rows}}));
  EXPECT_EQ(with_rows["stock"], 3.5);
  ASSERT_EQ(with_rows["variants"].size(), 2u);
  EXPECT_EQ(with_rows["variants"][0].dump(), rows[0].dump());

  // recipes: absent leaves the recipe alone; [] removes it.
  EXPECT_FALSE(build_product_payload(product_form()).contains("recipes"));
  EXPECT_EQ(build_product_payload(product_form({{"recipes", Json::array()}}))["recipes"], Json::array());
  // The ingredient's name is for display and is dropped from the body. The id and quantity become
  // numbers even when typed as text or in Bengali digits.
  Json rec = build_product_payload(product_form({{"recipes", Json::array({Json{{"ingredient_id", "7"}, {"name", "Rice"}, {"qty", "০.৫"}}})}}));
  EXPECT_EQ(rec["recipes"].dump(), R"([{"ingredient_id":7,"qty":0.5}])");
}

TEST(CatalogVariants, FormAndPayload) {
  EXPECT_TRUE(validate_variant_form({{"name", "Red"}, {"purchase_price", ""}, {"sell_price", ""}, {"stock", "4"}}).empty());
  EXPECT_EQ(validate_variant_form({{"name", "Red"}, {"stock", ""}}), std::vector<std::string>{"cat_err_variant_numbers"});
  // A bad price and a blank stock share one key, so two wrong numbers still give a single message
  // after the one for the name.
  EXPECT_EQ(validate_variant_form({{"name", ""}, {"purchase_price", "-1"}, {"stock", ""}}),
            (std::vector<std::string>{"cat_err_variant_name", "cat_err_variant_numbers"}));

  // The form's sale_price is sent as sell_price, the name the variant body uses. A missing id
  // becomes 0, a missing purchase price 0.0 and a missing active flag 1.
  Json body = build_variant_payload(5, {{"name", " Red "}, {"barcode", " 123 "}, {"sale_price", "80"}, {"stock", "4"}});
  EXPECT_EQ(body.dump(), Json({{"id", 0}, {"product_id", 5}, {"name", "Red"}, {"barcode", "123"},
                               {"purchase_price", 0.0}, {"sell_price", 80.0}, {"stock", 4.0}, {"active", 1}})
                             .dump());
  EXPECT_EQ(build_variant_payload(5, {{"name", "R"}, {"active", false}, {"stock", 1}})["active"], 0);
  // Toggling an existing variant without its stock leaves the stock to the server.
  EXPECT_FALSE(build_variant_payload(5, {{"id", 3}, {"name", "R"}, {"active", 0}}).contains("stock"));

  // An edit that leaves the stock alone is neither checked nor sends it.
  EXPECT_TRUE(validate_variant_form({{"id", 3}, {"name", "Red"}, {"sell_price", "80"}}).empty());
  // An id of 0 counts as new, so here the missing stock is an error, unlike for id 3 above.
  EXPECT_EQ(validate_variant_form({{"id", 0}, {"name", "Red"}}), std::vector<std::string>{"cat_err_variant_numbers"});

  // The manager's toggle: the variant's own record, active flipped, no stock.
  const Json off = build_variant_payload(
      5, variant_toggle_form({{"id", 9}, {"name", "XL"}, {"barcode", ""}, {"purchase_price", 40}, {"sell_price", 0},
                              {"stock", 7}, {"active", 1}}));
  // The record's stock of 7 must not be in the body: it is the count from when the record was
  // read, and sending it would set the stock again during a mere toggle.
  EXPECT_EQ(off.dump(), Json({{"id", 9}, {"product_id", 5}, {"name", "XL"}, {"barcode", ""}, {"purchase_price", 40.0},
                              {"sell_price", 0.0}, {"active", 0}})
                            .dump());
  // The toggle works both ways: an inactive variant comes back with active 1.
  EXPECT_EQ(build_variant_payload(5, variant_toggle_form({{"id", 9}, {"name", "XL"}, {"active", 0}}))["active"], 1);

  // Either sign is enough: the has_variants flag, or one listed variant whose active is set. A
  // listed variant without an active key counts as inactive here, although build_variant_payload
  // defaults the same missing key to 1.
  EXPECT_FALSE(product_has_active_variants(Json::object()));
  EXPECT_TRUE(product_has_active_variants({{"has_variants", 1}}));
  EXPECT_TRUE(product_has_active_variants({{"variants", Json::array({Json{{"active", 0}}, Json{{"active", 1}}})}}));
  EXPECT_FALSE(product_has_active_variants({{"variants", Json::array({Json{{"active", 0}}, Json::object()})}}));
}

TEST(CatalogVariants, CreationRows) {
  auto row = [](const char* name, const char* code, Json pp, Json sp, Json stock) {
    return Json{{"name", name}, {"barcode", code}, {"purchase_price", pp}, {"sale_price", sp}, {"stock", stock}};
  };
  struct Case {
    Json rows;
    std::string error;
    // Rows expected back. It is 0 in every error case, even where the first row was fine by
    // itself, so a caller cannot save half a list.
    std::size_t kept;
  };
  // A fully blank row is skipped without an error, but a row with a barcode and no name is
  // refused. Barcodes may neither repeat within the list nor equal the product's own SKU.
  const std::vector<Case> cases = {
      {Json::array({row("", "", "", "", ""), row("M", "A", "", "", "2")}), "", 1},
      {Json::array({row("M", "A", "", "", "1"), row("L", "A", "", "", "1")}), "cat_err_variant_dup", 0},
      {Json::array({row("M", "SKU-1", "", "", "1")}), "cat_err_variant_own", 0},
      {Json::array({row("M", "", "", "", "x")}), "cat_err_variant_numbers", 0},
      {Json::array({row("M", "", "", "", "")}), "cat_err_variant_numbers", 0},
      // A price typo is refused rather than saved as an open price.
      {Json::array({row("M", "", "150/-", "", "1")}), "cat_err_variant_numbers", 0},
      {Json::array({row("M", "", "", "-1", "1")}), "cat_err_variant_numbers", 0},
      {Json::array({row("", "A", "", "", "1")}), "cat_err_variant_name", 0},
      {Json::array({row("", "", "", "", "")}), "", 0},
  };
  for (const auto& c : cases) {
    // The SKU is passed with blanks around it, so the clash with "SKU-1" is found only if it is
    // trimmed before comparing.
    CreationVariants out = collect_creation_variants(c.rows, " SKU-1 ");
    EXPECT_EQ(out.error, c.error) << c.rows.dump();
    EXPECT_EQ(out.rows.size(), c.kept) << c.rows.dump();
  }
  // Accepted rows come back trimmed and with real numbers, a blank price as 0.0. They keep the
  // sale_price name, matching the rows the product form takes under variants.
  CreationVariants ok = collect_creation_variants(Json::array({row(" M ", " A ", "", "১২০", "২")}), "X");
  EXPECT_EQ(ok.rows.dump(), Json::array({Json{{"name", "M"}, {"barcode", "A"}, {"purchase_price", 0.0},
                                              {"sale_price", 120.0}, {"stock", 2.0}}}).dump());
}

// An empty recipe is valid, since that is how a recipe gets removed. An ingredient listed twice is
// refused even when the quantities differ, and a dish may not contain itself.
TEST(CatalogRecipes, CheckAndLists) {
  auto r = [](Json ing, Json qty) { return Json{{"ingredient_id", ing}, {"qty", qty}}; };
  EXPECT_EQ(validate_recipe(3, Json::array()), RECIPE_OK);
  EXPECT_EQ(validate_recipe(3, Json::array({r(7, 2), r(8, "0.5")})), RECIPE_OK);
  EXPECT_EQ(validate_recipe(3, Json::array({r(7, 2), r(7, 1)})), RECIPE_ERR_DUPLICATE);
  // With two faults one code comes back: the zero quantity in the first row wins over the missing
  // ingredient in the second.
  EXPECT_EQ(validate_recipe(3, Json::array({r(7, 0), r(Json(), 1)})), RECIPE_ERR_QTY);
  EXPECT_EQ(validate_recipe(3, Json::array({r(Json(), 1)})), RECIPE_ERR_NO_INGREDIENT);
  EXPECT_EQ(validate_recipe(3, Json::array({r(3, 1)})), RECIPE_ERR_SELF);
  EXPECT_EQ(validate_recipe(0, Json::array({r(3, 1)})), RECIPE_OK) << "a new dish has no id yet";
  EXPECT_EQ(recipe_error_key(RECIPE_ERR_DUPLICATE), "cat_err_recipe_dup");
  // A server row without a name gets an empty one, so the form can rely on the key being there.
  EXPECT_EQ(recipe_rows_from_api(Json::array({Json{{"ingredient_id", 7}, {"qty", "2"}}})).dump(),
            R"([{"ingredient_id":7,"name":"","qty":2.0}])");
}

TEST(CatalogRecipes, SaveBodyCarriesOnlyTheRecipe) {
  // Sending just the id and the recipe keeps the product's price, stock and other fields out of
  // the request.
  const Json body = build_recipe_save_payload(12, Json::array({Json{{"ingredient_id", 7}, {"name", "Rice"}, {"qty", "0.25"}}}));
  EXPECT_EQ(body.dump(), R"({"id":12,"recipes":[{"ingredient_id":7,"qty":0.25}]})");
  // The empty list has to stay in the body, because leaving recipes out would keep the old recipe
  // instead of removing it.
  EXPECT_EQ(build_recipe_save_payload(12, Json::array()).dump(), R"({"id":12,"recipes":[]})");
}

TEST(CatalogPictures, KindsAddressesAndCodes) {
  struct Case {
    std::string bytes, type;
  };
  // The type comes from the leading bytes. RIFF alone is not enough, as the WAVE case shows: WEBP
  // must follow at byte 8. A signature cut short gives no type. The explicit lengths are needed
  // because these texts contain zero bytes, where a plain literal would end.
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
      {"\xff\xd8\xff\xe0 JFIF", "image/jpeg"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"GIF89a..", "image/gif"},
      {"GIF87a..", "image/gif"},
      {"<html>", ""},
      {"\x89PN", ""},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(picture_type(c.bytes), c.type) << c.bytes;

  // Only the shop server's own picture address is read (with the token).
  EXPECT_EQ(picture_endpoint("product_image.php?id=7&v=1700000000"), "product_image.php?id=7&v=1700000000");
  EXPECT_EQ(picture_endpoint(" product_image.php?id=7 "), "product_image.php?id=7");
  // An address with anything extra is refused whole, not trimmed to its good part. The request
  // carries the token, so an address on another host must not get through.
  for (const char* other : {"https://evil.example/p.png", "//evil.example/x", "product_image.php/../../x?id=1",
                            "product_image.php?id=7#x", "product_image.php?id=7 OR 1", "", "logo.png"})
    EXPECT_EQ(picture_endpoint(other), "") << other;

  // In-store codes: "2" and eleven drawn digits.
  int n = 0;
  // The draws run 0 to 9 and then 0 again, eleven in all, which after the leading "2" makes twelve
  // digits.
  EXPECT_EQ(in_store_digits([&n] { return n++ % 10; }), "201234567890");
  // A draw of 13 is reduced to the digit 3, so a source that goes past 9 cannot make the code
  // longer.
  EXPECT_EQ(in_store_digits([] { return 13; }), "233333333333");
}

TEST(CatalogLabels, ItemsFromActiveVariants) {
  Json p = {{"id", 4}, {"name", "Firni"}, {"sku", "200"}, {"sale_price", 60},
            {"variants", Json::array({Json{{"id", 11}, {"name", "Small"}, {"barcode", "111"}, {"sell_price", 60}, {"active", 1}},
                                      Json{{"id", 12}, {"name", "Big"}, {"sell_price", 100}, {"active", 1}},
                                      Json{{"id", 13}, {"name", "Family"}, {"barcode", "113"}, {"sell_price", 250}, {"active", 0}}})}};
  // Active variants replace the product itself on the labels, and the inactive Family variant is
  // left out.
  auto items = label_items_for(p);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "Firni — Small");
  EXPECT_EQ(items[0].code, "111");
  EXPECT_EQ(items[1].name, "Firni — Big");
  EXPECT_EQ(items[1].price, 100);
  // A variant without a barcode does not borrow the product's SKU, as a scan would then find the
  // product and not this variant. It keeps its own id in fallback_id, and is_variant tells which
  // kind of id that is.
  EXPECT_EQ(items[1].code, "");
  EXPECT_EQ(items[1].fallback_id, 12);
  EXPECT_TRUE(items[1].is_variant);
  // With no variants left, the product gets the one label, with its SKU as the code and its own id
  // as the fallback.
  p["variants"] = Json::array();
  items = label_items_for(p);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "Firni");
  EXPECT_EQ(items[0].code, "200");
  EXPECT_EQ(items[0].fallback_id, 4);
}

TEST(CatalogWastage, PayloadAndCheck) {
  Json b = build_wastage_payload(3, 0, "২", "lost it", "2024-3-5", " wet ");
  // An unknown reason is replaced by the general one, and "2024-3-5" is dropped because it lacks
  // the two-digit month and day. Variant 0 is left out of the body, and the note is trimmed.
  EXPECT_EQ(b.dump(), Json({{"product_id", 3}, {"qty", 2.0}, {"reason", "অন্যান্য"}, {"note", "wet"}}).dump());
  b = build_wastage_payload(3, 12, "1.5", "চুরি", "2024-03-05");
  EXPECT_EQ(b["variant_id"], 12);
  EXPECT_EQ(b["reason"], "চুরি");
  EXPECT_EQ(b["waste_date"], "2024-03-05");
  // Reading a missing key from this temporary gives null, so the check holds whether the date was
  // left out or sent as null.
  EXPECT_FALSE(build_wastage_payload(3, 0, "1", "চুরি", "")["waste_date"].is_string());

  using V = std::vector<std::string>;
  // The check stops at the first problem: the quantity "x" is bad too, but just the missing
  // product is reported. validate_product_form, by contrast, collects them all.
  EXPECT_EQ(validate_wastage(0, "x", 1.0), V{"cat_err_pick_product"});
  EXPECT_EQ(validate_wastage(3, "0", 5.0), V{"cat_err_qty"});
  EXPECT_EQ(validate_wastage(3, "abc", 5.0), V{"cat_err_qty"});
  EXPECT_EQ(validate_wastage(3, "6", 5.0), V{"cat_err_stock_over"});
  // Writing off exactly what is in stock is allowed; 6 out of 5 above is not.
  EXPECT_EQ(validate_wastage(3, "5", 5.0), V{});
  EXPECT_EQ(validate_wastage(3, "0.3", 0.1 + 0.2), V{});
  // Without a known stock there is no upper limit, so 600 passes.
  EXPECT_EQ(validate_wastage(3, "600", std::nullopt), V{});
}
