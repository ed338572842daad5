// Which widget each page key gets. Subsystems add their page here; keys
// without one show a placeholder with the page's title.
#include "core/ctx.h"
#include "core/ui_main.h"
#include "counter/ui_tickets.h"
#include "printing/ui_settings.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kavelo {

QWidget* MainWindow::build_page(const std::string& key, const QString& title) {
  if (key == "tickets") return new TicketsPage(ctx_, [this](const Json& t) { load_ticket(t); });
  if (key == "settings") return new SettingsPage(ctx_, [this] { settings_saved(); });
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
