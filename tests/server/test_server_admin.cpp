// The owner's endpoints: staff (list, save with hashed PINs, activate and
// deactivate, salary payments booked once) and the shop settings (profile,
// logo, payment methods, points, tax), and that nobody else may call them.
#include <string>
#include <vector>

#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

class AdminTest : public ServerTest {
 protected:
  Json staff_items() {
    Reply r = get("staff.php", {}, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["items"] : Json::array();
  }
  Json member(std::int64_t id) {
    for (const auto& m : staff_items())
      if (m["id"] == id) return m;
    return Json();
  }
  std::int64_t add_staff(const std::string& name, const std::string& pin, const Json& perms, double salary = 0) {
    Reply r = post("staff_save.php",
                   Json{{"name", name}, {"mobile", "01700000009"}, {"designation", "ক্যাশিয়ার"}, {"pin", pin},
                        {"permissions", perms}, {"salary", salary}},
                   owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["id"].get<std::int64_t>() : 0;
  }
  Reply login_reply(const std::string& pin) {
    return post("login.php", Json{{"identifier", "01711000000"}, {"pin", pin}, {"device_name", "test"}});
  }
  Reply upload(const std::string& endpoint, const std::string& field, const std::string& name,
               const std::string& bytes, const std::string& token) {
    httplib::MultipartFormDataItems items{{field, bytes, name, "application/octet-stream"}};
    httplib::Headers h{{"Authorization", "Bearer " + token}};
    auto res = client_->Post(("/api/" + endpoint).c_str(), h, items);
    Reply r;
    if (!res) return r;
    r.status = res->status;
    r.raw = res->body;
    r.body = Json::parse(res->body, nullptr, false);
    if (r.body.is_discarded()) r.body = nullptr;
    return r;
  }
};

const std::string PNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(64, '\x01');

TEST_F(AdminTest, OnlyTheOwnerGetsIn) {
  const std::pair<const char*, const char*> endpoints[] = {
      {"GET", "staff.php"},          {"POST", "staff_save.php"},          {"POST", "staff_action.php"},
      {"GET", "profile.php"},        {"POST", "profile_save.php"},        {"POST", "payment_methods_save.php"},
      {"POST", "points_config_save.php"}, {"POST", "tax_config_save.php"}, {"POST", "logo_upload.php"}};
  for (const auto& [method, ep] : endpoints) {
    Reply r = std::string(method) == "GET" ? get(ep, {}, staff()) : post(ep, Json::object(), staff());
    EXPECT_EQ(r.status, 403) << ep;
    EXPECT_FALSE(r.ok()) << ep;
    Reply anon = std::string(method) == "GET" ? get(ep) : post(ep, Json::object());
    EXPECT_EQ(anon.status, 401) << ep;
  }
  EXPECT_EQ(upload("logo_upload.php", "logo", "l.png", PNG, staff()).status, 403);
}

TEST_F(AdminTest, StaffSavedWithCleanRightsAndHashedPins) {
  std::int64_t id = add_staff("  সুমি আক্তার ", "4455",
                              Json::array({"reservations", "sales", "owner", "sales", "future_key"}), 12000);
  Json m = member(id);
  EXPECT_EQ(m["name"], "সুমি আক্তার");
  EXPECT_EQ(m["role"], "staff");
  EXPECT_EQ(m["is_active"], true);
  EXPECT_EQ(m["permissions"], Json::array({"sales", "reservations"}));
  EXPECT_EQ(m["salary"], 12000);
  EXPECT_EQ(m["salary_remaining"], 12000);
  EXPECT_TRUE(m["attendance"]["shifts"].is_array());
  // Only a salted hash is kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE pin_hash LIKE '%4455%' OR pin_salt LIKE '%4455%'"), 0);

  Reply in = login_reply("4455");
  ASSERT_TRUE(in.ok()) << in.raw;
  EXPECT_EQ(in.data()["user"]["permissions"], Json::array({"sales", "reservations"}));

  // Edit without a PIN or salary keeps both; permissions change.
  Reply r = post("staff_save.php", Json{{"id", id}, {"name", "সুমি"}, {"permissions", Json::array({"kitchen"})}}, owner());
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_TRUE(login_reply("4455").ok());
  m = member(id);
  EXPECT_EQ(m["salary"], 12000);
  EXPECT_EQ(m["permissions"], Json::array({"kitchen"}));
  // A new PIN replaces the old one.
  ASSERT_TRUE(post("staff_save.php", Json{{"id", id}, {"name", "সুমি"}, {"pin", "9911"}}, owner()).ok());
  EXPECT_EQ(login_reply("4455").status, 401);
  EXPECT_TRUE(login_reply("9911").ok());

  // Refusals; no PIN ever appears in a reply.
  struct Case {
    Json body;
    int status;
  } cases[] = {
      {Json{{"name", "নতুন"}, {"permissions", Json::array()}}, 400},            // a new member needs a PIN
      {Json{{"name", "নতুন"}, {"pin", "12"}}, 400},                             // too short
      {Json{{"name", "নতুন"}, {"pin", "1234"}}, 409},                           // the owner's PIN
      {Json{{"name", "নতুন"}, {"pin", "9911"}}, 409},                           // another member's PIN
      {Json{{"name", "  "}, {"pin", "7777"}}, 400},                             // no name
      {Json{{"id", 1}, {"name", "মালিক"}}, 409},                                // the owner is not staff
      {Json{{"id", 999999}, {"name", "কেউ"}}, 404},
      {Json{{"name", "নতুন"}, {"pin", "7777"}, {"permissions", "sales"}}, 400},  // not a list
  };
  for (const auto& c : cases) {
    Reply bad = post("staff_save.php", c.body, owner());
    EXPECT_EQ(bad.status, c.status) << c.body.dump() << " " << bad.raw;
    for (const char* pin : {"1234", "9911", "7777", "12"}) EXPECT_EQ(bad.raw.find(pin), std::string::npos) << bad.raw;
  }
}

TEST_F(AdminTest, DeactivationEndsTheMembersSessionsAtOnce) {
  std::string token = staff();
  ASSERT_TRUE(get("bootstrap.php", {}, token).ok());
  Json list = staff_items();
  std::int64_t id = 0;
  for (const auto& m : list)
    if (m["name"] == "করিম মিয়া") id = m["id"];
  ASSERT_GT(id, 0);
  ASSERT_TRUE(post("staff_action.php", Json{{"action", "toggle_active"}, {"user_id", id}}, owner()).ok());
  EXPECT_EQ(member(id)["is_active"], false);
  EXPECT_EQ(get("bootstrap.php", {}, token).status, 401);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE revoked = 0 AND user_id = " + std::to_string(id)), 0);
  EXPECT_EQ(login_reply("5678").status, 403);
  // The owner's own session goes on.
  EXPECT_TRUE(get("bootstrap.php", {}, owner()).ok());
  ASSERT_TRUE(post("staff_action.php", Json{{"action", "toggle_active"}, {"user_id", id}}, owner()).ok());
  EXPECT_TRUE(login_reply("5678").ok());
  // Not on the owner, nor an unknown action.
  EXPECT_EQ(post("staff_action.php", Json{{"action", "toggle_active"}, {"user_id", 1}}, owner()).status, 409);
  EXPECT_EQ(post("staff_action.php", Json{{"action", "fire"}, {"user_id", id}}, owner()).status, 400);
}

TEST_F(AdminTest, SalaryPaymentIsBookedOnce) {
  std::int64_t id = add_staff("রনি", "3141", Json::array({"sales"}), 10000);
  Json pay{{"action", "salary_pay"}, {"user_id", id}, {"amount", 2500}, {"note", "অগ্রিম"}, {"request_id", "sal-1"}};
  Reply first = post("staff_action.php", pay, owner());
  ASSERT_TRUE(first.ok()) << first.raw;
  Reply again = post("staff_action.php", pay, owner());
  ASSERT_TRUE(again.ok()) << again.raw;
  EXPECT_EQ(again.data()["payment_id"], first.data()["payment_id"]);
  Json other = pay;
  other["amount"] = 3000;
  EXPECT_EQ(post("staff_action.php", other, owner()).status, 409);
  EXPECT_EQ(count("SELECT COUNT(*) FROM salary_payments WHERE staff_id = " + std::to_string(id)), 1);
  EXPECT_EQ(member(id)["salary_remaining"], 7500);
  EXPECT_EQ(count("SELECT COUNT(*) FROM salary_payments WHERE method = 'নগদ' AND amount = 2500"
                  " AND payment_date = date('now', 'localtime')"),
            1);

  EXPECT_EQ(post("staff_action.php", Json{{"action", "salary_pay"}, {"user_id", id}, {"amount", 0}}, owner()).status, 400);
  EXPECT_EQ(post("staff_action.php", Json{{"action", "salary_pay"}, {"user_id", 999999}, {"amount", 5}}, owner()).status,
            404);
}

TEST_F(AdminTest, SettingsReachTheBootstrapRecord) {
  ASSERT_TRUE(post("profile_save.php",
                   Json{{"name", " নবান্ন ভোজ "}, {"mobile", "01711000000"}, {"address", "ঢাকা"}, {"category", "restaurant"}},
                   owner())
                  .ok());
  ASSERT_TRUE(post("payment_methods_save.php", Json{{"methods", Json::array({" বিকাশ ", "নগদ", "", "নগদ অ্যাপ"})}}, owner()).ok());
  ASSERT_TRUE(post("tax_config_save.php", Json{{"enabled", true}, {"mode", "amount"}, {"value", "15.5"}}, owner()).ok());
  ASSERT_TRUE(post("points_config_save.php",
                   Json{{"enabled", true}, {"earn_mode", "per_amount"}, {"earn_per_amount", 0}, {"earn_points", 2},
                        {"redeem_rate", 0.5}},
                   owner())
                  .ok());
  Reply b = get("bootstrap.php", {}, owner());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.data()["shop"]["name"], "নবান্ন ভোজ");
  EXPECT_EQ(b.data()["payment_methods"], Json::array({"নগদ", "বিকাশ", "নগদ অ্যাপ"}));
  EXPECT_EQ(b.data()["tax_config"], Json::parse(R"({"enabled": true, "mode": "amount", "value": 15.5})"));
  Json pts = b.data()["points_config"];
  EXPECT_EQ(pts["earn_mode"], "per_amount");
  EXPECT_EQ(pts["earn_per_amount"], 100);  // 0 means the default
  EXPECT_EQ(pts["redeem_rate"], 0.5);
  // The new name is a login key.
  EXPECT_TRUE(post("login.php", Json{{"identifier", "নবান্ন ভোজ"}, {"pin", "1234"}}).ok());

  Reply p = get("profile.php", {}, owner());
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.data()["shop"]["address"], "ঢাকা");
  EXPECT_TRUE(p.data()["settings"].contains("print_footer"));

  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "ক";
  struct Case {
    const char* endpoint;
    Json body;
    int status;
  } refusals[] = {
      {"payment_methods_save.php", Json{{"methods", Json::array({"বিকাশ", "বিকাশ"})}}, 400},
      {"payment_methods_save.php", Json{{"methods", Json::array({thirty + "ক"})}}, 400},
      {"payment_methods_save.php", Json{{"methods", Json::array({"a", "b", "c", "d", "e", "f", "g", "h"})}}, 400},
      {"payment_methods_save.php", Json{{"methods", "নগদ"}}, 400},
      {"tax_config_save.php", Json{{"enabled", true}, {"mode", "percent"}, {"value", 150}}, 400},
      {"points_config_save.php", Json{{"earn_percent", 101}}, 400},
      {"profile_save.php", Json{{"name", " "}}, 400},
  };
  for (const auto& c : refusals) EXPECT_EQ(post(c.endpoint, c.body, owner()).status, c.status) << c.body.dump();
  // Seven names besides cash, and a name of exactly 30 characters, fit.
  EXPECT_TRUE(post("payment_methods_save.php", Json{{"methods", Json::array({"a", "b", "c", "d", "e", "f", thirty})}}, owner()).ok());
  EXPECT_EQ(get("bootstrap.php", {}, owner()).data()["payment_methods"].size(), 8u);
}

TEST_F(AdminTest, LogoUploadKeepsImagesOnly) {
  Reply r = upload("logo_upload.php", "logo", "লোগো.png", PNG, owner());
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.data()["content_type"], "image/png");
  EXPECT_EQ(count("SELECT COUNT(*) FROM shop_logos WHERE length(image) = " + std::to_string(PNG.size())), 1);
  EXPECT_EQ(get("profile.php", {}, owner()).data()["settings"]["has_logo"], true);

  Reply html = upload("logo_upload.php", "logo", "logo.png", "<html></html>", owner());
  EXPECT_EQ(html.status, 415);
  EXPECT_FALSE(html.error().empty());
  EXPECT_EQ(upload("logo_upload.php", "image", "logo.png", PNG, owner()).status, 400);
  EXPECT_EQ(post("logo_upload.php", Json::object(), owner()).status, 400);
  EXPECT_EQ(upload("logo_upload.php", "logo", "big.png", PNG + std::string(2 * 1024 * 1024, 'x'), owner()).status, 413);
}

}  // namespace
