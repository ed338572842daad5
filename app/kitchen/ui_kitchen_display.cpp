#include "kitchen/ui_kitchen_display.h"
#include "l10n/quantity.h"

#include "core/order_types.h"
#include "widgets/ctx.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <unordered_map>
#include <unordered_set>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace kavelo {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Large type for a wall screen. One sheet for the whole page, its labels
// picked by a `kds` property: a sheet per label made a redraw of 100 cards
// parse some 800 sheets (over half a second on the interface thread).
constexpr const char* PAGE_STYLE =
    "QLabel[kds=\"title\"] { font-size: 28px; font-weight: bold; }"
    " QLabel[kds=\"meta\"] { font-size: 20px; }"
    " QLabel[kds=\"item\"] { font-size: 26px; }"
    " QLabel[kds=\"section\"] { font-size: 24px; font-weight: bold; }"
    " QPushButton[kds=\"action\"] { font-size: 20px; }"
    " QFrame#card[kds=\"done\"] { background: #eceff1; border: 1px solid #dfe5ea; border-radius: 12px; }"
    " QFrame#card[kds=\"done\"] QLabel { color: #63707a; }";

void kds(QWidget* w, const char* role) { w->setProperty("kds", QString::fromLatin1(role)); }
constexpr int BUTTON_HEIGHT = 56;

}  // namespace

MonotonicClock steady_clock_ms() {
  return [] {
    static QElapsedTimer t = [] {
      QElapsedTimer e;
      e.start();
      return e;
    }();
    return static_cast<long long>(t.elapsed());
  };
}

long long kitchen_elapsed_min(const Json& ticket, std::optional<long long> ms_since_fetch) {
  long long m = whole_or(field(ticket, "elapsed_min"), 0);
  if (ms_since_fetch && *ms_since_fetch > 0) m += *ms_since_fetch / 60000;
  return m;
}

KitchenGroups split_kitchen_tickets(const Json& list) {
  KitchenGroups g;
  if (!list.is_array()) return g;
  for (const Json& t : list) {
    if (!t.is_object()) continue;
    (whole_or(field(t, "kitchen_done"), 0) == 0 ? g.pending : g.done).push_back(t);
  }
  auto oldest_first = [](const Json& a, const Json& b) {
    return whole_or(field(a, "elapsed_min"), 0) > whole_or(field(b, "elapsed_min"), 0);
  };
  std::stable_sort(g.pending.begin(), g.pending.end(), oldest_first);
  std::stable_sort(g.done.begin(), g.done.end(), oldest_first);
  return g;
}

KitchenPage::KitchenPage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx), clock_(steady_clock_ms()) {
  const I18n& i = ctx_.i18n();
  setStyleSheet(QLatin1String(PAGE_STYLE));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("🍳 ") + i.tq("kitchen_display"));
  kds(title, "title");
  header->addWidget(title, 1);
  refresh_btn_ = new QPushButton(QStringLiteral("↻ ") + i.tq("refresh"));
  refresh_btn_->setAccessibleName(i.tq("refresh"));
  refresh_btn_->setMinimumHeight(BUTTON_HEIGHT);
  connect(refresh_btn_, &QPushButton::clicked, this, &KitchenPage::refresh);
  header->addWidget(refresh_btn_);
  root->addLayout(header);

  status_ = new QLabel;
  status_->setWordWrap(true);
  status_->setStyleSheet(error_label_style() + QStringLiteral(" font-size: 18px;"));
  root->addWidget(status_);

  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setAccessibleName(i.tq("kitchen_display"));
  root->addWidget(scroll_, 1);

  refresh_timer_ = new QTimer(this);
  refresh_timer_->setInterval(REFRESH_MS);
  connect(refresh_timer_, &QTimer::timeout, this, &KitchenPage::refresh);
  tick_timer_ = new QTimer(this);
  tick_timer_->setInterval(TICK_MS);
  connect(tick_timer_, &QTimer::timeout, this, &KitchenPage::update_ages);
  redraw();
}

void KitchenPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  refresh_timer_->start();
  tick_timer_->start();
  refresh();
}

void KitchenPage::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  refresh_timer_->stop();
  tick_timer_->stop();
}

void KitchenPage::refresh() {
  ApiClient* api = &ctx_.api();
  const int seq = ++refresh_seq_;
  run_async(
      this, [api] { return api->kitchen_tickets(); },
      [this, seq](Json list) {
        if (seq != refresh_seq_) return;  // a newer fetch is on its way
        status_->clear();
        show_tickets(std::move(list));
        emit loaded();
      },
      [this, seq](const std::string& message, int status) {
        if (seq != refresh_seq_) return;
        show_failure(message, status);  // the last good cards stay, still counting
        emit loaded();
      });
}

namespace {

// A ticket as its card shows it, less its age.
Json card_face(const Json& t) {
  Json f = t;
  if (f.is_object()) f.erase("elapsed_min");
  return f;
}

bool same_cards(const Json& a, const Json& b) {
  if (!a.is_array() || !b.is_array() || a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (card_face(a[k]) != card_face(b[k])) return false;
  return true;
}

}  // namespace

void KitchenPage::show_tickets(Json list) {
  if (!list.is_array()) list = Json::array();
  // Rebuilding a hundred cards costs a few hundred milliseconds of the
  // interface thread; most refreshes bring the same orders a little older.
  const bool rebuild = !host_ || !same_cards(tickets_, list);
  tickets_ = std::move(list);
  fetched_at_ = clock_();
  if (rebuild)
    redraw();
  else
    update_ages();
}

void KitchenPage::update_ages() {
  if (!host_) return;
  std::unordered_map<long long, const Json*> by_id;
  for (const Json& t : tickets_) by_id[whole_or(field(t, "id"), 0)] = &t;
  for (QLabel* l : host_->findChildren<QLabel*>()) {
    const QVariant id = l->property("ticket_age");
    if (!id.isValid()) continue;
    if (auto it = by_id.find(id.toLongLong()); it != by_id.end()) l->setText(age_line(*it->second));
  }
}

void KitchenPage::show_failure(const std::string& message, int status) {
  const I18n& i = ctx_.i18n();
  if (status == 404)
    status_->setText(i.tq("server_update_needed"));
  else if (status == 403)
    status_->setText(i.tq("kitchen_no_perm"));
  else
    status_->setText(qs(friendly_error(ctx_, message)));
}

void KitchenPage::mark_done(long long ticket_id, bool done) {
  if (ticket_id <= 0) return;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, ticket_id, done] { return api->kitchen_done(ticket_id, Json(done ? 1 : 0)); },
      [this](Json) {
        emit done_changed();
        refresh();
      },
      [this](const std::string& message, int status) {
        show_failure(message, status);
        emit done_changed();
        redraw(true);  // the card's button comes back
      });
}

QString KitchenPage::age_text(long long ticket_id) const {
  if (!host_) return {};
  for (QLabel* l : host_->findChildren<QLabel*>())
    if (l->property("ticket_age").toLongLong() == ticket_id && ticket_id != 0) return l->text();
  return {};
}

void KitchenPage::redraw(bool fresh) {
  const I18n& i = ctx_.i18n();
  if (!host_) {
    host_ = new QWidget;
    host_layout_ = new QVBoxLayout(host_);
    host_layout_->setContentsMargins(0, 0, 0, 0);
    host_layout_->setSpacing(8);
    scroll_->setWidget(host_);
  }
  // The layout is emptied of its items; the cards stay, to be used again.
  std::vector<QWidget*> dropped, old_cards;
  while (QLayoutItem* item = host_layout_->takeAt(0)) {
    if (QWidget* w = item->widget()) (w->property("kds_card").isValid() ? old_cards : dropped).push_back(w);
    delete item;
  }
  std::unordered_map<long long, Card> kept;
  kept.swap(cards_);
  if (fresh) kept.clear();
  std::unordered_set<QWidget*> used;
  const KitchenGroups g = split_kitchen_tickets(tickets_);
  if (g.pending.empty() && g.done.empty()) {
    auto* none = new QLabel(i.tq("no_kitchen_tickets"));
    none->setObjectName(QStringLiteral("muted"));
    kds(none, "meta");
    host_layout_->addWidget(none);
  }
  auto section = [&](const char* key, const std::vector<Json>& group, bool done) {
    if (group.empty()) return;
    auto* h = new QLabel(QStringLiteral("<b>") + i.tq(key).toHtmlEscaped() + QStringLiteral("</b> (") +
                         i.numq(static_cast<long long>(group.size())) + QStringLiteral(")"));
    kds(h, "section");
    host_layout_->addWidget(h);
    for (const Json& t : group) {
      const long long id = whole_or(field(t, "id"), 0);
      Json face = card_face(t);
      QWidget* card = nullptr;
      if (auto it = kept.find(id); id != 0 && it != kept.end()) {
        if (it->second.done == done && it->second.face == face) card = it->second.widget;
        kept.erase(it);
      }
      if (!card) {
        card = make_card(t, done);
        card->setProperty("kds_card", id);
      }
      used.insert(card);
      host_layout_->addWidget(card);
      if (id != 0 && !cards_.count(id)) cards_[id] = Card{card, std::move(face), done};
    }
  };
  section("kitchen_pending", g.pending, false);
  section("kitchen_done_section", g.done, true);
  host_layout_->addStretch(1);
  for (QWidget* w : old_cards)
    if (!used.count(w)) dropped.push_back(w);
  for (QWidget* w : dropped) {
    w->hide();
    w->setParent(nullptr);  // off the page at once
    w->deleteLater();       // its button may be what led here
  }
  update_ages();
}

// Order type, QR mark and age: the line the minute tick rewrites.
QString KitchenPage::age_line(const Json& t) const {
  const I18n& i = ctx_.i18n();
  QStringList meta;
  const std::string type = text_of(field(t, "order_type"));
  if (!type.empty()) {
    const std::string key = order_type_label_key(type);
    meta << (key.empty() ? qs(type) : i.tq(key));
  }
  if (text_of(field(t, "source")) == "qr") meta << QStringLiteral("📱 ") + i.tq("qr_order");
  std::optional<long long> since;
  if (fetched_at_) since = clock_() - *fetched_at_;
  meta << i.numq(kitchen_elapsed_min(t, since)) + QStringLiteral(" ") + i.tq("minutes") + QStringLiteral(" ") +
              i.tq("ago");
  return meta.join(QStringLiteral("  •  "));
}

QWidget* KitchenPage::make_card(const Json& t, bool done) {
  const I18n& i = ctx_.i18n();
  auto* f = new QFrame;
  f->setObjectName(QStringLiteral("card"));
  if (done) kds(f, "done");
  auto* lay = new QVBoxLayout(f);
  lay->setContentsMargins(16, 12, 16, 12);
  lay->setSpacing(4);

  const long long token = whole_or(field(t, "token_no"), 0);
  QString title = token != 0 ? i.tq("token") + QStringLiteral(": ") + i.numq(token) : QStringLiteral("—");
  const std::string table = text_of(field(t, "table_no"));
  if (!table.empty()) title += QStringLiteral("  •  ") + i.tq("table_no") + QStringLiteral(": ") + qs(table);
  auto* top = new QHBoxLayout;
  auto* title_label = new QLabel(title);
  kds(title_label, "title");
  title_label->setWordWrap(true);
  top->addWidget(title_label, 1);

  auto* meta_label = new QLabel(age_line(t));
  kds(meta_label, "meta");
  meta_label->setProperty("ticket_age", whole_or(field(t, "id"), 0));
  top->addWidget(meta_label, 0, Qt::AlignRight | Qt::AlignTop);
  lay->addLayout(top);

  if (const std::string waiter = text_of(field(t, "waiter_name")); !waiter.empty()) {
    auto* w = new QLabel(i.tq("waiter") + QStringLiteral(": ") + qs(waiter));
    kds(w, "meta");
    lay->addWidget(w);
  }
  const Json& items = field(t, "items");
  if (items.is_array())
    for (const Json& it : items) {
      auto* l = new QLabel(QStringLiteral("• ") + qs(text_of(field(it, "name"))) + QStringLiteral("  × ") +
                           QString::fromStdString(qty_text(field(it, "qty"), i.lang())));
      kds(l, "item");
      l->setWordWrap(true);
      lay->addWidget(l);
    }

  const long long id = whole_or(field(t, "id"), 0);
  auto* b = new QPushButton(i.tq(done ? "undo_done" : "ready_done"));
  if (!done) b->setObjectName(QStringLiteral("primary"));
  b->setMinimumHeight(BUTTON_HEIGHT);
  kds(b, "action");
  b->setAccessibleName(i.tq(done ? "undo_done" : "ready_done") + QStringLiteral(" — ") + title);
  connect(b, &QPushButton::clicked, this, [this, b, id, done] {
    b->setEnabled(false);  // one call per press; the redraw brings a fresh button
    mark_done(id, !done);
  });
  lay->addWidget(b, 0, Qt::AlignLeft);
  return f;
}

}  // namespace kavelo
