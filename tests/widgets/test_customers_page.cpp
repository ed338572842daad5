// The customers page against the shop server: the list and its filters,
// collecting a due, delete / archive / restore as the server decides, and
// the due statement from the list.
#include "customers/logic_people.h"
#include "customers/ui_people.h"
#include "test_support.h"
#include "widgets/number_fields.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {


template <class T>
T* top_level() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) return d;
  return nullptr;
}

bool reload(CustomersPage& page) {
  QSignalSpy loaded(&page, &CustomersPage::loaded);
  page.refresh();
  return wait_for([&] { return loaded.count() >= 1 && !page.loading(); });
}

int row_named(const CustomersPage& page, const QString& name) {
  for (int r = 0; r < page.table()->rowCount(); ++r)
    if (page.table()->item(r, 0)->text().startsWith(name)) return r;
  return -1;
}

double balance_on_server(Ctx& ctx, long long id) {
  return decimal_or(field(ctx.api().get("customer.php", Json{{"id", id}}), "balance"), 0);
}

Json customer_named(Ctx& ctx, const std::string& name) {
  const Json reply = ctx.api().get("customers.php", Json{{"q", name}, {"include_archived", 1}});
  for (const auto& c : field(reply, "items"))
    if (text_of(field(c, "name")) == name) return c;
  return Json();
}

CustomerDetailDialog* open_detail(CustomersPage& page, const QString& name) {
  const int row = row_named(page, name);
  if (row < 0) return nullptr;
  page.open_row(row);
  CustomerDetailDialog* d = nullptr;
  wait_for([&] { return (d = top_level<CustomerDetailDialog>()) && !d->detail().empty(); });
  return d;
}

}  // namespace

TEST(CustomersPage, ListFiltersAndStatementButtons) {
  auto t = make_ctx(shared_demo_server().url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  CustomersPage page(*t);
  ASSERT_TRUE(reload(page));
  const int all = page.table()->rowCount();
  ASSERT_GE(all, 5);
  EXPECT_FALSE(page.empty_label()->isVisibleTo(&page));

  // Due only: just the customers who owe, each with its own statement button;
  // switching back never leaves a button on a row without a due.
  for (int round = 0; round < 2; ++round) {
    page.due_only_box()->setChecked(true);
    const int due_rows = page.table()->rowCount();
    EXPECT_GE(due_rows, 3);
    EXPECT_LT(due_rows, all);
    for (int r = 0; r < due_rows; ++r) {
      auto* b = qobject_cast<QPushButton*>(page.table()->cellWidget(r, 4));
      ASSERT_NE(b, nullptr) << r;
      const QString name = page.table()->item(r, 0)->text();
      EXPECT_TRUE(b->accessibleName().endsWith(name)) << b->accessibleName().toStdString();
    }
    page.due_only_box()->setChecked(false);
    ASSERT_EQ(page.table()->rowCount(), all);
    int buttons = 0;
    for (int r = 0; r < all; ++r) buttons += page.table()->cellWidget(r, 4) != nullptr;
    EXPECT_EQ(buttons, due_rows);
  }
  // Every column is as wide as its widest text and its statement buttons,
  // wherever the row is in the list.
  for (int c = 1; c <= 4; ++c)
    for (int r = 0; r < all; ++r) {
      const int width = page.table()->columnWidth(c);
      if (auto* b = page.table()->cellWidget(r, c)) {
        EXPECT_GE(width, b->sizeHint().width()) << r << "," << c;
      }
      const QString text = page.table()->item(r, c)->text();
      EXPECT_GT(width, page.table()->fontMetrics().horizontalAdvance(text)) << r << "," << c;
    }

  // A search that matches nothing shows the empty line.
  page.search_field()->setText(QStringLiteral("no such customer 42"));
  ASSERT_TRUE(reload(page));
  EXPECT_EQ(page.table()->rowCount(), 0);
  EXPECT_TRUE(page.empty_label()->isVisibleTo(&page));
}

// Two loads in flight: whichever reply comes last, the list is the newest
// search's.
TEST(CustomersPage, AnOlderSearchNeverReplacesTheNewest) {
  auto t = make_ctx(shared_demo_server().url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  CustomersPage page(*t);
  QSignalSpy loaded(&page, &CustomersPage::loaded);
  page.search_field()->setText(QStringLiteral("no such customer 42"));
  page.refresh();
  page.search_field()->clear();
  page.refresh();
  ASSERT_TRUE(wait_for([&] { return !page.loading(); }));
  QTest::qWait(300);  // let the older reply arrive too
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_GE(page.table()->rowCount(), 5);
}

// The table paints after every load and every filter, and a double-click
// on a row opens one window, not one per signal.
TEST(CustomersPage, RowsArePaintedAndADoubleClickOpensOneWindow) {
  auto t = make_ctx(shared_demo_server().url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  CustomersPage page(*t);
  page.resize(900, 600);
  page.show();
  ASSERT_TRUE(reload(page));
  EXPECT_TRUE(page.table()->updatesEnabled());
  page.due_only_box()->setChecked(true);
  EXPECT_TRUE(page.table()->updatesEnabled());
  page.due_only_box()->setChecked(false);
  ASSERT_TRUE(reload(page));
  EXPECT_TRUE(page.table()->updatesEnabled());
  ASSERT_GE(page.table()->rowCount(), 1);

  QWidget* vp = page.table()->viewport();
  const QPoint at = page.table()->visualItemRect(page.table()->item(0, 0)).center();
  QSignalSpy activated(page.table(), &QAbstractItemView::activated);
  QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, at);
  QTest::qWait(300);
  EXPECT_EQ(activated.count(), 1);
  EXPECT_EQ(page.findChildren<CustomerDetailDialog*>().size(), 1);
  for (auto* d : page.findChildren<CustomerDetailDialog*>()) d->close();
}

TEST(CustomersPage, CollectingPartOfADueBooksItOnce) {
  ShopServer server;
  auto t = make_ctx(server.url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  CustomersPage page(*t);
  page.due_only_box()->setChecked(true);
  ASSERT_TRUE(reload(page));
  const QString name = page.table()->item(0, 0)->text();
  const Json customer = customer_named(*t, name.toStdString());
  const long long id = whole_or(field(customer, "id"), 0);
  const double before = balance_on_server(*t, id);
  ASSERT_GT(before, 100);

  CustomerDetailDialog* detail = open_detail(page, name);
  ASSERT_NE(detail, nullptr);
  ASSERT_NE(detail->button("collect"), nullptr);
  detail->button("collect")->click();
  CollectPaymentDialog* collect = nullptr;
  ASSERT_TRUE(wait_for([&] { return (collect = top_level<CollectPaymentDialog>()) != nullptr; }));
  EXPECT_DOUBLE_EQ(collect->amount_field()->value(), before);  // starts at the whole due

  // "No" to the question books nothing.
  {
    MessageBoxes no(QMessageBox::No);
    collect->amount_field()->setValue(100);
    collect->pay();
    EXPECT_EQ(no.texts.size(), 1);
  }
  EXPECT_DOUBLE_EQ(balance_on_server(*t, id), before);

  MessageBoxes yes(QMessageBox::Yes);
  collect->pay();
  EXPECT_FALSE(collect->pay_button()->isEnabled());  // while the call runs
  collect->pay();                                     // a second press sends nothing
  ASSERT_TRUE(wait_for([&] { return top_level<CollectPaymentDialog>() == nullptr; }));
  EXPECT_DOUBLE_EQ(balance_on_server(*t, id), before - 100);
  ASSERT_TRUE(wait_for([&] { return decimal_or(field(detail->detail(), "balance"), 0) == before - 100; }));
  ASSERT_GE(yes.texts.size(), 2);
  EXPECT_TRUE(yes.texts.last().contains(t->i18n().moneyq(before - 100))) << yes.texts.last().toStdString();
  detail->accept();
}

// The server decides: a due blocks the delete with its reason; a customer
// with past sales is archived and can be restored; one without is deleted.
TEST(CustomersPage, DeleteArchiveAndRestoreFollowTheServer) {
  ShopServer server;
  auto t = make_ctx(server.url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  t->api().post("customer_save.php", build_customer_save_payload(0, "Test Nobody", "01900000000", ""));
  CustomersPage page(*t);
  page.due_only_box()->setChecked(true);
  ASSERT_TRUE(reload(page));

  // A debtor without loyalty points (points alone would block a delete too).
  QString debtor;
  for (int r = 0; r < page.table()->rowCount() && debtor.isEmpty(); ++r)
    if (page.table()->item(r, 3)->text() == t->i18n().numq(0)) debtor = page.table()->item(r, 0)->text();
  ASSERT_FALSE(debtor.isEmpty());

  // Blocked by a due: the server's reason, word for word.
  CustomerDetailDialog* d = open_detail(page, debtor);
  ASSERT_NE(d, nullptr);
  {
    MessageBoxes yes(QMessageBox::Yes);
    d->button("delete")->click();
    ASSERT_TRUE(wait_for([&] { return yes.texts.size() >= 2; }));
    EXPECT_FALSE(yes.texts[1].isEmpty());
  }
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(d->button("delete")->isEnabled());
  d->accept();
  EXPECT_FALSE(customer_named(*t, debtor.toStdString()).is_null());

  // No history: deleted.
  page.due_only_box()->setChecked(false);
  ASSERT_TRUE(reload(page));
  d = open_detail(page, QStringLiteral("Test Nobody"));
  ASSERT_NE(d, nullptr);
  {
    MessageBoxes yes(QMessageBox::Yes);
    d->button("delete")->click();
    ASSERT_TRUE(wait_for([&] { return top_level<CustomerDetailDialog>() == nullptr; }));
    ASSERT_EQ(yes.texts.size(), 2);
    EXPECT_EQ(yes.texts[1], t->i18n().tq("ppl_deleted"));
  }
  EXPECT_TRUE(customer_named(*t, "Test Nobody").is_null());

  // Past sales and nothing due: a paid-up debtor is archived, then restored.
  const Json c = customer_named(*t, debtor.toStdString());
  const long long id = whole_or(field(c, "id"), 0);
  Json pay = build_customer_payment_payload(id, balance_on_server(*t, id), "নগদ", "");
  pay["request_id"] = "test-settle";
  t->api().post(CUSTOMER_PAYMENT_ENDPOINT, pay);
  ASSERT_TRUE(reload(page));
  d = open_detail(page, debtor);
  ASSERT_NE(d, nullptr);
  {
    MessageBoxes yes(QMessageBox::Yes);
    d->button("delete")->click();
    ASSERT_TRUE(wait_for([&] { return top_level<CustomerDetailDialog>() == nullptr; }));
    ASSERT_EQ(yes.texts.size(), 2);
  }
  page.archived_box()->setChecked(true);
  ASSERT_TRUE(wait_for([&] { return !page.loading() && row_named(page, debtor) >= 0; }));
  const int row = row_named(page, debtor);
  EXPECT_TRUE(page.table()->item(row, 0)->text().contains(t->i18n().tq("ppl_archived_badge")));
  d = open_detail(page, debtor);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->archived());
  EXPECT_EQ(d->button("delete"), nullptr);
  {
    MessageBoxes ok(QMessageBox::Ok);
    d->button("restore")->click();
    ASSERT_TRUE(wait_for([&] { return !d->archived() && d->button("edit") != nullptr; }));
  }
  d->accept();
  EXPECT_FALSE(is_archived(customer_named(*t, debtor.toStdString())));
}

TEST(CustomersPage, EditRefusesABlankNameAndSavesOnce) {
  ShopServer server;
  auto t = make_ctx(server.url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  CustomerEditDialog dlg(*t, Json());
  dlg.show();
  dlg.name_field()->setText(QStringLiteral("   "));
  dlg.save();
  EXPECT_TRUE(dlg.error_label()->isVisibleTo(&dlg));
  EXPECT_EQ(dlg.error_label()->text(), t->i18n().tq("ppl_name_required"));
  EXPECT_TRUE(dlg.save_button()->isEnabled());

  QSignalSpy accepted(&dlg, &QDialog::accepted);
  type_text(dlg.name_field(), QStringLiteral("নতুন গ্রাহক"));
  dlg.save();
  dlg.save();  // a second press while the first runs
  EXPECT_FALSE(dlg.save_button()->isEnabled());
  ASSERT_TRUE(wait_for([&] { return accepted.count() == 1; }));
  int found = 0;
  const Json reply = t->api().get("customers.php", Json{{"q", "নতুন গ্রাহক"}});
  for (const auto& c : field(reply, "items")) found += text_of(field(c, "name")) == "নতুন গ্রাহক";
  EXPECT_EQ(found, 1);
}

TEST(CustomersPage, StatementFromTheListSavesAWholePng) {
  auto t = make_ctx(shared_demo_server().url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  CustomersPage page(*t);
  page.due_only_box()->setChecked(true);
  ASSERT_TRUE(reload(page));
  auto* b = qobject_cast<QPushButton*>(page.table()->cellWidget(0, 4));
  ASSERT_NE(b, nullptr);
  b->click();
  DueStatementDialog* dlg = nullptr;
  ASSERT_TRUE(wait_for([&] { return (dlg = top_level<DueStatementDialog>()) && !dlg->sheets().empty(); }));
  EXPECT_EQ(text_of(field(dlg->model(), "customer_name")), page.table()->item(0, 0)->text().toStdString());
  EXPECT_TRUE(statement_consistent(dlg->model()));
  EXPECT_TRUE(dlg->print_button()->isEnabled());

  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath("statement.png");
  QSignalSpy saved(dlg, &DueStatementDialog::saved);
  MessageBoxes ok(QMessageBox::Ok);
  dlg->save_to(path);
  ASSERT_TRUE(wait_for([&] { return saved.count() == 1; }));
  EXPECT_TRUE(saved[0][0].toBool());
  const QImage png(path);
  EXPECT_EQ(png.width(), 576);  // 80 mm whatever the printer's paper
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("statement.png")});

  // A folder that cannot be written: an error, and nothing left behind.
  QSignalSpy failed(dlg, &DueStatementDialog::saved);
  dlg->save_to(QDir(dir.path()).filePath("missing/statement.png"));
  ASSERT_TRUE(wait_for([&] { return failed.count() == 1; }));
  EXPECT_FALSE(failed[0][0].toBool());

  if (const QString shots = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR"); !shots.isEmpty()) {
    dlg->grab().save(QDir(shots).filePath("due-statement-dialog.png"));
  }
  dlg->accept();
}

TEST(CustomersPage, Screenshot) {
  const QString shots = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (shots.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  for (const char* lang : {"bn", "en"}) {
    auto t = make_ctx(shared_demo_server().url(), lang);
    ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
    CustomersPage page(*t);
    page.resize(1000, 640);
    page.show();
    ASSERT_TRUE(reload(page));
    page.grab().save(QDir(shots).filePath(QStringLiteral("customers-%1.png").arg(lang)));
    CustomerDetailDialog* d = open_detail(page, page.table()->item(0, 0)->text());
    ASSERT_NE(d, nullptr);
    QTest::qWait(100);
    d->grab().save(QDir(shots).filePath(QStringLiteral("customer-detail-%1.png").arg(lang)));
    d->accept();
  }
}
