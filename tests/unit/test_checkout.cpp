// Checkout arithmetic, order types, and the sale and ticket payloads.
#include "counter/checkout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kavelo;

namespace {

// Collects the keys in the record's own iteration order. The tests compare the result with a
// vector, so a field that is missing, extra or merely moved makes them fail.
std::vector<std::string> keys_of(const Json& rec) {
  std::vector<std::string> out;
  for (auto it = rec.begin(); it != rec.end(); ++it) out.push_back(it.key());
  return out;
}

// A cart with a plain product line, a variant line and a hand-typed line.
Cart sample_cart() {
  // The three lines cover the shapes an item can take in a payload. Several tests depend on these
  // exact values and on this order, so changing one shifts expectations further down.
  Cart cart;
  CartLine plain;
  plain.product_id = 5;
  plain.name = "চাল";
  plain.qty = 2;
  // 60.125 is exact in binary, a true tie at the third decimal; the payload tests expect it as
  // 60.12.
  plain.price = 60.125;
  // Zero is still written out: the payload tests expect warranty_months on this item too.
  plain.warranty_months = 0;
  cart.add(plain);
  CartLine shirt;
  shirt.product_id = 8;
  shirt.variant_id = 31;
  shirt.name = "শার্ট";
  shirt.variant_name = "XL";
  shirt.qty = 1.5;
  shirt.price = 450;
  shirt.warranty_months = 6;
  cart.add(shirt);
  // 2.675 has no exact binary form and is stored slightly below the tie, so it becomes 2.67, not
  // 2.68.
  cart.add(make_manual_line("Bag", 2.675, 3, "m4"));
  return cart;
}

}  // namespace

TEST(OrderTypes, TableAndMapping) {
  EXPECT_EQ(ORDER_TYPES, (std::vector<std::string>{"dine_in", "takeaway", "delivery", "open_ticket"}));
  EXPECT_EQ(order_type_label_key("dine-in"), "ot_dine_in");
  EXPECT_EQ(order_type_label_key("parcel"), "ot_takeaway");
  EXPECT_EQ(order_type_label_key("open"), "ot_open");
  // An unknown type has no label key, while ui_order_type below turns the same word into takeaway.
  EXPECT_EQ(order_type_label_key("retail"), "");

  struct Case {
    const char* in;
    const char* out;
  };
  // Blanks around the word are trimmed, but the match is case-sensitive and a blank inside is not
  // taken for a hyphen: "Delivery" and "dine in" both fall back to takeaway, as does empty text.
  const Case cases[] = {{"dine-in", "dine_in"},   {"dine_in", "dine_in"},        {"open", "open_ticket"},
                        {"open_ticket", "open_ticket"}, {"  parcel \t", "takeaway"}, {"takeaway", "takeaway"},
                        {"delivery", "delivery"}, {"retail", "takeaway"},        {"", "takeaway"},
                        {"Delivery", "takeaway"}, {"dine in", "takeaway"}};
  for (const auto& c : cases) EXPECT_EQ(ui_order_type(c.in), c.out) << "'" << c.in << "'";
}

TEST(ComputeAmount, PercentAndAmount) {
  EXPECT_EQ(compute_amount(10, true, 100), 10.0);
  // The base is what a 10 discount leaves of 100, so 5 percent gives 4.5 rather than 5.
  EXPECT_EQ(compute_amount(5, true, 90), 4.5);
  EXPECT_EQ(compute_amount(12.345, false, 100), 12.35);  // 12.345 is just above the tie in binary
  // A missing value counts as zero, and negative input gives zero in both modes.
  EXPECT_EQ(compute_amount(std::nullopt, true, 100), 0.0);
  EXPECT_EQ(compute_amount(-5, false, 100), 0.0);
  EXPECT_EQ(compute_amount(-5, true, 100), 0.0);
  EXPECT_EQ(compute_amount(150, true, 100), 150.0);  // not limited here
  EXPECT_EQ(compute_amount(12.5, true, 0.5), 0.06);   // 0.0625 -> 0.06
}

TEST(CheckoutMath, Examples) {
  struct Case {
    const char* what;
    // The rows below are filled by position and nearly every field is a number, so two swapped
    // values would still compile. Keep this order in step with the rows.
    double subtotal, discount, tax, points, balance, rate;
    Json tendered;
    double e_discount, e_tax, e_gross;
    long long e_points;
    double e_points_value, e_payable, e_paid, e_tendered, e_change, e_due;
  };
  // Discount comes first because tax is taken on the remainder: 10 off 100 leaves 90, tax is 4.5
  // and gross 94.5.
  const double disc = compute_amount(10, true, 100);
  const double tax = compute_amount(5, true, 100 - disc);
  // Paid never exceeds payable: 100 handed over for 94.5 gives change 5.5, and 50 leaves 44.5 due.
  // Points are cut to whole numbers, then limited by a non-zero balance and by the bill. For
  // 100.25 at 0.5 the need is 200.5 points, so 201 are spent, yet their value stays 100.25.
  const Case cases[] = {
      {"exact payment", 100, disc, tax, 0, 0, 0, Json(), 10, 4.5, 94.5, 0, 0, 94.5, 94.5, 94.5, 0, 0},
      {"empty text is exact", 100, disc, tax, 0, 0, 0, Json(""), 10, 4.5, 94.5, 0, 0, 94.5, 94.5, 94.5, 0, 0},
      {"tendered above", 100, disc, tax, 0, 0, 0, Json(100), 10, 4.5, 94.5, 0, 0, 94.5, 94.5, 100, 5.5, 0},
      {"tendered below", 100, disc, tax, 0, 0, 0, Json(50), 10, 4.5, 94.5, 0, 0, 94.5, 50, 50, 0, 44.5},
      {"tendered text", 100, disc, tax, 0, 0, 0, Json("১০০"), 10, 4.5, 94.5, 0, 0, 94.5, 94.5, 100, 5.5, 0},
      {"discount above subtotal", 100, 150, 20, 0, 0, 0, Json(), 100, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"points limited by balance", 1000, 0, 0, 500, 300, 0.5, Json(), 0, 0, 1000, 300, 150, 850, 850, 850, 0, 0},
      // Only the points the bill needs are spent: 200 at 0.5 cover 100.
      {"points value limited by gross", 100, 0, 0, 500, 300, 0.5, Json(), 0, 0, 100, 200, 100, 0, 0, 0, 0, 0},
      {"points 300 at 0.5 on 100", 100, 0, 0, 300, 1000, 0.5, Json(), 0, 0, 100, 200, 100, 0, 0, 0, 0, 0},
      {"points covering an odd payable", 100.25, 0, 0, 500, 1000, 0.5, Json(), 0, 0, 100.25, 201, 100.25, 0, 0, 0, 0, 0},
      {"points worth nothing are not spent", 100, 0, 0, 50, 100, 0, Json(), 0, 0, 100, 0, 0, 100, 100, 100, 0, 0},
      {"zero balance sets no limit", 1000, 0, 0, 40.9, 0, 1, Json(), 0, 0, 1000, 40, 40, 960, 960, 960, 0, 0},
      {"fractional balance", 1000, 0, 0, 50, 12.7, 1, Json(), 0, 0, 1000, 12, 12, 988, 988, 988, 0, 0},
      {"negative points", 100, 0, 0, -5, 0, 1, Json(), 0, 0, 100, 0, 0, 100, 100, 100, 0, 0},
      {"negative tendered is unreadable", 100, 0, 0, 0, 0, 0, Json(-20), 0, 0, 100, 0, 0, 100, 100, 100, 0, 0},
      {"tendered rounds", 10, 0, 0, 0, 0, 0, Json(10.004), 0, 0, 10, 0, 0, 10, 10, 10, 0, 0},
      {"subtotal rounds", 0.125, 0, 0, 0, 0, 0, Json(), 0, 0, 0.12, 0, 0, 0.12, 0.12, 0.12, 0, 0},
      {"negative discount ignored", 100, -10, 0, 0, 0, 0, Json(), 0, 0, 100, 0, 0, 100, 100, 100, 0, 0},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share the same expectations.
    SCOPED_TRACE(c.what);
    CheckoutResult r = checkout_math(c.subtotal, c.discount, c.tax, c.points, c.balance, c.rate, c.tendered);
    // Exact comparison is intended: a subtotal of 0.125 that was left unrounded would not equal
    // 0.12.
    EXPECT_EQ(r.discount, c.e_discount);
    EXPECT_EQ(r.tax, c.e_tax);
    EXPECT_EQ(r.gross, c.e_gross);
    EXPECT_EQ(r.points_used, c.e_points);
    EXPECT_EQ(r.points_value, c.e_points_value);
    EXPECT_EQ(r.payable, c.e_payable);
    EXPECT_EQ(r.paid, c.e_paid);
    EXPECT_EQ(r.tendered, c.e_tendered);
    EXPECT_EQ(r.change, c.e_change);
    EXPECT_EQ(r.due, c.e_due);
  }
}

TEST(CheckoutMath, TenderedTextsFollowTheMoneyRules) {
  // An empty optional marks text that cannot be read as money. Empty text is different: it is
  // valid and means exact payment, hence 800 on a bill of 800.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"৳500", 500},   {"৳ ৫০০", 500}, {"১,২০০", 1200}, {"1,200.50", 1200.5}, {" 800 ", 800},
      {"500 tk", {}}, {"abc", {}},     {"-20", {}},      {"0x20", {}},        {"", 800},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    CheckoutResult r = checkout_math(800, 0, 0, 0, 0, 0, Json(text));
    EXPECT_EQ(r.tendered_invalid, !value.has_value());
    if (value) EXPECT_EQ(r.tendered, *value);
    if (!value) EXPECT_EQ(r.paid, 800);  // the totals count it as exact; the bill refuses it
  }
}

TEST(CheckoutMath, TaxLimitedToWhatTheDiscountLeaves) {
  // After 95 off 100 only 5 remains, so the tax of 20 is cut to 5 and gross is 5 + 5 = 10.
  CheckoutResult r = checkout_math(100, 95, 20);
  EXPECT_EQ(r.tax, 5.0);
  EXPECT_EQ(r.gross, 10.0);
  Json j = r.to_json();
  // The tendered_invalid flag is not among the written keys; callers must read it from the result
  // itself.
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"subtotal", "discount", "tax", "gross", "points_used", "points_value",
                                                  "payable", "paid", "tendered", "change", "due"}));
}

TEST(SalePayload, FieldsInOrderAndItems) {
  Cart cart = sample_cart();
  // The cart comes to roughly 800, so 50 stays below the payable amount even after the discount,
  // and paid equals tendered.
  CheckoutResult m = checkout_math(cart.subtotal(), 150, 0, 0, 0, 0, Json(50));
  Json p = build_sale_payload(cart, 150, 0, "নগদ", m.paid, m.tendered);
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{"items", "discount", "tax_amount", "points_used", "payment_method",
                                                  "paid", "tendered", "customer_id", "new_customer_name",
                                                  "new_customer_mobile", "order_type", "table_no", "installment"}));
  EXPECT_EQ(p["discount"], 150.0);  // the field's amount, not the limited one
  EXPECT_EQ(p["order_type"], "retail");
  // Fields without a value stay in the record, as null here and as 0 for the customer, so the set
  // of keys does not vary.
  EXPECT_TRUE(p["installment"].is_null());
  EXPECT_EQ(p["customer_id"], 0);
  // Checks the JSON type as well, because 0 and 0.0 compare equal but are written differently.
  EXPECT_TRUE(p["points_used"].is_number_integer());
  EXPECT_EQ(p["paid"], 50.0);

  const Json& items = p["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(keys_of(items[0]), (std::vector<std::string>{"product_id", "qty", "price", "warranty_months"}));
  EXPECT_EQ(items[0]["price"], 60.12);  // an exact tie goes to the even hundredth
  EXPECT_TRUE(items[0]["warranty_months"].is_number_integer());
  EXPECT_EQ(keys_of(items[1]), (std::vector<std::string>{"product_id", "qty", "price", "warranty_months", "variant_id"}));
  EXPECT_EQ(items[1]["qty"], 1.5);
  EXPECT_EQ(items[1]["variant_id"], 31);
  // A hand-typed line has no product behind it, so it carries its name in place of a product_id
  // and has no warranty field.
  EXPECT_EQ(keys_of(items[2]), (std::vector<std::string>{"manual", "name", "price", "qty"}));
  EXPECT_EQ(items[2]["manual"], true);
  EXPECT_EQ(items[2]["price"], 2.67);
}

TEST(SalePayload, TicketIdOnlyWhenSettlingATicket) {
  Cart cart = sample_cart();
  // After the two amounts come points 3 and customer 42, then the new customer's empty name and
  // mobile, the order type, the table and ticket 17.
  Json p = build_sale_payload(cart, 0, 4.5, "বিকাশ", 10, 10, 3, 42, "", "", "dine_in", "T4", 17);
  EXPECT_EQ(keys_of(p).back(), "ticket_id");
  EXPECT_EQ(p["ticket_id"], 17);
  EXPECT_EQ(p["customer_id"], 42);
  EXPECT_EQ(p["points_used"], 3);
  EXPECT_EQ(p["table_no"], "T4");
  // Without a ticket the key is absent altogether, not null or zero.
  EXPECT_FALSE(build_sale_payload(cart, 0, 0, "", 0, 0).contains("ticket_id"));
}

TEST(TicketPayload, ItemsAndOptionalFields) {
  Cart cart = sample_cart();
  Json p = build_ticket_payload(cart);
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{"order_type", "table_no", "cart"}));
  // The default differs from a sale, where an order type left out becomes retail.
  EXPECT_EQ(p["order_type"], "takeaway");
  const Json& items = p["cart"]["items"];
  ASSERT_EQ(items.size(), 3u);
  // Ticket items carry the name, which sale items of the same product leave out, so lines can be
  // rebuilt from the ticket alone.
  EXPECT_EQ(keys_of(items[0]), (std::vector<std::string>{"product_id", "name", "qty", "price", "warranty_months"}));
  EXPECT_EQ(keys_of(items[1]), (std::vector<std::string>{"product_id", "name", "qty", "price", "warranty_months",
                                                         "variant_id", "variant_name"}));
  EXPECT_EQ(items[1]["variant_name"], "XL");
  EXPECT_EQ(keys_of(items[2]), (std::vector<std::string>{"manual", "name", "price", "qty", "key"}));
  EXPECT_EQ(items[2]["key"], "m4");

  // An empty order type is treated like an omitted one, and name and id are appended after the
  // cart.
  Json named = build_ticket_payload(cart, "Window", "", "T2", 9);
  EXPECT_EQ(keys_of(named), (std::vector<std::string>{"order_type", "table_no", "cart", "name", "id"}));
  EXPECT_EQ(named["order_type"], "takeaway");
  EXPECT_EQ(named["id"], 9);
}

TEST(TicketItems, ReadBackIntoLines) {
  Cart cart = sample_cart();
  Json items = build_ticket_payload(cart)["cart"]["items"];
  Cart loaded;
  for (const auto& it : items) {
    // The cart being filled is passed in so that a new key can be checked against the lines it
    // already holds. Each line must therefore be appended before the next item is read.
    auto l = line_from_ticket_item(it, true, &loaded);
    ASSERT_TRUE(l);
    loaded.append(*l);
  }
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded.at(1)->display_name(), "শার্ট — XL");
  EXPECT_EQ(loaded.at(1)->warranty_months, 6);
  EXPECT_FALSE(loaded.at(1)->stock);
  EXPECT_TRUE(loaded.at(2)->manual);
  EXPECT_EQ(loaded.at(2)->mkey, "m4");
  EXPECT_EQ(loaded.at(0)->price, 60.12);  // tickets carry rounded prices

  // Zero quantity is read as 1, whereas the negative one at the end of this test is refused. This
  // item also has no price and comes back as an open line.
  auto open = line_from_ticket_item(Json{{"product_id", 3}, {"name", "x"}, {"qty", 0}}, false);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->qty, 1.0);
  EXPECT_TRUE(open->is_open);

  // With the second argument false, the 12 months in the item are dropped to 0.
  auto no_warranty = line_from_ticket_item(Json{{"product_id", 3}, {"warranty_months", 12}, {"price", 5}}, false);
  ASSERT_TRUE(no_warranty);
  EXPECT_EQ(no_warranty->warranty_months, 0);

  // The loaded cart already holds m4, so the key made here must be non-empty and different.
  auto keyless = line_from_ticket_item(Json{{"manual", true}, {"name", "y"}, {"price", 5}}, true, &loaded);
  ASSERT_TRUE(keyless);
  EXPECT_NE(keyless->mkey, "m4");
  EXPECT_FALSE(keyless->mkey.empty());

  // An unreadable price, an unreadable product id or a negative quantity gives no line at all,
  // instead of one with a guessed value.
  EXPECT_FALSE(line_from_ticket_item(Json{{"product_id", 3}, {"price", "abc"}}, true));
  EXPECT_FALSE(line_from_ticket_item(Json{{"product_id", "x"}, {"price", 1}}, true));
  EXPECT_FALSE(line_from_ticket_item(Json{{"product_id", 3}, {"qty", -2}}, true));
}

TEST(TicketLines, KeysAreNeverSharedAndUnreadableItemsAreKept) {
  // The keyless item stands first on purpose: a key made for it without looking ahead could take
  // m1, which the second item carries. The third repeats m1 and has to receive another key.
  const Json items = Json::parse(R"([
    {"manual": true, "name": "keyless", "price": 10, "qty": 1},
    {"manual": true, "name": "with m1", "price": 20, "qty": 1, "key": "m1"},
    {"manual": true, "name": "m1 again", "price": 30, "qty": 1, "key": "m1"},
    {"product_id": 5, "name": "bad qty", "price": 10, "qty": "lots"},
    {"product_id": 6, "name": "dish", "price": 33.335, "qty": 2}
  ])");
  TicketLines t = lines_from_ticket_items(items, true);
  // Five items give four lines; the one with quantity "lots" goes to the unreadable list, so it is
  // not lost.
  ASSERT_EQ(t.lines.size(), 4u);
  std::vector<std::string> keys;
  for (const CartLine& l : t.lines)
    if (l.manual) keys.push_back(l.mkey);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1], "m1");  // a key the ticket carries is kept by its first holder
  EXPECT_NE(keys[0], "m1");
  EXPECT_NE(keys[2], "m1");
  EXPECT_NE(keys[0], keys[2]);
  ASSERT_EQ(t.unreadable.size(), 1u);
  EXPECT_EQ(t.unreadable[0]["name"], "bad qty");  // as it came
  EXPECT_EQ(t.lines.back().price, 33.335);        // the cart rounds it when the line enters
  Cart cart;
  cart.append(t.lines.back());
  EXPECT_EQ(cart.lines().front().price, 33.34);
}
