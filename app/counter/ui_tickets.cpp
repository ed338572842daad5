/*
 * Keeps the last ticket list from the server in tickets_ and shows it row for row, so the selected
 * row is also the index of its ticket. refresh() fetches in the background and show_tickets()
 * replaces the data and the rows together. Loading, printing and deleting find their ticket
 * through selected(), whose pointer holds only until the next replacement; what must outlast that
 * is copied first. A delete does not edit the list but reloads it after the server has answered.
 */
#include "counter/ui_tickets.h"

#include "widgets/print_errors.h"
#include "widgets/ctx.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"
#include "kitchen/kot_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelo {

// Name, token, table, waiter and QR mark are left out when empty, while item count and total are
// always there. A ticket with no usable field still gives a readable row, with 0 items and a total
// of 0.
QString ticket_entry_text(const Json& ticket, const I18n& i) {
  QStringList parts;
  // Trimmed before the test, so a name of spaces leaves no gap between separators.
  if (const std::string name = trim(text_of(field(ticket, "name"))); !name.empty())
    parts << QString::fromStdString(name);
  if (const Json& token = field(ticket, "token_no"); truthy(token))
    parts << i.tq("token") + QStringLiteral(": ") + i.numq(token);
  if (const Json& table = field(ticket, "table_no"); truthy(table))
    parts << i.tq("table_no") + QStringLiteral(": ") + QString::fromStdString(text_of(table));
  if (const Json& waiter = field(ticket, "waiter_name"); truthy(waiter))
    parts << i.tq("waiter") + QStringLiteral(": ") + QString::fromStdString(text_of(waiter));
  const Json& count = field(ticket, "item_count");
  parts << i.numq(count.is_null() ? Json(0) : count) + QStringLiteral(" ") + i.tq("items");
  const Json& total = field(ticket, "total");
  parts << i.moneyq(total.is_null() ? Json(0) : total);
  if (text_of(field(ticket, "source")) == "qr") parts << QStringLiteral("📱 QR");
  return QStringLiteral("🎟 ") + parts.join(QStringLiteral("   •   "));
}

TicketsPage::TicketsPage(Ctx& ctx, std::function<void(const Json&)> load_ticket, QWidget* parent)
    : QWidget(parent), ctx_(ctx), load_ticket_(std::move(load_ticket)) {
  const I18n& i = ctx_.i18n();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(12);

  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("🎟 ") + i.tq("open_tickets"));
  title->setObjectName(QStringLiteral("h2"));
  header->addWidget(title, 1);
  refresh_btn_ = new QPushButton(QStringLiteral("↻ ") + i.tq("refresh"));
  refresh_btn_->setAccessibleName(i.tq("refresh"));
  connect(refresh_btn_, &QPushButton::clicked, this, &TicketsPage::refresh);
  header->addWidget(refresh_btn_);
  root->addLayout(header);

  list_ = new QListWidget;
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAccessibleName(i.tq("open_tickets"));
  list_->setMinimumHeight(280);
  // Roomier rows: the list is worked with a finger as often as a mouse.
  list_->setStyleSheet(QStringLiteral("QListWidget::item { padding: 9px 6px; }"));
  // The first press of a double click has already selected the row, so this takes the same path as
  // the load button.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { load_selected(); });
  root->addWidget(list_, 1);

  empty_ = new QLabel(i.tq("no_tickets"));
  empty_->setObjectName(QStringLiteral("muted"));
  root->addWidget(empty_);
  error_ = new QLabel;
  error_->setWordWrap(true);
  error_->setStyleSheet(error_label_style());
  root->addWidget(error_);

  auto* buttons = new QHBoxLayout;
  load_btn_ = new QPushButton(QStringLiteral("🧾 ") + i.tq("load_ticket"));
  load_btn_->setObjectName(QStringLiteral("primary"));
  load_btn_->setAccessibleName(i.tq("load_ticket"));
  connect(load_btn_, &QPushButton::clicked, this, &TicketsPage::load_selected);
  kitchen_btn_ = new QPushButton(QStringLiteral("🍳 ") + i.tq("kitchen_copy_print"));
  kitchen_btn_->setAccessibleName(i.tq("kitchen_copy_print"));
  connect(kitchen_btn_, &QPushButton::clicked, this, &TicketsPage::print_selected);
  delete_btn_ = new QPushButton(i.tq("delete"));
  delete_btn_->setObjectName(QStringLiteral("danger"));
  connect(delete_btn_, &QPushButton::clicked, this, &TicketsPage::delete_selected);
  buttons->addWidget(load_btn_);
  buttons->addWidget(kitchen_btn_);
  buttons->addWidget(delete_btn_);
  buttons->addStretch(1);
  root->addLayout(buttons);

  // Puts the page into its empty state with the hint showing. The constructor sends no request;
  // the list fills only once refresh() is called.
  show_tickets(Json::array());
}

void TicketsPage::refresh() {
  ApiClient* api = &ctx_.api();
  // Both callbacks compare this number, so a late error cannot write its message over the result
  // of a newer refresh either.
  const int seq = ++refresh_seq_;
  run_async(
      this, [api] { return api->tickets(); },
      [this, seq](Json list) {
        if (seq != refresh_seq_) return;  // a newer refresh is on its way
        kot_open_tickets_listed(list);
        // An earlier error stays readable until a reload succeeds. A failed reload changes only
        // this line and keeps the old list usable.
        error_->clear();
        show_tickets(std::move(list));
        emit loaded();
      },
      [this, seq](const std::string& message, int) {
        if (seq != refresh_seq_) return;
        // In the page's own line: this page is refreshed in the background
        // after each sale, and a box would pop up over the counter.
        error_->setText(QString::fromStdString(friendly_error(ctx_, message)));
      });
}

// The only place that changes tickets_ and the rows, which must stay in the same order for
// selected() to work. Anything but an array is shown as an empty list. Clearing the widget also
// drops the selection.
void TicketsPage::show_tickets(Json tickets) {
  tickets_ = tickets.is_array() ? std::move(tickets) : Json::array();
  list_->clear();
  for (const Json& t : tickets_) list_->addItem(ticket_entry_text(t, ctx_.i18n()));
  empty_->setVisible(tickets_.empty());
}

// Returns null without a selection or when the row lies beyond the data. The result points into
// tickets_, so it must not be used after a refresh may have run.
const Json* TicketsPage::selected() const {
  const int row = selected_row(list_);
  if (row < 0 || row >= static_cast<int>(tickets_.size())) return nullptr;
  return &tickets_[static_cast<size_t>(row)];
}

void TicketsPage::load_selected() {
  const Json* t = selected();
  if (!t || !load_ticket_) return;
  Json ticket = *t;  // the list may be replaced while the POS takes it
  load_ticket_(ticket);
}

void TicketsPage::print_selected() {
  const Json* t = selected();
  // The flag also stops calls that do not come from the button. There is one for the whole page,
  // so a different ticket has to wait too.
  if (!t || printing_) return;
  // Disabled while it prints: a double tap would print the order twice.
  printing_ = true;
  kitchen_btn_->setEnabled(false);
  print_full_kot(ctx_, *t, this, [this](const PrintResult& r) {
    // Reset before the warning below, which blocks until it is closed; otherwise the button would
    // stay disabled behind the box.
    printing_ = false;
    kitchen_btn_->setEnabled(true);
    if (r.ok) return;
    QMessageBox::warning(this, ctx_.i18n().tq("app_name"),
                         ctx_.i18n().tq("print_failed") + QStringLiteral(": ") +
                             printer_error_text(ctx_.i18n(), r.error));
  });
}

void TicketsPage::delete_selected() {
  const Json* t = selected();
  if (!t) return;
  // The id is copied now because the question box runs an event loop: a background refresh may
  // replace tickets_ meanwhile and leave t dangling. It stays Json, so it goes back in the form in
  // which the server sent it.
  const Json id = field(*t, "id");
  QPointer<TicketsPage> self(this);
  // No is the default button, so a stray Enter does not delete a ticket.
  const auto answer = QMessageBox::question(this, ctx_.i18n().tq("tickets"), ctx_.i18n().tq("delete_ticket_q"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (!self || answer != QMessageBox::Yes) return;
  ApiClient* api = &ctx_.api();
  delete_btn_->setEnabled(false);  // one delete at a time
  run_async(
      this, [api, id] { return api->ticket_delete(id); },
      [this](Json) {
        delete_btn_->setEnabled(true);
        // Reloading instead of removing the row also picks up changes made elsewhere. After a
        // failure the list stays as it was.
        refresh();
      },
      [this](const std::string& message, int) {
        delete_btn_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

}  // namespace kavelo
