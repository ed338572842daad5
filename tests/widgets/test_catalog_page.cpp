// The catalog page against the shop server: every page of the list, the
// search delay, the category filter, replies that arrive out of order, the
// delete question, label ticks, and the cut at the page bound.
#include "widgets/done_line.h"
#include "catalog/product_table_model.h"
#include "catalog/ui_catalog.h"
#include "core/async.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {


// The spy exists before refresh() is called, so a load that ends quickly is still counted. The
// result is whatever wait_for reports, and callers assert it before they read products().
bool reload(CatalogPage& page) {
  QSignalSpy loaded(&page, &CatalogPage::loaded);
  page.refresh();
  return wait_for([&] { return loaded.count() >= 1; });
}

// Compares the whole text with either name and takes the first match. The result serves both as an
// index into products() and as a table row, so it relies on the model keeping the order of
// products(). Gives -1 when no product has the name, which the delete test uses to prove that a
// product is gone.
int row_named(const CatalogPage& page, const std::string& name) {
  const Json& ps = page.products();
  for (std::size_t i = 0; i < ps.size(); ++i)
    if (text_of(field(ps[i], "name")) == name || text_of(field(ps[i], "name_en")) == name) return static_cast<int>(i);
  return -1;
}

// Qt keeps the selection and the current cell apart, so both are set to the same row.
void select_row(CatalogPage& page, int row) {
  page.table()->selectRow(row);
  page.table()->setCurrentIndex(page.model()->index(row, ProductTableModel::NAME));
}

}  // namespace

// The 1100 seeded products come on top of the demo shop's 60, so the pages hold 500, 500 and 160.
// The last one is part full, which shows that the tail is fetched as well.
TEST(CatalogPage, AllPagesInOrderWithTexts) {
  ShopServer big(true, {"--seed-products", "1100"});  // 1160 products: three pages of 500
  ASSERT_TRUE(big.ok());
  TestCtx t = make_ctx(big.url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  CatalogPage page(*t);
  EXPECT_EQ(page.fetches_started(), 0) << "nothing is fetched before the page is shown";
  ASSERT_TRUE(reload(page));
  const Json& ps = page.products();
  ASSERT_EQ(ps.size(), 1160u);
  // Strictly rising ids prove two things at once: the pages were joined in order, and no product
  // was taken twice where one page ends and the next begins.
  for (std::size_t i = 1; i < ps.size(); ++i) ASSERT_LT(ps[i - 1]["id"].get<long long>(), ps[i]["id"].get<long long>());
  EXPECT_EQ(page.model()->rowCount(), 1160);
  EXPECT_EQ(page.count_label()->text(), "Total products: 1,160");
  EXPECT_TRUE(page.empty_label()->isHidden());
  EXPECT_TRUE(page.cut_label()->isHidden());
  EXPECT_FALSE(page.recipe_button()->isHidden()) << "the demo shop is a restaurant";

  // The cells of a few kinds of product.
  ProductTableModel& m = *page.model();
  const int firni = row_named(page, "Firni");
  EXPECT_EQ(m.cell_text(firni, ProductTableModel::SALE), "৳60");
  EXPECT_EQ(m.cell_text(firni, ProductTableModel::STOCK), "65");
  EXPECT_EQ(m.cell_text(firni, ProductTableModel::VARIANTS), "3");
  const int paratha = row_named(page, "Paratha");
  EXPECT_EQ(m.cell_text(paratha, ProductTableModel::VARIANTS), "—");
  EXPECT_EQ(m.cell_text(paratha, ProductTableModel::PURCHASE), "৳14");
  int open = -1;
  // Looks for the first product whose sale price is 0. The fallback of 1 keeps a product with no
  // readable price from being taken for one, and the loop ends as soon as a row is found.
  for (int r = 0; r < m.rowCount() && open < 0; ++r)
    if (whole_or(field(ps[static_cast<std::size_t>(r)], "sale_price"), 1) == 0) open = r;
  ASSERT_GE(open, 0);
  EXPECT_EQ(m.cell_text(open, ProductTableModel::SALE), "Open price");
  // The id is asked for through the SKU column, so it does not hang on the name cell.
  EXPECT_EQ(m.data(m.index(firni, ProductTableModel::SKU), ProductTableModel::ID_ROLE).toLongLong(),
            ps[static_cast<std::size_t>(firni)]["id"].get<long long>());

  // A bound on the pages: the list says it was cut.
  std::optional<ProductFetch> cut;
  // The last argument bounds the fetch to two pages: 2 × 500 = 1000 of the 1160 products. The
  // result must then say it is incomplete, yet still bring the categories.
  fetch_products(&page, *t, [&](ProductFetch f) { cut = std::move(f); }, nullptr, {}, {}, 2);
  ASSERT_TRUE(wait_for([&] { return cut.has_value(); }));
  EXPECT_EQ(cut->products.size(), 1000u);
  EXPECT_FALSE(cut->complete);
  EXPECT_FALSE(cut->categories.empty());
}

TEST(CatalogPage, SearchWaitsForTypingToStopAndKeepsTheCategory) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  CatalogPage page(*t);
  ASSERT_TRUE(reload(page));
  const std::size_t all = page.products().size();
  // Entry 0 is "All", so more than two entries means at least two real categories to choose
  // between.
  ASSERT_GT(page.category_filter()->count(), 2);

  // Five letters typed quickly: one fetch, SEARCH_DELAY_MS after the last one.
  const int before = page.fetches_started();
  QSignalSpy loaded(&page, &CatalogPage::loaded);
  page.search_field()->setFocus();
  QElapsedTimer clock;
  clock.start();
  // Each pause runs the event loop, so a search timer that was not restarted by the next letter
  // could run out between letters and start a fetch too early.
  for (const char* key : {"K", "e", "b", "a", "b"}) {
    QTest::keyClicks(page.search_field(), QString::fromLatin1(key));
    QTest::qWait(60);
  }
  // Taken after the last 60 ms pause, so that much of the delay has already passed. This is why
  // the check below allows 80 ms less than SEARCH_DELAY_MS: 60 for the pause and 20 for timer
  // slack.
  const qint64 typed = clock.elapsed();
  EXPECT_EQ(page.fetches_started(), before);
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  EXPECT_GE(clock.elapsed() - typed, CatalogPage::SEARCH_DELAY_MS - 80);
  EXPECT_EQ(page.fetches_started(), before + 1);
  ASSERT_EQ(page.products().size(), 1u);
  EXPECT_EQ(page.products()[0]["name_en"], "Sheek Kebab");

  // The category filter: chosen at once, kept across a refresh.
  page.search_field()->clear();
  // Clearing the field can set the delayed search going. With the timer stopped, the one load
  // counted below comes from the category alone.
  page.search_timer()->stop();
  const int sweets = page.category_filter()->findText("মিষ্টি");
  // Above 0 rules out both -1, for a category not found, and 0, the "All" entry.
  ASSERT_GT(sweets, 0);
  loaded.clear();
  page.category_filter()->setCurrentIndex(sweets);
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  ASSERT_FALSE(page.products().empty());
  EXPECT_LT(page.products().size(), all);
  for (const Json& p : page.products()) EXPECT_EQ(p["category"], "মিষ্টি");
  ASSERT_TRUE(reload(page));
  EXPECT_EQ(page.category_filter()->currentText(), "মিষ্টি");
  EXPECT_EQ(page.category_filter()->itemText(0), "All");
}

// Uses a server of its own, since moving products to another category would show in tests that
// share the demo server.
TEST(CatalogPage, AVanishedCategoryFallsBackToTheWholeList) {
  ShopServer shop;
  ASSERT_TRUE(shop.ok());
  TestCtx t = make_ctx(shop.url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  CatalogPage page(*t);
  ASSERT_TRUE(reload(page));
  const std::size_t all = page.products().size();
  // The stationery products move away; the filter still asks for them.
  QSignalSpy loaded(&page, &CatalogPage::loaded);
  page.category_filter()->setCurrentIndex(page.category_filter()->findText("স্টেশনারি"));
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  // The changes go straight to the server, so the page keeps its old list and filter until
  // refresh() is called.
  for (const Json& p : page.products())
    t->api().post("product_save.php", {{"id", p["id"]}, {"category", "মুদি"}});
  loaded.clear();
  page.refresh();
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 2; })) << "the fall-back fetches the whole list once";
  // Time for a third load to turn up, should the fall-back set off another one.
  QTest::qWait(100);
  EXPECT_EQ(loaded.count(), 2);
  EXPECT_EQ(page.category_filter()->currentIndex(), 0);
  EXPECT_EQ(page.category_filter()->findText("স্টেশনারি"), -1);
  EXPECT_EQ(page.products().size(), all);
  EXPECT_TRUE(page.empty_label()->isHidden());
}

// 3000 seeded and 60 demo products make 3060, so the seventh page holds the last 60.
TEST(CatalogPage, AnOlderSearchFinishingLastIsDropped) {
  ShopServer big(true, {"--seed-products", "3000"});
  ASSERT_TRUE(big.ok());
  TestCtx t = make_ctx(big.url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  CatalogPage page(*t);
  QSignalSpy loaded(&page, &CatalogPage::loaded);
  // The whole list (seven pages) is asked first, one product second: the
  // first answer arrives last and must not replace the second.
  page.refresh();
  // refresh() follows at once instead of waiting for the search delay, so that both fetches are
  // under way together. The reload() helper would not do here, as it waits for the first to
  // finish.
  page.search_field()->setText("Sheek");
  page.refresh();
  // Waiting for loaded alone would end with the long fetch still running. Only when no job is left
  // has the older answer had its chance to replace the newer one.
  ASSERT_TRUE(wait_for([&] { return inflight_jobs() == 0 && loaded.count() >= 1; }));
  QTest::qWait(50);
  // A dropped answer must not emit loaded either, so the count stays at one for two fetches.
  EXPECT_EQ(loaded.count(), 1);
  ASSERT_EQ(page.products().size(), 1u);
  EXPECT_EQ(page.products()[0]["name_en"], "Sheek Kebab");
}

TEST(CatalogPage, DeleteAsksAndShowsTheServersRefusal) {
  ShopServer shop;
  ASSERT_TRUE(shop.ok());
  TestCtx t = make_ctx(shop.url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  CatalogPage page(*t);
  ASSERT_TRUE(reload(page));
  const std::size_t all = page.products().size();

  {
    // Each block has its own MessageBoxes, so its texts hold only the boxes of that step and its
    // answer does not reach the next one.
    MessageBoxes ok;
    page.delete_selected();
    EXPECT_EQ(ok.texts, QStringList{"Pick a product first."});
  }
  select_row(page, row_named(page, "Naan"));
  {
    MessageBoxes no(QMessageBox::No);
    page.delete_button()->click();
    EXPECT_EQ(no.texts, QStringList{"Delete this product?"});
  }
  // Gives a delete sent by mistake time to reach the server before the list is read again.
  QTest::qWait(100);
  EXPECT_EQ(reload(page), true);
  EXPECT_EQ(page.products().size(), all);

  // Yes: deleted, told, and gone from the list.
  select_row(page, row_named(page, "Naan"));
  {
    MessageBoxes yes(QMessageBox::Yes);
    QSignalSpy loaded(&page, &CatalogPage::loaded);
    page.delete_button()->click();
    // done_line() gives null until there is a line to show, so it is waited for together with the
    // reload.
    ASSERT_TRUE(wait_for([&] { return loaded.count() == 1 && done_line(&page); }));
    EXPECT_EQ(yes.texts.size(), 1) << "the question only; the result is told on the page";
    EXPECT_EQ(done_line(&page)->text(), "✓ Product deleted");
  }
  EXPECT_EQ(page.products().size(), all - 1);
  EXPECT_EQ(row_named(page, "Naan"), -1);

  // A recipe's ingredient: the server's own text, and the list as it was.
  select_row(page, row_named(page, "Miniket Rice 1 kg"));
  {
    MessageBoxes yes(QMessageBox::Yes);
    page.delete_button()->click();
    // The first box is the question and the second the refusal, hence texts[1] below. Only the
    // word for recipe is looked for, in Bengali although the page is in English.
    ASSERT_TRUE(wait_for([&] { return yes.texts.size() == 2; }));
    EXPECT_NE(yes.texts[1].indexOf("রেসিপি"), -1) << yes.texts[1].toStdString();
  }
  EXPECT_TRUE(page.delete_button()->isEnabled());
  EXPECT_EQ(page.products().size(), all - 1);
}

TEST(CatalogPage, TicksGiveLabelItemsAndClearOnRefresh) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  CatalogPage page(*t);
  ASSERT_TRUE(reload(page));
  {
    MessageBoxes ok;
    page.labels_for_ticked();
    EXPECT_EQ(ok.texts, QStringList{"Tick at least one product in the list first."});
  }
  ProductTableModel& m = *page.model();
  const int firni = row_named(page, "Firni"), paratha = row_named(page, "Paratha");
  // Ticked the way a mouse or a screen reader does it: through the model.
  ASSERT_TRUE(m.setData(m.index(paratha, ProductTableModel::TICK), Qt::Checked, Qt::CheckStateRole));
  // Paratha is ticked first on purpose: the items must follow the table and not the order of
  // ticking.
  ASSERT_TRUE(m.setData(m.index(firni, ProductTableModel::TICK), Qt::Checked, Qt::CheckStateRole));
  auto items = page.label_items();
  ASSERT_EQ(items.size(), 3u) << "two active sizes of Firni and Paratha, in table order";
  // With Firni higher in the table its sizes are items 0 and 1 and Paratha is item 2. Otherwise
  // Paratha is item 0 and Firni starts at 1.
  EXPECT_EQ(items[firni < paratha ? 0 : 1].name, "ফিরনি — ছোট");
  EXPECT_EQ(items[firni < paratha ? 2 : 0].name, "পরোটা");
  ASSERT_TRUE(reload(page));
  EXPECT_TRUE(page.label_items().empty());
}

// Runs only when a folder is given, and saves one picture for each language. The tick and the
// selection are put on different rows so that both can be seen.
TEST(CatalogPage, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  ASSERT_TRUE(shared_demo_server().ok());
  for (const char* lang : {"bn", "en"}) {
    TestCtx t = make_ctx(shared_demo_server().url(), lang);
    ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
    CatalogPage page(*t);
    page.resize(1160, 760);
    page.show();
    ASSERT_TRUE(reload(page));
    page.model()->set_ticked(1, true);
    select_row(page, 2);
    QTest::qWait(50);
    page.grab().save(dir + QStringLiteral("/catalog-%1.png").arg(QLatin1String(lang)));
  }
}
