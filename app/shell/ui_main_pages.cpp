// The page table: every page of the main window, in sidebar order, with
// the widget it gets. A page of a new subsystem is added here (one line and
// its factory) and lives in its own folder; keys without a factory show a
// placeholder with the page's title.
#include "counter/ui_pos.h"
#include "counter/ui_tickets.h"
#include "devices/ui_settings.h"
#include "shell/ui_main.h"
#include "widgets/ctx.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kavelo {

namespace {

QWidget* dashboard(MainWindow& w, Ctx& ctx) { return new DashboardPage(ctx, [&w] { w.context_refreshed(); }); }
QWidget* pos(MainWindow& w, Ctx& ctx) {
  return new PosPage(ctx, [&w] { w.after_sale(); }, [&w] { w.show_page("tickets"); });
}
QWidget* tickets(MainWindow& w, Ctx& ctx) { return new TicketsPage(ctx, [&w](const Json& t) { w.load_ticket(t); }); }
QWidget* settings(MainWindow& w, Ctx& ctx) { return new SettingsPage(ctx, [&w] { w.settings_saved(); }); }

}  // namespace

const std::vector<PageInfo> PAGES = {
    {"dashboard", "🏠", "dashboard", dashboard},
    {"pos", "🛒", "pos", pos},
    {"tickets", "🎟", "tickets", tickets},
    {"kitchen", "🍳", "kitchen_display", nullptr},
    {"floor", "🗺", "nav_floor", nullptr},
    {"products", "🏷", "products", nullptr},
    {"wastage", "🗑", "nav_wastage", nullptr},
    {"purchases", "🧾", "nav_purchases", nullptr},
    {"suppliers", "🚚", "nav_suppliers", nullptr},
    {"customers", "👥", "nav_customers", nullptr},
    {"installments", "🗓", "nav_installments", nullptr},
    {"history", "📜", "history", nullptr},
    {"refunds", "↩", "nav_refunds", nullptr},
    {"cashbox", "💰", "cashbox", nullptr},
    {"expenses", "💸", "nav_expenses", nullptr},
    {"warranties", "🛡", "nav_warranties", nullptr},
    {"reports", "📊", "nav_reports", nullptr},
    {"notifications", "🔔", "nav_notifications", nullptr},
    {"reservations", "📅", "nav_reservations", nullptr},
    {"zreport", "🧾", "nav_zreport", nullptr},
    {"staff", "🧑‍🤝‍🧑", "nav_staff", nullptr},
    {"shop_settings", "🏪", "nav_shop_settings", nullptr},
    {"settings", "⚙", "settings", settings},
};

const std::vector<std::string> RESTAURANT_PAGES = {"floor", "kitchen", "tickets", "zreport", "reservations"};

const std::vector<std::string> REFRESH_ON_SHOW = {
    "floor",     "staff",     "cashbox",   "history",   "refunds",      "reports",      "tickets",
    "wastage",   "zreport",   "expenses",  "products",  "customers",    "purchases",    "suppliers",
    "warranties", "installments", "reservations", "notifications", "shop_settings"};

QWidget* MainWindow::placeholder_page(const QString& title) {
  auto* w = new QWidget;
  auto* lay = new QVBoxLayout(w);
  lay->setContentsMargins(24, 20, 24, 20);
  auto* t = new QLabel(title);
  t->setObjectName(QStringLiteral("h1"));
  lay->addWidget(t);
  lay->addStretch(1);
  return w;
}

}  // namespace kavelo
