// Sales the counter made while it could not reach the server, sent later
// with `sold_at`: the bounds of a trusted time of sale, the day they are
// booked into (the next open one when theirs is closed), stock that goes
// below zero with a notice for the owner, and a resend booked once.
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

std::string today() { return local_date(now_ts()); }
std::int64_t noon_days_before(int n) { return local_day_start(now_ts()) - n * 86400 + 43200; }

class OfflineSalesTest : public ServerTest {
 protected:
  OfflineSalesTest() { check_ledger_at_end_ = true; }

  // A walk-in cash sale of `qty` Borhani (price 60), paid in full.
  Json offline_sale(double qty, const Json& sold_at, const std::string& rid) {
    Json p = sale_payload(Json::array({Json{{"product_id", product_id("Borhani")}, {"qty", qty}, {"price", 60}}}));
    p["paid"] = round2(qty * 60);
    p["tendered"] = round2(qty * 60);
    p["request_id"] = rid;
    if (!sold_at.is_null()) p["sold_at"] = sold_at;
    return p;
  }
  Json cashbox(const std::string& day) {
    Reply r = get("cashbox.php", {{"day", day}}, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data() : Json::object();
  }
  struct Row {
    std::int64_t sale_ts = 0;
    std::string sale_date;
  };
  Row row(std::int64_t sale_id) {
    auto c = conn();
    Stmt st(*c, "SELECT sale_ts, sale_date FROM sales WHERE id = ?");
    st.with(sale_id);
    EXPECT_TRUE(st.step());
    return {st.i64(0), st.text(1)};
  }
};

}  // namespace

// A time of sale is trusted up to seven days back and a few minutes ahead
// (a counter's clock runs a little fast); outside that, or unreadable, the
// sale is refused with a reason and nothing is booked.
TEST_F(OfflineSalesTest, TimeOfSaleWithinItsBounds) {
  const std::int64_t now = now_ts();
  struct Case {
    const char* what;
    Json sold_at;
    int status;
    std::int64_t booked_ts;  // 0: not looked at
  };
  const std::int64_t six_days = now - 6 * 86400;
  const Case cases[] = {
      {"six days back", six_days, 200, six_days},
      {"as local text", local_datetime(six_days + 7), 200, six_days + 7},
      {"with a T", local_datetime(six_days + 9).replace(10, 1, "T"), 200, six_days + 9},
      {"a minute ahead counts as now", now + 60, 200, 0},
      {"eight days back", now - 8 * 86400, 400, 0},
      {"an hour ahead", now + 3600, 400, 0},
      {"not a time", "yesterday", 400, 0},
      {"no such day", "2026-02-30 10:00:00", 400, 0},
      {"a list", Json::array({1}), 400, 0},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::int64_t sales_before = count("SELECT COUNT(*) FROM sales");
    Reply r = post("sale_create.php", offline_sale(1, k.sold_at, "bounds-" + std::to_string(++n)), owner());
    ASSERT_EQ(r.status, k.status) << r.raw;
    if (k.status != 200) {
      EXPECT_FALSE(r.error().empty());
      EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales_before);
      continue;
    }
    const Row booked = row(r.data()["sale_id"].get<std::int64_t>());
    if (k.booked_ts) {
      EXPECT_EQ(booked.sale_ts, k.booked_ts);
      EXPECT_EQ(booked.sale_date, local_datetime(k.booked_ts)) << "its own day, at the time it was sold";
      EXPECT_FALSE(r.data().contains("booking_note"));
    } else {
      EXPECT_LE(booked.sale_ts, now_ts()) << "never dated in the future";
    }
  }
}

// A sale made on a day whose cashbox was counted and closed before the sale
// arrived is booked into the next open day, keeping its time of sale and
// saying so; the closed days' figures do not move.
TEST_F(OfflineSalesTest, ClosedDayBooksIntoTheNextOpenDay) {
  const std::string two_back = local_date(noon_days_before(2));
  const std::string one_back = local_date(noon_days_before(1));
  for (const std::string& d : {two_back, one_back}) {
    Reply close = post("cashbox_close.php", {{"day", d}, {"counted_amount", cashbox(d)["expected"]}}, owner());
    ASSERT_TRUE(close.ok()) << close.raw;
  }
  const Json two_before = cashbox(two_back), one_before = cashbox(one_back);
  const double today_before = cashbox(today())["expected"].get<double>();

  const std::int64_t sold = noon_days_before(2) + 3600;
  Reply r = post("sale_create.php", offline_sale(2, sold, "closed-day"), owner());
  ASSERT_TRUE(r.ok()) << r.raw;
  const std::int64_t id = r.data()["sale_id"].get<std::int64_t>();
  const std::string note = r.data().value("booking_note", "");
  EXPECT_NE(note.find(local_datetime(sold)), std::string::npos) << note;
  EXPECT_NE(note.find(today()), std::string::npos) << "both closed days skipped: " << note;

  const Row booked = row(id);
  EXPECT_EQ(booked.sale_ts, sold) << "the time it was sold is kept";
  EXPECT_EQ(booked.sale_date, today() + " 00:00:00");
  EXPECT_EQ(cashbox(two_back)["expected"], two_before["expected"]);
  EXPECT_EQ(cashbox(one_back)["expected"], one_before["expected"]);
  EXPECT_DOUBLE_EQ(cashbox(today())["expected"].get<double>(), today_before + 120);

  // The sale's page says when it was sold and why it stands on another day.
  Reply detail = get("sale.php", {{"id", std::to_string(id)}}, owner());
  ASSERT_TRUE(detail.ok()) << detail.raw;
  EXPECT_EQ(detail.data()["sale"]["sold_at"], local_datetime(sold));
  EXPECT_EQ(detail.data()["sale"]["booking_note"], note);
  // A day left open before a closed one is no longer open either: its
  // money would change the closed days' opening cash. The sale goes where
  // the ledger books its money, after the latest close.
  const Json three_before = cashbox(local_date(noon_days_before(3)));
  Reply early = post("sale_create.php", offline_sale(1, noon_days_before(3), "before-closed"), owner());
  ASSERT_TRUE(early.ok()) << early.raw;
  EXPECT_EQ(row(early.data()["sale_id"].get<std::int64_t>()).sale_date, today() + " 00:00:00");
  EXPECT_NE(early.data().value("booking_note", "").find(today()), std::string::npos) << early.raw;
  EXPECT_EQ(cashbox(local_date(noon_days_before(3)))["expected"], three_before["expected"]);
  EXPECT_EQ(cashbox(two_back)["expected"], two_before["expected"]);
  EXPECT_DOUBLE_EQ(cashbox(today())["expected"].get<double>(), today_before + 120 + 60);
}

// The goods of an offline sale have left the shop: stock goes below zero
// (a sale made now is still refused), the owner gets a notice, and the
// counter's resend of the same sale books nothing twice.
TEST_F(OfflineSalesTest, StockBelowZeroIsToldAndAResendBooksOnce) {
  const std::int64_t borhani = product_id("Borhani");
  const double stock = product_stock(borhani);
  Reply now = post("sale_create.php", offline_sale(stock + 2, nullptr, "online-too-many"), owner());
  EXPECT_EQ(now.status, 409) << now.raw;

  const Json p = offline_sale(stock + 2, now_ts() - 600, "offline-too-many");
  Reply first = post("sale_create.php", p, owner());
  ASSERT_TRUE(first.ok()) << first.raw;
  EXPECT_DOUBLE_EQ(product_stock(borhani), -2);

  Reply again = post("sale_create.php", p, owner());
  ASSERT_TRUE(again.ok()) << again.raw;
  EXPECT_EQ(again.data()["repeated"], true);
  EXPECT_EQ(again.data()["sale_id"], first.data()["sale_id"]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE request_id = 'offline-too-many'"), 1);
  EXPECT_DOUBLE_EQ(product_stock(borhani), -2);

  Reply notes = get("notifications.php", {}, owner());
  ASSERT_TRUE(notes.ok()) << notes.raw;
  bool told = false;
  for (const Json& n : notes.data()["items"])
    if (n["key"] == "negative_stock:" + std::to_string(borhani)) {
      told = true;
      EXPECT_EQ(n["level"], "danger");
      EXPECT_NE(n["text"].get<std::string>().find("-2"), std::string::npos) << n.dump();
    }
  EXPECT_TRUE(told) << notes.raw;
}

// Only a sale that needs nothing from the server's current state may come
// late: a customer, a due, points or a ticket make it refused.
TEST_F(OfflineSalesTest, OnlyAWalkInSalePaidInFull) {
  const std::int64_t sold = now_ts() - 60;
  const std::int64_t customer = count("SELECT MIN(id) FROM customers WHERE is_archived = 0");
  ASSERT_GT(customer, 0);
  struct Case {
    const char* what;
    const char* key;
    Json value;
  };
  const Case cases[] = {
      {"a customer", "customer_id", customer},
      {"a new customer", "new_customer_name", "নতুন ক্রেতা"},
      {"a due", "paid", 10},
  };
  const std::int64_t sales_before = count("SELECT COUNT(*) FROM sales");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Json p = offline_sale(1, sold, std::string("walk-in-") + k.key);
    p[k.key] = k.value;
    Reply r = post("sale_create.php", p, owner());
    EXPECT_EQ(r.status, 400) << r.raw;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales"), sales_before);
}
