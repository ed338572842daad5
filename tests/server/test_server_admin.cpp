// The owner's endpoints: staff (list, save with hashed PINs, activate and
// deactivate, salary payments booked once) and the shop settings (profile,
// logo, payment methods, points, tax), and that nobody else may call them.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "session/auth.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

// Drives a running shop server over HTTP and checks both what it answers and what it stores. The
// helpers send a request with the owner's token and hand back parsed JSON, and the tests compare
// replies, read the settings back through other endpoints and count rows in the database directly.
// AccountTest builds on AdminTest, so both share the upload and staff helpers as well as the
// fixture's cached owner and staff tokens. Steps within a test build on each other: a PIN, an id
// or a stored setting from one step is what the next one relies on, so they cannot be reordered
// freely.
class AdminTest : public ServerTest {
 protected:
  // Helpers that return a value can only use EXPECT, because ASSERT needs a void function. After a
  // failed request the caller therefore gets an empty array and its loop simply runs zero times.
  Json staff_items() {
    Reply r = get("staff.php", {}, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["items"] : Json::array();
  }
  // Fetches the whole list again on each call, so the result is a snapshot: after a change it has
  // to be called anew. An unknown id gives a null Json, and indexing that yields null, so a
  // missing member shows up as a failed comparison and not as a crash.
  Json member(std::int64_t id) {
    for (const auto& m : staff_items())
      if (m["id"] == id) return m;
    return Json();
  }
  // Returns the new member's id, or 0 when the save was refused. The mobile number is the same for
  // each member added, so tests must tell members apart by id or PIN.
  std::int64_t add_staff(const std::string& name, const std::string& pin, const Json& perms, double salary = 0) {
    Reply r = post("staff_save.php",
                   Json{{"name", name}, {"mobile", "01700000009"}, {"designation", "ক্যাশিয়ার"}, {"pin", pin},
                        {"permissions", perms}, {"salary", salary}},
                   owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["id"].get<std::int64_t>() : 0;
  }
  // Hands back the reply whatever its status, so refused logins can be checked too; the fixture's
  // login() would fail the test instead. The identifier is fixed and names the shop, so the PIN
  // alone decides which member is logged in. That is why two members may not share one.
  Reply login_reply(const std::string& pin) {
    return post("login.php", Json{{"identifier", "01711000000"}, {"pin", pin}, {"device_name", "test"}});
  }
  // The multipart item takes its members in the order field, content, file name, type, which
  // differs from the order of the parameters here. The declared type is a generic one on purpose:
  // the server has to judge an image by its bytes.
  Reply upload(const std::string& endpoint, const std::string& field, const std::string& name,
               const std::string& bytes, const std::string& token) {
    httplib::MultipartFormDataItems items{{field, bytes, name, "application/octet-stream"}};
    return post_multipart(endpoint, items, token);
  }
};

// The explicit length of 16 is needed because the header holds NUL bytes, at which a plain C
// string would end. The 8-byte signature, a 4-byte chunk length and the 4 letters IHDR make 16,
// and 64 filler bytes bring the file to 80. It is not a complete image, only enough to be
// recognised as one.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(64, '\x01');

TEST_F(AdminTest, OnlyTheOwnerGetsIn) {
  // The POST requests carry an empty object, which several of these endpoints would refuse with
  // 400. Getting 403 or 401 instead shows that the caller's rights are checked before the body.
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
  // The loop sent JSON to this endpoint; a real upload must be turned away in the same way.
  EXPECT_EQ(upload("logo_upload.php", "logo", "l.png", PNG, staff()).status, 403);
}

TEST_F(AdminTest, StaffSavedWithCleanRightsAndHashedPins) {
  // The name has spaces around it, and the list of rights holds a duplicate, the role name "owner"
  // and a key the server does not know. The lines below expect the name trimmed and only the two
  // valid rights kept.
  std::int64_t id = add_staff("  সুমি আক্তার ", "4455",
                              Json::array({"reservations", "sales", "owner", "sales", "future_key"}), 12000);
  Json m = member(id);
  EXPECT_EQ(m["name"], "সুমি আক্তার");
  EXPECT_EQ(m["role"], "staff");
  EXPECT_EQ(m["is_active"], true);
  // Five entries become two: the second "sales", "owner" and "future_key" are dropped. The order
  // is the server's own, not that of the request, which named reservations first.
  EXPECT_EQ(m["permissions"], Json::array({"sales", "reservations"}));
  EXPECT_EQ(m["salary"], 12000);
  // Nothing has been paid yet, so the whole salary is still due.
  EXPECT_EQ(m["salary_remaining"], 12000);
  EXPECT_TRUE(m["attendance"]["shifts"].is_array());
  // Only a salted hash is kept.
  // (Equality, not "contains": a random salt or digest holds "4455" now and then.)
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE pin_hash IN ('4455', '" + sha256_hex("4455") +
                  "') OR pin_salt = '4455'"),
            0);

  Reply in = login_reply("4455");
  ASSERT_TRUE(in.ok()) << in.raw;
  EXPECT_EQ(in.data()["user"]["permissions"], Json::array({"sales", "reservations"}));

  // Edit without a PIN or salary keeps both; permissions change.
  Reply r = post("staff_save.php", Json{{"id", id}, {"name", "সুমি"}, {"permissions", Json::array({"kitchen"})}}, owner());
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_TRUE(login_reply("4455").ok());
  // The earlier copy in m was read before the edit, so it has to be fetched again.
  m = member(id);
  EXPECT_EQ(m["salary"], 12000);
  EXPECT_EQ(m["permissions"], Json::array({"kitchen"}));
  // A new PIN replaces the old one.
  ASSERT_TRUE(post("staff_save.php", Json{{"id", id}, {"name", "সুমি"}, {"pin", "9911"}}, owner()).ok());
  // 401 means that no member has this PIN any more. A known PIN of a member who is switched off
  // gives 403 instead, as the deactivation test shows.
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
    // Each reply is searched for all four PINs and not just the one sent, so a refusal may not
    // reveal whose PIN it collided with either.
    for (const char* pin : {"1234", "9911", "7777", "12"}) EXPECT_EQ(bad.raw.find(pin), std::string::npos) << bad.raw;
  }
}

TEST_F(AdminTest, DeactivationEndsTheMembersSessionsAtOnce) {
  // Taken before the member is switched off, so that a session which was live until then can be
  // tried again afterwards.
  std::string token = staff();
  ASSERT_TRUE(get("bootstrap.php", {}, token).ok());
  Json list = staff_items();
  std::int64_t id = 0;
  for (const auto& m : list)
    if (m["name"] == "করিম মিয়া") id = m["id"];
  // Stops the test if the demo member was not found by name; with id 0 the requests below would
  // say nothing about him.
  ASSERT_GT(id, 0);
  ASSERT_TRUE(post("staff_action.php", Json{{"action", "toggle_active"}, {"user_id", id}, {"active", false}}, owner()).ok());
  EXPECT_EQ(member(id)["is_active"], false);
  // The same request again (a second press, a retry after a lost reply)
  // leaves the member off instead of switching him back on.
  ASSERT_TRUE(post("staff_action.php", Json{{"action", "toggle_active"}, {"user_id", id}, {"active", false}}, owner()).ok());
  EXPECT_EQ(member(id)["is_active"], false);
  // Without the state to set nothing changes.
  for (const Json& bad : {Json(nullptr), Json("true"), Json(1)}) {
    Json body{{"action", "toggle_active"}, {"user_id", id}};
    // A null entry stands for leaving the member out altogether. The text "true" and the number 1
    // are sent as they are and must be refused too: only a real JSON boolean sets the state.
    if (!bad.is_null()) body["active"] = bad;
    EXPECT_EQ(post("staff_action.php", body, owner()).status, 400) << bad.dump();
  }
  EXPECT_EQ(member(id)["is_active"], false);
  // The old token fails at its next use, without the member logging out. The count below confirms
  // that his sessions are marked revoked in the database and not merely refused because he is
  // inactive.
  EXPECT_EQ(get("bootstrap.php", {}, token).status, 401);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE revoked = 0 AND user_id = " + std::to_string(id)), 0);
  // The PIN is still recognised, hence 403 and not 401. Switching the member on again further down
  // makes the same PIN work without setting a new one.
  EXPECT_EQ(login_reply("5678").status, 403);
  // The owner's own session goes on.
  EXPECT_TRUE(get("bootstrap.php", {}, owner()).ok());
  ASSERT_TRUE(post("staff_action.php", Json{{"action", "toggle_active"}, {"user_id", id}, {"active", true}}, owner()).ok());
  EXPECT_TRUE(login_reply("5678").ok());
  // Not on the owner, nor an unknown action.
  EXPECT_EQ(post("staff_action.php", Json{{"action", "toggle_active"}, {"user_id", 1}, {"active", false}}, owner()).status,
            409);
  EXPECT_EQ(post("staff_action.php", Json{{"action", "fire"}, {"user_id", id}}, owner()).status, 400);
}

TEST_F(AdminTest, SalaryPaymentIsBookedOnce) {
  std::int64_t id = add_staff("রনি", "3141", Json::array({"sales"}), 10000);
  // The request_id is what makes a retry recognisable. It must stay the same across the repeats
  // below.
  Json pay{{"action", "salary_pay"}, {"user_id", id}, {"amount", 2500}, {"note", "অগ্রিম"}, {"request_id", "sal-1"}};
  Reply first = post("staff_action.php", pay, owner());
  ASSERT_TRUE(first.ok()) << first.raw;
  Reply again = post("staff_action.php", pay, owner());
  ASSERT_TRUE(again.ok()) << again.raw;
  // The repeat is answered as a success with the first payment's id, so a client that lost the
  // first reply can carry on normally.
  EXPECT_EQ(again.data()["payment_id"], first.data()["payment_id"]);
  // The same request_id with another amount is not a retry. It must be refused, since answering
  // with the old payment would hide that 3000 was never booked.
  Json other = pay;
  other["amount"] = 3000;
  EXPECT_EQ(post("staff_action.php", other, owner()).status, 409);
  EXPECT_EQ(count("SELECT COUNT(*) FROM salary_payments WHERE staff_id = " + std::to_string(id)), 1);
  // 10000 less one payment of 2500 leaves 7500; had the repeat been booked as well, it would be
  // 5000.
  EXPECT_EQ(member(id)["salary_remaining"], 7500);
  // The request named neither a method nor a date, so this checks the defaults: cash, and today in
  // local time.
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
  // Names are trimmed and blank ones dropped, and cash is moved to the front. The last name begins
  // with the word for cash but is a method of its own, so it must survive: four entries in, three
  // out.
  ASSERT_TRUE(post("payment_methods_save.php", Json{{"methods", Json::array({" বিকাশ ", "নগদ", "", "নগদ অ্যাপ"})}}, owner()).ok());
  // The value is sent as text and has to come back as the number 15.5.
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

  // Thirty characters, but 90 bytes, as this letter takes three bytes in UTF-8. The name fits and
  // one more letter does not, which shows that the limit counts characters.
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
  // Among these, eight names are refused although eight methods may be stored, because cash takes
  // one of the places.
  for (const auto& c : refusals) EXPECT_EQ(post(c.endpoint, c.body, owner()).status, c.status) << c.body.dump();
  // Seven names besides cash, and a name of exactly 30 characters, fit.
  EXPECT_TRUE(post("payment_methods_save.php", Json{{"methods", Json::array({"a", "b", "c", "d", "e", "f", thirty})}}, owner()).ok());
  // Seven sent and cash added by the server, although the request did not name it, make eight.
  EXPECT_EQ(get("bootstrap.php", {}, owner()).data()["payment_methods"].size(), 8u);
}

TEST_F(AdminTest, LogoUploadKeepsImagesOnly) {
  Reply r = upload("logo_upload.php", "logo", "লোগো.png", PNG, owner());
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.data()["content_type"], "image/png");
  // The stored length must equal the 80 bytes sent, so the NUL bytes in the header did not cut the
  // image short.
  EXPECT_EQ(count("SELECT COUNT(*) FROM shop_logos WHERE length(image) = " + std::to_string(PNG.size())), 1);
  EXPECT_EQ(get("profile.php", {}, owner()).data()["settings"]["has_logo"], true);

  // The file name says PNG but the bytes do not, and the bytes decide.
  Reply html = upload("logo_upload.php", "logo", "logo.png", "<html></html>", owner());
  EXPECT_EQ(html.status, 415);
  EXPECT_FALSE(html.error().empty());
  // The right image under the wrong field name counts as no logo at all, as does a JSON body
  // without any file.
  EXPECT_EQ(upload("logo_upload.php", "image", "logo.png", PNG, owner()).status, 400);
  EXPECT_EQ(post("logo_upload.php", Json::object(), owner()).status, 400);
  // The recognised header comes first, so the refusal is about size and not type: 80 bytes more
  // than 2 MiB.
  EXPECT_EQ(upload("logo_upload.php", "logo", "big.png", PNG + std::string(2 * 1024 * 1024, 'x'), owner()).status, 413);
}

}  // namespace

namespace {

class AccountTest : public AdminTest {
 protected:
  // Uses the HTTP client directly because the archive is binary and has no JSON envelope to parse.
  // It never fails the test itself: without a reply the status is 0 and the result is empty, so
  // the caller has to check the status.
  std::string backup_bytes(int* status = nullptr) {
    auto res = client_->Get("/api/backup.php", httplib::Headers{{"Authorization", "Bearer " + owner()}});
    if (status) *status = res ? res->status : 0;
    return res ? res->body : std::string();
  }
  std::int64_t sales() { return count("SELECT COUNT(*) FROM sales"); }
  // Finds sales stored without their lines. A copy taken in the middle of a sale could contain
  // such rows, so after a restore this must be 0.
  std::int64_t sales_without_items() {
    return count("SELECT COUNT(*) FROM sales s WHERE NOT EXISTS (SELECT 1 FROM sale_items i WHERE i.sale_id = s.id)");
  }
  // Sells two of an item that brings its own name and price, so no product has to exist. The sale
  // is paid in full: sell(10) pays 20.
  bool sell(double price) {
    Json p = sale_payload(Json::array({Json{{"manual", true}, {"name", "চা"}, {"price", price}, {"qty", 2}}}));
    p["paid"] = price * 2;
    return post("sale_create.php", p, owner()).ok();
  }
};

TEST_F(AccountTest, OnlyTheOwnerGetsIn) {
  for (const char* ep : {"menu_offers.php", "devices.php", "bridge.php", "backup.php", "account_delete.php"})
    EXPECT_EQ(get(ep, {}, staff()).status, 403) << ep;
  for (const char* ep : {"restaurant_save.php", "menu_offer_save.php", "print_settings_save.php", "device_revoke.php",
                         "bridge.php", "account_delete.php"})
    EXPECT_EQ(post(ep, Json::object(), staff()).status, 403) << ep;
  EXPECT_EQ(upload("restore.php", "file", "b.zip", "PK", staff()).status, 403);
}

TEST_F(AccountTest, PrintSettingsAndRestaurantReadBackUnchanged) {
  // Printed texts keep their line breaks and outer spaces exactly, unlike names, which are trimmed
  // elsewhere.
  Json body{{"print_footer", "ধন্যবাদ!\n  আবার আসবেন  "}, {"receipt_header_note", " হালাল "}, {"receipt_note", "ভ্যাট সহ"},
            {"receipt_show_logo", false}, {"receipt_show_address", true}, {"receipt_show_mobile", false},
            {"receipt_format", "a4"}, {"receipt_template", 7}};
  ASSERT_TRUE(post("print_settings_save.php", body, owner()).ok());
  Json p = get("profile.php", {}, owner()).data();
  EXPECT_EQ(p["settings"]["print_footer"], "ধন্যবাদ!\n  আবার আসবেন  ");
  EXPECT_EQ(p["settings"]["receipt_format"], "a4");
  EXPECT_EQ(p["settings"]["receipt_template"], 7);
  Json shop = get("bootstrap.php", {}, owner()).data()["shop"];
  EXPECT_EQ(shop["header_note"], " হালাল ");
  EXPECT_EQ(shop["show_logo"], false);
  EXPECT_EQ(shop["show_mobile"], false);
  // Unknown choices do not fail the save. They fall back to template 1 and the thermal format,
  // replacing the 7 and "a4" stored before.
  body["receipt_template"] = 25;
  body["receipt_format"] = "letter";
  ASSERT_TRUE(post("print_settings_save.php", body, owner()).ok());
  p = get("profile.php", {}, owner()).data();
  EXPECT_EQ(p["settings"]["receipt_template"], 1);
  EXPECT_EQ(p["settings"]["receipt_format"], "thermal");

  // Five entries become three: " T1 " is trimmed, which makes the later "T1" a duplicate, the
  // blank one is dropped, and an object contributes its name.
  Json tables = Json::array({" T1 ", "T2", "T1", "", Json{{"name", "ছাদ ১"}}});
  // The endpoint knows two names for the switch and two for the table list, and all are sent here
  // with matching values. The text "0" counts as off.
  ASSERT_TRUE(post("restaurant_save.php",
                   Json{{"restaurant_mode", "0"}, {"enabled", false}, {"tables", tables}, {"restaurant_tables", tables},
                        {"qr_order", false}, {"qr_auto_kot", true}},
                   owner())
                  .ok());
  Json r = get("bootstrap.php", {}, owner()).data()["restaurant"];
  EXPECT_EQ(r, Json::parse(R"({"enabled": false, "tables": ["T1", "T2", "ছাদ ১"], "qr_order": false, "qr_auto_kot": true})"));
}

// restaurant_save.php with {} used to turn restaurant mode off and wipe the
// tables. A settings save changes only the members its request holds, and
// one that holds none of them is refused and changes nothing.
TEST_F(AccountTest, SettingsSavesChangeOnlyWhatTheyHold) {
  ASSERT_TRUE(post("restaurant_save.php",
                   Json{{"enabled", true}, {"tables", Json::array({"T1", "T2"})}, {"qr_order", true}, {"qr_auto_kot", true}},
                   owner())
                  .ok());
  ASSERT_TRUE(post("print_settings_save.php",
                   Json{{"print_footer", "ধন্যবাদ"}, {"receipt_header_note", "হালাল"}, {"receipt_note", "ভ্যাট সহ"},
                        {"receipt_show_logo", true}, {"receipt_show_address", false}, {"receipt_show_mobile", true},
                        {"receipt_format", "a4"}, {"receipt_template", 4}},
                   owner())
                  .ok());
  ASSERT_TRUE(post("tax_config_save.php", Json{{"enabled", true}, {"mode", "amount"}, {"value", 15}}, owner()).ok());
  ASSERT_TRUE(post("points_config_save.php",
                   Json{{"enabled", true}, {"earn_mode", "per_amount"}, {"earn_per_amount", 200}, {"earn_points", 3},
                        {"earn_percent", 2}, {"redeem_rate", 0.5}},
                   owner())
                  .ok());
  ASSERT_TRUE(post("profile_save.php",
                   Json{{"name", "নবান্ন রেস্তোরাঁ"}, {"mobile", "01711000000"}, {"address", "ঢাকা"}, {"category", "restaurant"}},
                   owner())
                  .ok());
  // Collects the settings from three endpoints into one document, so a single comparison also
  // notices a change in a section the request had nothing to do with. Its top-level keys are the
  // first parts of the paths used in the cases below.
  auto state = [&] {
    Json b = get("bootstrap.php", {}, owner()).data();
    Json p = get("profile.php", {}, owner()).data();
    return Json{{"restaurant", b["restaurant"]}, {"tax", b["tax_config"]},         {"points", b["points_config"]},
                {"shop", p["shop"]},             {"print", p["settings"]},        {"methods", b["payment_methods"]},
                {"offers", get("menu_offers.php", {}, owner()).data()["items"]}};
  };
  const Json before = state();
  ASSERT_EQ(before["restaurant"]["tables"], Json::array({"T1", "T2"}));

  for (const char* endpoint : {"restaurant_save.php", "print_settings_save.php", "tax_config_save.php",
                               "points_config_save.php", "profile_save.php", "payment_methods_save.php"}) {
    // A member set to null counts as not held, so the third body is as empty as the first two.
    for (const Json& body : {Json::object(), Json{{"unknown", 1}}, Json{{"enabled", nullptr}, {"name", nullptr}}}) {
      Reply r = post(endpoint, body, owner());
      EXPECT_EQ(r.status, 400) << endpoint << " " << body.dump();
      EXPECT_FALSE(r.error().empty()) << endpoint;
    }
  }
  EXPECT_EQ(state(), before);

  struct Case {
    const char* endpoint;
    Json body;
    const char* path;
    Json now;
  };
  // The cases run in this order against the same shop and each starts from what the last one left.
  // The second switches restaurant mode off, for example, so that the third has something to
  // switch back on.
  const std::vector<Case> cases = {
      {"restaurant_save.php", {{"qr_order", false}}, "/restaurant/qr_order", false},
      {"restaurant_save.php", {{"restaurant_mode", "0"}}, "/restaurant/enabled", false},
      {"restaurant_save.php", {{"enabled", true}}, "/restaurant/enabled", true},
      {"restaurant_save.php", {{"restaurant_tables", Json::array({"ছাদ ১"})}}, "/restaurant/tables", Json::array({"ছাদ ১"})},
      {"print_settings_save.php", {{"receipt_show_logo", false}}, "/shop/show_logo", false},
      {"print_settings_save.php", {{"receipt_template", 9}}, "/print/receipt_template", 9},
      {"print_settings_save.php", {{"print_footer", ""}}, "/print/print_footer", ""},
      {"tax_config_save.php", {{"value", 20}}, "/tax/value", 20},
      {"tax_config_save.php", {{"enabled", false}}, "/tax/enabled", false},
      {"points_config_save.php", {{"redeem_rate", 2}}, "/points/redeem_rate", 2},
      {"points_config_save.php", {{"earn_mode", "percent"}}, "/points/earn_mode", "percent"},
      {"profile_save.php", {{"address", "চট্টগ্রাম"}}, "/shop/address", "চট্টগ্রাম"},
  };
  for (const auto& c : cases) {
    Json expected = state();
    // The expected state is the current one with a single value replaced. For the tax value, 15
    // becomes 20 while the mode must still read "amount" and the tables, points and offers stay as
    // they were.
    expected[Json::json_pointer(c.path)] = c.now;
    Reply r = post(c.endpoint, c.body, owner());
    ASSERT_TRUE(r.ok()) << c.endpoint << " " << c.body.dump() << ": " << r.raw;
    EXPECT_EQ(state(), expected) << c.endpoint << " " << c.body.dump();
  }

  // The percent bound holds for what is stored after a change of either member.
  ASSERT_TRUE(post("tax_config_save.php", Json{{"mode", "amount"}, {"value", 500}}, owner()).ok());
  // 500 is allowed as an amount, but changing only the mode would leave 500 percent stored. The
  // check therefore has to join the request with the stored value, and the refusal must leave the
  // old mode in place.
  EXPECT_EQ(post("tax_config_save.php", Json{{"mode", "percent"}}, owner()).status, 400);
  EXPECT_EQ(get("bootstrap.php", {}, owner()).data()["tax_config"]["mode"], "amount");
  // A name, when sent, must not be blank.
  EXPECT_EQ(post("profile_save.php", Json{{"name", ""}, {"address", "খুলনা"}}, owner()).status, 400);

  // Editing an offer keeps what the request does not hold.
  Reply made = post("menu_offer_save.php",
                    Json{{"title", "ইফতার"}, {"subtitle", "দুজনের"}, {"price_text", "৳৩৫০"}, {"sort_order", 3}}, owner());
  ASSERT_TRUE(made.ok()) << made.raw;
  // With an id the save edits that offer, and without one it creates a new offer.
  ASSERT_TRUE(post("menu_offer_save.php", Json{{"id", made.data()["id"]}, {"active", false}}, owner()).ok());
  Json offer;
  // The reply needs a name of its own: data() returns a reference into it, and a temporary reply
  // could be destroyed before the loop reads the items.
  const Reply offers = get("menu_offers.php", {}, owner());
  for (const auto& o : offers.data()["items"])
    if (o["id"] == made.data()["id"]) offer = o;
  // Only active differs from what was created. The comparison covers the whole object, so a lost
  // subtitle or sort order would show, while the order of the keys does not matter.
  EXPECT_EQ(offer, Json::parse(R"({"id": )" + made.data()["id"].dump() +
                               R"(, "title": "ইফতার", "subtitle": "দুজনের", "price_text": "৳৩৫০", "active": false, "sort_order": 3})"));
}

TEST_F(AccountTest, MenuOffers) {
  // Sent without active, which is expected to come back as true below.
  Reply made = post("menu_offer_save.php", Json{{"title", " ইফতার প্ল্যাটার "}, {"price_text", "৳৩৫০ মাত্র"}, {"sort_order", 2}}, owner());
  ASSERT_TRUE(made.ok()) << made.raw;
  std::int64_t id = made.data()["id"];
  ASSERT_TRUE(post("menu_offer_save.php", Json{{"title", "চা"}, {"active", false}, {"sort_order", 1}}, owner()).ok());
  Json items = get("menu_offers.php", {}, owner()).data()["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["title"], "চা");  // by sort order
  EXPECT_EQ(items[0]["active"], false);
  EXPECT_EQ(items[1]["title"], "ইফতার প্ল্যাটার");
  EXPECT_EQ(items[1]["active"], true);
  ASSERT_TRUE(post("menu_offer_save.php", Json{{"id", id}, {"title", "প্ল্যাটার"}, {"active", true}}, owner()).ok());
  ASSERT_TRUE(post("menu_offer_save.php", Json{{"action", "delete"}, {"id", id}}, owner()).ok());
  EXPECT_EQ(get("menu_offers.php", {}, owner()).data()["items"].size(), 1u);
  // Deleting twice is reported as not found, unlike the repeated switching-off of a staff member,
  // which succeeds.
  EXPECT_EQ(post("menu_offer_save.php", Json{{"action", "delete"}, {"id", id}}, owner()).status, 404);
  EXPECT_EQ(post("menu_offer_save.php", Json{{"title", "  "}}, owner()).status, 400);
}

TEST_F(AccountTest, DevicesAndBridgeTokens) {
  // A second login with the same PIN opens a session of its own, so the list holds one that can be
  // revoked without touching the session making the requests.
  std::string other = login("01711000000", "1234");
  Json items = get("devices.php", {}, owner()).data()["items"];
  ASSERT_GE(items.size(), 2u);
  std::int64_t current = 0, other_id = 0;
  for (const auto& d : items) {
    // is_current marks the session whose token asked for the list. The first of the others is
    // taken as the one to revoke.
    if (d["is_current"] == true) current = d["id"];
    else if (other_id == 0) other_id = d["id"];
  }
  ASSERT_GT(current, 0);
  // The session in use cannot revoke itself, and the next request proves that it still works.
  EXPECT_EQ(post("device_revoke.php", Json{{"session_id", current}}, owner()).status, 409);
  EXPECT_TRUE(get("bootstrap.php", {}, owner()).ok());
  ASSERT_TRUE(post("device_revoke.php", Json{{"session_id", other_id}}, owner()).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE revoked = 0 AND id = " + std::to_string(other_id)), 0);

  Reply b = post("bridge.php", Json{{"name", " রান্নাঘর প্রিন্টার "}}, owner());
  ASSERT_TRUE(b.ok()) << b.raw;
  std::string token = b.data()["token"];
  EXPECT_EQ(token.size(), 64u);
  // Only the hash is kept; the list never shows the token again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bridges WHERE token_hash = '" + token + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bridges WHERE token_hash = '" + sha256_hex(token) + "'"), 1);
  Reply list = get("bridge.php", {}, owner());
  EXPECT_EQ(list.raw.find(token), std::string::npos);
  ASSERT_EQ(list.data()["items"].size(), 1u);
  EXPECT_EQ(list.data()["items"][0]["name"], "রান্নাঘর প্রিন্টার");
  // A bridge token is not a login.
  EXPECT_EQ(get("bootstrap.php", {}, token).status, 401);
  ASSERT_TRUE(post("bridge.php", Json{{"action", "revoke"}, {"id", b.data()["id"]}}, owner()).ok());
  EXPECT_TRUE(get("bridge.php", {}, owner()).data()["items"].empty());
  EXPECT_EQ(post("bridge.php", Json{{"name", ""}}, owner()).status, 400);
}

TEST_F(AccountTest, AccountDeletionNeedsTheOwnersPin) {
  EXPECT_EQ(get("account_delete.php", {}, owner()).data()["pending"], false);
  Reply wrong = post("account_delete.php", Json{{"action", "request"}, {"pin", "9999"}}, owner());
  // The session itself is valid, so a wrong PIN gives 403 and not the 401 of a missing login.
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.raw.find("9999"), std::string::npos);
  EXPECT_EQ(get("account_delete.php", {}, owner()).data()["pending"], false);
  Reply ok = post("account_delete.php", Json{{"action", "request"}, {"pin", "1234"}}, owner());
  ASSERT_TRUE(ok.ok()) << ok.raw;
  EXPECT_FALSE(ok.data()["message"].get<std::string>().empty());
  // A request only marks the deletion as pending. The owner can still call the server, and
  // cancelling takes no PIN.
  EXPECT_EQ(get("account_delete.php", {}, owner()).data()["pending"], true);
  ASSERT_TRUE(post("account_delete.php", Json{{"action", "cancel"}}, owner()).ok());
  EXPECT_EQ(get("account_delete.php", {}, owner()).data()["pending"], false);
}

TEST_F(AccountTest, BackupWhileSellingRestoresWholeAndRefusesDamage) {
  if (testing_on_postgres()) GTEST_SKIP() << "the backup archive of an SQLite shop file";
  ASSERT_TRUE(sell(10));
  // Sales go on while the backup is taken.
  std::atomic<bool> stop{false};
  std::atomic<int> sold{0};
  // Fetched before the thread starts, because owner() fills a cached member on first use and the
  // main thread calls it as well.
  std::string token = owner();
  std::thread seller([&] {
    // A client of its own, so that sales do not have to wait for the backup download on client_.
    httplib::Client c("127.0.0.1", server_->port());
    while (!stop) {
      Json p = sale_payload(Json::array({Json{{"manual", true}, {"name", "চা"}, {"price", 20}, {"qty", 1}}}));
      p["paid"] = 20;
      auto res = c.Post("/api/sale_create.php", httplib::Headers{{"Authorization", "Bearer " + token}}, p.dump(),
                        "application/json");
      // Counts only sales the server has confirmed, so those counted are really booked.
      if (res && res->status == 200) ++sold;
    }
  });
  while (sold < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Read before the backup starts and again once it has arrived. Sales only grow in between, so
  // the count inside the archive must lie between the two numbers.
  std::int64_t before = sales();
  int status = 0;
  std::string zip = backup_bytes(&status);
  std::int64_t after = sales();
  while (sold < 3 + (after - before) + 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  // The thread is joined before the next ASSERT. A failing ASSERT leaves the function at once, and
  // destroying a thread that is still joinable would end the whole process.
  seller.join();
  ASSERT_EQ(status, 200);
  ASSERT_GT(zip.size(), 1000u);
  EXPECT_EQ(zip.compare(0, 4, std::string("PK\x03\x04", 4)), 0);
  // Nobody is selling any more, so this count is stable and can show whether a refused restore
  // changed anything.
  std::int64_t busy = sales();
  ASSERT_GT(busy, after);

  // A damaged archive changes nothing.
  std::string damaged = zip;
  // XOR with a nonzero value is certain to change the byte, whatever it was.
  damaged[damaged.size() / 2] ^= 0x5A;
  Reply bad = upload("restore.php", "file", "kavelo-backup.zip", damaged, owner());
  EXPECT_EQ(bad.status, 400) << bad.raw;
  EXPECT_FALSE(bad.error().empty());
  // A ZIP signature alone is not enough to be accepted.
  EXPECT_EQ(upload("restore.php", "file", "notes.zip", "PK\x03\x04 not really", owner()).status, 400);
  EXPECT_EQ(sales(), busy);

  Reply ok = upload("restore.php", "file", "kavelo-backup.zip", zip, owner());
  ASSERT_TRUE(ok.ok()) << ok.raw;
  // Since busy is greater than after, a result within the bounds below also proves that the
  // restore really replaced the data and did not just report success.
  std::int64_t restored = sales();
  EXPECT_GE(restored, before);  // nothing lost that was there when the backup began
  EXPECT_LE(restored, after);   // and nothing from after it
  EXPECT_EQ(sales_without_items(), 0);
  // The owner's own login survives the restore; the shop works on.
  EXPECT_TRUE(get("bootstrap.php", {}, owner()).ok());
  // The restored database must accept new sales and not only be readable.
  EXPECT_TRUE(sell(30));
}

}  // namespace
