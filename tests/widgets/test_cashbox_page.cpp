// The cashbox and expenses pages as the cashier and the owner use them,
// against a shop server of their own: deposit, close by notes and coins,
// reopen, the statement's figures, the day the actions act on, and
// expenses added, refused and edited.
#include "widgets/done_line.h"
#include "operations/print_ops.h"
#include "operations/ui_ops.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {

// Answers every modal window as it appears: message boxes with Yes (or OK),
// keeping their texts; any other dialog goes to `on_dialog` once.
struct Modals {
  QStringList boxes;
  std::function<void(QWidget*)> on_dialog;
  std::vector<QPointer<QWidget>> handled;
  QTimer timer;
  Modals() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w || !w->isVisible()) return;
      for (auto& h : handled)
        if (h == w) return;
      handled.emplace_back(w);
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        boxes << box->text();
        QAbstractButton* b = box->button(QMessageBox::Yes);
        if (!b) b = box->button(QMessageBox::Ok);
        if (b) b->click();
        else box->accept();
        return;
      }
      // Handled from a fresh call: a dialog's OK may open a question of its
      // own, and this timer does not fire again while its slot runs.
      if (on_dialog)
        QTimer::singleShot(0, w, [this, p = QPointer<QWidget>(w)] {
          if (p && on_dialog) on_dialog(p);
        });
    });
    timer.start(15);
  }
};

class CashboxPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    t_ = make_ctx(server_.url(), "en");
    ASSERT_TRUE(login(*t_, DEMO_SHOP, OWNER_PIN));
  }
  // Refreshes and waits for the day book and the history.
  void reload(CashboxPage& page) {
    QSignalSpy day(&page, &CashboxPage::loaded), hist(&page, &CashboxPage::history_loaded);
    page.refresh();
    ASSERT_TRUE(wait_for([&] { return day.count() >= 1 && hist.count() >= 1; }));
  }
  Json server_day(const std::string& d) { return t_->api().get("cashbox.php", {{"day", d}}); }
  std::string today() const { return QDate::currentDate().toString("yyyy-MM-dd").toStdString(); }

  ShopServer server_;
  TestCtx t_;
};

TEST_F(CashboxPageTest, DepositCloseByNotesStatementAndReopen) {
  CashboxPage page(*t_);
  reload(page);
  const I18n& i = t_->i18n();
  const double e0 = decimal_or(field(page.book(), "expected"), 0);
  EXPECT_TRUE(page.summary()->text().contains("Expected: " + i.moneyq(e0))) << page.summary()->text().toStdString();
  EXPECT_TRUE(page.banner()->text().startsWith("🟢 Open"));
  EXPECT_FALSE(page.reopen_button()->isVisibleTo(&page));

  Modals modals;
  // A deposit of 500 under "মূলধন"; the first try of 0 is refused before sending.
  int tries = 0;
  modals.on_dialog = [&](QWidget* w) {
    auto* d = qobject_cast<CashboxMoveDialog*>(w);
    ASSERT_NE(d, nullptr);
    d->ok_button()->click();  // amount 0: refused, the dialog stays
    QTimer::singleShot(100, d, [d, &tries] {
      ++tries;
      d->amount()->setValue(500);
      d->category()->setCurrentIndex(1);
      d->note()->setText("  খুচরা  ");
      d->ok_button()->click();
    });
  };
  {
    QSignalSpy loaded(&page, &CashboxPage::loaded);
    page.deposit_button()->click();
    ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
  }
  EXPECT_EQ(tries, 1);
  // The error in a box; the save told on the page.
  EXPECT_EQ(modals.boxes, QStringList{"Something went wrong. Please try again."});
  EXPECT_EQ(done_line(&page)->text(), "✓ Saved");
  EXPECT_DOUBLE_EQ(decimal_or(field(page.book(), "expected"), 0), e0 + 500);
  QTableWidget* entries = page.entries_table();
  const int last = entries->rowCount() - 1;
  ASSERT_GE(last, 0);
  EXPECT_EQ(entries->item(last, 1)->text(), "জমা: মূলধন");
  EXPECT_EQ(entries->item(last, 2)->text(), "খুচরা");
  EXPECT_EQ(entries->item(last, 3)->text(), "+" + i.moneyq(500));
  EXPECT_TRUE(page.breakdown()->text().contains("Deposits: " + i.moneyq(500)));

  // Close: 3 × 500 and 2 × 10 counted; the dialog shows the count and the
  // difference against the freshly loaded expected cash.
  const double expected = e0 + 500;
  QString counted_line, difference_line;
  modals.boxes.clear();
  modals.on_dialog = [&](QWidget* w) {
    auto* d = qobject_cast<CashboxCloseDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->counted_label()->text(), "Counted: —");
    d->plain()->setValue(99);  // notes and coins win over a typed total
    d->count_field(500)->setValue(3);
    d->count_field(10)->setValue(2);
    counted_line = d->counted_label()->text();
    difference_line = d->difference_label()->text();
    d->ok_button()->click();
  };
  {
    QSignalSpy loaded(&page, &CashboxPage::loaded);
    page.close_button()->click();
    ASSERT_TRUE(wait_for([&] { return truthy(field(page.book(), "closed")); }));
  }
  EXPECT_EQ(counted_line, "Counted: " + i.moneyq(1520));
  EXPECT_EQ(difference_line, "Difference: " + money_with_suffix(*t_, 1520 - expected));
  ASSERT_EQ(modals.boxes.size(), 1);
  EXPECT_TRUE(modals.boxes[0].startsWith("Close this cash day?\nCounted: " + i.moneyq(1520)));
  const Json closed = server_day(today());
  EXPECT_DOUBLE_EQ(decimal_or(field(closed, "counted"), -1), 1520);
  EXPECT_DOUBLE_EQ(decimal_or(field(closed, "difference"), 0), 1520 - expected);
  ASSERT_TRUE(wait_for([&] { return page.banner()->text().contains("Closed by: "); }));
  EXPECT_TRUE(page.banner()->text().startsWith("🔒 Closed"));
  EXPECT_FALSE(page.deposit_button()->isEnabled());
  EXPECT_FALSE(page.close_button()->isEnabled());
  EXPECT_TRUE(page.reopen_button()->isVisibleTo(&page));

  // The statement preview opens with the day drawn from the server.
  QImage shown;
  modals.on_dialog = [&](QWidget* w) {
    auto* d = qobject_cast<StatementPreviewDialog*>(w);
    ASSERT_NE(d, nullptr);
    shown = d->image();
    d->accept();
  };
  {
    QSignalSpy done(&page, &CashboxPage::statement_shown);
    page.statement_button()->click();
    ASSERT_TRUE(wait_for([&] { return done.count() == 1; }));
  }
  EXPECT_EQ(shown.width(), 384);
  EXPECT_GT(shown.height(), 600);

  // The owner reopens after a Yes.
  modals.on_dialog = nullptr;
  ASSERT_TRUE(wait_for([&] { return page.reopen_button()->isEnabled(); }));
  page.reopen_button()->click();
  ASSERT_TRUE(wait_for([&] { return !truthy(field(page.book(), "closed")); }));
  EXPECT_FALSE(truthy(field(server_day(today()), "closed")));
  EXPECT_TRUE(page.close_button()->isEnabled());
}

TEST_F(CashboxPageTest, ActionsWaitForThePickedDayToBeShown) {
  CashboxPage page(*t_);
  reload(page);
  ASSERT_TRUE(page.close_button()->isEnabled());
  // Yesterday picked but not shown: the book on screen is still today's.
  page.date_edit()->setDate(QDate::currentDate().addDays(-1));
  EXPECT_FALSE(page.close_button()->isEnabled());
  EXPECT_FALSE(page.deposit_button()->isEnabled());
  EXPECT_EQ(page.loaded_day(), today());
  reload(page);
  EXPECT_EQ(page.loaded_day(), QDate::currentDate().addDays(-1).toString("yyyy-MM-dd").toStdString());
  EXPECT_TRUE(page.close_button()->isEnabled());

  // An empty drawer closes with 0 when marked so; an untouched dialog has no count.
  CashboxCloseDialog dlg(*t_, 250);
  EXPECT_FALSE(dlg.counted().has_value());
  EXPECT_THROW(dlg.payload("2026-01-01"), std::invalid_argument);
  dlg.empty_drawer()->setChecked(true);
  EXPECT_EQ(dlg.counted(), 0.0);
  EXPECT_EQ(dlg.payload("2026-01-01"), (Json{{"day", "2026-01-01"}, {"counted_amount", 0.0}}));
  EXPECT_EQ(dlg.difference_label()->text(), "Difference: " + money_with_suffix(*t_, -250));
}

TEST_F(CashboxPageTest, StatementFiguresAreTheServersAndATallDayKeepsItsTotals) {
  t_->api().post("cashbox_save.php", {{"type", "out"}, {"amount", 75.5}, {"category", "ব্যাংকে জমা"}, {"note", "n"}});
  t_->api().post("cashbox_close.php", {{"day", today()}, {"counted_amount", 100}});
  Json stmt = t_->api().get("cashbox_statement.php", {{"date", today()}, {"lang", "en"}});
  const I18n en("en");
  PenTrace trace;
  render_cashbox_statement(stmt, "en", 58, &trace);
  auto right_of = [&](const QString& label) {
    for (const PenOp& op : trace)
      if (op.kind == PenOp::Row && op.text == label) return op.right;
    return QString("missing");
  };
  EXPECT_EQ(right_of("Opening"), en.moneyq(stmt["opening"]));
  EXPECT_EQ(right_of("Total in"), en.moneyq(stmt["total_in"]));
  EXPECT_EQ(right_of("Total out"), en.moneyq(stmt["total_out"]));
  EXPECT_EQ(right_of("Expected"), en.moneyq(stmt["expected"]));
  EXPECT_EQ(right_of("Counted"), en.moneyq(100));
  const double diff = stmt["difference"].get<double>();
  EXPECT_TRUE(right_of("Difference").startsWith(en.moneyq(diff)));
  bool withdrawal = false;
  for (const PenOp& op : trace)
    withdrawal |= op.kind == PenOp::Row && op.text.endsWith("Withdrawal: ব্যাংকে জমা") && op.right == "\u2212৳75.50";
  EXPECT_TRUE(withdrawal);

  // Thousands of entries: the sheet says how many it left out and still
  // ends with the totals, the count and who closed the day.
  Json tall = stmt;
  Json many = Json::array();
  for (int k = 0; k < 3000; ++k)
    many.push_back({{"time", "10:15 AM"}, {"type", "in"}, {"label", "Sale #" + std::to_string(k)}, {"amount", 10},
                    {"by_name", "মালিক"}, {"note", "n"}});
  tall["entries"] = many;
  PenTrace tall_trace;
  QImage img = render_cashbox_statement(tall, "en", 58, &tall_trace);
  EXPECT_LE(img.height(), FITTED_MAX_H);
  ASSERT_FALSE(tall_trace.empty());
  bool expected_row = false;
  int printed = 0;
  QString cut_note;
  for (const PenOp& op : tall_trace) {
    if (op.kind == PenOp::Left && op.text.contains("more entries did not fit")) cut_note = op.text;
    expected_row |= op.kind == PenOp::Row && op.text == "Expected";
    printed += op.kind == PenOp::Row && op.text.contains("Sale #");
  }
  EXPECT_TRUE(expected_row);
  // As many as the paper takes (not half of that), and the note counts the rest.
  ASSERT_GT(printed, 0);
  EXPECT_EQ(cut_note, QString::fromStdString(en.t("ops_cb_left_out")).replace("%1", en.numq(3000 - printed)));
  Json one_more = tall;
  one_more["entries"] = Json(many.begin(), many.begin() + printed + 1);
  Json just_fits = tall;
  just_fits["entries"] = Json(many.begin(), many.begin() + printed);
  PenTrace fit_trace;
  render_cashbox_statement(just_fits, "en", 58, &fit_trace);
  bool fit_cut = false;
  for (const PenOp& op : fit_trace) fit_cut |= op.text.contains("more entries did not fit");
  EXPECT_FALSE(fit_cut) << printed << " entries fit whole";
  PenTrace more_trace;
  render_cashbox_statement(one_more, "en", 58, &more_trace);
  // One entry more either fits whole (it takes no more room than the note
  // it spares) or is the one entry the note counts.
  int more_rows = 0;
  QString more_note;
  for (const PenOp& op : more_trace) {
    more_rows += op.kind == PenOp::Row && op.text.contains("Sale #");
    if (op.kind == PenOp::Left && op.text.contains("more entries did not fit")) more_note = op.text;
  }
  if (more_note.isEmpty())
    EXPECT_EQ(more_rows, printed + 1) << "no note, so every entry is on the paper";
  else
    EXPECT_TRUE(more_note.startsWith(en.numq(printed + 1 - more_rows) + " more entries did not fit"))
        << more_note.toStdString() << " with " << more_rows << " of " << printed + 1 << " printed";
  bool closer_after_expected = false, seen_expected = false;
  for (const PenOp& op : tall_trace) {
    seen_expected |= op.kind == PenOp::Row && op.text == "Expected";
    closer_after_expected |= seen_expected && op.kind == PenOp::Left && op.text.startsWith("Closed by: ");
  }
  EXPECT_TRUE(closer_after_expected);
}

TEST_F(CashboxPageTest, ExpensesAddRefusedThenSavedAndEditKeepsTheCategory) {
  const std::string month = QDate::currentDate().toString("yyyy-MM").toStdString();
  t_->api().post("expense_save.php",
                 {{"category", "পুরনো খাত"}, {"amount", 70}, {"expense_date", today()}, {"note", "টাইপো"}});
  ExpensesPage page(*t_);
  {
    QSignalSpy loaded(&page, &ExpensesPage::loaded);
    page.refresh();
    ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  }
  const I18n& i = t_->i18n();
  ASSERT_EQ(page.table()->rowCount(), 1);
  EXPECT_EQ(page.month_label()->text().toStdString(), month);

  // A first save on a future day is refused by the server; the dialog keeps
  // what was typed, and the corrected save goes through once.
  Modals modals;
  int step = 0;
  modals.on_dialog = [&](QWidget* w) {
    auto* d = qobject_cast<ExpenseDialog*>(w);
    ASSERT_NE(d, nullptr);
    d->category()->setCurrentIndex(d->category()->findData("বিদ্যুৎ বিল"));  // shown as "Electricity bill"
    d->amount()->setValue(1200);
    d->date()->setDate(QDate::currentDate().addDays(5));
    d->ok_button()->click();
    QTimer::singleShot(300, d, [d, &step] {
      step = d->amount()->value() == 1200 ? 1 : -1;
      d->date()->setDate(QDate::currentDate());
      d->ok_button()->click();
    });
  };
  {
    QSignalSpy loaded(&page, &ExpensesPage::loaded);
    page.add_button()->click();
    ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1 && page.table()->rowCount() == 2; }));
  }
  EXPECT_EQ(step, 1);
  EXPECT_EQ(modals.boxes.size(), 1);
  EXPECT_EQ(done_line(&page)->text(), "✓ Saved");
  EXPECT_TRUE(page.totals()->text().startsWith("Month total: " + i.moneyq(1270)));

  // Filter: only that category's rows and their total.
  page.filter()->setCurrentIndex(page.filter()->findData("বিদ্যুৎ বিল"));
  EXPECT_EQ(page.table()->rowCount(), 1);
  EXPECT_TRUE(page.totals()->text().endsWith("Total shown: " + i.moneyq(1200)));
  page.filter()->setCurrentIndex(0);

  // Editing the note of an expense in a category the list lacks keeps it.
  int row = -1;
  for (int r = 0; r < page.table()->rowCount(); ++r)
    if (page.table()->item(r, 1)->text() == "পুরনো খাত") row = r;
  ASSERT_GE(row, 0);
  page.table()->setCurrentCell(row, 0);
  QString offered;
  modals.on_dialog = [&](QWidget* w) {
    auto* d = qobject_cast<ExpenseDialog*>(w);
    ASSERT_NE(d, nullptr);
    offered = d->category()->currentText();
    d->note()->setText("ঠিক করা");
    d->ok_button()->click();
  };
  {
    QSignalSpy loaded(&page, &ExpensesPage::loaded);
    page.edit_button()->click();
    ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
  }
  EXPECT_EQ(offered, "পুরনো খাত");
  Json list = t_->api().get("expenses.php", {{"month", month}});
  int kept = 0;
  for (const Json& e : list["items"]) kept += e["category"] == "পুরনো খাত" && e["note"] == "ঠিক করা";
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(list["items"].size(), 2u);

  // Month buttons step across the year end.
  page.set_month("2027-01");
  page.prev_button()->click();
  EXPECT_EQ(page.month(), "2026-12");
}

// Not a check: both pages in both languages into KAVELO_SCREENSHOT_DIR.
TEST_F(CashboxPageTest, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  t_->api().post("expense_save.php", {{"category", "দোকান ভাড়া"}, {"amount", 8000}, {"expense_date", today()}});
  t_->api().post("cashbox_save.php", {{"type", "in"}, {"amount", 2000}, {"category", "ওপেনিং"}, {"note", ""}});
  for (const char* lang : {"bn", "en"}) {
    TestCtx c = make_ctx(server_.url(), lang);
    ASSERT_TRUE(login(*c, DEMO_SHOP, OWNER_PIN));
    CashboxPage page(*c);
    page.resize(1160, 760);
    reload(page);
    page.show();
    QTest::qWait(50);
    page.grab().save(dir + QStringLiteral("/cashbox-%1.png").arg(QLatin1String(lang)));
    CashboxCloseDialog close(*c, 12150);
    close.count_field(500)->setValue(24);
    close.show();
    QTest::qWait(20);
    close.grab().save(dir + QStringLiteral("/cashbox-close-%1.png").arg(QLatin1String(lang)));
    ExpensesPage exp(*c);
    exp.resize(1160, 760);
    QSignalSpy loaded(&exp, &ExpensesPage::loaded);
    exp.refresh();
    ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
    exp.show();
    QTest::qWait(50);
    exp.grab().save(dir + QStringLiteral("/expenses-%1.png").arg(QLatin1String(lang)));
    Json stmt = c->api().get("cashbox_statement.php", {{"date", today()}, {"lang", lang}});
    render_cashbox_statement(stmt, lang, 58).save(dir + QStringLiteral("/cashbox-statement-%1.png").arg(QLatin1String(lang)));
  }
}

}  // namespace
