// The page table: every page of the main window, in sidebar order, with
// the widget it gets. A page of a new subsystem is added here (one line and
// its factory) and lives in its own folder; keys without a factory show a
// placeholder with the page's title.
#include "admin/pages.h"
#include "catalog/pages.h"
#include "counter/ui_pos.h"
#include "counter/ui_tickets.h"
#include "customers/pages.h"
#include "devices/ui_settings.h"
#include "kitchen/pages.h"
#include "money/pages.h"
#include "operations/pages.h"
#include "restaurant/pages.h"
#include "shell/ui_main.h"
#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kavelo {

namespace {

// The lambda keeps a reference to the window, so it may run only while the window lives. The page
// comes back without a parent: the caller has to place it in a widget tree, which then owns and
// deletes it. The same goes for pos, tickets and settings below.
QWidget* dashboard(MainWindow& w, Ctx& ctx) { return new DashboardPage(ctx, [&w] { w.context_refreshed(); }); }
// The second callback switches pages by key, so "tickets" has to stay the same string as in PAGES.
QWidget* pos(MainWindow& w, Ctx& ctx) {
  return new PosPage(ctx, [&w] { w.after_sale(); }, [&w] { w.show_page("tickets"); });
}
// The page hands its ticket to the window rather than to another page, so it needs no pointer to
// one.
QWidget* tickets(MainWindow& w, Ctx& ctx) { return new TicketsPage(ctx, [&w](const Json& t) { w.load_ticket(t); }); }
QWidget* settings(MainWindow& w, Ctx& ctx) { return new SettingsPage(ctx, [&w] { w.settings_saved(); }); }
// The other folders' pages reach the window through PageHooks only.
QWidget* kitchen_page(MainWindow& w, Ctx& ctx) { return make_kitchen_page(ctx, w.page_hooks()); }
// page_hooks() returns by value and is called at each build, so each of these factories passes on
// a set of its own.
QWidget* floor_page(MainWindow& w, Ctx& ctx) { return make_floor_page(ctx, w.page_hooks()); }
QWidget* products_page(MainWindow& w, Ctx& ctx) { return make_products_page(ctx, w.page_hooks()); }
QWidget* wastage_page(MainWindow& w, Ctx& ctx) { return make_wastage_page(ctx, w.page_hooks()); }
QWidget* purchases_page(MainWindow& w, Ctx& ctx) { return make_purchases_page(ctx, w.page_hooks()); }
QWidget* suppliers_page(MainWindow& w, Ctx& ctx) { return make_suppliers_page(ctx, w.page_hooks()); }
QWidget* customers_page(MainWindow& w, Ctx& ctx) { return make_customers_page(ctx, w.page_hooks()); }
QWidget* installments_page(MainWindow& w, Ctx& ctx) { return make_installments_page(ctx, w.page_hooks()); }
QWidget* history_page(MainWindow& w, Ctx& ctx) { return make_history_page(ctx, w.page_hooks()); }
QWidget* refunds_page(MainWindow& w, Ctx& ctx) { return make_refunds_page(ctx, w.page_hooks()); }
QWidget* cashbox_page(MainWindow& w, Ctx& ctx) { return make_cashbox_page(ctx, w.page_hooks()); }
QWidget* expenses_page(MainWindow& w, Ctx& ctx) { return make_expenses_page(ctx, w.page_hooks()); }
QWidget* warranties_page(MainWindow& w, Ctx& ctx) { return make_warranties_page(ctx, w.page_hooks()); }
QWidget* reports_page(MainWindow& w, Ctx& ctx) { return make_reports_page(ctx, w.page_hooks()); }
QWidget* notifications_page(MainWindow& w, Ctx& ctx) { return make_notifications_page(ctx, w.page_hooks()); }
QWidget* reservations_page(MainWindow& w, Ctx& ctx) { return make_reservations_page(ctx, w.page_hooks()); }
QWidget* zreport_page(MainWindow& w, Ctx& ctx) { return make_zreport_page(ctx, w.page_hooks()); }
QWidget* staff_page(MainWindow& w, Ctx& ctx) { return make_staff_page(ctx, w.page_hooks()); }
QWidget* shop_settings_page(MainWindow& w, Ctx& ctx) { return make_shop_settings_page(ctx, w.page_hooks()); }

}  // namespace

// Keys must be unique: the window keeps its pages, scroll areas and sidebar buttons in maps by
// key, so two rows with one key would share a slot. The keys are repeated as plain text in
// RESTAURANT_PAGES and REFRESH_ON_SHOW, and the compiler does not notice a rename that misses one.
// The label key is separate: "kitchen" is labelled by "kitchen_display", "floor" by "nav_floor".
// The vectors are filled during static initialisation, so initialisers of globals in other source
// files must not read them.
const std::vector<PageInfo> PAGES = {
    {"dashboard", "🏠", "dashboard", dashboard},
    {"pos", "🛒", "pos", pos},
    {"tickets", "🎟", "tickets", tickets},
    {"kitchen", "🍳", "kitchen_display", kitchen_page},
    {"floor", "🗺", "nav_floor", floor_page},
    {"products", "🏷", "products", products_page},
    {"wastage", "🗑", "nav_wastage", wastage_page},
    {"purchases", "🧾", "nav_purchases", purchases_page},
    {"suppliers", "🚚", "nav_suppliers", suppliers_page},
    {"customers", "👥", "nav_customers", customers_page},
    {"installments", "🗓", "nav_installments", installments_page},
    {"history", "📜", "nav_history", history_page},
    {"refunds", "↩", "nav_refunds", refunds_page},
    {"cashbox", "💰", "nav_cashbox", cashbox_page},
    {"expenses", "💸", "nav_expenses", expenses_page},
    {"warranties", "🛡", "nav_warranties", warranties_page},
    {"reports", "📊", "nav_reports", reports_page},
    {"notifications", "🔔", "nav_notifications", notifications_page},
    {"reservations", "📅", "nav_reservations", reservations_page},
    {"zreport", "🧾", "nav_zreport", zreport_page},
    {"staff", "🧑‍🤝‍🧑", "nav_staff", staff_page},
    {"shop_settings", "🏪", "nav_shop_settings", shop_settings_page},
    {"settings", "⚙", "settings", settings},
};

// Each key here is also a row of PAGES, but the order differs: PAGES has tickets, kitchen, floor.
const std::vector<std::string> RESTAURANT_PAGES = {"floor", "kitchen", "tickets", "zreport", "reservations"};

// The dashboard too: its cash, counts and dues are never the figures of an
// earlier visit.
const std::vector<std::string> REFRESH_ON_SHOW = {
    "dashboard", "floor",     "staff",     "cashbox",   "history",   "refunds",      "reports",      "tickets",
    "wastage",   "zreport",   "expenses",  "products",  "customers",    "purchases",    "suppliers",
    "warranties", "installments", "reservations", "notifications", "shop_settings"};

// Takes the finished title text, not a label key. The layout makes the label a child of the
// returned widget, so deleting that widget frees both; the widget itself has no parent until the
// caller gives it one.
QWidget* MainWindow::placeholder_page(const QString& title) {
  auto* w = new QWidget;
  auto* lay = new QVBoxLayout(w);
  lay->setContentsMargins(24, 20, 24, 20);
  auto* t = new QLabel(title);
  t->setObjectName(QStringLiteral("h1"));
  lay->addWidget(t);
  // The stretch takes the spare height, which keeps the title at the top of the page.
  lay->addStretch(1);
  return w;
}

}  // namespace kavelo
