// The customers page against the shop server: the list and its filters,
// collecting a due, delete / archive / restore as the server decides, and
// the due statement from the list.
#include "customers/customers_model.h"
#include "customers/logic_people.h"
#include "customers/ui_people.h"
#include "test_support.h"
#include "widgets/done_line.h"
#include "widgets/number_fields.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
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
  for (int r = 0; r < page.model()->rowCount(); ++r)
    if (page.model()->cell_text(r, CustomersModel::NAME).startsWith(name)) return r;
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
  // Tall enough for every row of the demo shop: each due row in view has
  // its statement button.
  page.resize(1000, 900);
  page.show();
  ASSERT_TRUE(reload(page));
  const int all = page.model()->rowCount();
  ASSERT_GE(all, 5);
  EXPECT_FALSE(page.empty_label()->isVisibleTo(&page));

  // Due only: just the customers who owe, each with its own statement button;
  // switching back never leaves a button on a row without a due.
  for (int round = 0; round < 2; ++round) {
    page.due_only_box()->setChecked(true);
    const int due_rows = page.model()->rowCount();
    EXPECT_GE(due_rows, 3);
    EXPECT_LT(due_rows, all);
    for (int r = 0; r < due_rows; ++r) {
      auto* b = page.statement_button(r);
      ASSERT_NE(b, nullptr) << r;
      const QString name = page.model()->cell_text(r, 0);
      EXPECT_TRUE(b->accessibleName().endsWith(name)) << b->accessibleName().toStdString();
    }
    page.due_only_box()->setChecked(false);
    ASSERT_EQ(page.model()->rowCount(), all);
    int buttons = 0;
    for (int r = 0; r < all; ++r) buttons += page.statement_button(r) != nullptr;
    EXPECT_EQ(buttons, due_rows);
  }
  // Every column is as wide as its widest text and its statement buttons,
  // wherever the row is in the list.
  for (int c = 1; c <= 4; ++c)
    for (int r = 0; r < all; ++r) {
      const int width = page.table()->columnWidth(c);
      if (auto* b = (c == 4 ? page.statement_button(r) : nullptr)) {
        EXPECT_GE(width, b->sizeHint().width()) << r << "," << c;
      }
      const QString text = page.model()->cell_text(r, c);
      EXPECT_GT(width, page.table()->fontMetrics().horizontalAdvance(text)) << r << "," << c;
    }

  // A search that matches nothing shows the empty line.
  page.search_field()->setText(QStringLiteral("no such customer 42"));
  ASSERT_TRUE(reload(page));
  EXPECT_EQ(page.model()->rowCount(), 0);
  EXPECT_TRUE(page.empty_label()->isVisibleTo(&page));
}

// The rows as the table shows them, made on a worker from the server's
// records: the archived badge, a due above a rounding crumb, an advance
// in its word, and columns wide enough for their widest texts.
TEST(CustomersPage, RowsAreMadeFromTheRecords) {
  const I18n i("bn");
  const Json items = Json::parse(R"([
    {"id": 1, "name": "Rahim", "mobile": "01711000001", "balance": "250.50", "points_balance": 12},
    {"id": 2, "name": "Karim", "mobile": "01711000002", "balance": "0.004", "is_archived": 1},
    {"id": 3, "name": "Salma", "mobile": "0171100000399999", "balance": "-40", "points_balance": 0},
    "not a record"
  ])");
  QFont font(QStringLiteral("Noto Sans Bengali"), 11);
  const CustomerList list = prepare_customer_list(items, i, font);
  ASSERT_EQ(list.rows.size(), 3u);
  struct Case {
    long long id;
    bool due, archived;
    QString name_cell, balance_cell;
  };
  const Case cases[] = {
      {1, true, false, QStringLiteral("Rahim"), i.moneyq(250.5)},
      {2, false, true, QStringLiteral("Karim  🗄 ") + i.tq("ppl_archived_badge"), i.moneyq(0.004)},
      {3, false, false, QStringLiteral("Salma"), i.tq("ppl_advance") + QStringLiteral(" ") + i.moneyq(40)},
  };
  for (std::size_t k = 0; k < 3; ++k) {
    const CustomerRow& r = list.rows[k];
    EXPECT_EQ(r.id, cases[k].id);
    EXPECT_EQ(r.due, cases[k].due) << k;
    EXPECT_EQ(r.archived, cases[k].archived) << k;
    EXPECT_EQ(r.texts[0], cases[k].name_cell);
    EXPECT_EQ(r.texts[2], cases[k].balance_cell);
  }
  EXPECT_EQ(list.rows[0].texts[1], QString::fromStdString(i.digits("01711000001")));
  EXPECT_EQ(list.rows[0].texts[3], i.numq(12));

  // Widths: of every row, and of the rows with a due only.
  const QFontMetrics fm(font);
  for (int c = 1; c <= 3; ++c) {
    int all = 0;
    for (const CustomerRow& r : list.rows) all = std::max(all, fm.horizontalAdvance(r.texts[static_cast<std::size_t>(c)]));
    EXPECT_EQ(list.widest_all[static_cast<std::size_t>(c)], all + CUSTOMER_CELL_PADDING) << c;
    EXPECT_EQ(list.widest_due[static_cast<std::size_t>(c)],
              fm.horizontalAdvance(list.rows[0].texts[static_cast<std::size_t>(c)]) + CUSTOMER_CELL_PADDING)
        << c;
  }

  CustomersModel model({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QString()});
  model.set_list(list);
  EXPECT_EQ(model.rowCount(), 3);
  model.set_due_only(true);
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.row_at(0)->id, 1);
  EXPECT_EQ(model.widest(CustomersModel::MOBILE), list.widest_due[CustomersModel::MOBILE]);
  EXPECT_EQ(model.row_at(1), nullptr);
}

// A long list: statement buttons only on the rows in view, following the
// scroll, each for its own row's customer; the columns fit every row's
// text, wherever it is in the list.
TEST(CustomersPage, ALongListHasButtonsOnlyWhereItIsSeen) {
  ShopServer server(true, {QStringLiteral("--seed-people"), QStringLiteral("400")});
  ASSERT_TRUE(server.ok());
  auto t = make_ctx(server.url());
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  CustomersPage page(*t);
  page.resize(1000, 640);
  page.show();
  ASSERT_TRUE(reload(page));
  CustomersModel* m = page.model();
  ASSERT_GE(m->rowCount(), 400);

  auto check_view = [&](const char* where) {
    SCOPED_TRACE(where);
    QTest::qWait(50);  // the buttons follow on the next turn
    const int first = page.table()->rowAt(0);
    const int last = page.table()->rowAt(page.table()->viewport()->height() - 1);
    ASSERT_GE(first, 0);
    ASSERT_GT(last, first);
    int in_view = 0;
    for (int r = first; r <= last; ++r) {
      QPushButton* b = page.statement_button(r);
      EXPECT_EQ(b != nullptr, m->row_at(r)->due) << r;
      if (!b) continue;
      ++in_view;
      EXPECT_TRUE(b->isVisible()) << r;
      EXPECT_TRUE(b->accessibleName().endsWith(m->row_at(r)->name)) << b->accessibleName().toStdString();
    }
    EXPECT_GT(in_view, 0);
    int buttons = 0;
    for (int r = 0; r < m->rowCount(); ++r) buttons += page.statement_button(r) != nullptr;
    EXPECT_LE(buttons, last - first + 3);
  };
  check_view("top");
  page.table()->verticalScrollBar()->setValue(page.table()->verticalScrollBar()->maximum());
  check_view("bottom");
  page.due_only_box()->setChecked(true);
  for (int r = 0; r < m->rowCount(); ++r) ASSERT_TRUE(m->row_at(r)->due) << r;
  check_view("due only");

  // The button at the bottom opens its own customer's statement.
  const int row = page.table()->rowAt(page.table()->viewport()->height() - 1);
  ASSERT_NE(page.statement_button(row), nullptr);
  page.statement_button(row)->click();
  DueStatementDialog* dlg = nullptr;
  ASSERT_TRUE(wait_for([&] { return (dlg = top_level<DueStatementDialog>()) != nullptr; }));
  EXPECT_EQ(text_of(field(dlg->model(), "customer_name")), m->row_at(row)->name.toStdString());
  dlg->accept();

  page.due_only_box()->setChecked(false);
  const QFontMetrics fm = page.table()->fontMetrics();
  for (int c = 1; c <= 3; ++c)
    for (int r = 0; r < m->rowCount(); ++r)
      ASSERT_GT(page.table()->columnWidth(c), fm.horizontalAdvance(m->cell_text(r, c))) << r << "," << c;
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
  EXPECT_GE(page.model()->rowCount(), 5);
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
  ASSERT_GE(page.model()->rowCount(), 1);

  QWidget* vp = page.table()->viewport();
  const QPoint at = page.table()->visualRect(page.model()->index(0, 0)).center();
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
  const QString name = page.model()->cell_text(0, 0);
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
  for (int r = 0; r < page.model()->rowCount() && debtor.isEmpty(); ++r)
    if (page.model()->cell_text(r, 3) == t->i18n().numq(0)) debtor = page.model()->cell_text(r, 0);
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
  EXPECT_TRUE(page.model()->cell_text(row, 0).contains(t->i18n().tq("ppl_archived_badge")));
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
  page.resize(1000, 700);
  page.show();
  page.due_only_box()->setChecked(true);
  ASSERT_TRUE(reload(page));
  auto* b = page.statement_button(0);
  ASSERT_NE(b, nullptr);
  b->click();
  DueStatementDialog* dlg = nullptr;
  ASSERT_TRUE(wait_for([&] { return (dlg = top_level<DueStatementDialog>()) && !dlg->sheets().empty(); }));
  EXPECT_EQ(text_of(field(dlg->model(), "customer_name")), page.model()->cell_text(0, 0).toStdString());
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
  // Where the picture went is said in the window, not in a box.
  EXPECT_TRUE(ok.texts.isEmpty()) << ok.texts.join(" | ").toStdString();
  ASSERT_NE(done_line(dlg), nullptr);
  EXPECT_EQ(done_line(dlg)->text(),
            QStringLiteral("✓ ") + t->i18n().tq("ppl_png_saved") + QStringLiteral("\n") + QDir::toNativeSeparators(path));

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
    CustomerDetailDialog* d = open_detail(page, page.model()->cell_text(0, 0));
    ASSERT_NE(d, nullptr);
    QTest::qWait(100);
    d->grab().save(QDir(shots).filePath(QStringLiteral("customer-detail-%1.png").arg(lang)));
    d->accept();
  }
}
