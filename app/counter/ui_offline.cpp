/*
 * Shows the state of the offline sales on the counter's screen and lets the owner settle refused
 * ones. The bar keeps no counts of its own: each refresh() reads the sender and its outbox afresh,
 * on the sender's changed() signal and on a timer. Its attention button opens a dialog on a copy
 * of the refused sales. Settling one there calls the sender, which removes it on a worker and then
 * emits changed(), and that brings the bar up to date.
 */
#include "counter/ui_offline.h"

#include "counter/outbox_sender.h"
#include "widgets/ctx.h"
#include "widgets/ui_common.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kavelo {

namespace {

// Replaces every "{name}" in the translated text, so {"n", "5"} turns "{n}" into "5". The pairs
// are applied in turn, so a value that itself contains a later placeholder would have it replaced
// too.
QString filled(const I18n& i, const char* key, std::initializer_list<std::pair<const char*, QString>> values) {
  QString text = i.tq(key);
  for (const auto& [name, value] : values) text.replace(QStringLiteral("{%1}").arg(QLatin1String(name)), value);
  return text;
}

// "12 min" / "3 h" of the list's age.
QString age_text(const I18n& i, long long seconds) {
  // A clock set back can make the age negative, which shows as 0 minutes. Both divisions round
  // down: 7199 seconds are 119 minutes, 7200 are 2 hours, and 179 minutes are still 2 hours.
  const long long minutes = std::max(0LL, seconds / 60);
  if (minutes < 120) return filled(i, "offline_minutes", {{"n", i.numq(minutes)}});
  return filled(i, "offline_hours", {{"n", i.numq(minutes / 60)}});
}

}  // namespace

QString provisional_number(const I18n& i, const std::string& counter, long long number) {
  return filled(i, "offline_no", {{"code", QString::fromStdString(counter)}, {"n", i.numq(number)}});
}

QString sale_time_text(const I18n& i, long long secs) {
  const QDateTime at = QDateTime::fromSecsSinceEpoch(secs);
  // Both dates are in local time, so the short form ends at local midnight; a sale from 23:50
  // shows its date ten minutes later.
  const QString fmt = at.date() == QDate::currentDate() ? QStringLiteral("HH:mm") : QStringLiteral("dd/MM HH:mm");
  return QString::fromStdString(i.digits(at.toString(fmt).toStdString()));
}

// ---------------------------------------------------------------- bar

OfflineBar::OfflineBar(Ctx& ctx, OutboxSender* sender, std::function<long long()> products_loaded_at,
                       QWidget* parent)
    : QFrame(parent), ctx_(ctx), sender_(sender), products_loaded_at_(std::move(products_loaded_at)) {
  // The style sheet below selects by this name, which keeps the border and background off the
  // labels inside; the two must change together.
  setObjectName(QStringLiteral("offline_bar"));
  setStyleSheet(QStringLiteral("#offline_bar { background: #fff3cd; border: 1px solid #e0c36a; border-radius: 6px; }"));
  const I18n& i = ctx_.i18n();
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(8, 4, 8, 4);
  auto* texts = new QVBoxLayout;
  text_ = new QLabel;
  text_->setObjectName(QStringLiteral("offline_text"));
  text_->setWordWrap(true);
  text_->setStyleSheet(QStringLiteral("color: #7a5a00; font-weight: bold;"));
  age_ = new QLabel;
  age_->setObjectName(QStringLiteral("muted"));
  attention_ = new QLabel;
  attention_->setWordWrap(true);
  attention_->setStyleSheet(QStringLiteral("color: #a12a1b; font-weight: bold;"));
  texts->addWidget(text_);
  texts->addWidget(age_);
  texts->addWidget(attention_);
  lay->addLayout(texts, 1);
  show_attention_ = new QPushButton(i.tq("offline_attention_btn"));
  show_attention_->setAccessibleName(i.tq("offline_attention_title"));
  send_ = new QPushButton(i.tq("offline_send_now"));
  send_->setAccessibleName(send_->text());
  lay->addWidget(show_attention_);
  lay->addWidget(send_);
  hide();
  // Without a sender the bar stays hidden for good, and the connections below can rely on sender_
  // being set.
  if (!sender_) return;
  connect(send_, &QPushButton::clicked, sender_, &OutboxSender::send_now);
  connect(show_attention_, &QPushButton::clicked, this, [this] {
    // The dialog works on the refused sales as they are at this click. exec() keeps events
    // running, so rounds go on meanwhile, but a sale refused during that time appears only when
    // the dialog is opened again.
    OfflineAttentionDialog dlg(ctx_, sender_->outbox().attention(), sender_, window());
    dlg.exec();
  });
  connect(sender_, &OutboxSender::changed, this, &OfflineBar::refresh);
  // The age of the list and of the oldest sale move with the clock.
  auto* tick = new QTimer(this);
  // Ages are shown in whole minutes, so a tick each half minute keeps them at most about that far
  // behind.
  tick->setInterval(30'000);
  connect(tick, &QTimer::timeout, this, &OfflineBar::refresh);
  tick->start();
  // The sender may already hold sales or be offline before this bar was connected, and no signal
  // would tell of it.
  refresh();
}

void OfflineBar::refresh() {
  if (!sender_) return;
  const I18n& i = ctx_.i18n();
  const Outbox& box = sender_->outbox();
  const int waiting = box.waiting_count();
  const int refused = static_cast<int>(box.attention().size());
  const bool offline = sender_->offline();
  if (waiting == 0 && refused == 0 && !offline) {
    hide();
    return;
  }
  // Stays empty when only refused sales are left and the server answers; the main label is then
  // hidden and just the attention line shows.
  QString line;
  if (waiting > 0) {
    // Each call locks the outbox anew, and a worker may remove the last waiting sale between the
    // count and this read; value_or covers the empty result.
    line = filled(i, "offline_banner",
                  {{"n", i.numq(waiting)}, {"time", sale_time_text(i, box.oldest_waiting().value_or(0))}});
    // While offline a round is only another try at reaching the server, so it is not announced as
    // sending.
    if (sender_->sending() && !offline) line += QStringLiteral(" — ") + i.tq("offline_sending");
  } else if (offline) {
    line = i.tq("offline_banner_none");
  }
  text_->setText(line);
  text_->setAccessibleName(line);
  text_->setVisible(!line.isEmpty());
  send_->setVisible(waiting > 0);
  // The sender emits changed() when a round starts and when it ends, which is what turns this
  // button off and on again.
  send_->setEnabled(!sender_->sending());

  const long long loaded = products_loaded_at_ ? products_loaded_at_() : 0;
  // A load time of 0 means none is known; without this check the age would be counted from 1970.
  const bool show_age = offline && loaded > 0;
  if (show_age) {
    const QString age =
        filled(i, "offline_products_age", {{"age", age_text(i, QDateTime::currentSecsSinceEpoch() - loaded)}});
    age_->setText(age);
    age_->setAccessibleName(age);
  }
  age_->setVisible(show_age);

  if (refused > 0) {
    const QString text = filled(i, "offline_attention", {{"n", i.numq(refused)}});
    attention_->setText(text);
    attention_->setAccessibleName(text);
  }
  attention_->setVisible(refused > 0);
  show_attention_->setVisible(refused > 0);
  show();
}

// ---------------------------------------------------------------- attention

OfflineAttentionDialog::OfflineAttentionDialog(Ctx& ctx, const std::vector<OutboxEntry>& entries,
                                               OutboxSender* sender, QWidget* parent)
    : QDialog(parent), entries_(entries) {
  const I18n& i = ctx.i18n();
  setWindowTitle(i.tq("offline_attention_title"));
  resize(720, 360);
  auto* lay = new QVBoxLayout(this);
  table_ = make_table({i.tq("offline_col_no"), i.tq("offline_col_time"), i.tq("offline_col_total"),
                       i.tq("offline_col_error")},
                      3, i.tq("offline_attention_title"));
  {
    TableFill fill(table_);
    table_->setRowCount(static_cast<int>(entries.size()));
    int row = 0;
    // Row n of the table shows entries_[n], and settling finds the sale by that index, so the rows
    // must not be sorted or filtered on their own.
    for (const OutboxEntry& e : entries) {
      table_->setItem(row, 0, new QTableWidgetItem(provisional_number(i, e.counter, e.number)));
      table_->setItem(row, 1, new QTableWidgetItem(sale_time_text(i, e.sold_at)));
      table_->setItem(row, 2, new QTableWidgetItem(i.moneyq(e.total)));
      table_->setItem(row, 3, new QTableWidgetItem(QString::fromStdString(friendly_error(ctx, e.error))));
      ++row;
    }
  }
  lay->addWidget(table_, 1);
  auto* buttons = new QDialogButtonBox;
  // Only the owner settles a sale the server refused; it is never dropped
  // otherwise.
  settle_ = buttons->addButton(i.tq("offline_settle"), QDialogButtonBox::ActionRole);
  settle_->setAccessibleName(settle_->text());
  settle_->setVisible(sender && ctx.is_owner());
  // ctx is held by reference and must outlive the dialog.
  connect(settle_, &QPushButton::clicked, this, [this, &ctx, sender] {
    const int row = selected_row(table_);
    if (!sender || row < 0 || row >= static_cast<int>(entries_.size())) return;
    if (!confirm(this, ctx, ctx.i18n().tq("offline_settle_confirm"))) return;
    // The id has to be read before the erase, which shifts the later entries down. Entry and row
    // go together to keep the indexes equal: after settling row 1 of three, the old row 2 is row 1
    // in both.
    sender->settle(entries_[static_cast<size_t>(row)].request_id);
    entries_.erase(entries_.begin() + row);
    table_->removeRow(row);
  });
  auto* close = buttons->addButton(i.tq("btn_close"), QDialogButtonBox::RejectRole);
  close->setAccessibleName(close->text());
  // Only the close button has the reject role. Settling leaves the dialog open, so several sales
  // can be settled in one visit.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  lay->addWidget(buttons);
}

}  // namespace kavelo
