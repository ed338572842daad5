// The catalog page's file buttons against the shop server: the exports and
// the template saved where the owner chose, an import with its result, an
// export stopped halfway, and refusals shown as errors with no file left.
#include "catalog/ui_catalog.h"
#include "catalog/ui_transfer.h"
#include "core/async.h"
#include "test_support.h"
#include "widgets/done_line.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {

QByteArray read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

class CatalogTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_catalog_transfers();
    ASSERT_TRUE(dir_.isValid());
  }
  void TearDown() override {
    transfer_hooks() = {};
    wait_for_workers(10000);
  }
  // The page of a signed-in user of `server`, filled once.
  std::unique_ptr<CatalogPage> open(ShopServer& server, const std::string& lang = "en",
                                    const char* pin = OWNER_PIN) {
    t_ = make_ctx(server.url(), lang);
    EXPECT_TRUE(login(*t_, DEMO_SHOP, pin));
    auto page = std::make_unique<CatalogPage>(*t_);
    QSignalSpy loaded(page.get(), &CatalogPage::loaded);
    page->refresh();
    EXPECT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
    return page;
  }
  // Saves to `path`, noting what the dialog proposed and whether the
  // page's file buttons were already disabled.
  void save_to(CatalogPage* page, const QString& path) {
    transfer_hooks().ask_save = [this, page, path](QWidget*, const QString& title, const QString& proposed,
                                                   const QString& filter) {
      proposed_ = proposed;
      filter_ = filter;
      title_ = title;
      buttons_disabled_ = true;
      for (QPushButton* b : page->file_buttons()) buttons_disabled_ = buttons_disabled_ && !b->isEnabled();
      return path;
    };
  }
  QPushButton* file_button(CatalogPage& page, const std::string& kind) {
    const char* kinds[] = {"xlsx", "csv", "template", "import"};
    for (int k = 0; k < 4; ++k)
      if (kind == kinds[k]) return page.file_buttons()[static_cast<std::size_t>(k)];
    return nullptr;
  }
  QStringList files_in_dir() { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

  QTemporaryDir dir_;
  TestCtx t_;
  QString proposed_, filter_, title_;
  bool buttons_disabled_ = false;
};

}  // namespace

TEST_F(CatalogTransferTest, ExportsAndTemplateAreSavedWhereChosen) {
  ShopServer server;
  ASSERT_TRUE(server.ok());
  auto page = open(server);
  ASSERT_EQ(page->file_buttons().size(), 4u);
  struct Case {
    std::string kind;
    QString proposed, filter;
    QByteArray starts;
  };
  const Case cases[] = {
      {"csv", "kavelo-products.csv", "CSV (*.csv)", QByteArray("\xEF\xBB\xBFid,sku,name,name_en,category")},
      {"xlsx", "kavelo-products.xlsx", "Excel (*.xlsx)", QByteArray("PK\x03\x04", 4)},
      {"template", "kavelo-products-template.csv", "CSV (*.csv)", QByteArray("\xEF\xBB\xBFid,sku,name,name_en")},
  };
  for (const Case& c : cases) {
    const QString path = dir_.filePath(QString::fromStdString("out-" + c.kind));
    write_file(path, "an older file of the same name");
    save_to(page.get(), path);
    MessageBoxes boxes;
    file_button(*page, c.kind)->click();  // returns when the transfer is over
    EXPECT_EQ(proposed_, c.proposed);
    EXPECT_EQ(filter_, c.filter);
    EXPECT_EQ(title_, "File saved");
    EXPECT_TRUE(buttons_disabled_) << c.kind << ": the file buttons stay disabled while a transfer runs";
    // Said on the page with the file's place, not in a box.
    EXPECT_TRUE(boxes.texts.isEmpty()) << c.kind << ": " << boxes.texts.join(" | ").toStdString();
    ASSERT_NE(done_line(page.get()), nullptr);
    EXPECT_EQ(done_line(page.get())->text(), "✓ File saved\n" + QDir::toNativeSeparators(path)) << c.kind;
    const QByteArray bytes = read_file(path);
    EXPECT_TRUE(bytes.startsWith(c.starts)) << c.kind << ": " << bytes.left(60).toStdString();
    if (c.kind == "csv") {
      EXPECT_TRUE(bytes.contains("Firni"));
    }
    for (QPushButton* b : page->file_buttons()) EXPECT_TRUE(b->isEnabled());
  }
  // Nothing but the saved files: no temporary file left beside them.
  EXPECT_EQ(files_in_dir(), (QStringList{"out-csv", "out-template", "out-xlsx"}));
}

TEST_F(CatalogTransferTest, StoppedOrRefusedExportLeavesNoFile) {
  ShopServer big(true, {"--seed-products", "20000"});
  ASSERT_TRUE(big.ok());
  auto page = open(big);

  // Cancel pressed while the workbook is being made and sent: the file that
  // was there stays as it was, and no half file is left beside it.
  const QString path = dir_.filePath("products.xlsx");
  write_file(path, "yesterday's list");
  save_to(page.get(), path);
  bool saw_dialog = false;
  on_next_modal([&](QWidget* w) {
    auto* dlg = qobject_cast<TransferDialog*>(w);
    if (!dlg) return;
    saw_dialog = true;
    EXPECT_TRUE(dlg->bar() != nullptr);
    dlg->cancel_button()->click();
  });
  {
    MessageBoxes boxes;
    file_button(*page, "xlsx")->click();
    EXPECT_TRUE(saw_dialog);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();
  }
  EXPECT_EQ(read_file(path), QByteArray("yesterday's list"));
  EXPECT_EQ(files_in_dir(), QStringList{"products.xlsx"});

  // A folder that cannot be written: the generic error and no success box.
  save_to(page.get(), dir_.filePath("missing/folder/p.csv"));
  {
    MessageBoxes boxes;
    file_button(*page, "csv")->click();
    EXPECT_EQ(boxes.texts, QStringList{"Something went wrong. Please try again."});
  }
}

TEST_F(CatalogTransferTest, RefusedDownloadIsAnErrorNotAFile) {
  ShopServer server;
  ASSERT_TRUE(server.ok());
  // The demo cashier has no catalog right: the server answers with its
  // error envelope, which must not be saved as the spreadsheet.
  t_ = make_ctx(server.url(), "bn");
  ASSERT_TRUE(login(*t_, DEMO_SHOP, STAFF_PIN));
  CatalogPage page(*t_);
  const QString path = dir_.filePath("p.csv");
  save_to(&page, path);
  MessageBoxes boxes;
  file_button(page, "csv")->click();
  EXPECT_EQ(boxes.texts, QStringList{"এই কাজের অনুমতি আপনার নেই।"});
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(files_in_dir().isEmpty());
  // The token is nowhere in what the user was shown.
  EXPECT_FALSE(boxes.texts.join(" ").contains(QString::fromStdString(t_->api().token())));
}

TEST_F(CatalogTransferTest, ImportShowsItsResultAndRefreshesTheList) {
  ShopServer server;
  ASSERT_TRUE(server.ok());
  auto page = open(server, "bn");
  const QString path = dir_.filePath("নতুন পণ্য.csv");
  write_file(path, QByteArray("\xEF\xBB\xBF") +
                       "sku,name,sale_price,stock\r\n"
                       "IMP-1,\"ডিম, হাঁসের\",২০,৩০\r\n"
                       "IMP-2,দামহীন,অনেক,\r\n"
                       "2000000000169,,25,\r\n");  // Milk Tea's code: its price changes
  transfer_hooks().ask_open = [&](QWidget*, const QString& title, const QString& filter) {
    EXPECT_EQ(title, "ইমপোর্টের ফাইল বেছে নিন (CSV / Excel)");
    EXPECT_EQ(filter, "CSV / Excel (*.csv *.xlsx)");
    return path;
  };
  QString shown;
  int asked = 0;
  bool stock_offered_ticked = true;
  // The choices come first (stock from the file is asked for here), then the
  // transfer window, then the result.
  QTimer again;
  again.setInterval(20);
  QObject::connect(&again, &QTimer::timeout, [&] {
    if (auto* o = qobject_cast<ImportOptionsDialog*>(QApplication::activeModalWidget())) {
      ++asked;
      stock_offered_ticked = o->set_stock_box()->isChecked();
      o->set_stock_box()->setChecked(true);
      o->import_button()->click();
    } else if (auto* r = qobject_cast<ImportResultDialog*>(QApplication::activeModalWidget())) {
      shown = r->text();
      r->accept();
    }
  });
  again.start();
  QSignalSpy loaded(page.get(), &CatalogPage::loaded);
  MessageBoxes boxes;
  file_button(*page, "import")->click();
  again.stop();
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(stock_offered_ticked) << "stock from the file is off until ticked";
  EXPECT_EQ(shown,
            "নতুন যোগ হয়েছে: ১  •  হালনাগাদ হয়েছে: ১  •  বাদ পড়েছে: ১\n"
            "স্টক বদলেছে: ১\n"
            "• সারি ৩: sale_price: সংখ্যা নয়");
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; })) << "the list is read again after a good import";
  bool found = false;
  for (const Json& p : page->products())
    if (text_of(field(p, "sku")) == "IMP-1") {
      found = true;
      EXPECT_EQ(text_of(field(p, "name")), "ডিম, হাঁসের");
      EXPECT_EQ(whole_or(field(p, "stock"), 0), 30);
    }
  EXPECT_TRUE(found);

  // A file the server refuses: its text, and no result window.
  write_file(path, "চাল,৭৫\n");
  shown.clear();
  boxes.stop();
  MessageBoxes refused;
  again.start();
  file_button(*page, "import")->click();
  again.stop();
  EXPECT_TRUE(shown.isEmpty());
  ASSERT_EQ(refused.texts.size(), 1);
  EXPECT_TRUE(refused.texts[0].startsWith("ফাইলের প্রথম সারিতে কলামের নাম নেই")) << refused.texts[0].toStdString();
}

TEST_F(CatalogTransferTest, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  for (const char* lang : {"bn", "en"}) {
    TestCtx t = make_ctx("http://127.0.0.1:9", lang);
    ImportSummary s;
    s.created = 12;
    s.updated = 1480;
    s.skipped_lines = {"7: sale_price: সংখ্যা নয়", "15: নতুন পণ্যের নাম নেই",
                       "22: expiry_date: তারিখ YYYY-MM-DD আকারে দিন"};
    s.skipped = 3;
    ImportResultDialog result(*t, s);
    result.grab().save(dir + QStringLiteral("/catalog-import-result-%1.png").arg(QLatin1String(lang)));
    TransferDialog progress(*t, t->i18n().tq("cat_transfer_export"), std::make_shared<TransferState>());
    progress.adjustSize();
    progress.grab().save(dir + QStringLiteral("/catalog-transfer-%1.png").arg(QLatin1String(lang)));
  }
}
