/*
 * Checks who may see what, using user records parsed from JSON. The exact role "owner" passes each
 * permission key, while other roles need the key in their permissions array. Page and card
 * visibility are then checked on top of the same records.
 */
#include "core/perms.h"

#include <gtest/gtest.h>

using namespace kavelo;

TEST(Perms, OwnerRuleAndGateOrder) {
  const Json owner = Json::parse(R"({"role": "owner", "permissions": []})");
  const Json capital = Json::parse(R"({"role": "Owner", "permissions": ["sales"]})");
  const Json text_perms = Json::parse(R"({"role": "staff", "permissions": "sales"})");
  const Json staff = Json::parse(R"({"role": "staff", "permissions": ["sales", "kitchen"]})");

  EXPECT_TRUE(is_owner(owner));
  EXPECT_FALSE(is_owner(capital));
  EXPECT_FALSE(is_owner(Json()));
  for (const auto& key : PERMISSION_KEYS) EXPECT_TRUE(has_perm(owner, key)) << key;
  EXPECT_TRUE(has_perm(owner, "owner"));
  // The role is compared exactly, so "Owner" fails the owner gate but still holds the permissions
  // in its list.
  EXPECT_FALSE(has_perm(capital, "owner"));
  EXPECT_TRUE(has_perm(capital, "sales"));
  // Permissions given as plain text grant nothing, even when the text equals the key. The empty
  // key asks for no permission and passes all the same.
  EXPECT_FALSE(has_perm(text_perms, "sales"));
  EXPECT_TRUE(has_perm(text_perms, ""));
  EXPECT_FALSE(has_perm(staff, "Sales"));  // exact, case-sensitive
  EXPECT_TRUE(has_perm(staff, "kitchen"));
}

TEST(Perms, PageVisibility) {
  const Json staff = Json::parse(R"({"role": "staff", "permissions": ["sales"]})");
  const Json text_perms = Json::parse(R"({"role": "staff", "permissions": "sales"})");
  for (const char* page : {"pos", "floor", "dashboard", "tickets", "notifications", "settings"})
    EXPECT_TRUE(page_visible(staff, page)) << page;
  for (const char* page : {"staff", "shop_settings", "cashbox", "products", "history"})
    EXPECT_FALSE(page_visible(staff, page)) << page;
  // These pages need no permission, so they show even when the permissions field is unusable. A
  // page name without a rule is visible too.
  for (const char* page : {"dashboard", "tickets", "notifications", "settings", "unknown_page"})
    EXPECT_TRUE(page_visible(text_perms, page)) << page;
  EXPECT_FALSE(page_visible(text_perms, "pos"));
  EXPECT_FALSE(card_visible(staff, "cashbox"));
  EXPECT_TRUE(card_visible(staff, "today_sales"));
}
