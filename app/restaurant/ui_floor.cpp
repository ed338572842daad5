/*
 * Shows the restaurant's tables as a grid of cards and lets the user open, move or merge their
 * tickets. refresh fetches the floor and show_floor either patches single cards or has redraw
 * rebuild the grid. cards_, frames_ and ages_ run in parallel, one entry per table in the same
 * order, and must change together. Moves and merges go from a dialog through the checks in
 * logic_rest to a post, then refresh again. Sequence numbers drop replies that a newer request has
 * overtaken.
 */
#include "restaurant/ui_floor.h"

#include "kitchen/kot_service.h"
#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/style.h"
#include "widgets/done_line.h"
#include "widgets/ui_common.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelo {

namespace {

// show_floor and redraw both derive a card's cell from this: with three columns, card 4 sits in
// row 1, column 1.
constexpr int COLUMNS = 3;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The label has no parent yet; the layout it is added to gives it one.
QLabel* line(const QString& text, bool bold = false) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  if (bold) l->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 18px;"));
  return l;
}

}  // namespace

FloorPage::FloorPage(Ctx& ctx, PageHooks hooks, QWidget* parent)
    : QWidget(parent), ctx_(ctx), hooks_(std::move(hooks)) {
  const I18n& i = ctx_.i18n();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);

  auto* header = new QHBoxLayout;
  auto* title = page_title(QStringLiteral("🗺"), i.tq("nav_floor"));
  header->addWidget(title, 1);
  refresh_btn_ = new QPushButton(QStringLiteral("↻ ") + i.tq("refresh"));
  refresh_btn_->setAccessibleName(i.tq("refresh"));
  refresh_btn_->setMinimumHeight(TOUCH_TARGET);
  connect(refresh_btn_, &QPushButton::clicked, this, &FloorPage::refresh);
  header->addWidget(refresh_btn_);
  root->addLayout(header);

  summary_ = new QLabel;
  summary_->setObjectName(QStringLiteral("muted"));
  root->addWidget(summary_);
  status_ = new QLabel;
  status_->setWordWrap(true);
  status_->setStyleSheet(error_label_style());
  root->addWidget(status_);

  auto* scroll = scroll_ = new QScrollArea;
  scroll->setObjectName(QStringLiteral("floor_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // A placeholder, so that the scroll area and grid_ are set from the start; the redraw at the end
  // of the constructor replaces it.
  grid_host_ = new QWidget;
  grid_ = new QGridLayout(grid_host_);
  scroll->setWidget(grid_host_);
  root->addWidget(scroll, 1);

  empty_ = new QLabel(i.tq("rst_no_tables"));
  empty_->setObjectName(QStringLiteral("muted"));
  root->addWidget(empty_);
  // Draws the page without tables. No request is made here, so cards appear only after refresh is
  // called.
  redraw();
}

// An index outside the grid gives null. The frame belongs to the grid and may be replaced by the
// next refresh, so callers should not hold on to it.
QFrame* FloorPage::card_frame(int i) const {
  return i >= 0 && i < static_cast<int>(frames_.size()) ? frames_[static_cast<size_t>(i)] : nullptr;
}

void FloorPage::refresh() {
  ApiClient* api = &ctx_.api();
  // Each refresh takes a new number and the callbacks compare it with the latest, so a slow old
  // reply cannot overwrite a newer one or emit loaded.
  const int seq = ++refresh_seq_;
  // The request captures the client's pointer and not the page, so the client must outlive the
  // request.
  run_async(
      this, [api] { return api->get("floor.php"); },
      [this, seq](Json reply) {
        if (seq != refresh_seq_) return;  // a newer refresh is on its way
        status_->clear();
        show_floor(reply);
        emit loaded();
      },
      [this, seq](const std::string& message, int status) {
        if (seq != refresh_seq_) return;
        // The old cards stay: a table plan a minute old beats an empty one.
        status_->setText(status == 404 || status == 503 ? ctx_.i18n().tq("server_update_needed")
                                                        : qs(friendly_error(ctx_, message)));
        emit loaded();
      });
}

namespace {

// What a card shows but its minutes: two cards alike here differ on the
// screen in the minutes line alone.
bool same_face(const FloorCard& a, const FloorCard& b) {
  // A new field that cards display must be compared here as well, or a refresh that changes only
  // that field would leave the old card on the screen.
  return a.table_no == b.table_no && a.status == b.status && a.is_busy == b.is_busy &&
         a.is_reserved == b.is_reserved && a.is_free == b.is_free && a.ticket_id == b.ticket_id &&
         a.token_no == b.token_no && a.total == b.total && a.waiter_name == b.waiter_name &&
         a.items_count == b.items_count && a.next_reservation_time == b.next_reservation_time;
}

}  // namespace

// Zero minutes reads as just now; 12 reads as the number, the word for minutes and the word for
// ago.
QString FloorPage::age_text(const FloorCard& c) const {
  const I18n& i = ctx_.i18n();
  return c.elapsed_min < 1 ? i.tq("rst_just_now")
                           : i.numq(c.elapsed_min) + QStringLiteral(" ") + i.tq("minutes") + QStringLiteral(" ") +
                                 i.tq("ago");
}

// A refresh mostly brings the same tables a minute older, or a table or two
// changed: the cards that changed are built again in their place, the
// minutes of the others rewritten, and the rest left alone. Another set of
// tables (added, removed, reordered) is drawn afresh.
void FloorPage::show_floor(const Json& reply) {
  std::vector<FloorCard> cards = floor_cards(reply);
  // Patching is possible only when the old and new lists match index by index, so the table
  // numbers are compared in order and not as a set.
  bool same_tables = grid_ && cards.size() == cards_.size() && frames_.size() == cards_.size();
  for (size_t n = 0; same_tables && n < cards.size(); ++n) same_tables = cards[n].table_no == cards_[n].table_no;
  if (!same_tables) {
    cards_ = std::move(cards);
    redraw();
    return;
  }
  for (size_t n = 0; n < cards.size(); ++n) {
    if (same_face(cards[n], cards_[n])) {
      // Only busy cards have a minutes label; for the others the entry is null.
      if (ages_[n] && cards[n].elapsed_min != cards_[n].elapsed_min) ages_[n]->setText(age_text(cards[n]));
      continue;
    }
    // Stays null unless make_card builds a busy card, so a table that has become free also loses
    // its old minutes pointer.
    QLabel* age = nullptr;
    QFrame* f = make_card(cards[n], &age);
    QFrame* old = frames_[n];
    // The new card takes the same cell and alignment that redraw would give it.
    grid_->addWidget(f, static_cast<int>(n) / COLUMNS, static_cast<int>(n) % COLUMNS, Qt::AlignTop);
    grid_->removeWidget(old);
    // deleteLater waits for the event loop, so without hiding it the old card could show through
    // under the new one until then.
    old->hide();
    old->deleteLater();  // one of its buttons may be what led here
    frames_[n] = f;
    ages_[n] = age;
  }
  // Replaced only after the loop, which still compares against the old cards.
  cards_ = std::move(cards);
  update_summary();
}

void FloorPage::update_summary() {
  const I18n& i = ctx_.i18n();
  const FloorSummary s = floor_summary(cards_);
  // The placeholders are replaced by name, so a translation may put the three counts in any order.
  QString summary = i.tq("rst_floor_summary");
  summary.replace(QStringLiteral("{busy}"), i.numq(s.busy));
  summary.replace(QStringLiteral("{reserved}"), i.numq(s.reserved));
  summary.replace(QStringLiteral("{free}"), i.numq(s.free));
  summary_->setText(summary);
  empty_->setVisible(cards_.empty());
}

void FloorPage::redraw() {
  update_summary();

  // A fresh host: the old cards and their layout go with it in one step.
  auto* host = new QWidget;
  auto* grid = new QGridLayout(host);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(10);
  // These pointers belong to the old host, which is deleted further down; both lists are refilled
  // with the new cards before that.
  frames_.clear();
  ages_.clear();
  for (size_t n = 0; n < cards_.size(); ++n) {
    QLabel* age = nullptr;
    QFrame* f = make_card(cards_[n], &age);
    frames_.push_back(f);
    ages_.push_back(age);
    // Each card as tall as its own content: a free table beside a busy one
    // is not stretched into a tall empty box.
    grid->addWidget(f, static_cast<int>(n) / COLUMNS, static_cast<int>(n) % COLUMNS, Qt::AlignTop);
  }
  for (int c = 0; c < COLUMNS; ++c) grid->setColumnStretch(c, 1);
  // The first row after the cards takes the spare height, which keeps them at the top: seven cards
  // fill rows 0 to 2, and (7 + 2) / 3 = 3 is the row that stretches.
  grid->setRowStretch(static_cast<int>((cards_.size() + COLUMNS - 1) / COLUMNS), 1);
  scroll_->setWidget(host);  // deletes the old host
  grid_host_ = host;
  grid_ = grid;
}

// Builds one card without a parent; adding it to the grid hands it over. `age` is written only for
// a busy card, so callers set it to null first.
QFrame* FloorPage::make_card(const FloorCard& c, QLabel** age) {
  const I18n& i = ctx_.i18n();
  auto* f = new QFrame;
  f->setObjectName(QStringLiteral("card"));
  if (c.is_busy)
    f->setStyleSheet(QStringLiteral("QFrame#card { background: #fffbeb; border: 1px solid #f59e0b; border-radius: 12px; }"));
  else if (c.is_reserved)
    f->setStyleSheet(QStringLiteral("QFrame#card { background: #eff6ff; border: 1px solid #3b82f6; border-radius: 12px; }"));
  const QString table = qs(c.table_no);
  f->setAccessibleName(i.tq("table_no") + QStringLiteral(" ") + table);
  auto* lay = new QVBoxLayout(f);
  lay->setContentsMargins(14, 12, 14, 12);
  lay->setSpacing(4);
  lay->addWidget(line(table, true));
  const char* state = c.is_busy ? "rst_busy" : c.is_reserved ? "rst_reserved" : "rst_free";
  auto* state_label = line(i.tq(state));
  state_label->setObjectName(QStringLiteral("muted"));
  lay->addWidget(state_label);

  auto button = [&](const QString& icon, const char* key, const char* object_name) {
    auto* b = new QPushButton(icon + i.tq(key));
    if (object_name) b->setObjectName(QLatin1String(object_name));
    // The table is part of the accessible name, because the same button text appears on many cards
    // and a screen reader could not tell them apart.
    b->setAccessibleName(i.tq(key) + QStringLiteral(" — ") + table);
    b->setMinimumHeight(TOUCH_TARGET);
    return b;
  };

  const FloorCard card = c;  // the buttons keep their own copy across refreshes
  if (c.is_busy) {
    // A token number of 0 counts as none and gets no line.
    if (c.token_no && *c.token_no != 0) lay->addWidget(line(i.tq("token") + QStringLiteral(": ") + i.numq(*c.token_no)));
    if (!c.waiter_name.empty()) lay->addWidget(line(i.tq("waiter") + QStringLiteral(": ") + qs(c.waiter_name)));
    if (c.items_count) lay->addWidget(line(i.numq(*c.items_count) + QStringLiteral(" ") + i.tq("items")));
    lay->addWidget(line(i.moneyq(c.total), true));
    QLabel* minutes = line(age_text(c));
    if (age) *age = minutes;
    lay->addWidget(minutes);
    auto* load = button(QStringLiteral("🧾 "), "rst_load_pos", "primary");
    connect(load, &QPushButton::clicked, this, [this, card] { open_ticket(card); });
    lay->addWidget(load);
    auto* row = new QHBoxLayout;
    auto* move = button(QString(), "rst_move_ticket", nullptr);
    connect(move, &QPushButton::clicked, this, [this, card] { move_ticket(card); });
    auto* merge = button(QString(), "rst_merge_ticket", nullptr);  // merging deletes nothing
    connect(merge, &QPushButton::clicked, this, [this, card] { merge_ticket(card); });
    row->addWidget(move);
    row->addWidget(merge);
    lay->addLayout(row);
  } else if (c.is_reserved) {
    // A reserved card has no buttons, just the time of the next booking when the server sent one.
    if (c.next_reservation_time)
      lay->addWidget(line(i.tq("rst_next_reservation") + QStringLiteral(": ") + qs(i.digits(*c.next_reservation_time))));
  } else {
    auto* add = button(QStringLiteral("➕ "), "rst_new_ticket", "primary");
    connect(add, &QPushButton::clicked, this, [this, card] { new_ticket(card); });
    lay->addWidget(add);
  }
  return f;
}

void FloorPage::new_ticket(const FloorCard& card) {
  // The dedicated hook is preferred. Without it the counter gets a blank ticket through
  // load_ticket, with id 0, the table's number and an empty cart; with neither hook the click does
  // nothing.
  if (hooks_.new_ticket) {
    hooks_.new_ticket(Json(card.table_no));
  } else if (hooks_.load_ticket) {
    hooks_.load_ticket(Json{{"id", 0}, {"table_no", card.table_no}, {"cart", {{"items", Json::array()}}}});
  }
}

void FloorPage::open_ticket(const FloorCard& card) {
  // Without a hook to receive the ticket or an id to look for, nothing is requested.
  if (!hooks_.load_ticket || !card.ticket_id) return;
  const long long id = *card.ticket_id;
  ApiClient* api = &ctx_.api();
  // Two tables clicked one after the other: the counter gets the last one,
  // whichever reply comes first.
  const int seq = ++open_seq_;
  run_async(
      this, [api] { return api->tickets(); },
      [this, id, seq](Json list) {
        // Runs before the sequence check, so the kitchen side gets the list even when a later
        // click has overtaken this one.
        kot_open_tickets_listed(list);
        if (seq != open_seq_) return;
        for (const Json& t : list)
          if (whole_or(field(t, "id"), 0) == id) {
            // The card holds only a summary, so the full ticket is taken from the fresh list by
            // its id.
            Json ticket = t;
            emit action_done();
            hooks_.load_ticket(ticket);
            return;
          }
        // Billed or merged away since the floor was drawn.
        show_error(this, ctx_, ctx_.i18n().t("rst_ticket_not_found"));
        emit action_done();
        refresh();
      },
      [this, seq](const std::string& message, int) {
        // An overtaken request fails silently; the later click reports its own outcome.
        if (seq != open_seq_) return;
        show_error(this, ctx_, message);
        emit action_done();
      });
}

void FloorPage::move_ticket(const FloorCard& card) {
  const I18n& i = ctx_.i18n();
  const std::vector<std::string> targets = move_targets(cards_, card.table_no);
  if (targets.empty()) {
    info(this, i.tq("rst_no_free_table"), i.tq("rst_move_title"));
    return;
  }
  QStringList labels;
  for (const auto& t : targets) labels << qs(t);
  // The dialog runs its own event loop, in which the page may be deleted. The guarded pointer
  // turns null then, and it is tested before any member is used again.
  QPointer<FloorPage> self(this);
  bool ok = false;
  const QString choice =
      QInputDialog::getItem(this, i.tq("rst_move_title"), i.tq("rst_move_prompt"), labels, 0, false, &ok);
  if (!self || !ok || choice.trimmed().isEmpty()) return;
  // A card without a ticket gives a null id, which validate_move rejects with its message instead
  // of a request being sent.
  const Json id = card.ticket_id ? Json(*card.ticket_id) : Json();
  if (std::string key = validate_move(id, choice.toStdString()); !key.empty()) {
    show_error(this, ctx_, i.t(key));
    return;
  }
  const Json body = build_move_payload(id, choice.toStdString());
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, body] { return api->post("ticket_move.php", body); },
      [this](Json) {
        say_done(this, ctx_.i18n().tq("rst_move_done"));
        emit action_done();
        // The cards are not changed locally; the new layout comes from the server with this
        // refresh.
        refresh();
      },
      [this](const std::string& message, int) {
        show_error(this, ctx_, message);
        emit action_done();
      });
}

void FloorPage::merge_ticket(const FloorCard& card) {
  const I18n& i = ctx_.i18n();
  const Json source = card.ticket_id ? Json(*card.ticket_id) : Json();
  // Each candidate is sure to have a ticket id, which is why it can be dereferenced below without
  // a test.
  const std::vector<FloorCard> candidates = merge_candidates(cards_, source);
  if (candidates.empty()) {
    info(this, i.tq("rst_no_other_tickets"), i.tq("rst_merge_title"));
    return;
  }
  QStringList labels;
  // Labels are added in the order of the candidates, so the position of the chosen label is also
  // the index of its ticket.
  for (const auto& c : candidates) {
    QString label = qs(c.table_no);
    if (c.token_no && *c.token_no != 0) label += QStringLiteral(" — ") + i.tq("token") + QStringLiteral(": ") + i.numq(*c.token_no);
    labels << label;
  }
  QPointer<FloorPage> self(this);
  bool ok = false;
  const QString choice =
      QInputDialog::getItem(this, i.tq("rst_merge_title"), i.tq("rst_merge_prompt"), labels, 0, false, &ok);
  if (!self || !ok) return;
  const int at = static_cast<int>(labels.indexOf(choice));
  if (at < 0) return;
  const Json into = Json(*candidates[static_cast<size_t>(at)].ticket_id);
  if (std::string key = validate_merge(source, into); !key.empty()) {
    show_error(this, ctx_, i.t(key));
    return;
  }
  // No is the default button, so pressing Enter by habit does not merge. This second dialog can
  // also outlive the page, hence the repeated test of self.
  const auto answer = QMessageBox::question(this, i.tq("rst_merge_title"), i.tq("rst_merge_confirm"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (!self || answer != QMessageBox::Yes) return;
  const Json body = build_merge_payload(source, into);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, body] { return api->post("ticket_merge.php", body); },
      [this, body](Json reply) {
        // The kitchen has already had the source's dishes: the merged
        // ticket's printed record takes them along, so its next copy prints
        // neither them again nor misses what was never printed.
        const long long into_id = whole_or(body["into_id"], 0), source_id = whole_or(body["ticket_id"], 0);
        // Both records are read by the ids that were sent, not from cards_, which may have been
        // refreshed meanwhile. With 2 teas printed for the target and 1 for the source, the merged
        // record holds 3.
        auto merged = merged_printed_lines(store().get(into_id), store().get(source_id), field(reply, "key_map"));
        // Nothing is stored when neither ticket was printed. Otherwise the record is stored with
        // the merged ticket's updated_at from the reply.
        if (merged) store().put(into_id, field(record_of(reply, "ticket"), "updated_at"), *merged);
        say_done(this, ctx_.i18n().tq("rst_merge_done"));
        emit action_done();
        refresh();
      },
      [this](const std::string& message, int) {
        show_error(this, ctx_, message);
        emit action_done();
      });
}

}  // namespace kavelo
