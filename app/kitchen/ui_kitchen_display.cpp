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
#include <QPainter>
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

// One order's card, drawn by itself: title, age line, waiter and dishes
// are painted, not labels, so a hundred cards are a hundred widgets and
// their buttons instead of a thousand labels whose wrapped text every
// layout pass measured again. The lines are measured once per width. What
// the card says is its accessible name (the title) and description (the
// other lines, one a line), for screen readers and checks.
class KitchenCard : public QFrame {
 public:
  static constexpr int MARGIN_X = 16, MARGIN_Y = 12, SPACING = 4, GAP = 12;

  KitchenCard(QString title, QString age, QStringList lines, bool done, QPushButton* button)
      : title_(std::move(title)), age_(std::move(age)), lines_(std::move(lines)), done_(done), button_(button) {
    setObjectName(QStringLiteral("card"));
    if (done) kds(this, "done");
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    title_font_ = font();
    title_font_.setPixelSize(28);
    title_font_.setBold(true);
    meta_font_ = font();
    meta_font_.setPixelSize(20);
    item_font_ = font();
    item_font_.setPixelSize(26);
    button_->setParent(this);
    setAccessibleName(title_);
    setProperty("painted_text", true);  // its text is in its accessible name and description
    describe();
  }

  const QString& age() const { return age_; }
  void set_age(const QString& age) {
    if (age == age_) return;
    const bool wider = QFontMetrics(meta_font_).horizontalAdvance(age) != QFontMetrics(meta_font_).horizontalAdvance(age_);
    age_ = age;
    describe();
    if (wider) {
      measured_width_ = -1;
      updateGeometry();
    }
    update();
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    measure(w);
    return height_;
  }
  QSize sizeHint() const override {
    const int w = 480;
    return {w, heightForWidth(w)};
  }
  QSize minimumSizeHint() const override { return {button_->sizeHint().width() + 2 * MARGIN_X, 0}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QFrame::resizeEvent(e);
    measure(width());
    const QSize b = button_->sizeHint().expandedTo(QSize(0, BUTTON_HEIGHT));
    button_->setGeometry(MARGIN_X, button_top_, std::min(b.width(), width() - 2 * MARGIN_X), b.height());
  }

  void paintEvent(QPaintEvent* e) override {
    QFrame::paintEvent(e);  // the card's background and border from the style sheet
    measure(width());
    QPainter p(this);
    p.setPen(done_ ? QColor(0x63, 0x70, 0x7a) : palette().color(QPalette::WindowText));
    p.setFont(title_font_);
    p.drawText(title_rect_, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, title_);
    p.setFont(meta_font_);
    p.drawText(age_rect_, Qt::TextWordWrap | Qt::AlignRight | Qt::AlignTop, age_);
    for (const Line& l : measured_) {
      p.setFont(l.item ? item_font_ : meta_font_);
      p.drawText(l.rect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, l.text);
    }
  }

 private:
  struct Line {
    QString text;
    bool item = false;
    QRect rect;
  };

  void describe() {
    QStringList all{age_};
    all << lines_;
    setAccessibleDescription(all.join(QLatin1Char('\n')));
  }

  // Places every line for a card `w` wide; the button goes below them.
  void measure(int w) const {
    if (w == measured_width_) return;
    measured_width_ = w;
    const int inner = std::max(40, w - 2 * MARGIN_X);
    const QFontMetrics tm(title_font_), mm(meta_font_), im(item_font_);
    // Some room to spare: the emoji of a QR order come from another font,
    // whose advance the metrics may put a little short.
    const int age_w = std::min(mm.horizontalAdvance(age_) + 24, inner / 2);
    const QRect age_box = mm.boundingRect(QRect(0, 0, age_w, 10000), Qt::TextWordWrap, age_);
    const int title_w = std::max(20, inner - age_w - GAP);
    const QRect title_box = tm.boundingRect(QRect(0, 0, title_w, 10000), Qt::TextWordWrap, title_);
    title_rect_ = QRect(MARGIN_X, MARGIN_Y, title_w, title_box.height());
    age_rect_ = QRect(MARGIN_X + inner - age_w, MARGIN_Y, age_w, age_box.height());
    int y = MARGIN_Y + std::max(title_box.height(), age_box.height()) + SPACING;
    measured_.clear();
    for (int k = 0; k < lines_.size(); ++k) {
      // The first line is the waiter's when the card has one (meta type).
      const bool item = !(k == 0 && has_waiter_);
      const QFontMetrics& fm = item ? im : mm;
      const QRect box = fm.boundingRect(QRect(0, 0, inner, 10000), Qt::TextWordWrap, lines_[k]);
      measured_.push_back(Line{lines_[k], item, QRect(MARGIN_X, y, inner, box.height())});
      y += box.height() + SPACING;
    }
    button_top_ = y;
    const int bh = std::max(BUTTON_HEIGHT, button_->sizeHint().height());
    height_ = y + bh + MARGIN_Y;
  }

 public:
  bool has_waiter_ = false;

 private:
  QString title_, age_;
  QStringList lines_;
  bool done_;
  QPushButton* button_;
  QFont title_font_, meta_font_, item_font_;
  mutable int measured_width_ = -1;
  mutable int height_ = 0;
  mutable int button_top_ = 0;
  mutable QRect title_rect_, age_rect_;
  mutable std::vector<Line> measured_;
};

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
  slice_timer_ = new QTimer(this);
  slice_timer_->setSingleShot(true);
  slice_timer_->setInterval(0);
  connect(slice_timer_, &QTimer::timeout, this, &KitchenPage::build_slice);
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
  for (auto& [id, card] : cards_)
    if (auto it = by_id.find(id); it != by_id.end())
      static_cast<KitchenCard*>(card.widget)->set_age(age_line(*it->second));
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
  auto it = cards_.find(ticket_id);
  if (ticket_id == 0 || it == cards_.end()) return {};
  return static_cast<KitchenCard*>(it->second.widget)->age();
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
  // Cards still waiting for their slice of an earlier redraw are placed
  // by this one (those built already are dropped).
  for (Waiting& w : waiting_)
    if (w.card) {
      w.card->setParent(nullptr);
      w.card->deleteLater();
    }
  waiting_.clear();
  next_waiting_ = 0;
  int built = 0;   // new cards built now
  int place = 0;   // the layout index of the next item, waiting cards counted
  std::unordered_set<QWidget*> used;
  const KitchenGroups g = split_kitchen_tickets(tickets_);
  if (g.pending.empty() && g.done.empty()) {
    auto* none = new QLabel(i.tq("no_kitchen_tickets"));
    none->setObjectName(QStringLiteral("muted"));
    kds(none, "meta");
    host_layout_->addWidget(none);
    ++place;
  }
  auto section = [&](const char* key, const std::vector<Json>& group, bool done) {
    if (group.empty()) return;
    auto* h = new QLabel(QStringLiteral("<b>") + i.tq(key).toHtmlEscaped() + QStringLiteral("</b> (") +
                         i.numq(static_cast<long long>(group.size())) + QStringLiteral(")"));
    kds(h, "section");
    host_layout_->addWidget(h);
    ++place;
    for (const Json& t : group) {
      const long long id = whole_or(field(t, "id"), 0);
      Json face = card_face(t);
      QWidget* card = nullptr;
      if (auto it = kept.find(id); id != 0 && it != kept.end()) {
        if (it->second.done == done && it->second.face == face) card = it->second.widget;
        kept.erase(it);
      }
      if (!card && built >= FIRST_CARDS) {
        // Beyond the first screenful: built in later slices, in order.
        waiting_.push_back(Waiting{t, done, place++});
        continue;
      }
      if (!card) {
        card = make_card(t, done);
        card->setProperty("kds_card", id);
        ++built;
      }
      used.insert(card);
      host_layout_->addWidget(card);
      ++place;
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
  if (!waiting_.empty()) slice_timer_->start();
}

void KitchenPage::build_slice() {
  if (!host_layout_) return;
  // Each slice builds and polishes its cards off the layout; the last one
  // places them all, so the list is laid out once, not once per slice.
  int n = 0;
  while (next_waiting_ < waiting_.size() && n++ < SLICE_CARDS) {
    Waiting& w = waiting_[next_waiting_++];
    w.card = make_card(w.ticket, w.done);
    w.card->setProperty("kds_card", whole_or(field(w.ticket, "id"), 0));
    w.card->setParent(host_);  // hidden until placed
    w.card->ensurePolished();
    for (QWidget* child : w.card->findChildren<QWidget*>()) child->ensurePolished();
    w.card->heightForWidth(host_->width());
  }
  if (next_waiting_ < waiting_.size()) {
    slice_timer_->start();
    return;
  }
  for (Waiting& w : waiting_) {
    const long long id = whole_or(field(w.ticket, "id"), 0);
    host_layout_->insertWidget(w.place, w.card);
    w.card->show();
    if (id != 0 && !cards_.count(id)) cards_[id] = Card{w.card, card_face(w.ticket), w.done};
  }
  waiting_.clear();
  next_waiting_ = 0;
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
  const long long minutes = kitchen_elapsed_min(t, since);
  meta << (minutes < 1 ? i.tq("rst_just_now")
                       : i.numq(minutes) + QStringLiteral(" ") + i.tq("minutes") + QStringLiteral(" ") + i.tq("ago"));
  return meta.join(QStringLiteral("  •  "));
}

QWidget* KitchenPage::make_card(const Json& t, bool done) {
  const I18n& i = ctx_.i18n();
  const long long token = whole_or(field(t, "token_no"), 0);
  QString title = token != 0 ? i.tq("token") + QStringLiteral(": ") + i.numq(token) : QStringLiteral("—");
  const std::string table = text_of(field(t, "table_no"));
  if (!table.empty()) title += QStringLiteral("  •  ") + i.tq("table_no") + QStringLiteral(": ") + qs(table);

  QStringList lines;
  const std::string waiter = text_of(field(t, "waiter_name"));
  if (!waiter.empty()) lines << i.tq("waiter") + QStringLiteral(": ") + qs(waiter);
  const Json& items = field(t, "items");
  if (items.is_array())
    for (const Json& it : items)
      lines << QStringLiteral("• ") + qs(text_of(field(it, "name"))) + QStringLiteral("  × ") +
                   QString::fromStdString(qty_text(field(it, "qty"), i.lang()));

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
  auto* card = new KitchenCard(title, age_line(t), lines, done, b);
  card->has_waiter_ = !waiter.empty();
  card->setProperty("ticket_age", id);
  return card;
}

}  // namespace kavelo
