// The counter on the screens shops use: a 1024 x 768 touch counter, a
// 1280 x 720 or 1366 x 768 laptop, a full-HD monitor. At the window size
// each of them gives, in both languages, the POS page shows the scan field,
// the cart, the totals and the buttons without scrolling, nothing in the
// checkout panel is cut at its right edge, and what a finger presses is big
// enough.
#include "counter/ui_pos.h"
#include "shell/ui_main.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {

struct Screen {
  QSize size;
  const char* name;
};
// A taskbar takes 40 px of each screen's height.
const Screen SCREENS[] = {
    {{1024, 768}, "1024x768"}, {{1280, 720}, "1280x720"}, {{1366, 768}, "1366x768"},
    {{1920, 1080}, "1920x1080"}, {{1240, 820}, "1240x820"},
};

QScrollArea* wrapper_of(QWidget* page) {
  for (QWidget* w = page->parentWidget(); w; w = w->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
  return nullptr;
}

// `w` lies whole inside `area`'s viewport, as it is shown now.
bool in_view(QWidget* w, QScrollArea* area) {
  const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
  return w->isVisible() && area->viewport()->rect().contains(r);
}

std::string where(QWidget* w, QWidget* in) {
  const QRect r(w->mapTo(in, QPoint(0, 0)), w->size());
  return (w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString()) +
         " " + w->accessibleName().toStdString() + " at x " + std::to_string(r.x()) + ".." +
         std::to_string(r.right()) + " y " + std::to_string(r.y()) + ".." + std::to_string(r.bottom());
}

// A widget shown inside `panel` that reaches past its right edge, or is cut
// by the scroll area it sits in.
std::vector<std::string> clipped_children(QWidget* panel) {
  std::vector<std::string> out;
  for (QWidget* w : panel->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->inherits("QScrollBar")) continue;
    const QRect r(w->mapTo(panel, QPoint(0, 0)), w->size());
    if (r.right() > panel->width() - 1) out.push_back(where(w, panel));
    if (auto* area = qobject_cast<QScrollArea*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr);
        area && area->widget() == w && w->width() > area->viewport()->width())
      out.push_back(where(w, panel) + " wider than its scroll area");
  }
  return out;
}

// Puts `n` products that need no dialog (a price, no variants, in stock)
// into the cart.
void add_plain_products(PosPage* pos, int n) {
  const auto& ps = pos->products();
  for (size_t k = 0; k < ps.size() && n > 0; ++k)
    if (ps[k].sale_price > 0 && !ps[k].has_variants && ps[k].stock > 0) {
      pos->add_product_at(static_cast<int>(k));
      --n;
    }
}

// Shows the counter with `lines` cart lines once its products are in.
bool open_counter(MainWindow& w, int lines) {
  w.show();
  w.show_page("pos");
  QSignalSpy loaded(w.pos_page(), &PosPage::products_loaded);
  if (!loaded.wait(10000)) return false;
  add_plain_products(w.pos_page(), lines);
  return true;
}

void settle() {
  for (int k = 0; k < 5; ++k) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QTest::qWait(10);
  }
}

}  // namespace

TEST(ScreenFit, TheCounterShowsEverythingWithoutScrollingOnCommonScreens) {
  ASSERT_TRUE(shared_demo_server().ok());
  const QString shots = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  for (const char* lang : {"bn", "en"}) {
    SCOPED_TRACE(lang);
    TestCtx t = make_ctx(shared_demo_server().url(), lang);
    ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));  // restaurant mode: the most the counter shows
    MainWindow w(*t);
    ASSERT_TRUE(open_counter(w, 2));
    PosPage* pos = w.pos_page();
    QScrollArea* area = wrapper_of(pos);
    ASSERT_NE(area, nullptr);

    for (const Screen& s : SCREENS) {
      SCOPED_TRACE(s.name);
      const QSize size = initial_window_size(QSize(1240, 780), QRect(QPoint(0, 0), s.size - QSize(0, 40)));
      w.resize(size);
      settle();
      ASSERT_EQ(w.size(), size) << "the window's own minimum is larger than the screen";
      EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << "the page scrolls";
      EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << "the page scrolls sideways";
      for (QWidget* must : std::initializer_list<QWidget*>{pos->scan_edit(), pos->cart_table(), pos->totals_label(),
                                                            pos->bill_button(), pos->clear_button(),
                                                            pos->save_ticket_button()})
        EXPECT_TRUE(in_view(must, area)) << where(must, area->viewport()) << " outside the viewport";
      for (const std::string& c : clipped_children(pos->checkout_panel())) ADD_FAILURE() << c;
      if (!shots.isEmpty() && (s.size.width() == 1024 || s.size.width() == 1366))
        w.grab().save(shots + QStringLiteral("/pos-%1-%2.png").arg(QLatin1String(s.name), QLatin1String(lang)));
    }
  }
}

// What a finger presses on a touch counter is at least 44 px tall at 100 %
// scale.
TEST(ScreenFit, TouchTargetsAreBigEnoughForAFinger) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url(), "bn");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  MainWindow w(*t);
  w.resize(initial_window_size(QSize(1240, 780), QRect(0, 0, 1024, 728)));
  ASSERT_TRUE(open_counter(w, 1));
  PosPage* pos = w.pos_page();
  settle();

  auto big = [](QWidget* b) { return b->height() >= 44; };
  std::vector<QWidget*> targets{pos->bill_button(), pos->clear_button(), pos->save_ticket_button(),
                                pos->minus_button(0), pos->plus_button(0), pos->remove_button(0)};
  for (QAbstractButton* b : pos->category_buttons()) targets.push_back(b);
  for (QAbstractButton* b : pos->payment_buttons()) targets.push_back(b);
  for (QAbstractButton* b : pos->order_type_buttons()) targets.push_back(b);
  for (QWidget* b : targets) EXPECT_TRUE(big(b)) << where(b, &w) << " is too small to touch";

  const QRect tile = pos->product_view()->visualRect(pos->product_view()->model()->index(0, 0));
  EXPECT_GE(tile.height(), 44);
  EXPECT_GE(tile.width(), 44);
}

// No page is cut at its right edge on a 1024 px screen, in either language:
// the page is no wider than its scroll area (which never scrolls sideways)
// and nothing shown on it reaches past its edge.
TEST(ScreenFit, NoPageIsCutAtTheRightOnA1024Screen) {
  ASSERT_TRUE(shared_demo_server().ok());
  for (const char* lang : {"bn", "en"}) {
    SCOPED_TRACE(lang);
    TestCtx t = make_ctx(shared_demo_server().url(), lang);
    ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
    MainWindow w(*t);
    w.resize(initial_window_size(QSize(1240, 780), QRect(0, 0, 1024, 728)));
    w.show();
    for (const auto& p : PAGES) {
      SCOPED_TRACE(p.key);
      w.show_page(p.key);
      QWidget* page = w.page(p.key);
      settle();
      QScrollArea* area = wrapper_of(page);
      ASSERT_NE(area, nullptr);
      EXPECT_LE(page->width(), area->viewport()->width()) << "the page is wider than the window gives it";
      for (QWidget* c : page->findChildren<QWidget*>()) {
        if (!c->isVisible() || c->window() != &w) continue;
        const QRect r(c->mapTo(page, QPoint(0, 0)), c->size());
        EXPECT_LE(r.right(), page->width() - 1) << where(c, page);
      }
    }
  }
}
