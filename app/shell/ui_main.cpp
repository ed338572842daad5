#include "shell/ui_main.h"
#include "widgets/number_fields.h"

#include "widgets/ctx.h"
#include "core/perms.h"
#include "widgets/scrollfix.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"
#include "widgets/call_lock.h"
#include "devices/serial_scanner.h"
#include "counter/outbox_sender.h"
#include "counter/ui_pos.h"
#include "shell/ui_search.h"
#include "kitchen/kot_service.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace kavelo {

const std::vector<CardInfo> DASHBOARD_CARDS = {
    {"today_sales", "today_sales_amount", true}, {"today_bills", "today_sales_count", false},
    {"receivable", "receivable", true},          {"cashbox", "cashbox_balance", true},
    {"low_stock", "low_stock_count", false},     {"product_count", "product_count", false},
};

static bool contains(const std::vector<std::string>& v, const std::string& k) {
  return std::find(v.begin(), v.end(), k) != v.end();
}

static QString shop_title(const Json& shop) {
  std::string name = text_of(field(shop, "name"));
  return QStringLiteral("🟩 ") + QString::fromStdString(name.empty() ? std::string("Kavelo") : name);
}

// Calls a page operation by name when the page offers it (pages of later
// subsystems attach their own `refresh`, `refresh_context`, ...).
static void call_if_present(QObject* page, const char* method) {
  if (!page) return;
  const QMetaObject* mo = page->metaObject();
  if (mo->indexOfMethod(QMetaObject::normalizedSignature((std::string(method) + "()").c_str())) >= 0)
    QMetaObject::invokeMethod(page, method, Qt::DirectConnection);
}

// ---------------- dashboard ----------------

DashboardPage::DashboardPage(Ctx& ctx, std::function<void()> on_refreshed, QWidget* parent)
    : QWidget(parent), ctx_(ctx), on_refreshed_(std::move(on_refreshed)) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(12);
  auto* header = new QHBoxLayout;
  title_ = new QLabel;
  title_->setObjectName(QStringLiteral("h1"));
  header->addWidget(title_, 1);
  refresh_btn_ = new QPushButton(QStringLiteral("↻ ") + ctx_.i18n().tq("refresh"));
  refresh_btn_->setAccessibleName(ctx_.i18n().tq("refresh"));
  connect(refresh_btn_, &QPushButton::clicked, this, &DashboardPage::refresh);
  header->addWidget(refresh_btn_);
  root->addLayout(header);
  user_line_ = new QLabel;
  user_line_->setObjectName(QStringLiteral("muted"));
  root->addWidget(user_line_);
  grid_ = new QGridLayout;
  grid_->setSpacing(14);
  for (int c = 0; c < 3; ++c) grid_->setColumnStretch(c, 1);
  root->addLayout(grid_);
  error_ = new QLabel;
  error_->setWordWrap(true);
  error_->setStyleSheet(error_label_style());
  root->addWidget(error_);
  root->addStretch(1);
  render();
}

void DashboardPage::render() {
  const I18n& i = ctx_.i18n();
  Json shop = ctx_.shop();
  Json user = ctx_.user();
  title_->setText(shop_title(shop));
  user_line_->setText(i.tq("welcome") + QStringLiteral(", ") + QString::fromStdString(text_of(field(user, "name"))) +
                      QStringLiteral(" • ") + QString::fromStdString(i.digits(text_of(field(shop, "mobile")))));
  for (auto& [key, w] : cards_) {
    grid_->removeWidget(w);
    w->deleteLater();
  }
  cards_.clear();
  Json stats = ctx_.stats();
  int n = 0;
  for (const auto& c : DASHBOARD_CARDS) {
    if (!card_visible(user, c.key)) continue;
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* lay = new QVBoxLayout(card);
    lay->setContentsMargins(18, 14, 18, 14);
    auto* t = new QLabel(i.tq(c.key));
    t->setObjectName(QStringLiteral("muted"));
    const Json& v = field(stats, c.field);
    Json value = v.is_null() ? Json(0) : v;
    auto* num = new QLabel(c.money ? i.moneyq(value) : i.numq(value));
    num->setObjectName(QStringLiteral("statnum"));
    num->setAccessibleName(i.tq(c.key));
    lay->addWidget(t);
    lay->addWidget(num);
    grid_->addWidget(card, n / 3, n % 3);
    cards_.emplace_back(c.key, card);
    ++n;
  }
}

void DashboardPage::refresh() {
  ApiClient* api = &ctx_.api();
  refresh_btn_->setEnabled(false);
  // Refreshes after each sale may overlap: an older reply would bring back
  // the figures from before the last sale, so only the newest is taken.
  const int seq = ++refresh_seq_;
  run_async(
      this, [api] { return api->bootstrap(); },
      [this, seq](Json rec) {
        if (seq != refresh_seq_) return;
        refresh_btn_->setEnabled(true);
        ctx_.set_bootstrap(std::move(rec));
        error_->clear();
        render();
        if (on_refreshed_) on_refreshed_();
      },
      [this, seq](const std::string& message, int) {
        if (seq != refresh_seq_) return;
        refresh_btn_->setEnabled(true);
        error_->setText(QString::fromStdString(friendly_error(ctx_, message)));
      });
}

std::vector<std::string> DashboardPage::card_keys() const {
  std::vector<std::pair<int, std::string>> pos;
  for (const auto& [key, w] : cards_) {
    int idx = grid_->indexOf(w), r = 0, c = 0, rs = 0, cs = 0;
    if (idx < 0) continue;
    grid_->getItemPosition(idx, &r, &c, &rs, &cs);
    pos.emplace_back(r * 3 + c, key);
  }
  std::sort(pos.begin(), pos.end());
  std::vector<std::string> out;
  for (auto& p : pos) out.push_back(p.second);
  return out;
}

QWidget* DashboardPage::card(const std::string& key) const {
  for (const auto& [k, w] : cards_)
    if (k == key) return w;
  return nullptr;
}

// ---------------- main window ----------------

MainWindow::MainWindow(Ctx& ctx, QWidget* parent) : QMainWindow(parent), ctx_(ctx) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  install_wheel_forwarder(qobject_cast<QApplication*>(QCoreApplication::instance()));
  const I18n& i = ctx_.i18n();
  use_date_language(i.lang());
  setWindowTitle(i.tq("app_name"));
  // 1240 x 780 where it fits; on a smaller screen (1366 x 768 laptops,
  // 1024 x 768 touch counters) never larger than the screen's free area, so
  // the counter's buttons are never below its edge.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QSize size = initial_window_size(QSize(1240, 780), screen ? screen->availableGeometry() : QRect());
  resize(size);
  if (screen && size != QSize(1240, 780)) move(screen->availableGeometry().topLeft());

  // Each page's place in the stack is made now, the page itself when it is
  // first needed (shown, or reached through page()): a shop owner who opens
  // three pages a day does not wait for twenty at login. The dashboard and
  // the counter are built at once: the counter keeps its products ready
  // and takes scans from the start.
  stack_ = new QStackedWidget;
  for (const auto& p : PAGES) {
    QScrollArea* area = wrap_page(nullptr);
    wrappers_[p.key] = area;
    stack_->addWidget(area);
  }
  build_page("dashboard");
  build_page("pos");

  auto* sidebar = new QWidget;
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(208);
  auto* side = new QVBoxLayout(sidebar);
  side->setContentsMargins(10, 12, 10, 12);
  side->setSpacing(6);
  auto* shop_label = new QLabel(shop_title(ctx_.shop()));
  shop_label->setObjectName(QStringLiteral("h2"));
  shop_label->setWordWrap(true);
  side->addWidget(shop_label);

  auto* nav_holder = new QWidget;
  auto* nav_lay = new QVBoxLayout(nav_holder);
  nav_lay->setContentsMargins(0, 0, 0, 0);
  nav_lay->setSpacing(2);
  nav_group_ = new QButtonGroup(this);
  nav_group_->setExclusive(false);
  for (const auto& p : PAGES) {
    auto* b = new QPushButton(QString::fromUtf8(p.icon) + QStringLiteral(" ") + i.tq(p.label_key));
    b->setCheckable(true);
    b->setObjectName(QStringLiteral("nav"));
    b->setAccessibleName(i.tq(p.label_key));
    std::string key = p.key;
    // toggled, not clicked: the accessible action of a checkable button
    // toggles it without a click. The entry of the page on screen stays
    // checked.
    connect(b, &QPushButton::toggled, this, [this, key, b](bool on) {
      if (on && current_page() != key)
        show_page(key);
      else if (!on && current_page() == key)
        b->setChecked(true);
    });
    nav_lay->addWidget(b);
    nav_[key] = b;
  }
  nav_lay->addStretch(1);
  // While the server is away, the pages that only work with it (dues,
  // installments, the ledger and its edits, refunds, reports) are closed
  // with the reason, instead of failing.
  if (OutboxSender* outbox = OutboxSender::instance()) {
    auto follow = [this, outbox] {
      static const char* const NEED_SERVER[] = {"customers", "installments", "history", "refunds", "reports", "zreport"};
      const QString reason = outbox->offline() ? ctx_.i18n().tq("offline_reason") : QString();
      for (const char* key : NEED_SERVER) {
        auto it = nav_.find(key);
        if (it == nav_.end()) continue;
        it->second->setEnabled(!outbox->offline());
        it->second->setToolTip(reason);
        it->second->setAccessibleDescription(reason);
      }
    };
    connect(outbox, &OutboxSender::changed, this, follow);
    follow();
  }
  auto* nav_scroll = new QScrollArea;
  nav_scroll->setFrameShape(QFrame::NoFrame);
  nav_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  nav_scroll->setWidgetResizable(true);
  nav_scroll->setWidget(nav_holder);
  side->addWidget(nav_scroll, 1);

  auto* search_btn = new QPushButton(QStringLiteral("🔍 ") + i.tq("nav_search"));
  search_btn->setAccessibleName(i.tq("nav_search"));
  search_btn->setObjectName(QStringLiteral("nav"));
  // The global search: the sidebar button and Ctrl+K; a result opens its
  // page (when this user may see it) and that page shows the record.
  auto open_search = [this] {
    open_global_search(ctx_, this, [this](const std::string& key, long long id) {
      if (!nav_visible(key)) return;
      show_page(key);
      QWidget* p = page(key);
      if (p && p->metaObject()->indexOfMethod("show_record(qlonglong)") >= 0)
        QMetaObject::invokeMethod(p, "show_record", Qt::QueuedConnection, Q_ARG(qlonglong, id));
    });
  };
  connect(search_btn, &QPushButton::clicked, this, open_search);
  auto* search_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
  connect(search_key, &QShortcut::activated, this, open_search);
  side->addWidget(search_btn);
  auto* user_label = new QLabel(QStringLiteral("👤 ") + QString::fromStdString(text_of(field(ctx_.user(), "name"))));
  user_label->setObjectName(QStringLiteral("muted"));
  user_label->setWordWrap(true);
  side->addWidget(user_label);
  logout_btn_ = new QPushButton(i.tq("logout"));
  connect(logout_btn_, &QPushButton::clicked, this, &MainWindow::logout);
  side->addWidget(logout_btn_);

  auto* central = new QWidget;
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(sidebar);
  row->addWidget(stack_, 1);
  setCentralWidget(central);

  scanner_ = new SerialScanner(this);
  connect(scanner_, &SerialScanner::scanned, this, &MainWindow::on_serial_scan);
  apply_serial();
  qr_poller_ = new QrKotPoller(ctx_, this);
  // Kitchen copies still waiting when the program last ended go out now.
  kot_queue().restore(ctx_.settings().snapshot());
  qr_poller_->sync();

  sync_restaurant_nav();
  show_page("dashboard");
  pos_->refresh_context();
  pos_->load_products();
}

MainWindow::~MainWindow() { stop_workers(); }

QSize initial_window_size(const QSize& wanted, const QRect& available) {
  if (!available.isValid()) return wanted;
  // The frame of a decorated window takes some of the free area too.
  const QSize room(std::max(320, available.width() - 16), std::max(240, available.height() - 40));
  return wanted.boundedTo(room);
}

bool MainWindow::nav_visible(const std::string& key) const {
  if (contains(RESTAURANT_PAGES, key) && !ctx_.restaurant_on()) return false;
  if (key == "warranties" && !ctx_.warranty_on()) return false;
  return page_visible(ctx_.user(), key);
}

void MainWindow::sync_restaurant_nav() {
  for (auto& [key, b] : nav_) b->setVisible(nav_visible(key));
  std::string cur = current_page();
  if (cur != "dashboard" && !nav_visible(cur)) show_page("dashboard");
}

std::string MainWindow::current_page() const {
  QWidget* w = stack_->currentWidget();
  for (const auto& [key, area] : wrappers_)
    if (area == w) return key;
  return "dashboard";
}

QWidget* MainWindow::page(const std::string& key) const {
  if (!wrappers_.count(key)) return nullptr;
  return const_cast<MainWindow*>(this)->build_page(key);
}

QWidget* MainWindow::built_page(const std::string& key) const {
  auto it = pages_.find(key);
  return it == pages_.end() ? nullptr : it->second;
}

QWidget* MainWindow::build_page(const std::string& key) {
  if (QWidget* built = built_page(key)) return built;
  auto info = std::find_if(PAGES.begin(), PAGES.end(), [&](const PageInfo& p) { return key == p.key; });
  auto area = wrappers_.find(key);
  if (info == PAGES.end() || area == wrappers_.end()) return nullptr;
  QWidget* page = info->factory ? info->factory(*this, ctx_) : nullptr;
  if (!page)
    page = placeholder_page(QString::fromUtf8(info->icon) + QStringLiteral(" ") + ctx_.i18n().tq(info->label_key));
  if (key == "dashboard") dashboard_ = qobject_cast<DashboardPage*>(page);
  if (key == "pos") pos_ = qobject_cast<PosPage*>(page);
  pages_[key] = page;
  area->second->setWidget(page);
  return page;
}

QPushButton* MainWindow::nav_button(const std::string& key) const {
  auto it = nav_.find(key);
  return it == nav_.end() ? nullptr : it->second;
}

std::vector<std::string> MainWindow::visible_nav_keys() const {
  std::vector<std::string> out;
  for (const auto& p : PAGES) {
    auto* b = nav_button(p.key);
    if (b && !b->isHidden()) out.push_back(p.key);
  }
  return out;
}

void MainWindow::show_page(const std::string& requested) {
  std::string key = requested;
  if (!wrappers_.count(key) || !nav_visible(key)) key = "dashboard";
  QWidget* shown = build_page(key);
  stack_->setCurrentWidget(wrappers_[key]);
  for (auto& [k, b] : nav_) b->setChecked(k == key);
  if (contains(REFRESH_ON_SHOW, key)) call_if_present(shown, "refresh");
  if (key == "pos") pos_->focus_scan();
}

void MainWindow::context_refreshed() {
  sync_restaurant_nav();
  // Restaurant mode may have been switched: pages with a restaurant part follow.
  // (A page not built yet follows the shop when it is.)
  call_if_present(built_page("notifications"), "sync_sections");
  pos_->refresh_context();
  if (qr_poller_) qr_poller_->sync();
}

void MainWindow::after_sale() {
  dashboard_->refresh();
  if (ctx_.restaurant_on()) {
    call_if_present(built_page("tickets"), "refresh");
    pos_->refresh_tickets_strip();
  }
}

PageHooks MainWindow::page_hooks() {
  // Pages live inside this window and go with it, so `this` outlives them.
  PageHooks h;
  h.show_page = [this](const std::string& key) { show_page(key); };
  h.context_refreshed = [this] { context_refreshed(); };
  h.after_sale = [this] { after_sale(); };
  h.load_ticket = [this](const Json& t) { load_ticket(t); };
  h.new_ticket = [this](const Json& table_no) { new_ticket(table_no); };
  h.open_refund = [this](const Json& sale_id) { open_refund(sale_id); };
  h.settings_saved = [this] { settings_saved(); };
  return h;
}

void MainWindow::load_ticket(const Json& ticket) {
  pos_->load_ticket(ticket);
  show_page("pos");
}

void MainWindow::new_ticket(const Json& table_no) {
  Json t = Json::object();
  t["id"] = 0;
  t["table_no"] = table_no;
  t["items"] = Json::array();
  load_ticket(t);
}

void MainWindow::open_refund(const Json& sale_id) {
  if (!nav_visible("refunds")) return;
  show_page("refunds");
  // The refunds page opens the refund dialog of that sale once it is on screen.
  QMetaObject::invokeMethod(page("refunds"), "open_refund_for", Qt::QueuedConnection,
                            Q_ARG(qlonglong, whole_or(sale_id, 0)));
}

void MainWindow::apply_serial() {
  if (!scanner_) return;
  const Settings& s = ctx_.settings();
  const std::string port = trim(text_of(s.get("serial_port")));
  if (truthy(s.get("serial_enabled")) && !port.empty()) {
    long long baud = whole_or(s.get("serial_baud"), 0);
    scanner_->start(QString::fromStdString(port), baud > 0 && baud <= INT_MAX ? static_cast<int>(baud) : 9600);
  } else {
    scanner_->stop();
  }
}

void MainWindow::settings_saved() {
  apply_serial();
  if (qr_poller_) qr_poller_->sync();
}

void MainWindow::on_serial_scan(const QString& code) {
  if (current_page() != "pos") return;
  pos_->handle_scan(code);
}

void MainWindow::stop_workers() {
  // Ends the serial reader and the QR poller of this window.
  if (qr_poller_) qr_poller_->stop();
  if (scanner_) scanner_->stop();  // returns at once; the reader lets go of the port by itself
}

bool MainWindow::refuse_while_calling() {
  // A payment or sale on its way would lose its reply with the page: the
  // receipt, the drawer and the message would never come.
  if (CallLock::running() == 0 && !(pos_ && pos_->busy())) return false;
  info(this, ctx_.i18n().tq("wait_for_payment"), ctx_.i18n().tq("app_name"));
  return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!closing_ && event->spontaneous()) {
    if (refuse_while_calling()) {
      event->ignore();
      return;
    }
    // Kitchen copies the printer has not taken yet are kept for the next
    // start, but the kitchen waits for them meanwhile: asked first.
    if (kot_queue().waiting() > 0 && !confirm(this, ctx_, ctx_.i18n().tq("kot_waiting_close"))) {
      event->ignore();
      return;
    }
  }
  kot_queue().flush();
  QMainWindow::closeEvent(event);
}

void MainWindow::logout() {
  if (closing_) return;
  if (refuse_while_calling()) return;
  closing_ = true;
  // The logout call carries the token of the session being closed; its
  // outcome is neither awaited nor shown.
  std::string token = ctx_.session().token();
  const Settings* settings = &ctx_.settings();
  run_bg_detached([settings, token] {
    ApiClient client(*settings, token);
    client.logout();
  });
  // The protected store may wait on another process: the stored login is
  // deleted off the interface thread (session.json first says signed out,
  // so a store that cannot delete never logs this user in again).
  Session* session = &ctx_.session();
  session->forget();
  run_bg_detached([session] { session->erase(); });
  ctx_.api().set_token("");
  stop_workers();
  emit logged_out();
  close();
}

}  // namespace kavelo
