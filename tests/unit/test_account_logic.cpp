// Plain rules of the shop-account sections: tables, offers, print
// settings, devices and bridges as read from the server and sent back.
#include "admin/logic_account.h"

#include <gtest/gtest.h>

using namespace kavelo;

// Covers both ways tables enter the form: read from a record, where the limit of 50 does not
// apply, and added one by one, where it does.
TEST(AccountTables, CleanedKeptWholeAndAddedWithin50) {
  // The first entry is trimmed to "১", which makes the later "১" a duplicate. The object gives its
  // name, while the empty text, the number 7 and the blank name are dropped, so six entries leave
  // two.
  Json raw = Json::array({" ১ ", Json{{"name", "বারান্দা"}}, "", "১", 7, Json{{"name", "  "}}});
  EXPECT_EQ(clean_tables(raw), (std::vector<std::string>{"১", "বারান্দা"}));

  // A shop that already has 60 tables keeps all of them through a save.
  Json many = Json::array();
  for (int n = 1; n <= 60; ++n) many.push_back("T" + std::to_string(n));
  RestaurantForm f = restaurant_form(Json{{"enabled", true}, {"tables", many}});
  ASSERT_EQ(f.tables.size(), 60u);
  Json body = build_restaurant_payload(f);
  EXPECT_EQ(body["tables"].size(), 60u);
  // The list goes out under two keys that must stay equal.
  EXPECT_EQ(body["restaurant_tables"], body["tables"]);

  // With T1 to T3 present, "T2" is refused as a duplicate, while a blank name changes nothing and
  // gives no error. Going from 49 to 50 is allowed and 50 to 51 is not. A list already at 60 is
  // refused the addition but is not cut back to 50.
  struct Case {
    size_t have;
    std::string name;
    std::string error;
    size_t after;
  } cases[] = {
      {3, "  নতুন ", "", 4},
      {3, "T2", "set_rest_table_dup", 3},
      {3, "   ", "", 3},
      {49, "T50", "", 50},
      {50, "T51", "set_rest_table_max", 50},
      {60, "T61", "set_rest_table_max", 60},
  };
  for (const auto& c : cases) {
    // Takes the first `have` names of T1 to T60, so "T50" is new to a list of 49.
    std::vector<std::string> list(f.tables.begin(), f.tables.begin() + static_cast<long>(c.have));
    TablesOrError r = add_table(list, c.name);
    EXPECT_EQ(r.error, c.error) << c.have << " " << c.name;
    EXPECT_EQ(r.tables.size(), c.after) << c.name;
  }
  EXPECT_EQ(add_table({"১"}, "  নতুন ").tables.back(), "নতুন");
}

TEST(AccountTables, SwitchesTheRecordLacksReadAsOff) {
  // Mode off goes out under both names with the list unchanged.
  RestaurantForm f = restaurant_form(Json{{"enabled", false}, {"tables", Json::array({"1", "2"})}});
  EXPECT_FALSE(f.qr_order);
  EXPECT_FALSE(f.qr_auto_kot);
  Json body = build_restaurant_payload(f);
  EXPECT_EQ(body["restaurant_mode"], "0");
  EXPECT_EQ(body["enabled"], false);
  EXPECT_EQ(body["tables"], Json::array({"1", "2"}));
  EXPECT_EQ(body["qr_order"], false);
  // The number 1 reads as on, just like true.
  f = restaurant_form(Json{{"enabled", true}, {"qr_order", 1}, {"qr_auto_kot", false}});
  EXPECT_TRUE(f.qr_order);
  EXPECT_FALSE(f.qr_auto_kot);
  EXPECT_EQ(build_restaurant_payload(f)["restaurant_mode"], "1");
}

// Offers are read leniently from several field names and value types, but are written in one fixed
// form.
TEST(AccountOffers, OlderNamesAndBodies) {
  Json data{{"offers",
             Json::array({Json{{"id", "4"}, {"title", "থালি"}, {"details", "ভাত, ডাল"}, {"price", 120}, {"sort", "2"}},
                          "junk",
                          Json{{"id", 5}, {"title", "চা"}, {"subtitle", "দুধ চা"}, {"price_text", "৳২০ মাত্র"},
                               {"active", "0"}}})}};
  // The "junk" text is skipped, leaving two offers. In the first, the texts "4" and "2" become
  // numbers, `details` fills the subtitle and the numeric price 120 becomes the text "120". In the
  // second, the text "0" for `active` means off.
  auto offers = menu_offers(data);
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0].id, 4);
  EXPECT_EQ(offers[0].subtitle, "ভাত, ডাল");
  EXPECT_EQ(offers[0].price_text, "120");
  EXPECT_TRUE(offers[0].active);  // absent means active
  EXPECT_EQ(offers[0].sort_order, 2);
  EXPECT_FALSE(offers[1].active);
  // `items` wins over `offers`.
  EXPECT_EQ(menu_offers(Json{{"items", Json::array({Json{{"title", "x"}}})}, {"offers", data["offers"]}}).size(), 1u);

  MenuOffer o;
  o.title = "  থালি ";
  o.subtitle = " ভাত ";
  o.price_text = " ১২০ ";
  // Above the upper limit: 12000 goes out as 9999.
  o.sort_order = 12000;
  Json body = build_menu_offer_payload(o);
  // Comparing the whole object also proves that an offer without an id sends no `id` key. The
  // texts are trimmed, but the Bengali digits of the price stay as typed.
  EXPECT_EQ(body, (Json{{"title", "থালি"}, {"subtitle", "ভাত"}, {"price_text", "১২০"}, {"active", true},
                        {"sort_order", 9999}}));
  o.id = 4;
  EXPECT_EQ(build_menu_offer_payload(o)["id"], 4);
  EXPECT_EQ(build_menu_offer_delete_payload(4), (Json{{"action", "delete"}, {"id", 4}}));
}

TEST(AccountPrint, StoredSettingsGoBackAsShown) {
  // Templates 1 to 20 are accepted, also as text such as "7". Values outside the range (0, 21,
  // -2), fractions, other text and null fall back to template 1.
  struct Case {
    Json value;
    int id;
  } cases[] = {{3, 3}, {"7", 7}, {20, 20}, {0, 1}, {21, 1}, {-2, 1}, {3.5, 1}, {"x", 1}, {nullptr, 1}};
  for (const auto& c : cases) EXPECT_EQ(receipt_template_of(c.value), c.id) << c.value.dump();

  // What the server stored comes back whole: format, template, the texts as typed.
  Json shop{{"header_note", " স্বাগতম "}, {"receipt_note", ""}, {"show_logo", false}, {"show_mobile", nullptr}};
  Json settings{{"print_footer", "ধন্যবাদ\n  আবার আসবেন  "}, {"receipt_format", "a4"}, {"receipt_template", 7}};
  PrintSettings p = print_settings_of(shop, settings);
  EXPECT_FALSE(p.show_logo);
  EXPECT_TRUE(p.show_address);  // absent: shown
  EXPECT_TRUE(p.show_mobile);   // null: shown
  Json body = build_print_settings_payload(p);
  EXPECT_EQ(body["print_footer"], "ধন্যবাদ\n  আবার আসবেন  ");
  EXPECT_EQ(body["receipt_header_note"], " স্বাগতম ");
  EXPECT_EQ(body["receipt_format"], "a4");
  EXPECT_EQ(body["receipt_template"], 7);
  EXPECT_EQ(body["receipt_show_logo"], false);
  // Nothing stored yet: thermal and template 1.
  PrintSettings none = print_settings_of(Json::object(), Json{{"print_footer", nullptr}});
  EXPECT_EQ(none.footer, "");
  EXPECT_EQ(build_print_settings_payload(none)["receipt_format"], "thermal");
  EXPECT_EQ(build_print_settings_payload(none)["receipt_template"], 1);
  // The range is checked again when building the body, so an id set directly on the struct, here
  // 44, also goes out as 1.
  none.template_id = 44;
  EXPECT_EQ(build_print_settings_payload(none)["receipt_template"], 1);
}

TEST(AccountDevices, RowsTokensAndLabels) {
  // The label comes from `device` or `device_label`, and an id given as the text "9" is read as 9.
  // The last row has no `is_current`, which reads as not current.
  auto rows = device_rows(Json{{"items", Json::array({Json{{"id", 3}, {"device", "কাউন্টার"}, {"is_current", true}},
                                                      Json{{"device_label", "ট্যাব"}, {"user_name", "রনি"}},
                                                      Json{{"id", "9"}, {"device_label", "ফোন"}}})}});
  ASSERT_EQ(rows.size(), 2u);  // a row without an id cannot be revoked and is left out
  EXPECT_EQ(rows[0].label, "কাউন্টার");
  EXPECT_TRUE(rows[0].current);
  EXPECT_EQ(rows[1].id, 9);
  EXPECT_FALSE(rows[1].current);

  // Name and last activity also have two spellings each. An empty time leaves the label as the
  // bare name, without the separator.
  auto bridges = bridge_rows(Json{{"bridges", Json::array({Json{{"id", 1}, {"device", "রান্নাঘর"}, {"last_active", "আজ ১০:০০"}},
                                                          Json{{"id", 2}, {"name", "বার"}, {"last_seen", ""}}})}});
  ASSERT_EQ(bridges.size(), 2u);
  EXPECT_EQ(bridge_label(bridges[0]), "রান্নাঘর  ·  আজ ১০:০০");
  EXPECT_EQ(bridge_label(bridges[1]), "বার");

  // Either key may carry the token. An empty token counts as none, so callers have a single case
  // to test for.
  EXPECT_EQ(bridge_token(Json{{"token", "abc"}}), "abc");
  EXPECT_EQ(bridge_token(Json{{"plain_token", "xyz"}}), "xyz");
  EXPECT_EQ(bridge_token(Json{{"id", 4}}), std::nullopt);
  EXPECT_EQ(bridge_token(Json{{"token", ""}}), std::nullopt);
}
