// The cart: money rounding, merging by key, stock caps, hand-typed lines
// and the typed-number readers.
#include "counter/cart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace kavelo;

namespace {

// Checks the cart's arithmetic and line identity by building lines with product_line or
// make_manual_line, putting them in a Cart and reading back quantities, totals and caps. A line's
// rounded price decides whether it merges, and rounded line totals make up the subtotal, so round2
// is pinned down first. The tests build their own carts, but the counter behind new hand-typed
// keys outlives a cart, so no test assumes where it stands. In product_line, variant 0 means no
// variant and an empty stock means the stock is unknown, which is not the same as 0.
CartLine product_line(long long pid, double price, double qty = 1, std::optional<double> stock = std::nullopt,
                      long long vid = 0) {
  CartLine l;
  l.product_id = pid;
  l.variant_id = vid;
  l.name = "চা";
  l.price = price;
  l.qty = qty;
  l.stock = stock;
  return l;
}

}  // namespace

TEST(Round2, RoundsTheExactBinaryValueTiesToEven) {
  struct Case {
    double in, out;
  };
  // 0.125 and 0.375 are exact in binary, so they are real ties and go to the even digit: 0.12 and
  // 0.38. 2.675 is stored slightly below its decimal value and gives 2.67. Multiplying by 100
  // first would turn it into exactly 267.5 and lose that difference.
  const Case cases[] = {
      {0.125, 0.12},  {0.375, 0.38},  {0.135, 0.14},   {2.675, 2.67},  {1.005, 1.0},  // 1.005 is 1.00499.. in binary
      {10.004, 10.0}, {10.006, 10.01}, {-0.125, -0.12}, {-2.675, -2.67}, {123456789.125, 123456789.12},
      {0.0, 0.0},     {5.0, 5.0},
  };
  for (const auto& c : cases) EXPECT_EQ(round2(c.in), c.out) << c.in;
}

TEST(Round2, NeverGivesNegativeZero) {
  double r = round2(-0.001);
  EXPECT_EQ(r, 0.0);
  // -0.0 compares equal to 0.0, so the line above cannot catch a kept minus sign; signbit can.
  EXPECT_FALSE(std::signbit(r));
}

TEST(CartLine, DerivedValues) {
  CartLine l = product_line(7, 12.5, 3);
  EXPECT_EQ(l.line_total(), 37.5);
  EXPECT_EQ(l.display_name(), "চা");

  l.variant_id = 4;
  l.variant_name = "বড়";
  EXPECT_EQ(l.display_name(), "চা — বড়");
  l.variant_name.clear();
  EXPECT_EQ(l.display_name(), "চা");  // a variant without a name shows the product name
  l.variant_id = 0;
  l.variant_name = "বড়";
  EXPECT_EQ(l.display_name(), "চা");  // a name without a variant id is not shown

  // The line total is rounded too: 0.125 times 1 gives 0.12.
  EXPECT_EQ(product_line(1, 0.125, 1).line_total(), 0.12);
}

// Records may hold numbers as text, in Latin or Bengali digits. A blank variant id and a null
// warranty become 0, and the absent variant_name and mkey become empty strings.
TEST(CartLine, FromRecordNormalises) {
  auto l = CartLine::from_record(Json::parse(
      R"({"product_id":"12","variant_id":"","qty":"২","price":"15.5","warranty_months":null,"stock":"৩","manual":0})"));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->product_id, 12);
  EXPECT_EQ(l->variant_id, 0);
  EXPECT_EQ(l->qty, 2.0);
  EXPECT_EQ(l->price, 15.5);
  EXPECT_EQ(l->warranty_months, 0);
  ASSERT_TRUE(l->stock);
  EXPECT_EQ(*l->stock, 3.0);
  EXPECT_FALSE(l->manual);
  EXPECT_EQ(l->variant_name, "");
  EXPECT_EQ(l->mkey, "");

  // A missing stock must stay empty rather than become 0: qty_cap gives no cap without a stock,
  // while a stock of 0 would block the sale.
  auto no_stock = CartLine::from_record(Json{{"product_id", 1}, {"price", 5}});
  ASSERT_TRUE(no_stock);
  EXPECT_FALSE(no_stock->stock);

  // An unreadable price rejects the whole line instead of selling it at 0, and so does a record
  // that is not an object.
  EXPECT_FALSE(CartLine::from_record(Json{{"product_id", 1}, {"price", "five"}}));
  EXPECT_FALSE(CartLine::from_record(Json::array()));
}

TEST(Cart, MergesOnlyLinesWithTheSameProductVariantAndRoundedPrice) {
  Cart cart;
  CartLine& first = cart.add(product_line(1, 10.00));
  CartLine& merged = cart.add(product_line(1, 10.004));
  // When lines merge, add returns the line already in the cart, with the new quantity added to it:
  // 1 + 1 = 2.
  EXPECT_EQ(&first, &merged);
  EXPECT_EQ(cart.size(), 1u);
  EXPECT_EQ(first.qty, 2.0);

  CartLine& second = cart.add(product_line(1, 10.006));  // rounds to 10.01
  EXPECT_NE(&first, &second);
  EXPECT_EQ(cart.size(), 2u);

  cart.add(product_line(1, 10.00, 1, std::nullopt, 3));  // another variant
  cart.add(product_line(2, 10.00));                      // another product
  EXPECT_EQ(cart.size(), 4u);
  EXPECT_EQ(cart.qty_for(1), 3.0);  // both prices of product 1, variant 0
  EXPECT_EQ(cart.qty_for(1, 3), 1.0);
  EXPECT_EQ(cart.qty_for(9), 0.0);
}

TEST(Cart, RemoveIsByIdentityAndKeepsOrder) {
  Cart cart;
  cart.add(product_line(1, 5));
  CartLine& b = cart.add(product_line(2, 5));
  cart.add(product_line(3, 5));
  // b is still read here after a third line went in, and its address is passed to remove below.
  // Lines must therefore keep their address while the cart grows.
  CartLine copy_of_b = b;
  EXPECT_FALSE(cart.remove(&copy_of_b));  // an equal line that is not in the cart
  EXPECT_EQ(cart.size(), 3u);
  EXPECT_TRUE(cart.remove(&b));
  ASSERT_EQ(cart.size(), 2u);
  EXPECT_EQ(cart.at(0)->product_id, 1);
  EXPECT_EQ(cart.at(1)->product_id, 3);
  // An index past the end gives a null pointer, so callers can probe without checking the size.
  EXPECT_EQ(cart.at(2), nullptr);
  cart.clear();
  EXPECT_TRUE(cart.empty());
}

TEST(Cart, SubtotalSumsRoundedLineTotals) {
  Cart cart;
  cart.add(product_line(1, 0.125, 1));  // 0.12
  cart.add(product_line(2, 0.125, 1));  // another product: 0.12
  cart.add(make_manual_line("x", 2.675, 1));  // 2.67
  // Rounding comes before adding: 0.12 + 0.12 + 2.67 = 2.91. Adding the raw amounts would give
  // 2.925, which no rounding to two places turns into 2.91.
  EXPECT_EQ(cart.subtotal(), 2.91);
  EXPECT_EQ(Cart().subtotal(), 0.0);
}

// The cap is the stock less what the other lines hold, with a floor of 0. The line's own quantity
// is not subtracted: stock 4 with 3 elsewhere leaves 1, even though this line already holds 2.
TEST(QtyCap, CountsOtherLinesOfTheSameProductAtAnyPrice) {
  struct Case {
    double stock, this_qty, other_qty, cap;
  };
  const Case cases[] = {{4, 2, 3, 1}, {4, 2, 5, 0}, {10, 1, 0, 10}, {2.5, 1, 1, 1.5}};
  for (const auto& c : cases) {
    Cart cart;
    CartLine& line = cart.add(product_line(1, 10, c.this_qty, c.stock));
    // The price of 12 keeps this line from merging into the first one, which is priced at 10.
    if (c.other_qty > 0) cart.add(product_line(1, 12, c.other_qty, c.stock));
    cart.add(product_line(2, 10, 50, 100));  // another product does not count
    auto cap = qty_cap(line, cart);
    ASSERT_TRUE(cap);
    EXPECT_EQ(*cap, c.cap) << "stock " << c.stock << " other " << c.other_qty;
  }
}

TEST(QtyCap, NoCapForHandTypedLinesOrLinesWithoutStock) {
  Cart cart;
  CartLine& m = cart.add(make_manual_line("Bag", 5, 3));
  CartLine& loaded = cart.add(product_line(1, 10, 4));
  EXPECT_FALSE(qty_cap(m, cart));
  EXPECT_FALSE(qty_cap(loaded, cart));
}

// The name is trimmed, and a negative price or quantity is raised to 0 rather than refused. A key
// passed in is kept; without one a new key starting with "m" is made.
TEST(ManualLines, MakeManualLineNormalises) {
  CartLine l = make_manual_line("  চা পাতা  ", -5, -1, "m77");
  EXPECT_EQ(l.product_id, 0);
  EXPECT_EQ(l.name, "চা পাতা");
  EXPECT_EQ(l.price, 0.0);
  EXPECT_EQ(l.qty, 0.0);
  EXPECT_TRUE(l.manual);
  EXPECT_FALSE(l.stock);
  EXPECT_EQ(l.mkey, "m77");

  CartLine fresh = make_manual_line("x", 1, 1);
  EXPECT_EQ(fresh.mkey.rfind("m", 0), 0u);
  EXPECT_GT(fresh.mkey.size(), 1u);
}

TEST(ManualLines, NewKeysSkipKeysLoadedFromATicket) {
  Cart cart;
  cart.append(make_manual_line("from ticket 1", 10, 1, "m1"));
  cart.append(make_manual_line("from ticket 2", 20, 1, "m2"));
  // Whatever the counter reached so far, the next few keys must not collide.
  std::set<std::string> seen = {"m1", "m2"};
  for (int i = 0; i < 5; ++i) {
    // Passing the cart lets the key maker see which keys are taken. A repeated key would make add
    // merge two unrelated items.
    CartLine& added = cart.add(make_manual_line("new", 30, 1, "", &cart));
    EXPECT_TRUE(seen.insert(added.mkey).second) << added.mkey;
  }
  EXPECT_EQ(cart.size(), 7u);  // hand-typed lines never merge with each other
  for (const auto& l : cart.lines()) EXPECT_EQ(l.qty, 1.0);

  // Keys taken further ahead of the counter are skipped too.
  Cart ahead;
  std::string probe = new_manual_key();
  // The probe uses up one key, so the number after it is the next candidate. If the probe is m8,
  // then m9 and m10 are taken below and the new key must be m11.
  long long next = std::stoll(probe.substr(1)) + 1;
  ahead.append(make_manual_line("a", 1, 1, "m" + std::to_string(next)));
  ahead.append(make_manual_line("b", 1, 1, "m" + std::to_string(next + 1)));
  EXPECT_EQ(new_manual_key(&ahead), "m" + std::to_string(next + 2));
}

// For hand-typed lines the key plays the part that product and variant play for the others: 1 + 2
// = 3 on one line.
TEST(ManualLines, SameKeyMerges) {
  Cart cart;
  cart.add(make_manual_line("a", 5, 1, "m900"));
  cart.add(make_manual_line("a", 5, 2, "m900"));
  ASSERT_EQ(cart.size(), 1u);
  EXPECT_EQ(cart.at(0)->qty, 3.0);
}

TEST(NumberText, Normalize) {
  EXPECT_EQ(normalize_number_text("  ১২,৫০০.৭৫ "), "12500.75");
  EXPECT_EQ(normalize_number_text("৳ 5"), "5");
  EXPECT_EQ(normalize_number_text("1 000"), "1 000");  // blanks inside stay
  EXPECT_EQ(normalize_number_text(text_of(Json())), "");
  EXPECT_EQ(normalize_number_text(text_of(Json(12.5))), "12.5");
  EXPECT_EQ(normalize_number_text("abc"), "abc");
}

// Zero separates the two readers: a price of 0 is valid, a quantity of 0 is not. Blank text is
// refused by both rather than read as 0, and so are nan, inf, hex and the overflowing 1e400, which
// common C number parsing would let through.
TEST(NumberText, ParseQtyAndPrice) {
  struct Case {
    const char* text;
    std::optional<double> qty, price;
  };
  const std::optional<double> bad;
  const Case cases[] = {
      {"১২.৫", 12.5, 12.5}, {"1,250", 1250, 1250}, {"৳ 5", 5, 5},       {"0", bad, 0.0},
      {"1 000", bad, bad},  {"-1", bad, bad},       {"", bad, bad},       {"   ", bad, bad},
      {"abc", bad, bad},    {"nan", bad, bad},      {"inf", bad, bad},    {"1e400", bad, bad},
      {"১০", 10, 10},       {" 0.01 ", 0.01, 0.01}, {"০", bad, 0.0},      {"12.5.1", bad, bad},
      {"0x10", bad, bad},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_qty_text(c.text), c.qty) << "qty of '" << c.text << "'";
    EXPECT_EQ(parse_price_text(c.text), c.price) << "price of '" << c.text << "'";
  }
}
