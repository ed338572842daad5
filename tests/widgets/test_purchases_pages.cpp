// The purchases and suppliers pages, their dialogs and the global search,
// driven as a person uses them against the shop server.
#include "widgets/done_line.h"
#include "money/logic_money.h"
#include "money/ui_purchases.h"
#include "money/ui_suppliers.h"
#include "shell/ui_search.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {


struct Shop {
  ShopServer server;
  TestCtx t;
  explicit Shop(const char* lang = "en") : t(make_ctx(server.url(), lang)) {
    EXPECT_TRUE(server.ok());
    EXPECT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  }
  Ctx& ctx() { return *t; }
  Json supplier(const char* mobile) {
    const Json reply = t->api().get("suppliers.php", {{"q", mobile}});  // kept while its items are read
    for (const auto& s : reply["items"]) return s;
    return Json();
  }
  Json product(const char* q) {
    const Json reply = t->api().get("products.php", {{"q", q}});  // kept while its items are read
    for (const auto& p : reply["items"]) return p;
    return Json();
  }
  double balance(const char* mobile) { return num_of(supplier(mobile)["balance"]); }
  size_t purchases() { return fetch_all(t->api(), "purchases.php")["items"].size(); }
};

constexpr const char* KARIM_TRADERS = "01812000001";  // owes 3400
constexpr const char* MEGHNA = "01812000002";         // owes 1550, one purchase a day 4 ago

template <class W>
bool wait_signal(W* w, void (W::*sig)(), const std::function<void()>& start) {
  QSignalSpy spy(w, sig);
  start();
  return wait_for([&] { return spy.count() >= 1; });
}

QStringList column(QTableWidget* t, int col) {
  QStringList out;
  for (int r = 0; r < t->rowCount(); ++r) out << (t->item(r, col) ? t->item(r, col)->text() : QString());
  return out;
}

}  // namespace

TEST(PurchasesPage, ListFilteredHereAndDetail) {
  Shop s;
  PurchasesPage page(s.ctx());
  ASSERT_TRUE(wait_signal(&page, &PurchasesPage::loaded, [&] { page.refresh(); }));
  // The demo's four deliveries, newest first, all within the last month.
  ASSERT_EQ(page.table()->rowCount(), 4);
  EXPECT_EQ(column(page.table(), 2),
            (QStringList{"করিম ট্রেডার্স", "সোনালী চাল ঘর", "মেঘনা ডেইরি", "করিম ট্রেডার্স"}));
  // Paid is what each delivery was paid on its day; the due is what it owes
  // now: the demo's ৳500 paid to করিম ট্রেডার্স settled part of his older one.
  EXPECT_EQ(page.sums()->text(), "Count: 4  •  Total: ৳12,650  •  Paid: ৳6,000  •  Due: ৳6,150");
  EXPECT_TRUE(page.empty_label()->isHidden());

  // The supplier search filters what is held, on every keystroke.
  type_text(page.search_field(), "করিম");
  EXPECT_EQ(page.table()->rowCount(), 2);
  page.search_field()->clear();

  // A date alone changes nothing until Show.
  page.from_field()->setDate(QDate::currentDate().addDays(-3));
  EXPECT_EQ(page.table()->rowCount(), 4);
  page.show_range();
  EXPECT_EQ(column(page.table(), 2), (QStringList{"করিম ট্রেডার্স", "সোনালী চাল ঘর"}));
  page.from_field()->setDate(QDate::currentDate().addDays(1));
  page.show_range();
  EXPECT_EQ(page.table()->rowCount(), 0);
  EXPECT_FALSE(page.empty_label()->isHidden());
  EXPECT_EQ(page.sums()->text(), "Count: 0  •  Total: ৳0  •  Paid: ৳0  •  Due: ৳0");

  // Detail without a row asks for one; with one it shows the server's lines.
  {
    MessageBoxes boxes(QMessageBox::Yes);
    page.open_detail();
    EXPECT_EQ(boxes.texts, QStringList{"Select a row from the list first."});
  }
  page.from_field()->setDate(QDate::currentDate().addMonths(-1));
  page.show_range();
  PurchaseDetailDialog detail(s.ctx(), page.visible()[2]);
  EXPECT_EQ(detail.lines_table()->rowCount(), 0);  // the list row first
  ASSERT_TRUE(wait_for([&] { return detail.lines_table()->rowCount() == 2; }));
  EXPECT_EQ(column(detail.lines_table(), 0), (QStringList{"মিষ্টি দই", "লাচ্ছি"}));
  EXPECT_EQ(column(detail.lines_table(), 3), (QStringList{"৳1,650", "৳900"}));
  EXPECT_TRUE(detail.head()->text().contains("Supplier: মেঘনা ডেইরি"));
  EXPECT_TRUE(detail.head()->text().contains("Total: ৳2,550  •  Paid: ৳1,000  •  Balance due: ৳1,550"));
  EXPECT_TRUE(detail.note()->text().isEmpty());
}

TEST(PurchaseCreate, FormErrorsSendNothingAndSaveBooksOnce) {
  Shop s;
  const size_t before = s.purchases();
  const Json tea = s.product("Milk Tea");
  const Json firni = s.product("Firni");
  const double tea_stock = num_of(tea["stock"]);
  QWidget page;  // the purchases page the dialog opens over
  new QVBoxLayout(&page);
  PurchaseCreateDialog dlg(s.ctx(), &page);
  ASSERT_TRUE(wait_for([&] { return dlg.supplier_combo()->count() == 4; }));
  EXPECT_EQ(dlg.supplier_combo()->itemText(0), "— New supplier —");
  EXPECT_TRUE(dlg.suppliers_cut()->isHidden());

  // No supplier and no name: the name is asked for first, even with no lines.
  dlg.save();
  EXPECT_EQ(dlg.error_label()->text(), "Enter a name.");
  dlg.supplier_combo()->setCurrentText("মেঘনা ডেইরি");
  dlg.save();
  EXPECT_EQ(dlg.error_label()->text(), "No items");
  EXPECT_EQ(s.purchases(), before);

  // Lines start at the product's or the variant's cost; a removed line keeps
  // what was typed in the others.
  Json small;
  for (const auto& v : firni["variants"])
    if (v["name"] == "ছোট") small = v;
  dlg.add_line(tea, Json());
  dlg.add_line(firni, small);
  dlg.add_line(tea, Json());
  EXPECT_DOUBLE_EQ(dlg.cost_field(0)->value(), round2_of(tea["purchase_price"]));
  EXPECT_DOUBLE_EQ(dlg.cost_field(1)->value(), round2_of(small["purchase_price"]));
  EXPECT_EQ(dlg.lines_table()->item(1, 1)->text(), "ছোট");
  EXPECT_EQ(dlg.lines_table()->item(0, 1)->text(), "—");
  dlg.qty_field(0)->setValue(10);
  dlg.cost_field(0)->setValue(8.5);
  dlg.qty_field(1)->setValue(4);
  dlg.cost_field(1)->setValue(40);
  dlg.remove_line(2);
  ASSERT_EQ(dlg.lines_table()->rowCount(), 2);
  EXPECT_DOUBLE_EQ(dlg.qty_field(0)->value(), 10);
  EXPECT_DOUBLE_EQ(dlg.cost_field(1)->value(), 40);
  dlg.paid_field()->setValue(100);
  EXPECT_EQ(dlg.lines_table()->item(0, 4)->text(), "৳85");
  EXPECT_EQ(dlg.total_label()->text(), "Total: ৳245  •  Paid: ৳100  •  Due: ৳145");

  // Save is held while the call runs; a second press sends nothing more.
  MessageBoxes boxes(QMessageBox::Yes);
  QSignalSpy done(&dlg, &PurchaseCreateDialog::finished_call);
  dlg.save_button()->click();
  EXPECT_FALSE(dlg.save_button()->isEnabled());
  dlg.save();
  ASSERT_TRUE(wait_for([&] { return done.count() >= 1 && dlg.result() == QDialog::Accepted; }));
  ASSERT_GT(dlg.purchase_id(), 0);
  // The number is said on the page, not in a box.
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();
  ASSERT_NE(done_line(&page), nullptr);
  EXPECT_EQ(done_line(&page)->text(), QStringLiteral("✓ Saved — #%1").arg(dlg.purchase_id()));
  EXPECT_EQ(s.purchases(), before + 1);
  EXPECT_DOUBLE_EQ(num_of(s.product("Milk Tea")["stock"]), tea_stock + 10);
  EXPECT_DOUBLE_EQ(s.balance(MEGHNA), 1550 + 145);
}

TEST(PurchaseCreate, ServerRefusalKeepsTheDialog) {
  Shop s;
  PurchaseCreateDialog dlg(s.ctx());
  ASSERT_TRUE(wait_for([&] { return dlg.supplier_combo()->count() == 4; }));
  type_text(dlg.name_field(), "নতুন আড়ত");
  // A product with variants sent without one is refused by the server.
  Json firni = s.product("Firni");
  dlg.add_line(firni, Json());
  MessageBoxes boxes(QMessageBox::Yes);
  QSignalSpy done(&dlg, &PurchaseCreateDialog::finished_call);
  dlg.save();
  ASSERT_TRUE(wait_for([&] { return done.count() >= 1 && !boxes.texts.isEmpty(); }));
  EXPECT_EQ(boxes.texts.size(), 1);
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(dlg.save_button()->isEnabled());
  EXPECT_EQ(dlg.name_field()->text(), "নতুন আড়ত");
  EXPECT_TRUE(s.supplier("নতুন আড়ত").is_null());
}

TEST(ProductPicker, VariantsOfTheCurrentProduct) {
  Shop s;
  ProductPickerDialog picker(s.ctx());
  ASSERT_TRUE(wait_for([&] { return picker.list()->count() > 0; }));
  EXPECT_EQ(picker.list()->currentRow(), 0);

  picker.search_field()->setText("Firni");
  ASSERT_TRUE(wait_signal(&picker, &ProductPickerDialog::searched, [&] { picker.search(); }));
  ASSERT_EQ(picker.list()->count(), 1);
  EXPECT_EQ(picker.list()->item(0)->text(), "ফিরনি  •  Variant: 3");
  // The active variants only.
  ASSERT_EQ(picker.variant_combo()->count(), 2);
  picker.variant_combo()->setCurrentIndex(1);
  picker.pick();
  EXPECT_EQ(picker.result(), QDialog::Accepted);
  EXPECT_EQ(picker.variant()["name"], "বড়");

  // A plain product has no variants and is taken as it is.
  ProductPickerDialog plain(s.ctx());
  plain.search_field()->setText("Milk Tea");
  ASSERT_TRUE(wait_signal(&plain, &ProductPickerDialog::searched, [&] { plain.search(); }));
  EXPECT_EQ(plain.variant_combo()->count(), 0);
  plain.pick();
  EXPECT_EQ(plain.result(), QDialog::Accepted);
  EXPECT_EQ(plain.product()["name"], "দুধ চা");
  EXPECT_TRUE(plain.variant().is_null());
}

// From a new purchase the picker stays open: two products picked one after
// the other are two lines, and Done closes it.
TEST(ProductPicker, StaysOpenForTheNextLineOfAPurchase) {
  Shop s;
  PurchaseCreateDialog dlg(s.ctx());
  on_next_modal([](QWidget* w) {
    auto* picker = qobject_cast<ProductPickerDialog*>(w);
    ASSERT_NE(picker, nullptr);
    for (int k = 0; k < 2; ++k) {
      picker->search_field()->setText("Milk Tea");
      QSignalSpy searched(picker, &ProductPickerDialog::searched);
      picker->search();
      EXPECT_TRUE(searched.wait(5000));
      EXPECT_GE(picker->list()->count(), 1);
      picker->add_button()->click();
      EXPECT_TRUE(picker->isVisible()) << "closed after pick " << k + 1;
    }
    picker->accept();  // Done
  });
  dlg.add_button()->click();
  EXPECT_GE(dlg.lines_table()->rowCount(), 1);
}

// With every size switched off the shop buys the dish as itself, which is
// what the server takes for a product without active sizes.
TEST(ProductPicker, ProductWithoutActiveVariantsIsBoughtAsItself) {
  Shop s;
  // Every size of the firni switched off.
  Json firni = s.product("Firni");
  for (auto v : firni["variants"]) {
    v["active"] = 0;
    v["product_id"] = firni["id"];
    s.ctx().api().post("variant_save.php", v);
  }
  ProductPickerDialog picker(s.ctx());
  picker.search_field()->setText("Firni");
  ASSERT_TRUE(wait_signal(&picker, &ProductPickerDialog::searched, [&] { picker.search(); }));
  ASSERT_EQ(picker.list()->count(), 1);
  QTest::qWait(200);  // a variants.php reply, if any, has arrived
  EXPECT_EQ(picker.variant_combo()->count(), 0);
  picker.pick();
  EXPECT_EQ(picker.result(), QDialog::Accepted);
  EXPECT_EQ(picker.product()["id"], firni["id"]);
  EXPECT_TRUE(picker.variant().is_null());
  EXPECT_TRUE(picker.error_label()->text().isEmpty());
}

TEST(SuppliersPage, ListSearchAndEditor) {
  Shop s;
  SuppliersPage page(s.ctx());
  ASSERT_TRUE(wait_signal(&page, &SuppliersPage::loaded, [&] { page.refresh(); }));
  EXPECT_EQ(column(page.table(), 0), (QStringList{"করিম ট্রেডার্স", "মেঘনা ডেইরি", "সোনালী চাল ঘর"}));
  EXPECT_EQ(column(page.table(), 2), (QStringList{"৳3,400", "৳1,550", "৳1,200"}));

  // Every keystroke asks again; only the newest reply is shown.
  QSignalSpy spy(&page, &SuppliersPage::loaded);
  type_text(page.search_field(), "0002");
  ASSERT_TRUE(wait_for([&] { return page.rows().size() == 1; }));
  QTest::qWait(200);
  EXPECT_EQ(column(page.table(), 0), QStringList{"মেঘনা ডেইরি"});
  page.search_field()->setText("কেউ নেই");
  ASSERT_TRUE(wait_for([&] { return page.rows().empty(); }));
  EXPECT_FALSE(page.empty_label()->isHidden());
  {
    MessageBoxes boxes(QMessageBox::Yes);
    page.edit_supplier();
    page.open_detail();
    EXPECT_EQ(boxes.texts, (QStringList{"Select a row from the list first.", "Select a row from the list first."}));
  }

  // The editor: a blank name is refused here; a saved one is on the list.
  SupplierEditDialog blank(s.ctx(), Json::object());
  blank.save();
  EXPECT_EQ(blank.error_label()->text(), "Enter a name.");
  SupplierEditDialog add(s.ctx(), Json::object());
  EXPECT_EQ(add.windowTitle(), "🚚 Add supplier");
  type_text(add.name_field(), "পদ্মা ফিশ");
  type_text(add.mobile_field(), "01555000111");
  ASSERT_TRUE(wait_signal(&add, &SupplierEditDialog::finished_call, [&] { add.save(); }));
  EXPECT_EQ(add.result(), QDialog::Accepted);
  Json made = s.supplier("01555000111");
  EXPECT_EQ(made["name"], "পদ্মা ফিশ");
  SupplierEditDialog edit(s.ctx(), made);
  EXPECT_EQ(edit.windowTitle(), "🚚 Edit supplier");
  edit.address_field()->setText("মাওয়া ঘাট");
  ASSERT_TRUE(wait_signal(&edit, &SupplierEditDialog::finished_call, [&] { edit.save(); }));
  EXPECT_EQ(s.supplier("01555000111")["address"], "মাওয়া ঘাট");
  EXPECT_EQ(s.supplier("01555000111")["id"], made["id"]);
}

// Paying a supplier more cash than today's drawer holds is said before the
// payment; No sends nothing.
TEST(SupplierLedger, CashAboveTheDrawerIsWarnedBeforePaying) {
  Shop s;
  const long long id = int_of(s.supplier(KARIM_TRADERS)["id"]);
  SupplierDetailDialog dlg(s.ctx(), id, [] {});
  ASSERT_TRUE(wait_for([&] { return dlg.ledger().contains("balance"); }));
  const std::string today = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
  const double held = num_of(s.ctx().api().get("cashbox.php", {{"day", today}})["expected"]);
  ASSERT_LT(held + 100, 3400) << "the demo drawer holds more than the supplier is owed";
  MessageBoxes boxes(QMessageBox::No);
  dlg.amount_field()->setValue(held + 100);
  dlg.record_payment();
  ASSERT_TRUE(wait_for([&] { return !boxes.texts.isEmpty(); }));
  const I18n& i = s.ctx().i18n();
  EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("You are paying %1 in cash, but the cash drawer holds %2. Record this "
                                                    "payment anyway?")
                                         .arg(i.moneyq(held + 100), i.moneyq(held))});
  QTest::qWait(200);
  EXPECT_DOUBLE_EQ(s.balance(KARIM_TRADERS), 3400);
}

TEST(SupplierLedger, BalanceOfferedPaymentBookedOnceAndCleared) {
  Shop s;
  const long long id = int_of(s.supplier(KARIM_TRADERS)["id"]);
  int changed = 0;
  SupplierDetailDialog dlg(s.ctx(), id, [&] { ++changed; });
  ASSERT_TRUE(wait_for([&] { return dlg.ledger().contains("balance"); }));
  EXPECT_DOUBLE_EQ(dlg.amount_field()->value(), 3400);  // the whole balance offered
  EXPECT_EQ(dlg.purchases_table()->rowCount(), 2);
  EXPECT_EQ(dlg.payments_table()->rowCount(), 1);
  EXPECT_TRUE(dlg.no_payments()->isHidden());
  EXPECT_TRUE(dlg.head()->text().contains("Balance due: ৳3,400"));

  MessageBoxes boxes(QMessageBox::Yes);
  dlg.amount_field()->setValue(0);
  dlg.record_payment();
  EXPECT_EQ(boxes.texts, QStringList{"Amount *"});
  boxes.texts.clear();

  // No to the question sends nothing. (Cash: the drawer is read first.)
  boxes.answer = QMessageBox::No;
  dlg.amount_field()->setValue(400);
  dlg.record_payment();
  ASSERT_TRUE(wait_for([&] { return !boxes.texts.isEmpty() && dlg.pay_button()->isEnabled(); }));
  EXPECT_EQ(boxes.texts, QStringList{"Record this payment?"});
  EXPECT_DOUBLE_EQ(s.balance(KARIM_TRADERS), 3400);
  boxes.texts.clear();
  boxes.answer = QMessageBox::Yes;

  dlg.note_field()->setText("চালান ১২");
  QSignalSpy done(&dlg, &SupplierDetailDialog::finished_call);
  dlg.pay_button()->click();
  ASSERT_TRUE(wait_for([&] { return !dlg.pay_button()->isEnabled() || done.count() > 0; }));
  dlg.record_payment();  // while it runs: nothing more
  ASSERT_TRUE(wait_for([&] { return done.count() >= 1; }));
  ASSERT_TRUE(wait_for([&] { return dlg.payments_table()->rowCount() == 2; }));
  EXPECT_EQ(boxes.texts, QStringList{"Record this payment?"});
  EXPECT_EQ(done_line(&dlg)->text(), "✓ Payment recorded") << "told above the balance, not in a box";
  EXPECT_DOUBLE_EQ(s.balance(KARIM_TRADERS), 3000);
  EXPECT_EQ(changed, 1);
  // The amount and the note are cleared, so a second press pays nothing twice.
  EXPECT_DOUBLE_EQ(dlg.amount_field()->value(), 0);
  EXPECT_TRUE(dlg.note_field()->text().isEmpty());
  EXPECT_TRUE(dlg.head()->text().contains("Balance due: ৳3,000"));
  EXPECT_EQ(dlg.payments_table()->item(0, 2)->text(), "চালান ১২");

  // A supplier without payments says so; a balance of 0 leaves the field at 0.
  Json meghna = s.supplier(MEGHNA);
  s.ctx().api().post("supplier_payment.php", build_supplier_payment_payload(int_of(meghna["id"]), 1550, "নগদ", ""));
  SupplierDetailDialog settled(s.ctx(), int_of(meghna["id"]), nullptr);
  ASSERT_TRUE(wait_for([&] { return settled.ledger().contains("balance"); }));
  EXPECT_DOUBLE_EQ(settled.amount_field()->value(), 0);
  EXPECT_EQ(settled.payments_table()->rowCount(), 1);
  SupplierDetailDialog rice(s.ctx(), int_of(s.supplier("01812000003")["id"]), nullptr);
  ASSERT_TRUE(wait_for([&] { return rice.ledger().contains("balance"); }));
  EXPECT_FALSE(rice.no_payments()->isHidden());
  EXPECT_EQ(rice.no_payments()->text(), "No payments yet");
}

TEST(GlobalSearch, GroupsNewestQueryAndOpening) {
  Shop s;
  std::string opened_page;
  long long opened_id = 0;
  GlobalSearchDialog dlg(s.ctx(), [&](const std::string& page, long long id) {
    opened_page = page;
    opened_id = id;
  });
  // Blanks send nothing.
  dlg.query_field()->setText("   ");
  dlg.search();
  EXPECT_EQ(dlg.hint()->text(), "Type something and search.");

  // A name found among customers and suppliers, no product.
  dlg.query_field()->setText("করিম");
  ASSERT_TRUE(wait_signal(&dlg, &GlobalSearchDialog::searched, [&] { QTest::keyClick(dlg.query_field(), Qt::Key_Return); }));
  EXPECT_TRUE(dlg.hint()->text().isEmpty());
  EXPECT_EQ(dlg.list(0)->count(), 0);
  EXPECT_FALSE(dlg.empty_label(0)->isHidden());
  ASSERT_EQ(dlg.list(1)->count(), 1);
  EXPECT_EQ(dlg.list(1)->item(0)->text(), "আব্দুল করিম  ·  01811000001  ·  Balance: ৳450");
  ASSERT_EQ(dlg.list(2)->count(), 1);
  EXPECT_EQ(dlg.list(2)->item(0)->text(), "করিম ট্রেডার্স  ·  01812000001  ·  Balance: ৳3,400");
  EXPECT_TRUE(dlg.empty_label(2)->isHidden());

  // A result picked as a screen reader does (selected, not made current)
  // opens with the Open button; one result is chosen across the groups.
  EXPECT_FALSE(dlg.open_button()->isEnabled());
  dlg.list(1)->item(0)->setSelected(true);
  dlg.list(2)->item(0)->setSelected(true);
  EXPECT_TRUE(dlg.list(1)->selectedItems().isEmpty());
  ASSERT_TRUE(dlg.open_button()->isEnabled());
  dlg.open_button()->click();
  EXPECT_EQ(opened_page, "suppliers");
  EXPECT_EQ(opened_id, dlg.list(2)->item(0)->data(Qt::UserRole).toLongLong());
  EXPECT_GT(opened_id, 0);

  // Two queries in a row: only the newer one's results are drawn.
  QSignalSpy spy(&dlg, &GlobalSearchDialog::searched);
  dlg.query_field()->setText("করিম");
  dlg.search();
  dlg.query_field()->setText("Borhani");
  dlg.search();
  ASSERT_TRUE(wait_for([&] { return spy.count() >= 1; }));
  QTest::qWait(300);
  EXPECT_EQ(spy.count(), 1);
  ASSERT_EQ(dlg.list(0)->count(), 1);
  EXPECT_TRUE(dlg.list(0)->item(0)->text().startsWith("বোরহানি  ·  "));
  EXPECT_TRUE(dlg.list(0)->item(0)->text().endsWith("  ·  Stock: 3  ·  ৳60"));
  EXPECT_EQ(dlg.list(1)->count(), 0);
  EXPECT_EQ(dlg.list(2)->count(), 0);

  // A result opens its page with its id.
  dlg.list(0)->setCurrentRow(0);
  QTest::keyClick(dlg.list(0), Qt::Key_Return);
  EXPECT_EQ(opened_page, "products");
  EXPECT_EQ(opened_id, int_of(s.product("Borhani")["id"]));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(GlobalSearch, OneFailingSourceLeavesTheOthers) {
  Shop s;
  GlobalSearchDialog dlg(s.ctx(), nullptr);
  dlg.query_field()->setText("করিম");
  ASSERT_TRUE(wait_signal(&dlg, &GlobalSearchDialog::searched, [&] { dlg.search(); }));
  ASSERT_EQ(dlg.list(2)->count(), 1);

  // The suppliers table goes missing under the running server: suppliers.php
  // fails, the products and customers still answer.
  QProcess sql;
  sql.start("sqlite3", {s.server.db_path(), ".timeout 5000", "ALTER TABLE suppliers RENAME TO suppliers_gone;"});
  ASSERT_TRUE(sql.waitForFinished(10000));
  ASSERT_EQ(sql.exitCode(), 0) << sql.readAllStandardError().toStdString();
  MessageBoxes boxes(QMessageBox::Yes);
  ASSERT_TRUE(wait_signal(&dlg, &GlobalSearchDialog::searched, [&] { dlg.search(); }));
  EXPECT_EQ(dlg.list(1)->count(), 1);
  // The failed group shows no old results, says why, and no box interrupts.
  EXPECT_EQ(dlg.list(2)->count(), 0);
  EXPECT_FALSE(dlg.note_label(2)->isHidden());
  EXPECT_TRUE(dlg.note_label(2)->text().startsWith("This group could not be searched: "));
  EXPECT_TRUE(dlg.empty_label(2)->isHidden());
  EXPECT_TRUE(dlg.note_label(1)->isHidden());
  EXPECT_TRUE(dlg.hint()->text().isEmpty());
  QTest::qWait(100);
  EXPECT_TRUE(boxes.texts.isEmpty());

  // All three failing: one error box, the hint back to its first text.
  s.server.stop();
  ASSERT_TRUE(wait_signal(&dlg, &GlobalSearchDialog::searched, [&] { dlg.search(); }));
  ASSERT_TRUE(wait_for([&] { return boxes.texts.size() == 1; }));
  EXPECT_EQ(dlg.hint()->text(), "Type something and search.");
  EXPECT_EQ(dlg.list(1)->count(), 0);
}

TEST(PurchasesPages, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  for (const char* lang : {"bn", "en"}) {
    Shop s(lang);
    const QString l = QLatin1String(lang);
    PurchasesPage page(s.ctx());
    page.resize(1000, 620);
    ASSERT_TRUE(wait_signal(&page, &PurchasesPage::loaded, [&] { page.refresh(); }));
    page.grab().save(dir + QStringLiteral("/purchases-%1.png").arg(l));
    PurchaseCreateDialog create(s.ctx());
    ASSERT_TRUE(wait_for([&] { return create.supplier_combo()->count() == 4; }));
    create.supplier_combo()->setCurrentIndex(2);
    create.add_line(s.product("Milk Tea"), Json());
    create.add_line(s.product("Lassi"), Json());
    create.paid_field()->setValue(500);
    create.grab().save(dir + QStringLiteral("/purchase-new-%1.png").arg(l));
    SuppliersPage sup(s.ctx());
    sup.resize(1000, 620);
    ASSERT_TRUE(wait_signal(&sup, &SuppliersPage::loaded, [&] { sup.refresh(); }));
    sup.grab().save(dir + QStringLiteral("/suppliers-%1.png").arg(l));
    SupplierDetailDialog ledger(s.ctx(), int_of(s.supplier(KARIM_TRADERS)["id"]), nullptr);
    ASSERT_TRUE(wait_for([&] { return ledger.ledger().contains("balance"); }));
    ledger.grab().save(dir + QStringLiteral("/supplier-ledger-%1.png").arg(l));
    GlobalSearchDialog search(s.ctx(), nullptr);
    search.resize(600, 620);
    search.query_field()->setText("করিম");
    ASSERT_TRUE(wait_signal(&search, &GlobalSearchDialog::searched, [&] { search.search(); }));
    search.grab().save(dir + QStringLiteral("/search-%1.png").arg(l));
  }
}
