// The global search in a big shop: the shop server holds 20,000 extra
// products, 5,000 customers and 500 suppliers. For a few queries, the time
// from Enter in the search box to the three groups drawn, and how many
// results each group shows.
#include "bench_support.h"
#include "printing/resources.h"
#include "shell/ui_search.h"
#include "test_support.h"
#include "widgets/ctx.h"
#include "widgets/scrollfix.h"
#include "widgets/style.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kavelo;

namespace {

// Returns 0 once every query has been timed, or 1 at the first failure: server start, login or a
// missing reply.
int report() {
  QElapsedTimer seed;
  // Started before the server is constructed, so the printed time covers its start and seeding.
  seed.start();
  test::ShopServer server(true, {QStringLiteral("--seed-products"), QStringLiteral("20000"),
                                 QStringLiteral("--seed-people"), QStringLiteral("5000")});
  if (!server.ok()) {
    std::printf("server: kavelo-server did not start\n");
    return 1;
  }
  std::printf("shop server with 20,000 products, 5,000 customers and 500 suppliers started in %lld ms\n",
              static_cast<long long>(seed.elapsed()));
  test::TestCtx ctx = test::make_ctx(server.url(), "bn");
  if (!test::login(*ctx, test::DEMO_MOBILE, test::OWNER_PIN)) {
    std::printf("server: login failed\n");
    return 1;
  }
  GlobalSearchDialog dlg(*ctx, nullptr);
  dlg.show();
  QApplication::processEvents();
  const char* queries[] = {"করিম", "আব্দুল", "Rice", "তেল", "01900001234", "ট্রেডার্স", "21000002000", "zzz"};
  for (const char* q : queries) {
    std::vector<double> times;
    // Each query runs three times through the same dialog.
    for (int i = 0; i < 3; ++i) {
      dlg.query_field()->setText(QString::fromUtf8(q));
      // The spy is connected before the key press and made anew for each run, so a signal from an
      // earlier run cannot count. The text is set before the timer starts and is not part of the
      // figure.
      QSignalSpy done(&dlg, &GlobalSearchDialog::searched);
      QElapsedTimer t;
      t.start();
      QTest::keyClick(dlg.query_field(), Qt::Key_Return);
      // Runs the event loop until the dialog signals its results; after 60 seconds without them
      // the whole report ends.
      if (!done.wait(60000)) {
        std::printf("\"%s\": no reply\n", q);
        return 1;
      }
      // repaint draws at once instead of queuing an update, which keeps the painting of the three
      // groups inside the measured time.
      for (int g = 0; g < 3; ++g) dlg.list(g)->viewport()->repaint();
      times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    // With three sorted times, index 1 is the median and the last is the maximum: 42, 40 and 55 ms
    // give 42 and 55. The counts printed are those left in the lists by the third run.
    std::sort(times.begin(), times.end());
    std::printf("\"%s\": Enter to grouped results median %.0f ms (max %.0f); shown %d products, %d customers, "
                "%d suppliers\n",
                q, times[1], times.back(), dlg.list(0)->count(), dlg.list(1)->count(), dlg.list(2)->count());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::run_report(argc, argv, report); }
