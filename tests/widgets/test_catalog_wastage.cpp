// The wastage page and its add dialog against the shop server: the month's
// list and totals, variants offered and their stock checked, an entry
// refused beyond stock and recorded within it, the stock lowered.
#include "widgets/done_line.h"
#include "catalog/ui_catalog.h"
#include "catalog/ui_wastage.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {


// Needed after each change of month too, since the page does not fetch by itself then. The spy is
// connected first so that the signal cannot slip by.
bool reload(WastagePage& page) {
  QSignalSpy loaded(&page, &WastagePage::loaded);
  page.refresh();
  return wait_for([&] { return loaded.count() >= 1; });
}

// Fetches without any page, with a plain QObject as the context. If no answer comes, the failure
// is recorded and an empty array returned, so the caller goes on and must check what it looks up.
Json all_products(Ctx& ctx) {
  std::optional<ProductFetch> got;
  QObject context;
  fetch_products(&context, ctx, [&](ProductFetch f) { got = std::move(f); }, nullptr);
  EXPECT_TRUE(wait_for([&] { return got.has_value(); }));
  return got ? got->products : Json::array();
}

// Looks at the English name only, and gives -1 when there is no match. The tests also use the
// result as an index into the dialog's product box, which relies on the box keeping the order of
// the list.
int index_of(const Json& products, const std::string& name_en) {
  for (std::size_t i = 0; i < products.size(); ++i)
    if (products[i]["name_en"] == name_en) return static_cast<int>(i);
  return -1;
}

// Asks the server afresh, so it sees what was really recorded. The fallback of -1 keeps a missing
// stock from passing for a stock of 0.
double stock_of(Ctx& ctx, long long id) {
  return to_float(field(field(ctx.api().get("product.php", Json{{"id", id}}), "product"), "stock"), -1);
}

}  // namespace

TEST(WastageDialog, VariantsStockChecksAndSave) {
  ShopServer shop;
  ASSERT_TRUE(shop.ok());
  TestCtx t = make_ctx(shop.url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  const Json products = all_products(*t);
  const int firni = index_of(products, "Firni"), paratha = index_of(products, "Paratha");
  ASSERT_GE(firni, 0);

  WastageAddDialog dlg(*t, products, false);
  // The reasons are in Bengali even in an English session, and the chosen text is what the server
  // hands back in the month's list below.
  EXPECT_EQ(dlg.reason_box()->currentText(), "নষ্ট হয়ে গেছে");
  EXPECT_EQ(dlg.reason_box()->count(), 6);
  dlg.product_box()->setCurrentIndex(paratha);
  EXPECT_FALSE(dlg.variant_box()->isEnabled());
  EXPECT_EQ(dlg.product_box()->currentText(), "পরোটা (Stock: 300)");

  // Firni offers its two active sizes only; the stock test uses the size's.
  dlg.product_box()->setCurrentIndex(firni);
  ASSERT_TRUE(dlg.variant_box()->isEnabled());
  // The box holds sizes only, with no entry for the product as a whole, so index 1 is the second
  // size.
  ASSERT_EQ(dlg.variant_box()->count(), 2);
  EXPECT_EQ(dlg.variant_box()->itemText(1), "বড় (25)");
  dlg.variant_box()->setCurrentIndex(1);
  struct Case {
    const char* qty;
    const char* error;
  };
  // 26 is one more than the 25 left of the chosen size, but well within the product's total of 65.
  // The refusal therefore shows that the size's own stock is what counts.
  for (const Case& c : {Case{"", "Enter a valid quantity."}, Case{"0", "Enter a valid quantity."},
                        Case{"abc", "Enter a valid quantity."}, Case{"26", "Not enough stock."}}) {
    dlg.qty_field()->setText(QString::fromLatin1(c.qty));
    MessageBoxes boxes;
    dlg.save();
    EXPECT_EQ(boxes.texts, QStringList{c.error}) << c.qty;
    // 0 is QDialog's value for a dialog that was not accepted, so a refused entry leaves it open
    // for correction.
    EXPECT_EQ(dlg.result(), 0);
  }
  // Typed text that names no product chooses none.
  dlg.product_box()->setEditText("no such thing");
  {
    MessageBoxes boxes;
    // In an editable combo box the typed text can differ from the entry last chosen. save() must
    // go by the text, or it would record Firni here.
    dlg.save();
    EXPECT_EQ(boxes.texts, QStringList{"Pick a product first."});
  }

  dlg.product_box()->setCurrentIndex(firni);
  dlg.variant_box()->setCurrentIndex(1);
  // 25 is the size's whole stock, the largest quantity that may pass.
  dlg.qty_field()->setText("২৫");  // typed in Bengali digits
  dlg.reason_box()->setCurrentIndex(1);
  // The spaces around the note are there to be trimmed: the server's list below must hold
  // "dropped" alone.
  dlg.note_field()->setText(" dropped ");
  QSignalSpy done(&dlg, &QDialog::accepted);
  // save() returns before the server has answered, which is why the button can be checked right
  // after it and the accepted signal has to be waited for.
  dlg.save();
  EXPECT_FALSE(dlg.save_button()->isEnabled()) << "no second entry while the first is on its way";
  ASSERT_TRUE(wait_for([&] { return done.count() == 1; }));
  // The product's total falls along with the size's: 65 - 25 = 40.
  EXPECT_EQ(stock_of(*t, products[static_cast<std::size_t>(firni)]["id"].get<long long>()), 40);
  Json month = t->api().get("wastage.php", Json::object());
  ASSERT_EQ(month["items"].size(), 1u);
  EXPECT_EQ(month["items"][0]["product_name"], "ফিরনি — বড়");
  EXPECT_EQ(month["items"][0]["reason"], "ভেঙে গেছে");
  EXPECT_EQ(month["items"][0]["note"], "dropped");
}

TEST(WastagePage, MonthListAndTheAddRoad) {
  ShopServer shop;
  ASSERT_TRUE(shop.ok());
  TestCtx t = make_ctx(shop.url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  const Json products = all_products(*t);
  const long long paratha = products[static_cast<std::size_t>(index_of(products, "Paratha"))]["id"];
  // Dated in a past month, so the page must come up empty for the current month and show the entry
  // only once February 2024 is chosen and loaded.
  t->api().post("wastage_save.php", {{"product_id", paratha}, {"qty", 3}, {"reason", "চুরি"}, {"waste_date", "2024-02-10"}});

  WastagePage page(*t);
  ASSERT_TRUE(reload(page));
  EXPECT_EQ(page.table()->rowCount(), 0);
  EXPECT_FALSE(page.empty_label()->isHidden());
  page.month_field()->setDate(QDate(2024, 2, 1));
  EXPECT_EQ(page.table()->rowCount(), 0) << "changing the month alone does not refresh";
  ASSERT_TRUE(reload(page));
  ASSERT_EQ(page.table()->rowCount(), 1);
  EXPECT_TRUE(page.empty_label()->isHidden());
  QStringList cells;
  // The loss is quantity times purchase price, 3 × ৳14 = ৳42. The last cell is the note, empty
  // because none was sent.
  for (int c = 0; c < 8; ++c) cells << page.table()->item(0, c)->text();
  EXPECT_EQ(cells, (QStringList{"2024-02-10", "পরোটা", "3", "৳14", "৳42", "চুরি", "রহিম উদ্দিন", ""}));
  EXPECT_EQ(page.totals_label()->text(), "Total loss: ৳42  •  Total qty: 3");

  // The add button: the dialog, a saved entry, the notice, the month reloaded.
  page.month_field()->setDate(QDate::currentDate());
  // Made after the earlier reloads, so the single load it counts is the one that follows the save.
  QSignalSpy loaded(&page, &WastagePage::loaded);
  MessageBoxes boxes;  // the notice after the save
  // Must be set before the click, because the click is what opens the dialog. ASSERT_NE leaves
  // only this function when it fails, not the whole test.
  on_next_modal([&](QWidget* w) {
    auto* dlg = qobject_cast<WastageAddDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    dlg->product_box()->setCurrentIndex(index_of(products, "Paratha"));
    dlg->qty_field()->setText("2.5");
    dlg->save();
  });
  page.add_button()->click();
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  EXPECT_TRUE(boxes.texts.isEmpty()) << "told on the page, not in a box";
  EXPECT_EQ(done_line(&page)->text(), "✓ Wastage saved — stock deducted.");
  ASSERT_EQ(page.table()->rowCount(), 1);
  EXPECT_EQ(page.table()->item(0, 2)->text(), "2.5");
  // The entry for February lowered today's stock as well, so both are taken off: 300 - 3 - 2.5 =
  // 294.5.
  EXPECT_EQ(stock_of(*t, paratha), 300 - 3 - 2.5);
}

TEST(WastagePage, AddWithAnEmptyCatalogOpensNothing) {
  ShopServer shop;
  ASSERT_TRUE(shop.ok());
  TestCtx t = make_ctx(shop.url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  // Not const, unlike in the other tests, because the list is put in a new order before the
  // deletes.
  Json products = all_products(*t);
  // Dishes first: an ingredient of a recipe is not deleted before its dish.
  std::stable_partition(products.begin(), products.end(), [](const Json& p) { return p.value("has_recipe", false); });
  for (const Json& p : products) t->api().post("product_delete.php", {{"id", p["id"]}});
  // The replies to the deletes are not looked at one by one; this check stands for them all.
  ASSERT_TRUE(all_products(*t).empty());

  WastagePage page(*t);
  MessageBoxes boxes;
  page.add_button()->click();
  // The message may come only after the click has returned, so it is waited for.
  ASSERT_TRUE(wait_for([&] { return boxes.texts.size() == 1; }));
  EXPECT_EQ(boxes.texts[0], "No products — add a product first.");
  EXPECT_TRUE(page.add_button()->isEnabled());
}

TEST(WastagePage, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  ShopServer shop;
  ASSERT_TRUE(shop.ok());
  for (const char* lang : {"bn", "en"}) {
    TestCtx t = make_ctx(shop.url(), lang);
    ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
    const Json products = all_products(*t);
    // Both languages use the same server, so the entries are posted in the first round only.
    // Posting them again would double the rows in the English picture.
    if (std::string(lang) == "bn")
      for (const char* name : {"Paratha", "Borhani"})
        t->api().post("wastage_save.php", {{"product_id", products[static_cast<std::size_t>(index_of(products, name))]["id"]},
                                           {"qty", 2}, {"reason", "মেয়াদ শেষ"}, {"note", "ফ্রিজ নষ্ট"}});
    WastagePage page(*t);
    page.resize(1160, 640);
    page.show();
    ASSERT_TRUE(reload(page));
    QTest::qWait(50);
    page.grab().save(dir + QStringLiteral("/wastage-%1.png").arg(QLatin1String(lang)));
    WastageAddDialog dlg(*t, products, false);
    // Firni has sizes, so the picture shows the variant box in use.
    dlg.product_box()->setCurrentIndex(index_of(products, "Firni"));
    dlg.show();
    QTest::qWait(50);
    dlg.grab().save(dir + QStringLiteral("/wastage-add-%1.png").arg(QLatin1String(lang)));
  }
}
