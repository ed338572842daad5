// The money pages' rules: coercion, sums, the paged fetch's bound, refund
// bodies and amounts, sale edit totals and bodies, purchases, search groups.
#include "core/api_client.h"
#include "core/config.h"
#include "money/logic_money.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace kavelo;

// Checks the money rules, mostly plain functions that turn JSON into amounts, filtered rows or
// request bodies, and fetch_all, which joins the pages of a list. For the latter the Pages fixture
// runs a local HTTP server on its own thread; a test sets endless or fail_at before it fetches and
// then looks at the result and the number of requests. Request bodies are compared as JSON, or as
// dumped text where the exact form counts.
TEST(MoneyNumbers, CoercionSumsAndChange) {
  struct Case {
    Json v;
    double want;
  } cases[] = {{Json(), 0}, {"", 0}, {"abc", 0}, {"1,200", 0}, {"১২.৫", 12.5}, {" 7 ", 7}, {3.456, 3.456}, {true, 1}};
  // A text that is not a number as a whole gives 0, so "1,200" is 0 and not 1, while Bengali
  // digits and outer blanks are accepted.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(num_of(c.v), c.want) << c.v.dump();
  // Cuts towards zero; rounding down would give -8.
  EXPECT_EQ(int_of("-7.9"), -7);
  EXPECT_DOUBLE_EQ(line_total("1.5", 3), 4.5);
  // 3 × 0.335 is 1.005, and the half must go up to 1.01.
  EXPECT_DOUBLE_EQ(line_total(3, 0.335), 1.01);

  Json rows = Json::array({{{"total", 100.1}, {"paid", 50}, {"due", 50.1}},
                           {{"total", "200.2"}, {"paid", 200.2}, {"due", 0}},
                           {{"total", "x"}}});
  Json t = rows_totals(rows);
  // The row with the unreadable total still counts as a row but adds 0 to each sum.
  EXPECT_EQ(t["count"], 3);
  EXPECT_DOUBLE_EQ(t["total"].get<double>(), 300.3);
  EXPECT_DOUBLE_EQ(t["paid"].get<double>(), 250.2);
  EXPECT_DOUBLE_EQ(t["due"].get<double>(), 50.1);
  EXPECT_EQ(filter_due_only(rows).size(), 1u);

  // No amount typed means no change to show, which is different from a change of 0. An amount
  // below the total gives 0, not -80.
  EXPECT_FALSE(sale_change(480, Json()).has_value());
  EXPECT_FALSE(sale_change(480, "").has_value());
  EXPECT_DOUBLE_EQ(*sale_change(480, 500), 20);
  EXPECT_DOUBLE_EQ(*sale_change(480, 400), 0);

  // effective_due wins as soon as it is present, even at 0; due is only the fallback.
  EXPECT_DOUBLE_EQ(sale_due_of({{"due", 100}, {"effective_due", 0}}), 0);
  EXPECT_DOUBLE_EQ(sale_due_of({{"due", 100}}), 100);

  Json p = build_sales_params("2024-03-01T00:00", "2024-03-31", 0, "  ", 0);
  // Times are cut from the dates, page 0 becomes 1, and a customer of 0 or a blank search is left
  // out.
  EXPECT_EQ(p, (Json{{"page", 1}, {"from", "2024-03-01"}, {"to", "2024-03-31"}}));
  EXPECT_EQ(build_sales_params("", "", 5, " x ", 2), (Json{{"page", 2}, {"customer_id", 5}, {"q", "x"}}));
}

// A server whose every page reports more, and one with three pages.
class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Get(R"(/api/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      // Page n returns n × 10 and n × 10 + 1, so the joined list shows both which pages were
      // fetched and in which order.
      int page = std::stoi(req.get_param_value("page"));
      Json data = {{"items", Json::array({page * 10, page * 10 + 1})}, {"has_more", endless || page < 3}};
      // Only page 1 carries the sum, so fetch_all must keep it from there.
      if (page == 1) data["sum_amount"] = 99;
      if (fail_at == page) {
        res.status = 500;
        res.set_content(R"({"ok":false,"error":"boom"})", "application/json");
        return;
      }
      res.set_content(Json({{"ok", true}, {"data", data}}).dump(), "application/json");
    });
    server.set_keep_alive_max_count(1);  // no idle connection holds stop()
    // Binding before the thread starts makes the port known here, in time for the server_base
    // setting.
    port = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop, so it needs a thread of its own. The wait that follows
    // keeps a test from sending requests, or stopping the server, before it runs.
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    settings = std::make_unique<Settings>(std::filesystem::path(dir.path().toStdString()) / "settings.json");
    settings->set("server_base", "http://127.0.0.1:" + std::to_string(port));
    api = std::make_unique<ApiClient>(*settings);
  }
  void TearDown() override {
    // Must come before join, which would otherwise wait forever for the listening thread.
    server.stop();
    thread.join();
  }
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Atomic because the server's threads count while the test thread reads.
  std::atomic<int> requests{0};
  bool endless = false;
  // The page that answers with status 500; 0 matches none, as pages start at 1.
  int fail_at = 0;
  QTemporaryDir dir;
  // Declared before api, so it is destroyed after the client that was built from it.
  std::unique_ptr<Settings> settings;
  std::unique_ptr<ApiClient> api;
};

TEST_F(Pages, AllPagesInOrderWithPageOnesSums) {
  Json all = fetch_all(*api, "refunds.php", {{"date", "2024-03-05"}});
  EXPECT_EQ(all["items"], Json::array({10, 11, 20, 21, 30, 31}));
  EXPECT_EQ(all["has_more"], false);
  EXPECT_EQ(all["truncated"], false);
  EXPECT_EQ(all["sum_amount"], 99);
  EXPECT_EQ(requests, 3);
}

TEST_F(Pages, StopsAtTheBoundAndSaysSo) {
  endless = true;
  Json all = fetch_all(*api, "sales.php");
  EXPECT_EQ(requests, MAX_PAGES);
  // Each page holds two items. The server never says it is done, so only the bound ends the loop,
  // and truncated reports that the list may be incomplete.
  EXPECT_EQ(all["items"].size(), 2u * MAX_PAGES);
  EXPECT_EQ(all["truncated"], true);
}

TEST_F(Pages, AFailingPageFailsTheFetch) {
  fail_at = 2;
  try {
    // Page 1 has already arrived when page 2 fails, but its items are not returned as a partial
    // result; the server's own error text comes out in the exception.
    fetch_all(*api, "sales.php");
    FAIL() << "no error";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.message, "boom");
  }
}

TEST(Refunds, CapsBodiesAndAmounts) {
  EXPECT_DOUBLE_EQ(refund_max_qty(3, 1), 2);
  EXPECT_DOUBLE_EQ(refund_max_qty(2, 2), 0);
  EXPECT_DOUBLE_EQ(refund_max_qty(2, 3), 0);
  EXPECT_DOUBLE_EQ(refund_max_qty(0.375, 0.37), 0.005);  // weighed goods: the last 5 g
  EXPECT_DOUBLE_EQ(clamp_refund_qty(5, 3, 1), 2);
  EXPECT_DOUBLE_EQ(clamp_refund_qty(-1, 3, 1), 0);

  Json sel = Json::array({{{"sale_item_id", 1}, {"qty", 0}, {"sold_qty", 2}},
                          {{"sale_item_id", 2}, {"qty", 1.5}, {"sold_qty", 2}, {"returned_qty", 0}},
                          {{"id", 3}, {"qty", "0"}, {"qty_sold", 2}}});
  // Lines with quantity 0, as number or text, are left out and do not count as errors; the reason
  // is trimmed.
  auto [body, err] = build_refund_payload(9, sel, "  broken  ");
  EXPECT_EQ(err, "");
  EXPECT_EQ(body, (Json{{"sale_id", 9}, {"items", Json::array({{{"sale_item_id", 2}, {"qty", 1.5}}})}, {"reason", "broken"}}));

  EXPECT_EQ(build_refund_payload(9, Json::array({{{"sale_item_id", 4}, {"qty", 2.01}, {"max_qty", 2}}}), "").second,
            "exceeds:4");
  // An excess this small is calculation noise and passes, while the 2.01 above is refused with the
  // id of its line.
  EXPECT_EQ(build_refund_payload(9, Json::array({{{"sale_item_id", 4}, {"qty", 2.0000000001}, {"max_qty", 2}}}), "").second,
            "");
  // Without max_qty the cap is sold minus returned, here 3 - 2 = 1, so 2 is too many.
  EXPECT_EQ(build_refund_payload(9, Json::array({{{"sale_item_id", 4}, {"qty", 2}, {"sold_qty", 3}, {"returned_qty", 2}}}), "")
                .second,
            "exceeds:4");
  EXPECT_EQ(build_refund_payload(9, Json::array({{{"sale_item_id", 4}, {"qty", 0}}}), "").second, "no_items");

  Json two = Json::array({{{"qty", 1}, {"price", 10.5}}, {{"qty", 2}, {"price", 3}}});
  EXPECT_DOUBLE_EQ(refund_preview(two)["amount"].get<double>(), 16.5);
  // A bill of 1000 with 100 off: a full refund pays back the 900 charged.
  Json sale = {{"subtotal", 1000}, {"total", 900}};
  EXPECT_DOUBLE_EQ(refund_amount(1000, sale, 0), 900);
  // The discount is shared in proportion: 500 × 900 / 1000 = 450.
  EXPECT_DOUBLE_EQ(refund_amount(500, sale, 0), 450);
  // Refunds never add up to more than the total.
  EXPECT_DOUBLE_EQ(refund_amount(500, sale, 600), 300);
  EXPECT_DOUBLE_EQ(refund_amount(100, {{"subtotal", 100}, {"total", 100}}, 0), 100);
}

TEST(SaleEdit, TotalsBodyAndDate) {
  Json lines = Json::array({{{"product_id", 1}, {"name", "A"}, {"qty", 2}, {"price", 50}, {"warranty_months", 0}},
                            {{"product_id", 2}, {"pname", "B"}, {"qty", 1}, {"price", 30}, {"warranty", 6}},
                            {{"product_id", 0}, {"name", "C"}, {"qty", 0}, {"price", 10}}});
  // The last argument lists removed lines by position, so B is out. What is left is 2 × 50 = 100,
  // minus 10 discount, plus 5 tax, which makes 95. C has quantity 0 and is not counted as kept.
  Json t = sale_edit_totals(lines, 10, 200, 5, 0, Json::array({1}));
  EXPECT_EQ(t["subtotal"], 100);
  EXPECT_EQ(t["discount"], 10);
  EXPECT_EQ(t["tax"], 5);
  EXPECT_EQ(t["total"], 95);
  EXPECT_EQ(t["paid"], 95);
  EXPECT_EQ(t["due"], 0);
  EXPECT_EQ(t["kept"], 1);
  EXPECT_EQ(t["excess"], 105);  // typed 200 on a bill of 95

  // Discount cut to the subtotal, then tax and points to what is left.
  Json cut = sale_edit_totals(lines, 500, 0, 50, 50, Json::array());
  EXPECT_EQ(cut["discount"], 130);
  EXPECT_EQ(cut["tax"], 0);
  EXPECT_EQ(cut["points_value"], 0);
  EXPECT_EQ(cut["total"], 0);
  // The subtotal is 100 + 30 = 130. Tax of 200 is cut to 130, and the points may then use up to
  // 130 + 130 = 260.
  Json pts = sale_edit_totals(lines, 0, 0, 200, 500, Json::array());
  EXPECT_EQ(pts["tax"], 130);
  EXPECT_EQ(pts["points_value"], 260);
  // Later payments lower the due the edit leaves.
  Json settled = sale_edit_totals(lines, 0, 30, 0, 0, Json::array(), 40);
  // 130 minus the 30 paid and the 40 of later payments leaves 60.
  EXPECT_EQ(settled["due"], 60);
  EXPECT_EQ(settled["excess"], 0);

  Json b = build_sale_edit_payload(31, 0, "2024-03-05 14:30:00", 10.004, 95, lines, Json::array({2, 0, 2, 9, -1}));
  // Positions are sorted, listed once and limited to the three lines, so 9 and -1 are dropped.
  EXPECT_EQ(b["remove"], Json::array({0, 2}));
  EXPECT_EQ(b["sale_date"], "2024-03-05T14:30");
  EXPECT_EQ(b["pname"], Json::array({"A", "B", "C"}));
  EXPECT_EQ(b["warranty"], Json::array({0, 6, 0}));
  // The fields are parallel arrays tied together by position. Removed lines stay in them, since
  // the positions in remove refer to the full list.
  for (const char* k : {"product_id", "variant_id", "pname", "qty", "price", "warranty"}) EXPECT_EQ(b[k].size(), 3u) << k;
  EXPECT_EQ(b["discount"], 10);
  EXPECT_EQ(edit_sale_date("2024-03-05T14:30"), "2024-03-05T14:30");
  EXPECT_EQ(edit_sale_date("   "), "");

  Json pay = build_sale_payment_payload(4, 120.004, " বিকাশ ", " n ", 31);
  // Comparing the text also fixes the order of the keys and the rounding of the amount; the method
  // is sent under two keys.
  EXPECT_EQ(pay.dump(), R"({"customer_id":4,"amount":120.0,"method":"বিকাশ","payment_method":"বিকাশ","note":"n","sale_id":31})");
  EXPECT_FALSE(build_sale_payment_payload(4, 1, "x", "", 0).contains("sale_id"));
}

TEST(Purchases, BodiesErrorsDetailAndFilter) {
  Json lines = Json::array({{{"product_id", 3}, {"variant_id", 0}, {"qty", 2}, {"cost", 10.5}},
                            {{"product_id", 4}, {"variant_id", 7}, {"qty", 0}, {"price", 99}}});
  Json t = purchase_totals(lines, 30);
  // The line with quantity 0 adds nothing, so the total is 2 × 10.5 = 21 and the 30 paid is shown
  // as 21.
  EXPECT_EQ(t, (Json{{"total", 21}, {"paid", 21}, {"due", 0}}));
  // Unlike the totals, the body carries the paid amount as typed, 30. The supplier id wins over
  // the typed name and mobile, which go out empty.
  Json b = build_purchase_payload(5, "typed", "017", lines, 30, " ", "");
  EXPECT_EQ(b.dump(),
            R"({"supplier_id":5,"new_supplier_name":"","new_supplier_mobile":"","items":[{"product_id":3,"qty":2.0,"cost":10.5}],"paid":30.0})");
  EXPECT_EQ(purchase_errors(0, " ", Json::array()), (std::vector<std::string>{"no_supplier", "no_items"}));
  EXPECT_TRUE(purchase_errors(0, "Rahim", lines).empty());

  Json row = {{"id", 8}, {"supplier_name", "X"}};
  // Items together with has_more but without a purchase are a page of a list, not the detail asked
  // for. An empty item list with the purchase's id does count as a detail.
  EXPECT_FALSE(parse_purchase_detail({{"items", Json::array({1})}, {"has_more", false}}, row)["detail_available"]);
  Json flat = parse_purchase_detail({{"id", 8}, {"items", Json::array()}}, row);
  EXPECT_TRUE(flat["detail_available"]);
  EXPECT_TRUE(flat["items"].empty());
  Json nested = parse_purchase_detail({{"purchase", row}, {"purchase_items", Json::array({{{"name", "a"}}})}}, Json());
  EXPECT_EQ(nested["items"].size(), 1u);

  Json rows = Json::array({{{"purchase_date", "2024-03-01 10:00"}, {"supplier_name", "Rahim Traders"}},
                           {{"purchase_date", "2024-04-01"}, {"supplier_name", "Karim"}},
                           {{"supplier_name", "No Date"}}});
  // The undated row is kept along with the March one, so a date range does not hide purchases
  // without a date.
  EXPECT_EQ(filter_purchases(rows, "2024-03-01", "2024-03-31", "").size(), 2u);
  EXPECT_EQ(filter_purchases(rows, "", "", "TRADERS").size(), 1u);

  EXPECT_FALSE(build_supplier_payload("a", "b", "c").contains("id"));
  EXPECT_EQ(build_supplier_payload("a", "b", "c", 7).begin().key(), "id");
  EXPECT_EQ(build_supplier_payment_payload(7, 5, " নগদ ", "")["payment_method"], "নগদ");
}

TEST(Search, GroupsEveryReplyShape) {
  // Covers an object with items, a bare array and a plain text; the text gives an empty group and
  // the stray 5 is skipped.
  Json g = group_search_results({{"items", Json::array({{{"id", 1}, {"name", "Tea"}, {"sale_price", nullptr}, {"price", 50}}, 5})}},
                                Json::array({{{"id", 2}, {"name", "Rahim"}, {"balance", "12.5"}}}), "junk");
  ASSERT_EQ(g["products"].size(), 1u);
  // sale_price is present, so its null counts as 0 and the price of 50 is not used instead.
  EXPECT_EQ(g["products"][0]["price"], 0.0);
  EXPECT_EQ(g["customers"][0]["balance"], 12.5);
  EXPECT_TRUE(g["suppliers"].empty());
}
