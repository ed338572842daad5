// The POS page's restaurant ticket flow: the strip of open tickets across
// the top, loading a ticket into the cart, saving the cart as a ticket with
// its kitchen copy.
#include "counter/ui_pos.h"

#include "widgets/print_errors.h"
#include "widgets/ctx.h"
#include "widgets/ui_common.h"
#include "kitchen/kot_service.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelo {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
// Fixed height of the strip's scroll area. The vertical scroll bar is switched off, so a card that
// needs more than this many pixels has no bar to reach its lower part.
constexpr int STRIP_HEIGHT = 104;
}  // namespace

// ---------------------------------------------------------------- strip

void PosPage::build_ticket_strip() {
  const I18n& i = ctx_.i18n();
  auto* lay = new QVBoxLayout(ticket_strip_);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(4);
  auto* head = new QHBoxLayout;
  strip_title_ = new QLabel(QStringLiteral("🎟 ") + i.tq("open_tickets"));
  strip_title_->setStyleSheet(QStringLiteral("font-weight: bold;"));
  head->addWidget(strip_title_);
  strip_refresh_ = new QPushButton(QStringLiteral("↻ ") + i.tq("refresh"));
  strip_refresh_->setAccessibleName(i.tq("refresh"));
  connect(strip_refresh_, &QPushButton::clicked, this, &PosPage::refresh_tickets_strip);
  head->addWidget(strip_refresh_);
  head->addStretch(1);
  lay->addLayout(head);

  // Both the area and the card layout are kept as members, because show_strip() refills the layout
  // and shows or hides the area on each reload.
  auto* area = new QScrollArea;
  strip_area_ = area;
  area->setVisible(false);  // shown once there are open tickets
  area->setFixedHeight(STRIP_HEIGHT);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  auto* inner = new QWidget;
  strip_cards_ = new QHBoxLayout(inner);
  strip_cards_->setContentsMargins(0, 0, 0, 0);
  strip_cards_->setSpacing(8);
  // The stretch stays last so that the cards sit together at the leading edge instead of spreading
  // over the full width. show_strip() takes it out along with the cards and adds a new one.
  strip_cards_->addStretch(1);
  area->setWidget(inner);
  lay->addWidget(area);
}

// Fetches the open tickets in the background and redraws the strip from the reply. Each call takes
// the next number from strip_seq_, and a reply is used only if its number is still the newest:
// with requests 4 and 5 under way, reply 4 is dropped even when it arrives last.
void PosPage::refresh_tickets_strip() {
  if (!ctx_.restaurant_on()) return;
  // The request captures the client as a plain pointer and not the page, so the client has to
  // outlive the call.
  ApiClient* api = &ctx_.api();
  const int seq = ++strip_seq_;
  run_async(
      this, [api] { return api->tickets(); },
      [this, seq](Json list) {
        if (seq != strip_seq_) return;  // a newer reload is on its way
        kot_open_tickets_listed(list);
        show_strip(list);
        emit tickets_strip_loaded();
      },
      [](const std::string&, int) {});  // the strip keeps what it shows
}

// Replaces all cards at once. A reply that is not an array counts as an empty list, which hides
// the scroll area and puts 0 in the title.
void PosPage::show_strip(const Json& tickets) {
  strip_tickets_ = tickets.is_array() ? tickets : Json::array();
  // takeAt() hands over the layout item but does not delete its widget, so the two are released
  // separately. The widget goes through deleteLater() because one of its own buttons may still be
  // handling a click; hide() takes it off the screen until then. The stretch is an item without a
  // widget.
  while (QLayoutItem* item = strip_cards_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  for (const Json& t : strip_tickets_) strip_cards_->addWidget(make_ticket_card(t));
  strip_cards_->addStretch(1);
  strip_area_->setVisible(!strip_tickets_.empty());
  strip_title_->setText(QStringLiteral("🎟 ") + ctx_.i18n().tq("open_tickets") + QStringLiteral(" (") +
                        ctx_.i18n().numq(static_cast<long long>(strip_tickets_.size())) + QStringLiteral(")"));
}

// Returns the cards in display order. The trailing stretch has no widget and is skipped, so the
// list can be shorter than the layout's count.
QList<QWidget*> PosPage::strip_cards() const {
  QList<QWidget*> out;
  for (int k = 0; k < strip_cards_->count(); ++k)
    if (QWidget* w = strip_cards_->itemAt(k)->widget()) out << w;
  return out;
}

// Builds one card without a parent; show_strip() gives it an owner by adding it to the strip's
// layout.
QWidget* PosPage::make_ticket_card(const Json& ticket) {
  const I18n& i = ctx_.i18n();
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("card"));
  auto* lay = new QVBoxLayout(card);
  lay->setContentsMargins(8, 4, 8, 4);
  lay->setSpacing(2);

  // The bold line holds token, table and QR mark, each only if present. Token 12 at table T4 reads
  // "12  •  T4" with the translated word for token in front. The ticket's name appears only when
  // all three are absent.
  QStringList parts;
  if (const Json& token = field(ticket, "token_no"); truthy(token))
    parts << i.tq("token") + QStringLiteral(": ") + i.numq(token);
  if (const Json& table = field(ticket, "table_no"); truthy(table)) parts << qs(text_of(table));
  if (text_of(field(ticket, "source")) == "qr") parts << QStringLiteral("📱 QR");
  auto* first = new QLabel(parts.isEmpty() ? qs(text_of(field(ticket, "name"))) : parts.join(QStringLiteral("  •  ")));
  first->setStyleSheet(QStringLiteral("font-weight: bold;"));
  lay->addWidget(first);

  // A null count is shown as 0, so the second line always starts with a number.
  const Json& count = field(ticket, "item_count");
  QString second = i.numq(count.is_null() ? Json(0) : count) + QStringLiteral(" ") + i.tq("items");
  if (const Json& waiter = field(ticket, "waiter_name"); truthy(waiter))
    second += QStringLiteral("  •  ") + qs(text_of(waiter));
  auto* info = new QLabel(second);
  info->setObjectName(QStringLiteral("muted"));
  lay->addWidget(info);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  auto* load = new QPushButton(i.tq("load_ticket"));
  load->setObjectName(QStringLiteral("strip_load"));
  auto* kitchen = new QPushButton(QStringLiteral("🍳 ") + i.tq("kitchen_copy_print"));
  kitchen->setObjectName(QStringLiteral("strip_kitchen"));
  kitchen->setAccessibleName(i.tq("kitchen_copy_print"));
  // Copies: the strip may be rebuilt before a button is used.
  const Json copy = ticket;
  // The page is the context object of both connections, so they end with it. The raw kitchen
  // pointer is valid inside its lambda because that button is the sender of the click.
  connect(load, &QPushButton::clicked, this, [this, copy] { load_ticket(copy); });
  connect(kitchen, &QPushButton::clicked, this, [this, copy, kitchen] { print_kitchen_copy(copy, kitchen); });
  buttons->addWidget(load);
  buttons->addWidget(kitchen);
  lay->addLayout(buttons);
  return card;
}

// Prints the full order of one ticket. The button is optional: a card passes its own, the saved
// dialog passes none, and then only the set of ids holds off a second copy.
void PosPage::print_kitchen_copy(const Json& ticket, QPushButton* button) {
  // One copy at a time per ticket: a second tap while it prints would give
  // the kitchen the whole order twice.
  const long long id = whole_or(field(ticket, "id"), 0);
  // Checking the id and not just the button matters when the strip is rebuilt during a print: the
  // ticket then has a new, enabled button, and a tap on it must still be turned away. Tickets
  // without a readable id share the value 0 and so wait for each other.
  if (manual_kot_ids_.count(id)) return;
  manual_kot_ids_.insert(id);
  // Guarded pointer, since a rebuild of the strip may delete the button before the printer
  // answers.
  QPointer<QPushButton> b(button);
  if (b) b->setEnabled(false);
  print_full_kot(ctx_, ticket, this, [this, id, b](const PrintResult& r) {
    // Released on success and on failure alike; an id left in the set could not be printed by hand
    // again from this page.
    manual_kot_ids_.erase(id);
    if (b) b->setEnabled(true);
    if (!r.ok)
      set_status(ctx_.i18n().tq("print_failed") + QStringLiteral(": ") + printer_error_text(ctx_.i18n(), r.error));
  });
}

// ---------------------------------------------------------------- load

void PosPage::load_ticket(const Json& ticket) {
  // Checked before anything is cleared, so a refused load leaves the present cart as it is.
  if (refuse_while_busy()) return;
  // The old order goes first, so the ticket's lines are not added to those of another order.
  clear_panel(false);
  TicketLines loaded = lines_from_ticket_items(field(field(ticket, "cart"), "items"), ctx_.warranty_on());
  for (CartLine& line : loaded.lines) cart_.append(std::move(line));
  // Items whose numbers cannot be read are kept as they came: saved back
  // with the ticket, never dropped.
  kept_items_ = loaded.unreadable;
  // save_ticket() passes this id on to build_ticket_payload(), which ties a later save to the
  // loaded ticket. It is 0 when the ticket has no readable id.
  ticket_id_ = whole_or(field(ticket, "id"), 0);

  const I18n& i = ctx_.i18n();
  // Only the fields the ticket has, so that no separator stands alone.
  QStringList parts;
  if (const Json& token = field(ticket, "token_no"); truthy(token))
    parts << i.tq("token") + QStringLiteral(" ") + i.numq(token);
  // Both texts are trimmed first, so a name made of spaces is left out like a missing one. Token
  // 7, a blank name and table T2 give a banner with the token and T2 only.
  for (const char* key : {"name", "table_no"})
    if (const QString text = qs(trim(text_of(field(ticket, key)))); !text.isEmpty()) parts << text;
  if (parts.isEmpty()) parts << i.tq("tickets");
  banner_label_->setText(QStringLiteral("🎟 ") + parts.join(QStringLiteral(" • ")));
  ticket_banner_->show();

  set_order_type(ui_order_type(text_of(field(ticket, "order_type"))));
  // A ticket without a table is never sent with the table of an earlier
  // order.
  const Json& table = field(ticket, "table_no");
  table_combo_->setEditText(truthy(table) ? qs(text_of(table)) : QString());
  // An older message is cleared before the check below, so that the notice about unreadable items
  // is not wiped with it.
  clear_status();
  if (!kept_items_.empty())
    set_status(i.tq("ticket_items_unreadable") + QStringLiteral(" (") + i.numq(static_cast<long long>(kept_items_.size())) +
               QStringLiteral(")"));
  rebuild_cart_table();
  focus_scan();
}

// ---------------------------------------------------------------- save

void PosPage::save_ticket() {
  // save_busy_ is set just before the request and reset in both callbacks, so a second call during
  // a save ends here.
  if (save_busy_) return;
  if (refuse_while_busy()) return;  // a sale is running
  if (cart_.empty()) {
    set_status(ctx_.i18n().tq("cart_empty"));
    focus_scan();
    return;
  }
  Json payload =
      build_ticket_payload(cart_, {}, order_type_, trim(table_combo_->currentText().toStdString()), ticket_id_);
  // The unreadable items go behind the lines of the cart: 3 cart lines and 1 kept item are sent as
  // 4 items. This has to happen before the payload is stamped and captured, because the request
  // sends that copy.
  if (!kept_items_.empty() && payload["cart"].is_object() && payload["cart"]["items"].is_array())
    for (const Json& item : kept_items_) payload["cart"]["items"].push_back(item);
  // A new ticket sent again after a lost reply is answered with the first:
  // the table never gets a second open ticket.
  payload = ticket_ids_.stamped(payload);
  save_busy_ = true;
  save_ticket_btn_->setEnabled(false);
  bill_btn_->setEnabled(false);  // the same cart is never both billed and saved
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, payload] { return api->ticket_save(payload); },
      [this](Json reply) {
        // Only a successful reply ends the use of the current stamp. The failure callback leaves
        // it alone, so that trying again is recognised as the same ticket.
        ticket_ids_.forget();
        // The buttons and the flag are released before the panel is cleared and waiting scans run,
        // so those steps meet a page that is no longer saving.
        save_ticket_btn_->setEnabled(true);
        bill_btn_->setEnabled(true);
        save_busy_ = false;
        // A reply that is not an object still counts as a save: the panel is cleared and the
        // signal is sent. Only the automatic kitchen copy and the saved message are left out, as
        // there are no ticket details for them.
        const Json saved = reply.is_object() ? reply : Json::object();
        const Json ticket = ticket_for_save(saved, text_of(field(ctx_.user(), "name")));
        if (!saved.empty() && truthy(ctx_.settings().get("kot_auto_ticket"))) auto_print_ticket(ctx_, ticket);
        clear_panel(true);
        if (on_sale_done_) on_sale_done_();
        refresh_tickets_strip();
        emit ticket_saved(ticket);
        if (!saved.empty() && show_ticket_saved) show_ticket_saved(ticket);
        run_pending_scans(true);
      },
      [this](const std::string& message, int) {
        // The cart, the table and the kept items are not touched here, so the cashier can simply
        // save again.
        save_ticket_btn_->setEnabled(true);
        bill_btn_->setEnabled(true);
        save_busy_ = false;
        emit ticket_save_failed(qs(friendly_error(ctx_, message)));
        show_error(this, ctx_, message);
        run_pending_scans(false);
      });
}

void PosPage::open_saved_dialog(const Json& ticket) {
  const I18n& i = ctx_.i18n();
  QString text = QStringLiteral("✓ ") + i.tq("ticket_saved");
  if (const Json& token = field(ticket, "token_no"); truthy(token))
    text += QStringLiteral(" — ") + i.tq("token") + QStringLiteral(" ") + i.numq(token);
  if (const Json& table = field(ticket, "table_no"); truthy(table)) text += QStringLiteral(" • ") + qs(text_of(table));

  QMessageBox box(this);
  box.setObjectName(QStringLiteral("ticket_saved_box"));
  box.setWindowTitle(i.tq("tickets"));
  box.setText(text);
  QPushButton* view = box.addButton(i.tq("view_tickets_btn"), QMessageBox::ActionRole);
  QPushButton* kitchen = box.addButton(QStringLiteral("🍳 ") + i.tq("kitchen_copy_print"), QMessageBox::ActionRole);
  QPushButton* done = box.addButton(i.tq("done"), QMessageBox::AcceptRole);
  // Enter and Escape both end in Done, so neither key can start a print or leave the page.
  box.setDefaultButton(done);
  box.setEscapeButton(done);
  // exec() runs its own event loop, in which the page may be destroyed. Members may be used only
  // after this pointer has been checked.
  QPointer<PosPage> self(this);
  box.exec();
  if (!self) return;
  reactivate_window();
  if (box.clickedButton() == view) {
    if (on_show_tickets_) on_show_tickets_();
  } else if (box.clickedButton() == kitchen) {
    print_kitchen_copy(ticket);
  }
}

}  // namespace kavelo
