// The warranties page against a shop server of its own: rows and their
// claims, the notices that send nothing, a claim opened from the memo
// number (straight to the form for one item, through the picker for two)
// and moved through its states, and the claim rules.
#include "operations/logic_warranties.h"
#include "operations/ui_warranties.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kavelo;
using namespace kavelo::test;

namespace {


// Finds an open dialog by type, as the page gives the tests no pointer to it. Closed dialogs that
// still exist are passed over; null means none is open yet, so callers poll. T needs Q_OBJECT for
// the cast.
template <class T>
T* top_level() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// Started on the first call and shared by every Fixture in this file. Claims saved by one test
// stay for the next: the first test expects the lamp's claim in servicing, the second adds a newer
// one.
ShopServer& server() {
  static ShopServer s;
  return s;
}

// One load or more will do, so a load that the page starts by itself does not make the wait fail.
bool reload(WarrantiesPage& page) {
  QSignalSpy loaded(&page, &WarrantiesPage::loaded);
  page.refresh();
  return wait_for([&] { return loaded.count() >= 1; });
}

// Column 1 holds the product. Only the beginning is compared, so the cell may say more after the
// name; -1 means no such row.
int row_of(const WarrantiesPage& page, const QString& product) {
  for (int r = 0; r < page.table()->rowCount(); ++r)
    if (page.table()->item(r, 1)->text().startsWith(product)) return r;
  return -1;
}

struct Fixture {
  TestCtx t;
  // The page refers to the context in `t`, so `t` must be declared first: members are built in
  // this order and destroyed in reverse.
  WarrantiesPage page;
  explicit Fixture(const char* lang = "bn") : t(make_ctx(server().url(), lang)), page(*t.ctx) {
    // EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
    page.resize(1000, 600);
    // The page has to be shown for the isVisible() check on the empty label to hold.
    page.show();
    EXPECT_TRUE(reload(page));
  }
  const I18n& i() { return t->i18n(); }
  // The demo sale of the lamp (12 months, running) and the calculator
  // (6 months, run out), some 200 days ago.
  long long demo_sale() {
    // Both demo warranties come from one sale, so the first row is enough. An unreadable id gives
    // 0, which the caller refuses.
    const Json items = t->api().get("warranties.php", Json::object())["items"];
    return whole_or(items[0]["sale_id"], 0);
  }
};

TEST(WarrantiesPage, RowsClaimsAndNotices) {
  Fixture f;
  MessageBoxes boxes;
  ASSERT_EQ(f.page.table()->rowCount(), 2);
  const int lamp = row_of(f.page, QStringLiteral("ডেস্ক ল্যাম্প"));
  ASSERT_GE(lamp, 0);
  EXPECT_TRUE(f.page.table()->item(lamp, 0)->text().contains(QStringLiteral("০১৩১১০০০০০৫")));
  EXPECT_EQ(f.page.table()->item(lamp, 5)->text(), f.i().tq("ops_war_claim_servicing"));
  const int calc = row_of(f.page, QStringLiteral("ক্যালকুলেটর"));
  // Six months are about 182 days, fewer than the 200 or so since the sale, so this one has run
  // out. The lamp's twelve months have not.
  EXPECT_EQ(f.page.table()->item(calc, 4)->text(), f.i().tq("ops_war_expired"));
  EXPECT_EQ(f.page.table()->item(calc, 5)->text(), f.i().tq("ops_war_no_claim"));

  // Nothing selected, or no claim to change: told, nothing sent.
  f.page.new_claim();
  f.page.change_status();
  f.page.table()->selectRow(calc);
  EXPECT_EQ(f.page.claims_label()->text(), f.i().tq("ops_war_claims") + QStringLiteral(": ") + f.i().tq("ops_war_no_claim"));
  f.page.change_status();
  // Three notices: two with no row selected, then one for the calculator, which has no claim to
  // change. They are compared in the order they came.
  ASSERT_TRUE(wait_for([&] { return boxes.texts.size() == 3; }));
  EXPECT_EQ(boxes.texts, (QStringList{f.i().tq("ops_war_select_first"), f.i().tq("ops_war_select_first"),
                                      f.i().tq("ops_war_no_claims_yet")}));
  f.page.table()->selectRow(lamp);
  EXPECT_TRUE(f.page.claims_label()->text().contains(QStringLiteral("সুইচ কাজ করে না")));

  // The filter asks the server: the lamp's claim is being serviced.
  f.page.filter_box()->setCurrentIndex(f.page.filter_box()->findData(QStringLiteral("servicing")));
  ASSERT_TRUE(reload(f.page));
  EXPECT_EQ(f.page.table()->rowCount(), 1);
  // The lamp's only claim is in servicing, so "received" matches nothing and the empty label takes
  // over.
  f.page.filter_box()->setCurrentIndex(f.page.filter_box()->findData(QStringLiteral("received")));
  ASSERT_TRUE(reload(f.page));
  EXPECT_EQ(f.page.table()->rowCount(), 0);
  EXPECT_TRUE(f.page.empty_label()->isVisible());
}

TEST(WarrantiesPage, ClaimFromTheMemoNumberAndItsStates) {
  Fixture f;
  MessageBoxes boxes;
  const long long sale = f.demo_sale();
  ASSERT_GT(sale, 0);
  // Checks what the next steps rest on: with a single item under warranty the picker would be
  // skipped.
  const Json detail = f.t->api().get("sale.php", Json{{"id", sale}});
  ASSERT_EQ(warranty_items_from_sale(detail).size(), 2u);

  // Two items with a warranty: the picker, then the claim form.
  f.page.sale_field()->setValue(static_cast<int>(sale));
  f.page.find_by_sale();
  PickItemDialog* pick = nullptr;
  // The dialogs do not block find_by_sale(), so the test polls for them. The predicate stores the
  // pointer as it looks, and the dialog is then used directly.
  ASSERT_TRUE(wait_for([&] { return (pick = top_level<PickItemDialog>()) != nullptr; }));
  EXPECT_EQ(pick->item_box()->count(), 2);
  pick->item_box()->setCurrentIndex(pick->item_box()->findText(QStringLiteral("ডেস্ক ল্যাম্প"), Qt::MatchStartsWith));
  pick->accept();
  ClaimNewDialog* form = nullptr;
  ASSERT_TRUE(wait_for([&] { return (form = top_level<ClaimNewDialog>()) != nullptr; }));
  EXPECT_EQ(form->status_box()->currentData().toString(), QStringLiteral("received"));
  form->issue_field()->setText(QStringLiteral(" আলো জ্বলে না "));
  // Connected before the form is accepted and kept for both saves, so the count reaches 1 for the
  // new claim and 2 for the status change.
  QSignalSpy saved(&f.page, &WarrantiesPage::saved);
  form->accept();
  ASSERT_TRUE(wait_for([&] { return saved.count() == 1; }));
  EXPECT_TRUE(saved.at(0).at(0).toBool());
  ASSERT_TRUE(reload(f.page));
  const int lamp = row_of(f.page, QStringLiteral("ডেস্ক ল্যাম্প"));
  EXPECT_EQ(f.page.table()->item(lamp, 5)->text(), f.i().tq("ops_war_claim_received")) << "the newest claim";

  // The newest claim moves on.
  f.page.table()->selectRow(lamp);
  f.page.change_status();
  ClaimStatusDialog* status = nullptr;
  ASSERT_TRUE(wait_for([&] { return (status = top_level<ClaimStatusDialog>()) != nullptr; }));
  // The demo claim in servicing and the one just received.
  EXPECT_EQ(status->claim_box()->count(), 2);
  // The claim box is left as it opens. The lamp's row, which shows the newest claim, ends up as
  // replaced, so the newest must be the one preselected.
  status->status_box()->setCurrentIndex(status->status_box()->findData(QStringLiteral("replaced")));
  status->accept();
  ASSERT_TRUE(wait_for([&] { return saved.count() == 2; }));
  // No reload() here: the page has to refresh itself after the save. The row is looked up on each
  // try, as it can be absent while the table is refilled.
  ASSERT_TRUE(wait_for([&] {
    const int r = row_of(f.page, QStringLiteral("ডেস্ক ল্যাম্প"));
    return r >= 0 && f.page.table()->item(r, 5)->text() == f.i().tq("ops_war_claim_replaced");
  }));
  EXPECT_TRUE(boxes.texts.contains(f.i().tq("ops_war_claim_saved")));
  EXPECT_TRUE(boxes.texts.contains(f.i().tq("ops_war_status_saved")));
}

TEST(WarrantyRules, ClaimBodiesAndSaleItems) {
  // A blank status becomes "received" and a blank date is not sent as text. A status change has no
  // such default: blank throws, as checked below.
  EXPECT_EQ(build_claim_new(5, "x", "", "")["status"], "received");
  EXPECT_FALSE(build_claim_new(5, "x", "", "")["claim_date"].is_string());
  // Caught by hand to compare the message as well; FAIL() is reached only if nothing was thrown.
  try {
    build_claim_new(5, "x", "", "lost");
    FAIL() << "an unknown status was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid claim status: lost");
  }
  EXPECT_THROW(build_claim_status(1, ""), std::invalid_argument);
  // Only id 3 is kept: the text "12" is read as twelve months. Zero, a missing value, half a month
  // and "abc" all count as no warranty.
  const Json sale = {{"items",
                      {{{"id", 1}, {"warranty_months", 0}},
                       {{"id", 2}},
                       {{"id", 3}, {"warranty_months", "12"}},
                       {{"id", 4}, {"warranty_months", 0.5}},
                       {{"id", 5}, {"warranty_months", "abc"}}}}};
  const Json items = warranty_items_from_sale(sale);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["id"], 3);
  // Defaults are left out of the query: a search of blanks trims to nothing, an empty status is
  // dropped and page 1 is not sent. Page 2 is.
  EXPECT_EQ(warranties_params("  ", "", 1), Json::object());
  EXPECT_EQ(warranties_params(" ল্যাম্প ", "expired", 2), (Json{{"q", "ল্যাম্প"}, {"status", "expired"}, {"page", 2}}));
}

TEST(WarrantiesPage, Screenshot) {
  const QString shots = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (shots.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  for (const char* lang : {"bn", "en"}) {
    Fixture f(lang);
    // Selecting a row fills the claims label, so the picture shows it in use.
    f.page.table()->selectRow(0);
    QTest::qWait(50);
    f.page.grab().save(QDir(shots).filePath(QStringLiteral("warranties-%1.png").arg(lang)));
  }
}

}  // namespace
