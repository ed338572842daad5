// The screen check: every page of the sidebar as a person sees it, in both
// languages, on a 1366 x 768 laptop and a 1024 x 768 touch counter (the
// window maximized above a 40 px taskbar), against the demo shop and a busy
// shop. It looks at the painted pixels and the visible texts, not at the
// models, and fails when
//   - a table or list that holds rows paints none of them,
//   - a text the program composed holds letters or digits of the other
//     language (what people typed is shown as typed),
//   - a label's or button's text is cut,
//   - a control reaches beyond the window,
//   - showing the page or refreshing it holds the interface thread over
//     100 ms (counted in the thread's own processor time, so a busy machine
//     does not fail it).
// Every page's picture is kept in KAVELO_SCREENSHOT_DIR (the build folder's
// "screenshots" under ctest).
#include "core/async.h"
#include "counter/ui_pos.h"
#include "shell/ui_main.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QWindow>

#include <gtest/gtest.h>

#include <ctime>
#include <iostream>
#include <map>
#include <set>

using namespace kavelo;
using namespace kavelo::test;

namespace {

struct Screen {
  QSize size;
  const char* name;
};
const Screen SCREENS[] = {{{1366, 768}, "1366x768"}, {{1024, 768}, "1024x768"}};
constexpr int TASKBAR = 40;
constexpr double STALL_MS = 100;
// KAVELO_STALLS=1 prints every page's longest hold on show and refresh.
const bool PRINT_STALLS = qEnvironmentVariableIntValue("KAVELO_STALLS") != 0;

// The busy shop: many products, sales and customers on top of the demo shop.
// The shop server seeds it in a few seconds.
const QStringList BUSY_ARGS = {"--seed-products", "20000", "--seed-sales", "10000", "--seed-people", "5000"};

ShopServer& busy_server() {
  static ShopServer server(true, BUSY_ARGS);
  return server;
}

// ------------------------------------------------------------ stall meter

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The longest stretch of the interface thread's own processor time between
// two ticks of a 1 ms timer: how long the event loop was held by one piece
// of work, whatever else the machine runs.
struct StallMeter {
  QTimer timer;
  double last = 0, worst = 0;
  StallMeter() {
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
  }
  void tick() {
    const double now = thread_cpu_ms();
    worst = std::max(worst, now - last);
    last = now;
  }
  void start() {
    last = thread_cpu_ms();
    worst = 0;
    timer.start();
  }
  double stop() {
    tick();
    timer.stop();
    return worst;
  }
};

// Lets the page's calls come back and be shown: until no call is in flight
// (pollers may start new ones: a short quiet time is enough), then a few
// more turns for layouts and paints.
void settle(int max_ms = 30000) {
  QElapsedTimer clock;
  clock.start();
  int quiet = 0;
  while (clock.elapsed() < max_ms && quiet < 3) {
    QTest::qWait(30);
    quiet = inflight_jobs() == 0 ? quiet + 1 : 0;
  }
  for (int k = 0; k < 3; ++k) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QTest::qWait(20);
  }
}

// ------------------------------------------------------------ language

// Words people typed (names, notes, addresses, ...) as the shop server holds
// them: a word of the other language is fine when it is one of these. Codes
// (a level, a type, a role) and numbers the program formats (amounts,
// mobile numbers, dates) are not data: they are shown in the interface's
// words and digits. Notices the server writes itself count as data.
const QRegularExpression DATA_KEY(
    QStringLiteral("name|title|note|address|description|memo|reason|label|category|unit|table_no|sku|barcode|"
                   "serial|invoice|reference|url|printer|model|brand|comment|purpose|details|city|"
                   "payment_method|method|designation|text|message"));

void collect_words(const Json& j, bool data, std::set<QString>& out) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it)
      collect_words(it.value(), QString::fromStdString(it.key()).contains(DATA_KEY), out);
  } else if (j.is_array()) {
    for (const auto& v : j) collect_words(v, data, out);
  } else if (j.is_string() && data) {
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{M}\\p{N}]+"));
    auto it = word.globalMatch(QString::fromStdString(j.get<std::string>()));
    while (it.hasNext()) out.insert(it.next().captured().toLower());
  }
}

std::set<QString> data_words(Ctx& ctx) {
  std::set<QString> out;
  const char* lists[] = {"bootstrap.php", "products.php", "customers.php", "suppliers.php", "staff.php",
                         "purchases.php", "sales.php",    "expenses.php",  "warranties.php", "reservations.php",
                         "floor.php",     "tickets.php",  "notifications.php", "alerts.php", "installments.php",
                         "wastage.php",   "cashbox.php",  "menu_offers.php", "profile.php", "devices.php",
                         "kitchen_tickets.php", "reports.php"};
  for (const char* e : lists) {
    try {
      collect_words(ctx.api().get(e), false, out);
    } catch (...) {
    }
  }
  collect_words(ctx.shop(), false, out);
  collect_words(ctx.user(), false, out);
  return out;
}

// Findings let through: texts that read the same in both languages on
// purpose (a key's name as the keyboard prints it, the bilingual language
// row, device and port names) and any fault found but not mended yet. Each
// is printed on every run (so it stays in sight) instead of failing it;
// anything not listed fails.
const char* const KNOWN[] = {
    "#scan",              // the scan field names the Enter key as the keyboard prints it
    "ভাষা / Language",    // the language row is bilingual on purpose
    "\"ভাষা / Language\"",
    "host:port", "COM", "ttyS0", "mm\"", "IP", "9100",  // printer and port settings
};

bool known(const std::string& finding) {
  for (const char* k : KNOWN)
    if (finding.find(k) != std::string::npos) return true;
  return false;
}

// Brand names, units and codes that read the same in both languages.
const std::set<QString> ALLOWED = {
    QStringLiteral("kavelo"), QStringLiteral("pin"),  QStringLiteral("sku"),  QStringLiteral("ean"),
    QStringLiteral("qr"),     QStringLiteral("kot"),  QStringLiteral("pdf"),  QStringLiteral("csv"),
    QStringLiteral("xlsx"),   QStringLiteral("png"),  QStringLiteral("usb"),  QStringLiteral("ip"),
    QStringLiteral("tcp"),    QStringLiteral("esc"),  QStringLiteral("pos"),  QStringLiteral("mm"),
    QStringLiteral("z"),      QStringLiteral("vat"),  QStringLiteral("url"),  QStringLiteral("http"),
    QStringLiteral("https"),  QStringLiteral("wi"),   QStringLiteral("fi"),   QStringLiteral("cups"),
    QStringLiteral("excel"),  QStringLiteral("id"),   QStringLiteral("ctrl"), QStringLiteral("k"),
    QStringLiteral("ok"),     QStringLiteral("bkash"), QStringLiteral("nagad"), QStringLiteral("gps"),
};

bool is_bengali(QChar c) { return c.unicode() >= 0x0980 && c.unicode() <= 0x09FF && c.unicode() != 0x09F3; }
bool is_latin(QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')); }

// The words of `text` written in the other language's script that are
// neither data nor allowed.
QStringList foreign_words(const QString& text, bool bn, const std::set<QString>& data) {
  QStringList out;
  static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{M}\\p{N}]+"));
  auto it = word.globalMatch(text);
  while (it.hasNext()) {
    const QString w = it.next().captured();
    bool other = false;
    for (QChar c : w) other = other || (bn ? is_latin(c) : is_bengali(c));
    if (!other) continue;
    const QString key = w.toLower();
    if (ALLOWED.count(key) || data.count(key)) continue;
    out << w;
  }
  return out;
}

QString plain(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText();
}

// ------------------------------------------------------------ the page

std::string describe(QWidget* w) {
  std::string s = w->metaObject()->className();
  if (!w->objectName().isEmpty()) s += "#" + w->objectName().toStdString();
  if (!w->accessibleName().isEmpty()) s += " \"" + w->accessibleName().toStdString() + "\"";
  return s;
}

// Shown on screen now: visible and not scrolled out of the page's view.
bool on_screen(QWidget* w) { return w->isVisible() && !w->visibleRegion().isEmpty(); }

// Inside a scrolling area of its own (a table, a list, an inner scroll
// area), where leaving the area's edge is what scrolling is for.
bool in_inner_scroller(QWidget* w, QWidget* page) {
  for (QWidget* p = w->parentWidget(); p && p != page; p = p->parentWidget())
    if (qobject_cast<QAbstractScrollArea*>(p)) return true;
  return false;
}

struct Finding {
  std::vector<std::string> items;
  void add(const std::string& s) { items.push_back(s); }
};

// The window's painted pixels (the backing store, as a person sees them)
// in `r`, window coordinates.
QImage painted(QWidget* window, const QRect& r) {
  QScreen* screen = window->screen();
  QPixmap pm = screen ? screen->grabWindow(window->winId(), r.x(), r.y(), r.width(), r.height()) : QPixmap();
  if (pm.isNull()) pm = window->grab(r);
  return pm.toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels that stand out from the most common colour (the background).
int ink_pixels(const QImage& img) {
  std::map<QRgb, int> count;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ++count[img.pixel(x, y)];
  QRgb bg = 0;
  int best = -1;
  for (const auto& [c, n] : count)
    if (n > best) best = n, bg = c;
  int ink = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y);
      const int d = std::abs(qRed(p) - qRed(bg)) + std::abs(qGreen(p) - qGreen(bg)) + std::abs(qBlue(p) - qBlue(bg));
      ink += d > 120 ? 1 : 0;
    }
  return ink;
}

void check_tables(QWidget* window, QWidget* page, Finding& f) {
  for (QAbstractItemView* v : page->findChildren<QAbstractItemView*>()) {
    if (!on_screen(v) || !v->model() || v->model()->rowCount(v->rootIndex()) == 0) continue;
    QWidget* vp = v->viewport();
    const QRect vis = vp->visibleRegion().boundingRect();
    if (vis.height() < 8) continue;
    // The first row's band where it is in view: its text must be painted.
    const QRect first = v->visualRect(v->model()->index(0, 0, v->rootIndex()));
    QRect band(vis.left(), std::max(vis.top(), first.top()), vis.width(), std::max(first.height(), 8));
    band = band.intersected(vis);
    if (band.height() < 4) continue;
    const QRect in_window(vp->mapTo(window, band.topLeft()), band.size());
    if (ink_pixels(painted(window, in_window)) < 10)
      f.add("a table that holds " + std::to_string(v->model()->rowCount(v->rootIndex())) +
            " rows paints none: " + describe(v));
  }
}

void check_texts(QWidget* page, bool bn, const std::set<QString>& data, Finding& f) {
  auto check = [&](QWidget* w, const QString& text) {
    const QStringList bad = foreign_words(plain(text), bn, data);
    if (!bad.isEmpty())
      f.add("the other language (" + bad.join(QStringLiteral(", ")).toStdString() + ") in " + describe(w) +
            ": \"" + plain(text).simplified().left(120).toStdString() + "\"");
  };
  // The whole page, also what is scrolled out of view.
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) check(w, l->text());
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) check(w, b->text());
    else if (auto* g = qobject_cast<QGroupBox*>(w)) check(w, g->title());
    else if (auto* e = qobject_cast<QLineEdit*>(w)) check(w, e->placeholderText());
    else if (auto* t = qobject_cast<QTabBar*>(w)) {
      for (int k = 0; k < t->count(); ++k) check(w, t->tabText(k));
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      for (int k = 0; k < c->count(); ++k) check(w, c->itemText(k));
    }
    // A widget that paints its own text says it in its accessible name and
    // description.
    if (w->property("painted_text").toBool()) check(w, w->accessibleName() + QLatin1Char('\n') + w->accessibleDescription());
    if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) check(w, s->text());
    if (auto* v = qobject_cast<QAbstractItemView*>(w); v && !qobject_cast<QHeaderView*>(w)) {
      QAbstractItemModel* m = v->model();
      if (!m) continue;
      for (int c = 0; c < m->columnCount(v->rootIndex()); ++c)
        check(w, m->headerData(c, Qt::Horizontal).toString());
      const int rows = std::min(m->rowCount(v->rootIndex()), 40);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < m->columnCount(v->rootIndex()); ++c)
          check(w, m->index(r, c, v->rootIndex()).data().toString());
    }
  }
}

void check_fit(QWidget* window, QWidget* page, Finding& f) {
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    if (!in_inner_scroller(w, page)) {
      const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
      if (r.right() >= window->width())
        f.add("reaches beyond the window's right edge (" + std::to_string(r.right()) + " of " +
              std::to_string(window->width()) + "): " + describe(w));
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
      const QString text = plain(l->text());
      if (text.isEmpty() || !l->pixmap().isNull()) continue;
      const QRect cr = l->contentsRect();
      if (l->wordWrap()) {
        if (l->heightForWidth(l->width()) > l->height() + 2)
          f.add("a label's text is cut below: " + describe(l) + " \"" + text.left(60).toStdString() + "\"");
      } else {
        int widest = 0;
        for (const QString& line : text.split(QLatin1Char('\n')))
          widest = std::max(widest, l->fontMetrics().horizontalAdvance(line));
        if (widest > cr.width() + 2)
          f.add("a label's text is cut (" + std::to_string(widest) + " px in " + std::to_string(cr.width()) +
                "): " + describe(l) + " \"" + text.left(60).toStdString() + "\"");
      }
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
      if (b->text().isEmpty()) continue;
      // The button's own wish covers its text and padding, except where the
      // style rounds a short text up to its least width.
      const int text = b->fontMetrics().horizontalAdvance(b->text());
      const int wish = b->sizeHint().width();
      const bool cut = wish > 90 ? wish > b->width() + 1 : text > b->width() - 16;
      if (cut)
        f.add("a button's text is cut (" + std::to_string(wish) + " px in " + std::to_string(b->width()) +
              "): " + describe(b) + " \"" + b->text().toStdString() + "\"");
    }
  }
}

QString shots_dir() {
  QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) return {};
  dir += QStringLiteral("/screen-check");
  QDir().mkpath(dir);
  return dir;
}

void check_shop(ShopServer& server, const char* shop) {
  ASSERT_TRUE(server.ok());
  const QString shots = shots_dir();
  for (const char* lang : {"bn", "en"}) {
    SCOPED_TRACE(lang);
    const bool bn = std::string(lang) == "bn";
    TestCtx t = make_ctx(server.url(), lang);
    ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
    const std::set<QString> data = data_words(*t);
    MainWindow w(*t);
    std::set<int> title_sizes;
    for (const Screen& s : SCREENS) {
      SCOPED_TRACE(s.name);
      w.resize(s.size - QSize(0, TASKBAR));
      w.show();
      settle();
      for (const std::string& key : w.visible_nav_keys()) {
        SCOPED_TRACE(key);
        // The first showing builds the page: counted in the stall.
        StallMeter meter;
        meter.start();
        QTimer::singleShot(0, &w, [&w, key] { w.show_page(key); });
        settle();
        double stall = meter.stop();
        QWidget* page = w.page(key);
        ASSERT_NE(page, nullptr);
        EXPECT_LE(stall, STALL_MS) << key << " held the interface thread " << stall << " ms on show";
        if (PRINT_STALLS) std::cout << "stall " << shop << " " << lang << " " << s.name << " " << key << " show " << stall << " ms\n";
        if (page->metaObject()->indexOfMethod("refresh()") >= 0) {
          meter.start();
          QMetaObject::invokeMethod(page, "refresh", Qt::QueuedConnection);
          settle();
          stall = meter.stop();
          if (PRINT_STALLS)
            std::cout << "stall " << shop << " " << lang << " " << s.name << " " << key << " refresh " << stall << " ms\n";
          EXPECT_LE(stall, STALL_MS) << key << " held the interface thread " << stall << " ms on refresh";
        }
        Finding f;
        // One name per page: its title says what its sidebar entry says,
        // in the size every page title has.
        for (QLabel* l : page->findChildren<QLabel*>()) {
          if (!l->property("page_title").toBool()) continue;
          if (l->text() != w.nav_button(key)->text())
            f.add("the title \"" + l->text().toStdString() + "\" differs from the sidebar's \"" +
                  w.nav_button(key)->text().toStdString() + "\"");
          title_sizes.insert(QFontInfo(l->font()).pixelSize());
        }
        check_tables(&w, page, f);
        check_texts(page, bn, data, f);
        check_fit(&w, page, f);
        for (const std::string& item : f.items) {
          if (known(item))
            std::cout << "known, not mended: " << key << " " << lang << " " << s.name << ": " << item << "\n";
          else
            ADD_FAILURE() << key << ": " << item;
        }
        if (!shots.isEmpty())
          w.grab().save(shots + QStringLiteral("/%1-%2-%3-%4.png")
                                    .arg(QLatin1String(shop), QString::fromStdString(key), QLatin1String(lang),
                                         QLatin1String(s.name)));
      }
    }
    EXPECT_EQ(title_sizes.size(), 1u) << "page titles in " << title_sizes.size() << " sizes";
  }
}

}  // namespace

// What a sale needs on the counter is in view without scrolling, on both
// screens and in both languages, while open tickets show above the
// products and while one of them is in the cart.
TEST(ScreenCheck, TheCounterKeepsASaleInViewWithOpenTickets) {
  ShopServer& server = shared_demo_server();
  ASSERT_TRUE(server.ok());
  std::vector<Json> tickets;
  {
    TestCtx t = make_ctx(server.url(), "bn");
    ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
    for (const char* table : {"T1", "T2", "T3"}) {
      Json item = {{"manual", true}, {"name", "চা"}, {"qty", 2}, {"price", 20}, {"key", "m1"}};
      tickets.push_back(t->api().ticket_save(
          {{"order_type", "dine_in"}, {"table_no", table}, {"cart", {{"items", Json::array({item})}}}}));
    }
  }
  for (const char* lang : {"bn", "en"}) {
    SCOPED_TRACE(lang);
    TestCtx t = make_ctx(server.url(), lang);
    ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
    MainWindow w(*t);
    for (const Screen& s : SCREENS) {
      SCOPED_TRACE(s.name);
      w.resize(s.size - QSize(0, TASKBAR));
      w.show();
      w.show_page("pos");
      settle();
      PosPage* pos = w.pos_page();
      ASSERT_NE(pos, nullptr);
      pos->refresh_tickets_strip();
      ASSERT_TRUE(wait_for([&] { return pos->strip_tickets().size() >= 3; }));
      settle();
      auto in_view = [&](const char* state) {
        const std::vector<std::pair<const char*, QWidget*>> needed = {
            {"discount", pos->discount_spin()}, {"tax", pos->tax_spin()},       {"tendered", pos->tendered_edit()},
            {"totals", pos->totals_label()},    {"bill", pos->bill_button()},   {"cart", pos->cart_table()},
            {"ticket strip", pos->ticket_strip()}};
        for (const auto& [name, widget] : needed) {
          ASSERT_TRUE(widget->isVisible()) << state << ": " << name << " hidden";
          const QRect seen = widget->visibleRegion().boundingRect();
          EXPECT_EQ(seen, widget->rect()) << state << ": " << name << " is not wholly in view (" << seen.height()
                                          << " of " << widget->height() << " px tall seen)";
        }
      };
      in_view("open tickets");
      QPushButton* load = nullptr;
      for (QPushButton* b : pos->ticket_strip()->findChildren<QPushButton*>(QStringLiteral("strip_load")))
        if (b->isVisible()) load = b;
      ASSERT_NE(load, nullptr);
      load->click();
      ASSERT_TRUE(wait_for([&] { return pos->cart_table()->rowCount() == 1; }));
      settle();
      QTest::qWait(300);
      in_view("a ticket in the cart");
      if (!shots_dir().isEmpty())
        w.grab().save(shots_dir() + QStringLiteral("/counter-ticket-%1-%2.png").arg(QLatin1String(lang), QLatin1String(s.name)));
      pos->clear_button()->click();
      settle();
    }
  }
  TestCtx t = make_ctx(server.url(), "bn");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  for (const Json& ticket : tickets) t->api().ticket_delete(ticket.at("id"));
}

TEST(ScreenCheck, EveryPageOfTheDemoShop) { check_shop(shared_demo_server(), "demo"); }

TEST(ScreenCheck, EveryPageOfABusyShop) {
  QElapsedTimer clock;
  clock.start();
  ShopServer& server = busy_server();
  std::cout << "busy shop ready in " << clock.elapsed() << " ms" << std::endl;
  check_shop(server, "busy");
}
