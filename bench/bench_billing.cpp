// From the bill click to the receipt dialog on screen, against the local
// shop server: the server's part (request to reply on loopback), the
// receipt render, and the rest (payload, delivery, dialog). Prints medians
// over a series of real sales of the demo shop.
#include "bench_support.h"
#include "widgets/scrollfix.h"
#include "widgets/style.h"
#include "counter/ui_pos.h"
#include "counter/ui_receipt.h"
#include "printing/receipt_render.h"
#include "printing/resources.h"
#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kavelo;

namespace {
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bench::look_like_the_program(app);
  test::ShopServer server;
  if (!server.ok()) return 1;
  test::TestCtx t = test::make_ctx(server.url());
  if (!test::login(*t, test::DEMO_SHOP, test::OWNER_PIN)) return 1;
  t->settings().set("auto_print", false);
  t->settings().set("paper_mm", 80);

  PosPage page(*t, [] {}, [] {});
  page.resize(1280, 860);
  page.show();
  QSignalSpy loaded(&page, &PosPage::products_loaded);
  page.refresh_context();
  page.load_products();
  loaded.wait(15000);

  // Server time alone: the same sale payload posted directly.
  std::vector<double> total, server_ms, render_ms, dialog_ms;
  QElapsedTimer clock;
  double shown_at = -1;
  page.show_receipt = [&](const QImage& image) {
    ReceiptDialog dlg(*t, image, &page);
    dlg.show();
    QApplication::processEvents();
    shown_at = clock.nsecsElapsed() / 1e6;
    dlg.close();
  };
  const int sales = 30;
  for (int k = 0; k < sales; ++k) {
    page.add_product_at(k % 10);  // ten dishes with ample stock, one each
    QSignalSpy sent(&page, &PosPage::sale_sent);
    QSignalSpy done(&page, &PosPage::sale_completed);
    shown_at = -1;
    clock.start();
    QTest::mouseClick(page.bill_button(), Qt::LeftButton);
    if (!done.wait(15000) || shown_at < 0) {
      std::fprintf(stderr, "sale %d did not complete\n", k);
      return 1;
    }
    total.push_back(shown_at);
    Json payload = sent.first().first().value<Json>();
    Json reply = done.first().first().value<Json>();
    // The server's part: the same call again, timed on its own.
    QElapsedTimer s;
    s.start();
    try {
      payload.erase("ticket_id");
      t->api().sale_create(payload);
    } catch (const ApiError&) {
    }
    server_ms.push_back(s.nsecsElapsed() / 1e6);
    QElapsedTimer r;
    r.start();
    QImage img = render_receipt(reply["receipt"], t->i18n().lang(), 80);
    render_ms.push_back(r.nsecsElapsed() / 1e6);
    QTest::qWait(50);  // the product reload after the sale
  }
  double tot = median(total), srv = median(server_ms), ren = median(render_ms);
  std::printf("bill click to receipt dialog shown, median of %d sales at 80 mm: %.1f ms\n", sales, tot);
  std::printf("  server (sale_create.php on loopback): %.1f ms\n", srv);
  std::printf("  receipt render: %.1f ms\n", ren);
  std::printf("  the rest (payload, delivery, dialog): %.1f ms\n", tot - srv - ren);
  std::printf("  beyond the server's own time: %.1f ms (goal: under 100 ms)\n", tot - srv);
  return 0;
}
