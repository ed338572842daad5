// The notifications page: the shop's computed notices with their read marks,
// and in restaurant mode the user's order alerts. A failed alerts load keeps
// the last list and says so, so waiting QR orders never look handled.
#include "operations/ui_reports.h"

#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QSet>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kavelo {

namespace {

// Shows two separate lists, notices and order alerts, that work the same way: a load fills the
// list, a redraw draws it, and marking something read posts to the server and then loads again.
// Each list has its own sequence number to drop late replies and its own busy flag to hold back a
// second post. The alerts widgets exist only while restaurant mode is on; sync_sections() creates
// and removes them, and their pointers are null in between, so the alert methods test for that.
// Table rows match the positions in rows_ and alerts_, which is how a click finds its record.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Room beside a cell's text (its margins and the grid line).
constexpr int CELL_PADDING = 24;

QLabel* muted(const QString& text) {
  auto* l = new QLabel(text);
  l->setObjectName(QStringLiteral("muted"));
  l->setWordWrap(true);
  return l;
}

}  // namespace

// Draws both lists empty and asks the server for nothing; refresh() does the first load.
NotificationsPage::NotificationsPage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);

  auto* head = new QHBoxLayout;
  auto* title = page_title(QStringLiteral("🔔"), i.tq("nav_notifications"));
  head->addWidget(title);
  head->addStretch(1);
  counter_ = new QLabel;
  counter_->setObjectName(QStringLiteral("muted"));
  counter_->setAccessibleName(i.tq("ops_notif_unread"));
  head->addWidget(counter_);
  mark_all_ = new QPushButton(i.tq("ops_notif_mark_all"));
  mark_all_->setObjectName(QStringLiteral("primary"));
  mark_all_->setAccessibleName(i.tq("ops_notif_mark_all"));
  mark_all_->setMinimumHeight(TOUCH_TARGET);
  head->addWidget(mark_all_);
  root->addLayout(head);

  table_ = make_table({QString(), i.tq("ops_notif_text"), i.tq("ops_notif_level"), i.tq("ops_status")}, 1,
                      i.tq("ops_notifications"));
  // The short columns are sized by redraw() from their few distinct texts:
  // sized to their contents, every resize of the window measured each of a
  // busy shop's hundred notices again, twice per showing.
  for (int c : {0, 2, 3}) table_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Interactive);
  root->addWidget(table_, 2);
  empty_ = muted(i.tq("ops_notif_no_notifications"));
  root->addWidget(empty_);

  // Built without a key, unlike the call for a single notice in mark_row_read().
  connect(mark_all_, &QPushButton::clicked, this, [this] { post_read(build_notifications_read()); });
  connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) { mark_row_read(row); });

  // Must be set before sync_sections(), which adds the alerts section to this layout.
  root_ = root;
  sync_sections();
  redraw();
  redraw_alerts();
}

// The section is brought in line with the mode first, so alerts are requested only when there are
// widgets to show them.
void NotificationsPage::refresh() {
  sync_sections();
  load_notifications();
  if (alerts_section_) load_alerts();
}

// The alerts section is there in restaurant mode only, and follows the mode
// when the owner switches it while the program runs.
void NotificationsPage::sync_sections() {
  const bool want = ctx_.restaurant_on();
  // Nothing to do when the section already matches the mode, which makes repeated calls from
  // refresh() cheap and keeps the loaded alerts.
  if (want == (alerts_section_ != nullptr)) return;
  if (!want) {
    ++alert_seq_;  // a reply still on its way has nowhere to go
    alerts_section_->hide();
    // deleteLater() removes the section, and the child widgets with it, once control is back in
    // the event loop. The pointers are cleared at once so that nothing uses them in the meantime
    // or afterwards.
    alerts_section_->deleteLater();
    alerts_section_ = nullptr;
    alerts_table_ = nullptr;
    alerts_empty_ = alerts_error_ = alerts_note_ = nullptr;
    alert_all_ = alert_one_ = nullptr;
    alerts_.clear();
    // Cleared so that a section created later starts with its buttons enabled.
    alert_busy_ = false;
    return;
  }
  const I18n& i = ctx_.i18n();
  alerts_section_ = new QWidget;
  auto* lay = new QVBoxLayout(alerts_section_);
  lay->setContentsMargins(0, 8, 0, 0);
  auto* ahead = new QHBoxLayout;
  auto* h = new QLabel(i.tq("ops_alerts"));
  QFont f = h->font();
  f.setBold(true);
  h->setFont(f);
  ahead->addWidget(h);
  ahead->addStretch(1);
  alert_all_ = new QPushButton(i.tq("ops_alert_mark_all"));
  alert_all_->setAccessibleName(i.tq("ops_alert_mark_all"));
  alert_one_ = new QPushButton(i.tq("ops_alert_mark_read"));
  alert_one_->setAccessibleName(i.tq("ops_alert_mark_read"));
  ahead->addWidget(alert_all_);
  ahead->addWidget(alert_one_);
  lay->addLayout(ahead);
  alerts_error_ = new QLabel;
  alerts_error_->setStyleSheet(error_label_style());
  alerts_error_->setWordWrap(true);
  alerts_error_->setVisible(false);
  lay->addWidget(alerts_error_);
  alerts_table_ = make_table({i.tq("ops_alert_message"), i.tq("ops_alert_table"), i.tq("ops_alert_time")}, 0,
                             i.tq("ops_alerts"));
  lay->addWidget(alerts_table_, 1);
  alerts_empty_ = muted(i.tq("ops_alert_no_alerts"));
  lay->addWidget(alerts_empty_);
  alerts_note_ = muted(i.tq("ops_alert_kept_note"));
  alerts_note_->setVisible(false);
  lay->addWidget(alerts_note_);
  // Stretch 1 against the notices table's 2: the alerts get about half as much of the spare
  // height.
  root_->addWidget(alerts_section_, 1);
  connect(alert_all_, &QPushButton::clicked, this, [this] { post_alert(build_alerts_read_all()); });
  connect(alert_one_, &QPushButton::clicked, this, &NotificationsPage::mark_current_alert_read);
  on_row_activated(alerts_table_, this, [this](int, int) { mark_current_alert_read(); });
  // Puts the new widgets in step with alerts_ and alert_busy_ before the first load has answered.
  redraw_alerts();
}

// Only the newest load may change the page: a reply whose number is no longer seq_ is dropped, so
// an older list cannot overwrite a newer one.
void NotificationsPage::load_notifications() {
  const int seq = ++seq_;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api] { return api->get("notifications.php"); },
      [this, seq](Json reply) {
        if (seq != seq_) return;
        // The rows and the unread count come from the same reply, so the counter and the list
        // change together. On failure both stay as they were.
        rows_ = notification_rows(reply);
        unread_ = unread_count(reply);
        redraw();
        emit loaded();
      },
      [this, seq](const std::string& message, int) {
        if (seq != seq_) return;
        show_error(this, ctx_, message);
      });
}

// Numbered like the notices but with its own counter, so loading one list does not cancel the
// other. A reply also needs the section to be there still, as it may have been removed during the
// call.
void NotificationsPage::load_alerts() {
  const int seq = ++alert_seq_;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api] { return api->get("alerts.php"); },
      [this, seq](Json reply) {
        if (seq != alert_seq_ || !alerts_section_) return;
        alerts_ = alert_rows(field(reply, "items"));
        // A good reply takes back the message of an earlier failure.
        alerts_error_->setVisible(false);
        redraw_alerts();
        emit alerts_loaded();
      },
      [this, seq](const std::string& message, int) {
        if (seq != alert_seq_ || !alerts_section_) return;
        // The last list stays: an empty one would read as "no orders".
        alerts_error_->setText(ctx_.i18n().tq("ops_alert_load_failed") + QStringLiteral(": ") +
                               q(friendly_error(ctx_, message)));
        // Shown in the section itself, not with show_error(), so it stays beside the old list
        // until a load succeeds.
        alerts_error_->setVisible(true);
        emit alerts_failed();
      });
}

// Fills the table so that row r is rows_[r]; mark_row_read() relies on that, so sorting or
// filtering the table alone would mark the wrong notice.
void NotificationsPage::redraw() {
  const I18n& i = ctx_.i18n();
  counter_->setText(i.tq("ops_notif_unread") + QStringLiteral(": ") + i.numq(unread_));
  TableFill fill_table(table_);
  table_->setRowCount(static_cast<int>(rows_.size()));
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
    const NotificationRow& n = rows_[r];
    // The server writes its notices with Latin figures; the level is a code.
    const std::string level_key = "ops_level_" + n.level;
    // t() giving back the key itself is taken as "no text for this level", and the server's code
    // is shown instead of a raw key.
    const std::string level = i.t(level_key) == level_key ? n.level : i.t(level_key);
    const QString cells[] = {q(n.icon), q(i.digits(n.text)), q(level),
                             i.tq(n.read ? "ops_notif_read" : "ops_notif_unread_state")};
    for (int c = 0; c < 4; ++c) {
      auto* it = new QTableWidgetItem(cells[c]);
      it->setData(Qt::UserRole, q(n.key));
      QFont f = it->font();
      f.setBold(!n.read);
      it->setFont(f);
      table_->setItem(r, c, it);
    }
  }
  // Comes after the items are set, because the widths are measured from the texts in the table.
  fit_short_columns();
  empty_->setVisible(rows_.empty());
  // Follows busy_, so a load that finishes during a post does not switch the button back on early.
  mark_all_->setEnabled(!busy_);
}

// Sets the three short columns to their widest text. The set reduces repeated texts to one: a
// hundred notices with three levels need three measurements in that column. A header 40 pixels
// wide over a widest text of 62 gives 62 + 24 = 86.
void NotificationsPage::fit_short_columns() {
  QHeaderView* header = table_->horizontalHeader();
  QFont bold = table_->font();
  bold.setBold(true);
  const QFontMetrics fm(bold);  // unread rows are bold: the wider of the two
  const QFontMetrics hm(header->font());
  for (int c : {0, 2, 3}) {
    QSet<QString> texts;
    for (int r = 0; r < table_->rowCount(); ++r)
      if (const QTableWidgetItem* it = table_->item(r, c)) texts.insert(it->text());
    const QTableWidgetItem* head = table_->horizontalHeaderItem(c);
    // The header is measured in its own font and is the least width, so an empty table still shows
    // its titles.
    int width = head ? hm.horizontalAdvance(head->text()) : 0;
    for (const QString& t : texts) width = std::max(width, fm.horizontalAdvance(t));
    width += CELL_PADDING;
    if (header->sectionSize(c) != width) header->resizeSection(c, width);
  }
}

// Returns at once without a section, since a post's reply can arrive after restaurant mode was
// switched off.
void NotificationsPage::redraw_alerts() {
  if (!alerts_table_) return;
  const I18n& i = ctx_.i18n();
  TableFill fill_alerts_table(alerts_table_);
  alerts_table_->setRowCount(static_cast<int>(alerts_.size()));
  bool kept = false;
  for (int r = 0; r < static_cast<int>(alerts_.size()); ++r) {
    const AlertRow& a = alerts_[r];
    QString message = q(a.message);
    if (a.awaiting_kitchen) {
      // Such alerts are marked in the text and not set in bold, and one of them is enough to show
      // the note under the table.
      message += QStringLiteral(" (") + i.tq("ops_alert_awaiting_kitchen") + QStringLiteral(")");
      kept = true;
    }
    const QString cells[] = {message, a.table_no.empty() ? QStringLiteral("—") : q(a.table_no),
                             q(i.digits(a.created_at))};
    for (int c = 0; c < 3; ++c) {
      auto* it = new QTableWidgetItem(cells[c]);
      it->setData(Qt::UserRole, static_cast<qlonglong>(a.id));
      if (!a.awaiting_kitchen) {
        QFont f = it->font();
        f.setBold(true);
        it->setFont(f);
      }
      alerts_table_->setItem(r, c, it);
    }
  }
  alerts_empty_->setVisible(alerts_.empty());
  alerts_note_->setVisible(kept);
  // The buttons follow alert_busy_ here, so callers change the flag first and then redraw.
  alert_all_->setEnabled(!alert_busy_);
  alert_one_->setEnabled(!alert_busy_);
}

// Notices already read, and those without a key, are skipped, so clicking them costs no request.
void NotificationsPage::mark_row_read(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  const NotificationRow& n = rows_[row];
  if (n.read || n.key.empty()) return;
  post_read(build_notifications_read(n.key));
}

// One post at a time: clicks made while it runs are ignored, not queued. The callbacks carry no
// sequence number, because busy_ has to be released whatever was loaded meanwhile.
void NotificationsPage::post_read(const Json& body) {
  if (busy_) return;
  busy_ = true;
  mark_all_->setEnabled(false);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, body] { return api->post("notifications_read.php", body); },
      [this](Json) {
        busy_ = false;
        mark_all_->setEnabled(true);
        // Loads the list again instead of changing the row here, so the marks and the unread count
        // are the server's own.
        load_notifications();
      },
      [this](const std::string& message, int) {
        busy_ = false;
        mark_all_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

void NotificationsPage::mark_current_alert_read() {
  if (!alerts_table_) return;
  // The selected row: a screen reader picks a row by selecting it, which
  // does not move the current cell.
  const QModelIndexList picked = alerts_table_->selectionModel()->selectedRows();
  // Without a selection the current row is used, which is -1 when there is none; the next check
  // stops that, along with alerts that have no positive id.
  const int row = picked.isEmpty() ? alerts_table_->currentRow() : picked.first().row();
  if (row < 0 || row >= static_cast<int>(alerts_.size()) || alerts_[row].id <= 0) return;
  post_alert(build_alert_read(alerts_[row].id));
}

// Works like post_read() with its own flag, so marking a notice and marking an alert do not block
// each other.
void NotificationsPage::post_alert(const Json& body) {
  if (alert_busy_ || !alerts_section_) return;
  alert_busy_ = true;
  alert_all_->setEnabled(false);
  alert_one_->setEnabled(false);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, body] { return api->post("alerts.php", body); },
      [this](Json) {
        // Cleared before redraw_alerts(), which enables the buttons from it; in the other order
        // they would stay off.
        alert_busy_ = false;
        redraw_alerts();
        // The section may have been removed while the post was running, and then there is no list
        // to load.
        if (alerts_section_) load_alerts();
      },
      [this](const std::string& message, int) {
        alert_busy_ = false;
        redraw_alerts();
        show_error(this, ctx_, message);
      });
}

}  // namespace kavelo
