// The cashbox day book and expenses: a day's figures computed from the money
// tables (each sale, refund and expense moves the day once), manual moves,
// the close by notes and coins, the owner's reopen, the statement, the
// opening carried from the last count, and the expenses of a month.
#include <algorithm>
#include <map>
#include <vector>

#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

std::string today() { return local_date(now_ts()); }
// Aims at noon of the wanted day, not at its start: midnight today less n times 86400 seconds,
// plus 43200. For n = 1 that is 12:00 yesterday. Where a day lasts 23 or 25 hours the sum is an
// hour off, and from noon that still falls on the right date, while from midnight it could slip to
// the day before.
std::string days_before(int n) { return local_date(local_day_start(now_ts()) - n * 86400 + 43200); }

// The helpers send requests as the owner unless a token can be passed, so the figures under test
// are the ones the server computes. Several tests read the day's expected cash first and check
// only the change from it, so they hold whatever the day already contains.
class CashboxTest : public ServerTest {
 protected:
  // An empty token means the owner. A refused request is recorded as a failure with its raw body
  // and gives an empty object, so the figures a caller then looks up are missing, not zero.
  Json day(const std::string& d, const std::string& token = "") {
    Reply r = get("cashbox.php", {{"day", d}}, token.empty() ? owner() : token);
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data() : Json::object();
  }
  double expected(const std::string& d) { return day(d)["expected"].get<double>(); }
  // One manual line paid in full, so total and money received are the same. Gives the sale's id,
  // or 0 after a recorded failure. The default method is the cash one; any other text is sent on
  // as it is.
  std::int64_t cash_sale(double total, const char* method = "নগদ") {
    Json p = sale_payload(Json::array({Json{{"manual", true}, {"name", "চা"}, {"price", total}, {"qty", 1}}}));
    p["paid"] = total;
    p["payment_method"] = method;
    Reply r = post("sale_create.php", p, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["sale_id"].get<std::int64_t>() : 0;
  }
  // The amount is Json, not a number, so that a test can send text such as "abc". An empty date or
  // request id is left out of the body altogether, which is a different request from sending an
  // empty string.
  Reply move(const std::string& type, const Json& amount, const std::string& category, const std::string& date = "",
             const std::string& rid = "") {
    Json b = {{"type", type}, {"amount", amount}, {"category", category}, {"note", "নোট"}};
    if (!date.empty()) b["entry_date"] = date;
    if (!rid.empty()) b["request_id"] = rid;
    return post("cashbox_save.php", b, owner());
  }
  // With id 0 the field is not sent and a new expense is booked; any other id asks for that row to
  // be changed. The date is sent every time, unlike in move().
  Reply expense(const Json& amount, const std::string& date, const std::string& category = "দোকান ভাড়া",
                std::int64_t id = 0, const std::string& rid = "") {
    Json b = {{"category", category}, {"amount", amount}, {"expense_date", date}, {"note", "মাসের ভাড়া"}};
    if (id) b["id"] = id;
    if (!rid.empty()) b["request_id"] = rid;
    return post("expense_save.php", b, owner());
  }
  // A staff member who may use the cashbox and expenses (not the owner).
  std::string cashier() {
    auto c = conn();
    // Changes every staff row, and staff() then gives the ordinary staff token. A test that
    // expects staff to be refused must not call this helper before that check.
    c->exec("UPDATE users SET permissions = '[\"sales\",\"cashbox\",\"expenses\"]' WHERE role = 'staff'");
    return staff();
  }
};

TEST_F(CashboxTest, SaleRefundAndExpenseEachMoveTheDayOnce) {
  const Json before = day(today());
  const double e0 = before["expected"].get<double>();
  // The rule behind a day's figures: expected cash is the opening plus all that came in less all
  // that went out.
  EXPECT_DOUBLE_EQ(e0, before["opening"].get<double>() + before["total_in"].get<double>() -
                           before["total_out"].get<double>());

  const std::int64_t sale = cash_sale(500);
  cash_sale(700, "বিকাশ");  // not cash: the drawer does not see it
  EXPECT_DOUBLE_EQ(expected(today()), e0 + 500);

  ASSERT_TRUE(expense(120, today()).ok());
  // 500 from the cash sale less 120 for the expense leaves 380; the 700 paid by another method
  // must not show up here.
  EXPECT_DOUBLE_EQ(expected(today()), e0 + 380);

  // A cash refund of 200 on the sale, in the shape every money table has
  // (the refunds area may or may not be in this build: the table is made
  // here when it is not, and any other required column gets a plain value).
  {
    const std::int64_t shop = count("SELECT shop_id FROM sales WHERE id = " + std::to_string(sale));
    auto c = conn();
    c->exec("CREATE TABLE IF NOT EXISTS refunds (id INTEGER PRIMARY KEY, shop_id INTEGER, sale_id INTEGER,"
            " amount REAL, method TEXT, payment_date TEXT, paid_ts INTEGER, by_name TEXT,"
            " request_id TEXT, request_hash TEXT)");
    // Values for the columns the day book may need, under the names of either table shape. A name
    // the table lacks is simply not used, so an entry too many does no harm.
    const std::map<std::string, Json> known = {
        {"shop_id", shop},          {"sale_id", sale},         {"amount", 200},       {"method", "নগদ"},
        {"payment_date", today()}, {"paid_ts", now_ts()},   {"by_name", "মালিক"}, {"refund_date", local_datetime(now_ts())},
        {"total", 200}};
    std::string cols, marks;
    std::vector<Json> values;
    // Both queries must give the same four columns in the same order, as the loop reads them by
    // position: name, type, required or not, default. On PostgreSQL identity columns are left out,
    // since the database numbers them itself. In SQLite notnull is also a keyword, hence the
    // quotes.
    Stmt info(*c, testing_on_postgres()
                      ? "SELECT column_name, upper(data_type), is_nullable = 'NO', column_default"
                        " FROM information_schema.columns WHERE table_schema = current_schema()"
                        " AND table_name = 'refunds' AND is_identity = 'NO' ORDER BY ordinal_position"
                      : "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('refunds')");
    while (info.step()) {
      const std::string name = info.text(0);
      // Only a NOT NULL column without a default would make the insert fail when omitted. SQLite
      // reports a plain INTEGER PRIMARY KEY as nullable, so id is skipped here and numbered by the
      // database.
      const bool required = info.i64(2) != 0 && info.is_null(3);
      if (!known.count(name) && !required) continue;
      cols += (cols.empty() ? "" : ", ") + name;
      marks += marks.empty() ? "?" : ", ?";
      // Column names, marks and values grow together in each round, so the nth mark belongs to the
      // nth value. An unknown required column gets an empty text or a 0, by its type.
      values.push_back(known.count(name) ? known.at(name) : (info.text(1) == "TEXT" ? Json("") : Json(0)));
    }
    Stmt ins(*c, "INSERT INTO refunds(" + cols + ") VALUES (" + marks + ")");
    for (std::size_t k = 0; k < values.size(); ++k) {
      const Json& v = values[k];
      // Parameters count from 1, the vector from 0. Integers are tried before the double branch so
      // that ids and timestamps are bound as whole numbers.
      if (v.is_string()) ins.bind(static_cast<int>(k + 1), v.get<std::string>());
      else if (v.is_number_integer()) ins.bind(static_cast<int>(k + 1), v.get<std::int64_t>());
      else ins.bind(static_cast<int>(k + 1), v.get<double>());
    }
    ins.run();
  }
  const Json after = day(today());
  // 500 in, less 120 expense and 200 refund: 180 above the start.
  EXPECT_DOUBLE_EQ(after["expected"].get<double>(), e0 + 180);
  EXPECT_DOUBLE_EQ(after["breakdown"]["ref_out"].get<double>(), 200);
  EXPECT_DOUBLE_EQ(after["breakdown"]["exp_out"].get<double>(), 120);
  EXPECT_DOUBLE_EQ(after["total_in"].get<double>() - before["total_in"].get<double>(), 500);
  // Refund and expense together, 200 + 120. A refund also taken off the incoming side would still
  // give the right balance, so both totals are checked separately.
  EXPECT_DOUBLE_EQ(after["total_out"].get<double>() - before["total_out"].get<double>(), 320);
  int sale_rows = 0, refund_rows = 0;
  for (const Json& e : after["items"]) {
    // Each comparison adds 0 or 1, which counts the matching rows. The sale is found by its number
    // within the label, the refund by its whole label.
    sale_rows += e["label"].get<std::string>().find("#" + std::to_string(sale)) != std::string::npos;
    refund_rows += e["label"] == "ফেরত";
  }
  EXPECT_EQ(sale_rows, 1);
  EXPECT_EQ(refund_rows, 1);

  // The dashboard's cashbox balance is the day book's expected cash.
  Reply boot = get("bootstrap.php", {}, owner());
  ASSERT_TRUE(boot.ok());
  EXPECT_DOUBLE_EQ(boot.data()["stats"]["cashbox_balance"].get<double>(), after["expected"].get<double>());

  // The statement tells the same day in full, oldest first.
  Reply st = get("cashbox_statement.php", {{"date", today()}, {"lang", "en"}}, owner());
  ASSERT_TRUE(st.ok()) << st.raw;
  for (const char* k : {"opening", "total_in", "total_out", "expected"})
    EXPECT_EQ(st.data()[k], after[k]) << k;
  // The sizes can be compared because this day's entries fit on the day book's first page of 50.
  EXPECT_EQ(st.data()["entries"].size(), after["items"].size());
  const Json& entries = st.data()["entries"];
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const Json& e) { return e["label"] == "Refund"; }));
  // Starts at the second entry to compare each with the one before. Equal times are allowed, as
  // several entries can be booked within the same second.
  for (std::size_t k = 1; k < entries.size(); ++k) EXPECT_LE(entries[k - 1]["ts"], entries[k]["ts"]) << "oldest first";
  EXPECT_FALSE(st.data()["shop"]["name"].get<std::string>().empty());
}

TEST_F(CashboxTest, ManualMovesAndTheirRefusals) {
  const double e0 = expected(today());
  Reply in = move("in", 1000, "মূলধন");
  ASSERT_TRUE(in.ok()) << in.raw;
  Reply odd = move("out", 250.555, "মূলধন");  // no withdrawal category: filed under "other"
  ASSERT_TRUE(odd.ok()) << odd.raw;
  const Json d = day(today());
  // 250.555 is booked as 250.56: amounts are kept to two decimals, and the balance must use the
  // rounded figure.
  EXPECT_DOUBLE_EQ(d["expected"].get<double>(), e0 + 1000 - 250.56);
  EXPECT_DOUBLE_EQ(d["breakdown"]["man_in"].get<double>(), 1000);
  EXPECT_DOUBLE_EQ(d["breakdown"]["man_out"].get<double>(), 250.56);
  EXPECT_EQ(d["items"].back()["label"], "উত্তোলন: অন্যান্য");

  struct Bad {
    Json amount;
    std::string date;
    int status;
  } bad[] = {{0, "", 400}, {-5, "", 400}, {10, "2999-01-01", 400}, {10, "16/12/2026", 400}, {"abc", "", 400}};
  // Each row breaks one thing only. Where the amount is bad the date is left out, and where the
  // date is bad (in the future, or in another format) the amount is a valid 10.
  for (const auto& b : bad) EXPECT_EQ(move("in", b.amount, "মূলধন", b.date).status, b.status) << b.amount << b.date;

  // A retried deposit is booked once; the same id with another amount is refused.
  ASSERT_TRUE(move("in", 300, "ওপেনিং", "", "dep-1").ok());
  Reply again = move("in", 300, "ওপেনিং", "", "dep-1");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.data()["repeated"], true);
  EXPECT_EQ(move("in", 301, "ওপেনিং", "", "dep-1").status, 409);
  // dep-1 was sent three times, yet adds 300 once: the retry and the refused 301 leave the balance
  // alone.
  EXPECT_DOUBLE_EQ(expected(today()), e0 + 1000 - 250.56 + 300);

  // Who may: the cashbox permission; staff without it are refused.
  EXPECT_EQ(get("cashbox.php", {{"day", today()}}, staff()).status, 403);
}

TEST_F(CashboxTest, CloseByNotesReopenByTheOwnerOnly) {
  const std::string tok = cashier();
  const double exp = expected(today());
  // 3 × 500 + 2 × 10 = 1520 counted against what the day expects.
  Json close = {{"day", today()}, {"denominations", {{"500", 3}, {"10", 2}}}, {"request_id", "close-1"}};
  Reply r = post("cashbox_close.php", close, tok);
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_DOUBLE_EQ(r.data()["counted"].get<double>(), 1520);
  const Json d = day(today(), tok);
  EXPECT_EQ(d["closed"], true);
  EXPECT_DOUBLE_EQ(d["counted"].get<double>(), 1520);
  // Counted less expected, so a surplus is positive and a shortage negative. Rounded because
  // subtracting decimals as doubles can leave a tiny remainder.
  EXPECT_DOUBLE_EQ(d["difference"].get<double>(), round2(1520 - exp));
  // A retry of the same close answers as the first; another close is refused.
  Reply retry = post("cashbox_close.php", close, tok);
  ASSERT_TRUE(retry.ok()) << retry.raw;
  EXPECT_EQ(retry.data()["repeated"], true);
  // Carries no request id, so it cannot pass for a retry of close-1 and meets a day already
  // closed.
  EXPECT_EQ(post("cashbox_close.php", {{"day", today()}, {"counted_amount", 1}}, tok).status, 409);
  // A closed day takes no manual move and no expense.
  EXPECT_EQ(move("in", 10, "মূলধন").status, 409);
  EXPECT_EQ(expense(10, today()).status, 409);

  Reply st = get("cashbox_statement.php", {{"date", today()}}, tok);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.data()["closed_by_name"], "করিম মিয়া");
  EXPECT_FALSE(st.data()["closed_at"].get<std::string>().empty());
  EXPECT_EQ(st.data()["difference"], d["difference"]);

  // Only the owner reopens, even a cashier who closed it.
  Reply refused = post("cashbox_reopen.php", {{"day", today()}}, tok);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(day(today())["closed"], true);
  ASSERT_TRUE(post("cashbox_reopen.php", {{"day", today()}}, owner()).ok());
  const Json open = day(today());
  EXPECT_EQ(open["closed"], false);
  // Reopening removes the count. It must read as null, since 0 is a valid count, as the last check
  // of this test shows.
  EXPECT_TRUE(open["counted"].is_null());
  EXPECT_EQ(post("cashbox_reopen.php", {{"day", today()}}, owner()).status, 409);

  // An empty drawer is a count too.
  Reply zero = post("cashbox_close.php", {{"day", today()}, {"counted_amount", 0}}, owner());
  ASSERT_TRUE(zero.ok()) << zero.raw;
  EXPECT_DOUBLE_EQ(day(today())["counted"].get<double>(), 0);
}

TEST_F(CashboxTest, CloseBodiesThatAreRefused) {
  // One rule broken in each body, in order: no count at all, both kinds of count (refused even
  // though they agree on 500), a note of 300, a negative number of notes, a fraction of a note, no
  // notes in the list, a negative amount, a day to come.
  const Json bodies[] = {
      {{"day", today()}},
      {{"day", today()}, {"denominations", {{"500", 1}}}, {"counted_amount", 500}},
      {{"day", today()}, {"denominations", {{"300", 1}}}},
      {{"day", today()}, {"denominations", {{"500", -1}}}},
      {{"day", today()}, {"denominations", {{"500", 1.5}}}},
      {{"day", today()}, {"denominations", {{"500", 0}}}},
      {{"day", today()}, {"counted_amount", -1}},
      {{"day", "2999-01-01"}, {"counted_amount", 1}},
  };
  for (const Json& b : bodies) EXPECT_EQ(post("cashbox_close.php", b, owner()).status, 400) << b.dump();
  // A refusal must also leave the day open, not close it and then report an error.
  EXPECT_EQ(day(today())["closed"], false);
}

TEST_F(CashboxTest, OpeningCarriesTheLastCountAndWhatCameAfter) {
  const std::string y = days_before(1);
  ASSERT_TRUE(move("in", 2000, "ওপেনিং", y).ok());
  ASSERT_TRUE(expense(300, y).ok());
  const Json yd = day(y);
  EXPECT_DOUBLE_EQ(yd["breakdown"]["man_in"].get<double>(), 2000);
  // Counted 50 short of what yesterday expected.
  const double counted = yd["expected"].get<double>() - 50;
  ASSERT_TRUE(post("cashbox_close.php", {{"day", y}, {"counted_amount", counted}}, owner()).ok());
  EXPECT_DOUBLE_EQ(day(y)["difference"].get<double>(), -50);
  // Today opens with the cash really counted, not with what the books expected. If yesterday had
  // opened at 0, it would expect 2000 - 300 = 1700, be counted at 1650, and today would open at
  // 1650.
  EXPECT_DOUBLE_EQ(day(today())["opening"].get<double>(), counted);

  Reply hist = get("cashbox.php", {{"view", "history"}}, owner());
  ASSERT_TRUE(hist.ok());
  const Json& days = hist.data()["days"];
  // Stops the test here if a day is missing, before the list is indexed. Days come newest first,
  // so today is 0 and yesterday 1.
  ASSERT_GE(days.size(), 2u);
  EXPECT_EQ(days[0]["day"], today());
  EXPECT_TRUE(days[0]["difference"].is_null());
  EXPECT_EQ(days[0]["closed"], false);
  EXPECT_EQ(days[1]["day"], y);
  EXPECT_EQ(days[1]["closed"], true);
  // For a closed day the closing figure is the count, so the shortage of 50 is already in it.
  EXPECT_DOUBLE_EQ(days[1]["closing"].get<double>(), counted);
  EXPECT_DOUBLE_EQ(days[1]["difference"].get<double>(), -50);
}

TEST_F(CashboxTest, EntriesComeFiftyToAPage) {
  // The moves are identical but carry no request id, so each is booked on its own and none is
  // taken for a retry.
  for (int i = 0; i < 55; ++i) ASSERT_TRUE(move("in", 1, "মূলধন").ok());
  const Json p1 = day(today());
  EXPECT_EQ(p1["items"].size(), 50u);
  EXPECT_EQ(p1["has_more"], true);
  Reply p2 = get("cashbox.php", {{"day", today()}, {"page", "2"}}, owner());
  ASSERT_TRUE(p2.ok());
  EXPECT_EQ(p2.data()["has_more"], false);
  // At least 5, not exactly 5: the day may hold other entries besides these 55.
  EXPECT_GE(p2.data()["items"].size(), 5u);
}

TEST_F(CashboxTest, ExpensesOfAMonth) {
  const std::string month = today().substr(0, 7);
  ASSERT_TRUE(expense(1500, today()).ok());
  ASSERT_TRUE(expense(80.5, today(), "চা-নাস্তা").ok());
  Reply first = expense(40, today(), "যাতায়াত", 0, "exp-1");
  ASSERT_TRUE(first.ok());
  Reply again = expense(40, today(), "যাতায়াত", 0, "exp-1");
  // The retry answers with the id of the first booking, so no second row was made; the next line
  // reuses exp-1 with another amount and is refused.
  EXPECT_EQ(again.data()["id"], first.data()["id"]);
  EXPECT_EQ(expense(41, today(), "যাতায়াত", 0, "exp-1").status, 409);

  Reply list = get("expenses.php", {{"month", month}}, owner());
  ASSERT_TRUE(list.ok()) << list.raw;
  EXPECT_EQ(list.data()["items"].size(), 3u);
  // 1500 + 80.5 + 40, with the retried 40 counted once.
  EXPECT_DOUBLE_EQ(list.data()["month_total"].get<double>(), 1620.5);
  const Json& cats = list.data()["categories"];
  EXPECT_EQ(cats[0], "দোকান ভাড়া");
  EXPECT_NE(std::find(cats.begin(), cats.end(), Json("চা-নাস্তা")), cats.end()) << "a category the shop used";

  // Editing changes the row, not the count; another shop's id is not found.
  const std::int64_t id = first.data()["id"].get<std::int64_t>();
  ASSERT_TRUE(expense(60, today(), "যাতায়াত", id).ok());
  Reply edited = get("expenses.php", {{"month", month}}, owner());
  EXPECT_EQ(edited.data()["items"].size(), 3u);
  // The edit raises 40 to 60, so the total grows by 20 to 1640.5 and the list stays at three rows.
  EXPECT_DOUBLE_EQ(edited.data()["month_total"].get<double>(), 1640.5);
  EXPECT_EQ(expense(60, today(), "যাতায়াত", 999999).status, 404);

  // A zero amount with a good category, then a good amount with a category of blanks only, which
  // must count as empty.
  for (const auto& [amount, category] : std::vector<std::pair<Json, std::string>>{{0, "ভাড়া"}, {10, "  "}})
    EXPECT_EQ(expense(amount, today(), category).status, 400);
  EXPECT_EQ(get("expenses.php", {{"month", "2026-13"}}, owner()).status, 400);
  EXPECT_EQ(get("expenses.php", {{"month", month}}, staff()).status, 403);
  // Another month holds none of them.
  Reply other = get("expenses.php", {{"month", "2001-01"}}, owner());
  EXPECT_TRUE(other.data()["items"].empty());
  EXPECT_DOUBLE_EQ(other.data()["month_total"].get<double>(), 0);
}

}  // namespace
