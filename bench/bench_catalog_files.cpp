// Catalog file figures against the shop server holding 20,000 extra
// products, through the program's own raw transfer layer: the export as CSV
// and as .xlsx (time and size), the import of each export back (every row
// an update), and the import of 20,000 new products.
#include "core/raw_transfer.h"
#include "test_support.h"
#include "widgets/ctx.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace kavelo;

namespace {

double ms_since(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// A file that can't be opened gives an empty string, the same as an empty file.
std::string read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void report(const ImportSummary& s, const char* what, double ms) {
  std::printf("import %s: %.0f ms (created %lld, updated %lld, skipped %lld)\n", what, ms, s.created, s.updated,
              s.skipped);
}

// Exports run first and their contents stay in files for the re-imports. The new products go in
// last, so they don't enlarge the exports or the lists sent back. An ApiError from a transfer
// leaves this function and ends the run in main.
int run() {
  test::ShopServer server(true, {QStringLiteral("--seed-products"), QStringLiteral("20000")});
  if (!server.ok()) {
    std::printf("kavelo-server did not start\n");
    return 1;
  }
  test::TestCtx ctx = test::make_ctx(server.url(), "bn");
  if (!test::login(*ctx, test::DEMO_MOBILE, test::OWNER_PIN)) {
    std::printf("login failed\n");
    return 1;
  }
  const ApiClient& api = ctx->api();
  QTemporaryDir dir;

  std::string files[2];
  const char* formats[] = {"csv", "xlsx"};
  for (int k = 0; k < 2; ++k) {
    const QString path = dir.filePath(QStringLiteral("export.") + QLatin1String(formats[k]));
    DownloadOptions o;
    o.params = Json{{"format", formats[k]}};
    // Starts above any realistic time, so the first round always replaces it.
    double best = 1e12;
    long long size = 0;
    for (int i = 0; i < 3; ++i) {
      QElapsedTimer t;
      t.start();
      // Each round writes to the same path, so the file read back afterwards is the last round's.
      DownloadedFile f = download_file(api, "products_export.php", std::filesystem::path(path.toStdU16String()), o);
      best = std::min(best, ms_since(t));
      size = f.size;
    }
    files[k] = read_all(path);
    std::printf("export %s: %.0f ms (best of 3), %.1f MB\n", formats[k], best, static_cast<double>(size) / 1048576.0);
  }

  for (int k = 0; k < 2; ++k) {
    QElapsedTimer t;
    t.start();
    // The file is already in memory, so reading it from disk is not part of the import time.
    Json r = upload_multipart(api, "products_import.php", "file", std::string("export.") + formats[k], files[k]);
    report(import_summary(r), (std::string(formats[k]) + " export back").c_str(), ms_since(t));
  }

  std::string fresh = "sku,name,name_en,category,purchase_price,sale_price,stock\r\n";
  for (int i = 1; i <= 20000; ++i) {
    // The running number makes each sku distinct, NEW-1 to NEW-20000, so no row repeats another.
    // The remainders vary the figures: row 300 gets purchase price 40, sale price 75 and stock 0.
    const std::string n = std::to_string(i);
    fresh += "NEW-" + n + ",নতুন পণ্য " + n + ",New product " + n + ",নতুন," + std::to_string(10 + i % 90) + "," +
             std::to_string(15 + i % 120) + "," + std::to_string(i % 300) + "\r\n";
  }
  // Started only once the text is built, so the figure leaves out composing the 20,000 rows.
  QElapsedTimer t;
  t.start();
  Json r = upload_multipart(api, "products_import.php", "file", "new.csv", fresh);
  report(import_summary(r), "of 20,000 new products (csv)", ms_since(t));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to precede QApplication, which picks its platform plugin when constructed. A platform
  // already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  try {
    return run();
  } catch (const ApiError& e) {
    std::printf("failed: %s (status %d)\n", e.message.c_str(), e.status);
    return 1;
  }
}
