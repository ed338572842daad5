// The POS page's catalogue side and cart, offscreen, against the demo shop.
#include "counter/ui_pos.h"
#include "counter/ui_pos_dialogs.h"
#include "widgets/ui_common.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <iostream>

using namespace kavelo;
namespace kt = kavelo::test;
using kavelo::test::on_next_modal;

namespace {


// Types a number into the open-price dialog and confirms it.
void answer_open_price(double value) {
  // Must be armed before the click that opens the dialog: exec() runs its own event loop inside
  // that click, and the test's next line is reached only once the dialog has closed.
  on_next_modal([value](QWidget* w) {
    auto* dlg = qobject_cast<OpenPriceDialog*>(w);
    if (!dlg) {
      ADD_FAILURE() << "expected the open-price dialog";
      // Even a wrong dialog has to be closed, or the click that opened it would not return.
      qobject_cast<QDialog*>(w)->reject();
      return;
    }
    dlg->price_spin()->setValue(value);
    dlg->accept();
  });
}

// Types text key by key; QTest::keyClicks only knows Latin letters.
void type_text(QWidget* w, const QString& text) {
  // Goes by UTF-16 units. Bengali letters and signs take one unit each, so every one arrives as
  // its own key press.
  for (QChar ch : text) {
    if (ch.unicode() < 128) {
      QTest::keyClick(w, ch.toLatin1());
    } else {
      // There is no Qt key code for these letters; the line edit takes its input from the event's
      // text instead.
      QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
  }
}

// Like answer_open_price(), this must be called before the action that opens the dialog.
void cancel_next_modal() {
  on_next_modal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
}

// One server serves the whole suite, while each test gets a new login, page and empty cart. Tests
// depend on the demo catalogue's names, prices and stock, so a test that changed these on the
// server would affect the ones after it.
class PosPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new kt::ShopServer(true); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Tests start in Bengali; one that needs another language calls open() again, which replaces the
  // page and the context.
  void SetUp() override { open("bn"); }

  void open(const std::string& lang) {
    // The old page must go before ctx_ is reassigned below, since it was built on that context.
    page_.reset();
    ASSERT_TRUE(server_->ok()) << "kavelo-server did not start";
    ctx_ = kt::make_ctx(server_->url(), lang);
    std::string err;
    ASSERT_TRUE(kt::login(*ctx_, kt::DEMO_MOBILE, kt::OWNER_PIN, &err)) << err;
    page_ = std::make_unique<PosPage>(*ctx_, [] {}, [] {});
    page_->resize(1280, 820);
    page_->show();
    page_->activateWindow();
    // Qt reports a focus widget only while the application has an active window, so without this
    // the focus checks would fail whatever the page did.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page_.get()));
    // wait() returns true only for a signal that arrives while it is waiting. That works because
    // load_products() answers later, through the event loop.
    QSignalSpy loaded(page_.get(), &PosPage::products_loaded);
    page_->load_products();
    ASSERT_TRUE(loaded.wait(15000));
    page_->focus_scan();
  }

  // Destroys the page while its context and the shared server still exist.
  void TearDown() override { page_.reset(); }

  // The reference points into the page's own list, so it must not be used after open() or another
  // load replaces that list. An unknown name records a failure and returns an empty static
  // product, which keeps the reference valid.
  const PosProduct& product(const std::string& name) {
    for (const auto& p : page_->products())
      if (p.name == name) return p;
    ADD_FAILURE() << "no demo product " << name;
    static PosProduct none;
    return none;
  }

  // Acts as a barcode scanner does: the code as key presses, then Return.
  void scan(const std::string& code) {
    type_text(page_->scan_edit(), QString::fromStdString(code));
    QTest::keyClick(page_->scan_edit(), Qt::Key_Return);
  }

  // Clicks the grid tile of a product (it must be among the shown rows).
  void click_tile(const std::string& name) {
    ProductGridModel* m = page_->product_model();
    for (int r = 0; r < m->rowCount(); ++r) {
      // Rows follow the current filter, so a row number is not an index into products();
      // product_at() translates between them.
      int at = m->product_at(r);
      if (page_->products()[static_cast<size_t>(at)].name != name) continue;
      QModelIndex idx = m->index(r);
      // Scroll first: the rectangle of a row out of view lies outside the viewport, and a click at
      // its centre would miss the tile.
      page_->product_view()->scrollTo(idx);
      QRect rect = page_->product_view()->visualRect(idx);
      QTest::mouseClick(page_->product_view()->viewport(), Qt::LeftButton, {}, rect.center());
      return;
    }
    ADD_FAILURE() << "no tile for " << name;
  }

  void type_into(QLineEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // Selecting the old value lets the typed text replace it; otherwise "5" typed into a field
    // holding "২" would be added to it. Return then commits the edit.
    edit->selectAll();
    type_text(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  // After a dialog the page's window becomes active again a moment later.
  bool scan_has_focus() const {
    // Waits up to 2 s rather than checking once. When the focus does not come, the widgets that
    // hold it are printed, as a bare false would tell nothing about where it went.
    bool ok = kt::wait_for([this] { return QApplication::focusWidget() == page_->scan_edit(); }, 2000);
    if (!ok) {
      auto name = [](QWidget* w) { return w ? (QString(w->metaObject()->className()) + "/" + w->objectName()).toStdString() : std::string("null"); };
      std::cerr << "focus=" << name(QApplication::focusWidget()) << " active=" << name(QApplication::activeWindow())
                << " pagefocus=" << name(page_->focusWidget()) << "\n";
    }
    return ok;
  }
  std::string t(const char* key) const { return ctx_.ctx->i18n().t(key); }
  QString status() const { return page_->status_text(); }

  static kt::ShopServer* server_;
  kt::TestCtx ctx_;
  std::unique_ptr<PosPage> page_;
};

kt::ShopServer* PosPageTest::server_ = nullptr;

// These must match the demo shop's names letter for letter, because product() and click_tile()
// compare the whole string.
const char* MILK_TEA = "দুধ চা";
const char* BORHANI = "বোরহানি";  // 3 in stock
const char* FIRNI = "ফিরনি";       // sizes; one size not offered
const char* LOOSE_VEG = "খোলা সবজি (ওজন দরে)";  // open price

}  // namespace

TEST_F(PosPageTest, LoadsCatalogueChipsAndFiltersTheGrid) {
  ASSERT_GT(page_->products().size(), 50u);
  EXPECT_EQ(page_->categories(),
            (std::vector<std::string>{"খাবার", "পানীয়", "মিষ্টি", "মুদি", "স্টেশনারি"}));
  auto chips = page_->category_buttons();
  // Five categories and the chip for all of them in front, so chip n stands for categories()[n -
  // 1] and chips[2] below is the second category.
  ASSERT_EQ(chips.size(), 6);
  EXPECT_EQ(chips[0]->text().toStdString(), t("all_categories"));
  EXPECT_TRUE(chips[0]->isChecked());
  const int all = page_->product_model()->rowCount();
  EXPECT_EQ(all, static_cast<int>(page_->products().size()));

  QTest::mouseClick(chips[2], Qt::LeftButton);  // পানীয়
  EXPECT_EQ(page_->selected_category(), "পানীয়");
  const int drinks = page_->product_model()->rowCount();
  EXPECT_GT(drinks, 3);
  EXPECT_LT(drinks, all);
  for (int at : page_->product_model()->rows()) EXPECT_EQ(page_->products()[static_cast<size_t>(at)].category, "পানীয়");

  // Search inside the chosen category, by name and by part of a SKU.
  type_text(page_->search_edit(), QStringLiteral("  চা "));
  // The filter follows each key press without Return, and the blanks around the typed word must
  // not count.
  for (int at : page_->product_model()->rows())
    EXPECT_NE(page_->products()[static_cast<size_t>(at)].name.find("চা"), std::string::npos);
  // Needed besides the loop above, which would also pass on an empty grid.
  EXPECT_GE(page_->product_model()->rowCount(), 2);  // দুধ চা, রং চা
  page_->search_edit()->setText(QString::fromStdString(product(MILK_TEA).sku));
  ASSERT_EQ(page_->product_model()->rowCount(), 1);

  // Both filters have to be lifted, the category and the search text, before the full row count
  // can come back.
  QTest::mouseClick(chips[0], Qt::LeftButton);
  page_->search_edit()->clear();
  EXPECT_EQ(page_->product_model()->rowCount(), all);

  // The tile of an open-price product says so instead of a price.
  const PosProduct& veg = product(LOOSE_VEG);
  EXPECT_TRUE(veg.detail.startsWith(QString::fromStdString(t("open_price"))));
  EXPECT_TRUE(product(MILK_TEA).detail.startsWith(QStringLiteral("৳২০  •  ")));
}

TEST_F(PosPageTest, ScanBySkuTwiceMergesAndKeepsTheFocus) {
  const PosProduct& tea = product(MILK_TEA);
  scan(tea.sku);
  ASSERT_EQ(page_->cart().size(), 1u);
  EXPECT_TRUE(page_->scan_edit()->text().isEmpty());
  EXPECT_TRUE(scan_has_focus());
  scan("  " + tea.sku + " ");  // blanks around a typed code do not matter
  // The second scan raises the quantity of the existing line instead of adding one: 2 at 20 each
  // gives the 40 in the total column.
  ASSERT_EQ(page_->cart().size(), 1u);
  const CartLine& l = *page_->cart().at(0);
  EXPECT_EQ(l.qty, 2.0);
  EXPECT_EQ(l.price, 20.0);
  EXPECT_EQ(l.product_id, tea.id);
  // A line added from the catalogue carries its stock, which is what later limits its quantity.
  // Lines loaded from a ticket do not.
  ASSERT_TRUE(l.stock);
  EXPECT_EQ(page_->qty_edit(0)->text(), QStringLiteral("২"));
  EXPECT_EQ(page_->cart_table()->item(0, 3)->text(), QStringLiteral("৳৪০"));
  EXPECT_TRUE(page_->totals_label()->text().contains(QStringLiteral("৳৪০")));
  EXPECT_TRUE(status().isEmpty());
  EXPECT_TRUE(scan_has_focus());
}

TEST_F(PosPageTest, ScanByVariantBarcodeAndUnknownCode) {
  const PosProduct& firni = product(FIRNI);
  ASSERT_TRUE(firni.variants.is_array());
  // The second size has a barcode and a price of its own. Scanning it must pick that size
  // directly: no dialog handler is armed here, so an opened dialog would hold up the test.
  const Json& big = firni.variants[1];
  scan(text_of(big["barcode"]));
  ASSERT_EQ(page_->cart().size(), 1u);
  const CartLine& l = *page_->cart().at(0);
  EXPECT_EQ(l.variant_id, whole_or(big["id"], -1));
  EXPECT_EQ(l.display_name(), "ফিরনি — বড়");
  EXPECT_EQ(l.price, 100.0);
  EXPECT_EQ(page_->cart_table()->item(0, 0)->text().toStdString(), "ফিরনি — বড়");

  // An unknown code leaves the cart as it was, and the status repeats the code so the cashier sees
  // what was read.
  scan("NOPE-404");
  EXPECT_EQ(status().toStdString(), "NOPE-404 — " + t("not_found_barcode"));
  EXPECT_EQ(page_->cart().size(), 1u);
  EXPECT_TRUE(scan_has_focus());

  // A later successful add clears the status line.
  scan(product(MILK_TEA).sku);
  EXPECT_TRUE(status().isEmpty());
}

TEST_F(PosPageTest, OpenPriceTwiceGivesTwoLinesAndCancelAddsNothing) {
  // One answer per click, each armed just before it. Different prices keep the two lines apart,
  // while qty_for() adds them up over the product: 1 + 1 = 2.
  answer_open_price(35);
  click_tile(LOOSE_VEG);
  answer_open_price(40);
  click_tile(LOOSE_VEG);
  ASSERT_EQ(page_->cart().size(), 2u);
  EXPECT_EQ(page_->cart().at(0)->price, 35.0);
  EXPECT_EQ(page_->cart().at(1)->price, 40.0);
  EXPECT_TRUE(page_->cart().at(0)->is_open);
  EXPECT_EQ(page_->cart().qty_for(product(LOOSE_VEG).id), 2.0);
  EXPECT_TRUE(scan_has_focus());

  cancel_next_modal();
  click_tile(LOOSE_VEG);
  // Accepting the dialog with 0 must end like a cancel, so after both tries the cart still has its
  // two lines.
  answer_open_price(0);  // confirming 0 is no price either
  click_tile(LOOSE_VEG);
  EXPECT_EQ(page_->cart().size(), 2u);
  EXPECT_TRUE(scan_has_focus());

  // Typing the second line's price to the first one's merges them into the
  // first line's place.
  type_into(page_->price_edit(1), QStringLiteral("৩৫"));
  // Once 40 becomes 35 the two lines agree in product and price, so their quantities are added: 1
  // + 1 = 2 at 35.
  ASSERT_EQ(page_->cart().size(), 1u);
  EXPECT_EQ(page_->cart().at(0)->qty, 2.0);
  EXPECT_EQ(page_->cart().at(0)->price, 35.0);
  EXPECT_EQ(page_->cart_table()->rowCount(), 1);
  EXPECT_TRUE(scan_has_focus());
}

TEST_F(PosPageTest, StockIsEnforcedForScansStepperAndTypedQuantity) {
  const PosProduct& borhani = product(BORHANI);
  // The steps below are written for a stock of exactly 3, so this stops the test if the demo data
  // differs.
  ASSERT_EQ(borhani.stock, 3.0);
  for (int i = 0; i < 3; ++i) scan(borhani.sku);
  ASSERT_EQ(page_->cart().size(), 1u);
  EXPECT_EQ(page_->cart().at(0)->qty, 3.0);
  // The fourth scan would make 4 of 3. It is refused, and the message names the product, since a
  // scan does not point at a row; the plus button's message below leaves the name out.
  scan(borhani.sku);
  EXPECT_EQ(page_->cart().at(0)->qty, 3.0);
  EXPECT_EQ(status().toStdString(), "“বোরহানি” — " + t("insufficient_stock"));
  EXPECT_TRUE(scan_has_focus());

  QTest::mouseClick(page_->plus_button(0), Qt::LeftButton);
  EXPECT_EQ(page_->cart().at(0)->qty, 3.0);
  EXPECT_EQ(status().toStdString(), t("insufficient_stock"));

  QTest::mouseClick(page_->minus_button(0), Qt::LeftButton);
  EXPECT_EQ(page_->cart().at(0)->qty, 2.0);
  EXPECT_TRUE(scan_has_focus());

  // 5 is more than the 3 in stock. The entry is refused as a whole, not cut down to 3, so the line
  // stays at 2 and the field shows 2 again.
  type_into(page_->qty_edit(0), QStringLiteral("5"));
  EXPECT_EQ(page_->cart().at(0)->qty, 2.0);
  EXPECT_EQ(status().toStdString(), t("insufficient_stock"));
  EXPECT_EQ(page_->qty_edit(0)->text(), QStringLiteral("২"));  // the old value is back

  // A quantity within the stock is taken.
  type_into(page_->qty_edit(0), QStringLiteral("১"));
  EXPECT_EQ(page_->cart().at(0)->qty, 1.0);
  EXPECT_TRUE(scan_has_focus());
}

TEST_F(PosPageTest, TypedQuantityReadsBengaliDigitsAndRefusesWords) {
  scan(product(MILK_TEA).sku);
  // Bengali digits are read as the number 10 and shown as Bengali digits again after the edit.
  type_into(page_->qty_edit(0), QStringLiteral("১০"));
  EXPECT_EQ(page_->cart().at(0)->qty, 10.0);
  EXPECT_EQ(page_->qty_edit(0)->text(), QStringLiteral("১০"));
  EXPECT_TRUE(scan_has_focus());

  // Text that is no number changes nothing in the cart, and the field goes back to the last good
  // value.
  type_into(page_->qty_edit(0), QStringLiteral("abc"));
  EXPECT_EQ(page_->cart().at(0)->qty, 10.0);
  EXPECT_EQ(status().toStdString(), t("invalid_number"));
  EXPECT_EQ(page_->qty_edit(0)->text(), QStringLiteral("১০"));

  // A typed 0 is an error, not a way to remove the line; that is left to the minus button at 1 and
  // to the remove button.
  type_into(page_->qty_edit(0), QStringLiteral("0"));
  EXPECT_EQ(page_->cart().at(0)->qty, 10.0);
  EXPECT_EQ(status().toStdString(), t("invalid_number"));

  // A negative price is refused in the same way and the old 20 stays.
  type_into(page_->price_edit(0), QStringLiteral("-3"));
  EXPECT_EQ(page_->cart().at(0)->price, 20.0);
  EXPECT_EQ(status().toStdString(), t("invalid_number"));

  // The comma is a grouping sign and the point the decimal one, so this reads as 1250.5. With the
  // quantity still 10, the line's total is 12505.
  type_into(page_->price_edit(0), QStringLiteral("১,২৫০.৫"));
  EXPECT_EQ(page_->cart().at(0)->price, 1250.5);
  EXPECT_EQ(page_->cart_table()->item(0, 3)->text(), QStringLiteral("৳১২,৫০৫"));
}

TEST_F(PosPageTest, VariantDialogOffersOnlyActiveSizes) {
  std::vector<QString> offered;
  // Runs inside the click on the tile, while the dialog is open, so capturing the test's locals by
  // reference is sound.
  on_next_modal([&](QWidget* w) {
    // Whatever it finds, the dialog must close, or exec() never returns.
    auto* dlg = qobject_cast<VariantDialog*>(w);
    // The test for an empty list also protects buttons()[0] further down.
    if (!dlg || dlg->buttons().empty()) {
      ADD_FAILURE() << "no variant dialog with buttons";
      qobject_cast<QDialog*>(w)->reject();
      return;
    }
    // The texts are copied before the click, because choosing a size closes the dialog.
    for (auto* b : dlg->buttons()) offered.push_back(b->text());
    QTest::mouseClick(dlg->buttons()[0], Qt::LeftButton);
  });
  click_tile(FIRNI);
  // The product has a further size that is not offered; two entries, neither with that size's
  // name, show that it was left out.
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_TRUE(offered[0].startsWith(QStringLiteral("ছোট  •  ৳৬০  •  ")));
  EXPECT_TRUE(offered[0].endsWith(QString::fromStdString(t("stock") + ": ৪০")));
  EXPECT_TRUE(offered[1].startsWith(QStringLiteral("বড়")));
  for (const auto& text : offered) EXPECT_FALSE(text.contains(QStringLiteral("পরিবার")));
  ASSERT_EQ(page_->cart().size(), 1u);
  EXPECT_EQ(page_->cart().at(0)->variant_name, "ছোট");
  EXPECT_EQ(page_->cart().at(0)->price, 60.0);
  EXPECT_TRUE(scan_has_focus());

  // Closed without a choice: nothing is added, the focus comes back.
  cancel_next_modal();
  // The size already in the cart keeps its quantity of 1, so closing the dialog does not count as
  // choosing it again.
  click_tile(FIRNI);
  EXPECT_EQ(page_->cart().size(), 1u);
  EXPECT_EQ(page_->cart().at(0)->qty, 1.0);
  EXPECT_TRUE(scan_has_focus());
}

TEST_F(PosPageTest, HandTypedLinesNeedANameAndNeverMerge) {
  // Both passes enter the same wording, price and quantity, so only the key of each line can keep
  // them from merging.
  for (const char* name : {"কুরিয়ার চার্জ", "কুরিয়ার চার্জ"}) {
    // Set inside the handler and checked after the click, so the test also fails if the dialog
    // never opened.
    bool refused_empty = false;
    on_next_modal([&, name](QWidget* w) {
      auto* dlg = qobject_cast<ManualLineDialog*>(w);
      if (!dlg) {
        ADD_FAILURE() << "expected the hand-typed line dialog";
        qobject_cast<QDialog*>(w)->reject();
        return;
      }
      // A name of blanks counts as empty: the dialog has to stay open and show its error.
      dlg->name_edit()->setText(QStringLiteral("   "));
      QTest::mouseClick(dlg->add_button(), Qt::LeftButton);
      refused_empty = dlg->isVisible() && dlg->error_label()->text().toStdString() == t("item_name") + " *";
      // The leading blanks are there to be trimmed; the name checked in the cart below has none.
      dlg->name_edit()->setText(QString::fromStdString(std::string("  ") + name));
      dlg->price_spin()->setValue(50);
      dlg->qty_spin()->setValue(2);
      QTest::mouseClick(dlg->add_button(), Qt::LeftButton);
      // If the second press was refused as well, the dialog is closed by hand, or the click on
      // manual_button() would not return.
      if (dlg->isVisible()) dlg->reject();
    });
    QTest::mouseClick(page_->manual_button(), Qt::LeftButton);
    EXPECT_TRUE(refused_empty);
  }
  ASSERT_EQ(page_->cart().size(), 2u);
  const CartLine& a = *page_->cart().at(0);
  const CartLine& b = *page_->cart().at(1);
  EXPECT_TRUE(a.manual);
  EXPECT_EQ(a.name, "কুরিয়ার চার্জ");
  EXPECT_EQ(a.qty, 2.0);
  EXPECT_NE(a.mkey, b.mkey);
  EXPECT_TRUE(page_->cart_table()->item(0, 0)->text().endsWith(QString::fromStdString("  ✏️ " + t("manual_badge"))));
  // Two lines of 2 at 50 each make 200.
  EXPECT_TRUE(page_->totals_label()->text().contains(QStringLiteral("৳২০০")));
  EXPECT_TRUE(scan_has_focus());

  // A hand-typed line has no stock limit.
  type_into(page_->qty_edit(0), QStringLiteral("100000"));
  EXPECT_EQ(page_->cart().at(0)->qty, 100000.0);

  // "−" at 1 and "✕" remove lines.
  QTest::mouseClick(page_->remove_button(0), Qt::LeftButton);
  ASSERT_EQ(page_->cart().size(), 1u);
  // Brings the line down to 1, from where the minus button removes it rather than leaving a
  // quantity of 0.
  type_into(page_->qty_edit(0), QStringLiteral("1"));
  QTest::mouseClick(page_->minus_button(0), Qt::LeftButton);
  EXPECT_TRUE(page_->cart().empty());
  EXPECT_EQ(page_->cart_table()->rowCount(), 0);
  EXPECT_TRUE(scan_has_focus());

  cancel_next_modal();
  QTest::mouseClick(page_->manual_button(), Qt::LeftButton);
  EXPECT_TRUE(page_->cart().empty());
  EXPECT_TRUE(scan_has_focus());
}

TEST_F(PosPageTest, EnglishPageShowsEnglishTextsAndLatinDigits) {
  // SetUp() has already opened a Bengali page; this replaces it with an English one and loads the
  // products again.
  open("en");
  EXPECT_TRUE(page_->scan_edit()->placeholderText().endsWith(QStringLiteral("Scan barcode / type code + Enter")));
  EXPECT_EQ(page_->category_buttons()[0]->text(), QStringLiteral("All"));
  scan(product(MILK_TEA).sku);
  scan(product(MILK_TEA).sku);
  EXPECT_EQ(page_->qty_edit(0)->text(), QStringLiteral("2"));
  EXPECT_EQ(page_->cart_table()->item(0, 3)->text(), QStringLiteral("৳40"));
  // The demo shop's 5 % tax is filled in.
  EXPECT_EQ(page_->totals_label()->text(), QStringLiteral("Subtotal: ৳40   •   Total: ৳42"));
  scan("x1");
  EXPECT_EQ(status(), QStringLiteral("x1 — No product found for this barcode"));
}

TEST_F(PosPageTest, TicketLinesCarryNoStockCap) {
  // The third item's quantity is not a number, so it must be dropped without losing the other two:
  // three items in, two lines out.
  Json ticket = Json::parse(R"({"id": 77, "cart": {"items": [
      {"product_id": 5, "name": "বোরহানি", "qty": 9, "price": 60, "warranty_months": 0},
      {"manual": true, "name": "Packing", "price": 15, "qty": 1, "key": "m1"},
      {"product_id": 5, "name": "broken", "qty": "x", "price": 60}]}})");
  page_->load_ticket(ticket);
  ASSERT_EQ(page_->cart().size(), 2u);
  EXPECT_EQ(page_->loaded_ticket_id(), 77);
  // With no stock on the line there is nothing to check a rise against, so the plus button takes 9
  // to 10.
  EXPECT_FALSE(page_->cart().at(0)->stock);
  QTest::mouseClick(page_->plus_button(0), Qt::LeftButton);
  EXPECT_EQ(page_->cart().at(0)->qty, 10.0);
  // A new hand-typed line does not take the ticket's key.
  CartLine& added = page_->add_manual_line("Bag", 5, 1);
  // The ticket brings a line with the key "m1". A new line with that key would be taken for the
  // same one, so the page must choose a key not yet in the cart.
  EXPECT_NE(added.mkey, "m1");
  EXPECT_EQ(page_->cart().size(), 3u);
  EXPECT_TRUE(scan_has_focus());
}

// Without a reachable server the status line says so.
TEST(PosPageOffline, LoadFailureShowsTheNetworkText) {
  // The fixture is not used here because it needs a running server. The address is one where no
  // shop answers, so the request fails.
  auto ctx = kt::make_ctx("http://127.0.0.1:9", "en");
  PosPage page(*ctx, [] {}, [] {});
  QSignalSpy failed(&page, &PosPage::products_load_failed);
  page.load_products();
  // Waits for the failure signal, since the status text is set only when the request has ended.
  ASSERT_TRUE(failed.wait(30000));
  EXPECT_EQ(page.status_text().toStdString(), ctx->i18n().t("error_network"));
  EXPECT_TRUE(page.products().empty());
}

// The grid on a list given directly: case-insensitive search on name and
// SKU, a code that is one product's SKU and an earlier product's barcode.
TEST(PosPageGrid, SearchIsCaseInsensitiveAndScanTakesTheFirstProduct) {
  auto ctx = kt::make_ctx("http://127.0.0.1:9", "en");
  PosPage page(*ctx, [] {}, [] {});
  // The list is handed over directly, so no server or login is needed and the clashes between
  // codes can be chosen freely.
  page.set_products(Json::parse(R"([
      {"id": 1, "name": "Green Tea", "sku": "GT-1", "category": " Drinks ", "sale_price": 30, "stock": 10,
       "has_variants": 1, "variants": [{"id": 11, "name": "Cup", "sell_price": 30, "stock": 4, "barcode": "777"}]},
      {"id": 2, "name": "Coffee", "sku": "777", "category": "Drinks", "sale_price": 60, "stock": 5},
      {"id": 3, "name": "Pen", "sku": "p-9", "category": "", "sale_price": 10}])"));
  // " Drinks " and "Drinks" become one category once trimmed, and the empty category of the third
  // product gets no chip.
  EXPECT_EQ(page.categories(), (std::vector<std::string>{"Drinks"}));
  page.search_edit()->setText(QStringLiteral("gREEN"));
  // "gREEN" matches by name and "P-9" by SKU, both in another case than the one stored.
  EXPECT_EQ(page.product_model()->rowCount(), 1);
  page.search_edit()->setText(QStringLiteral("P-9"));
  EXPECT_EQ(page.product_model()->rowCount(), 1);
  page.search_edit()->clear();
  page.select_category("Drinks");
  EXPECT_EQ(page.product_model()->rowCount(), 2);

  // The code 777 is the barcode of a size of product 1 and also the SKU of product 2. The list's
  // order decides, not the kind of code, and the size is taken without asking.
  page.handle_scan(QStringLiteral("777"));
  ASSERT_EQ(page.cart().size(), 1u);
  EXPECT_EQ(page.cart().at(0)->product_id, 1);  // the earlier product, by its variant's barcode
  EXPECT_EQ(page.cart().at(0)->variant_id, 11);

  // A missing stock reads as 0, not as unlimited, so even the first piece is refused.
  page.handle_scan(QStringLiteral("p-9"));  // no stock given: counts as 0
  EXPECT_EQ(page.cart().size(), 1u);
  EXPECT_EQ(page.status_text(), QStringLiteral("“Pen” — Not enough stock"));

  // A reload keeps the chosen category while it still exists.
  page.set_products(Json::parse(R"([{"id": 2, "name": "Coffee", "sku": "777", "category": "Drinks",
                                     "sale_price": 60, "stock": 5}])"));
  EXPECT_EQ(page.selected_category(), "Drinks");
  // Chip 0 is the one for all categories, so the kept category is at 1. The buttons are asked for
  // again after the reload, not kept from before.
  EXPECT_TRUE(page.category_buttons()[1]->isChecked());
}

// Not a check: renders the page with a filled cart, and its dialogs, in
// both languages into the folder named by KAVELO_SCREENSHOT_DIR, for
// looking at them. Skipped when that variable is not set.
TEST_F(PosPageTest, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  for (const char* lang : {"bn", "en"}) {
    open(lang);
    page_->resize(1160, 760);
    scan(product(MILK_TEA).sku);
    scan(product(MILK_TEA).sku);
    scan(text_of(product(FIRNI).variants[1]["barcode"]));
    page_->add_manual_line(std::string(lang) == "bn" ? "ডেলিভারি চার্জ" : "Delivery charge", 50, 1);
    // Armed right before the tile is clicked, as no other dialog may open in between and take the
    // answer.
    answer_open_price(42.5);
    click_tile(LOOSE_VEG);
    // One scan more than the 3 in stock, so the picture also shows the status line with its
    // message.
    for (int i = 0; i < 4; ++i) scan(product(BORHANI).sku);
    QTest::qWait(50);
    page_->grab().save(dir + QStringLiteral("/pos-%1.png").arg(QLatin1String(lang)));
    // The dialogs are drawn without exec(), so no handler is needed to close them; adjustSize()
    // gives them their size, as they are never shown.
    VariantDialog variants(ctx_->i18n(), product(FIRNI).name, product(FIRNI).variants);
    variants.adjustSize();
    variants.grab().save(dir + QStringLiteral("/pos-variants-%1.png").arg(QLatin1String(lang)));
    ManualLineDialog manual(ctx_->i18n());
    manual.adjustSize();
    manual.grab().save(dir + QStringLiteral("/pos-manual-%1.png").arg(QLatin1String(lang)));
  }
}
