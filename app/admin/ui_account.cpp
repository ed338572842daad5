// Devices, print bridges, backup and restore, account deletion; and the
// list of the shop-account sections the settings page shows.
#include "admin/ui_account.h"
#include "admin/ui_account_common.h"

#include "core/raw_transfer.h"
#include "widgets/ui_common.h"
#include "widgets/done_line.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace kavelo {

using namespace account_ui;

// Pairs each section's key with a function that builds it; no section exists until its function is
// called. The functions hold `ctx` by reference and `page` as a plain pointer, so both must still
// exist at that time.
std::vector<std::pair<std::string, std::function<SettingsSection*()>>> account_section_makers(Ctx& ctx,
                                                                                              ShopSettingsPage* page) {
  return {{"restaurant", [&ctx, page] { return new RestaurantSection(ctx, page); }},
          {"offers", [&ctx, page] { return new OffersSection(ctx, page); }},
          {"print", [&ctx, page] { return new PrintSection(ctx, page); }},
          {"devices", [&ctx, page] { return new DevicesSection(ctx, page); }},
          {"bridge", [&ctx, page] { return new BridgeSection(ctx, page); }},
          {"backup", [&ctx, page] { return new BackupSection(ctx, page); }},
          {"danger", [&ctx, page] { return new DangerSection(ctx, page); }}};
}

// ---------------------------------------------------------------- devices

DevicesSection::DevicesSection(Ctx& ctx, ShopSettingsPage* page) : SettingsSection(ctx, page) {
  const I18n& i = ctx_.i18n();
  status_ = load_status();
  lay_->addWidget(status_);
  // The four headings are in the order of the `cells` array in refresh(); a column added here
  // needs its cell there and a higher loop limit.
  table_ = make_table({i.tq("set_device"), i.tq("set_device_user"), i.tq("set_last_active"), i.tq("set_current")}, 0,
                      i.tq("set_sec_devices"));
  table_->setMinimumHeight(260);
  lay_->addWidget(table_);
  empty_ = muted(i.tq("set_devices_empty"));
  empty_->hide();
  lay_->addWidget(empty_);
  revoke_ = button(i.tq("set_revoke"), {}, "danger");
  // Off until update_buttons() finds a selected row that may be revoked.
  revoke_->setEnabled(false);
  lay_->addWidget(revoke_, 0, Qt::AlignLeft);
  connect(revoke_, &QPushButton::clicked, this, [this] { revoke_selected(); });
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { update_buttons(); });
}

// The table row serves as the index into `rows_`, so both must keep the same order. The pointer
// returned leads into `rows_` and is no longer valid once refresh() replaces it.
const DeviceRow* DevicesSection::selected() const {
  int row = table_->currentRow();
  // Qt can keep a current row with nothing selected, so the selection is checked too; otherwise a
  // row that is not highlighted could be revoked.
  if (row < 0 || row >= static_cast<int>(rows_.size()) || table_->selectedItems().isEmpty()) return nullptr;
  return &rows_[static_cast<size_t>(row)];
}

void DevicesSection::update_buttons() {
  const DeviceRow* d = selected();
  // This device signs out from its own menu, never from here.
  revoke_->setEnabled(d && !d->current);
}

void DevicesSection::refresh() {
  // Each call takes a new number, and an answer is used only if its number is still the latest. If
  // refreshes 1 and 2 overlap and answer 1 comes last, 1 no longer equals 2 and the older list is
  // dropped.
  const long long seq = ++seq_;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api] { return api->get("devices.php"); },
      [this, seq](Json data) {
        if (seq != seq_) return;
        status_->hide();
        rows_ = device_rows(data);
        const QString current = QStringLiteral("✓ ") + ctx_.i18n().tq("set_current");
        // Going to zero rows first removes the old cells along with their selection, so no
        // selection is carried over to a different device that lands on the same row.
        table_->setRowCount(0);
        TableFill fill_table(table_);
        table_->setRowCount(static_cast<int>(rows_.size()));
        for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
          const DeviceRow& d = rows_[static_cast<size_t>(r)];
          const QString cells[] = {q(d.label), q(d.user), q(d.last_seen), d.current ? current : QString()};
          // The table owns each item it is given and deletes it when the rows are cleared.
          for (int c = 0; c < 4; ++c) table_->setItem(r, c, new QTableWidgetItem(cells[c]));
        }
        empty_->setVisible(rows_.empty());
        // The selection went with the old rows, so the button has to be worked out again from the
        // new ones.
        update_buttons();
        emit loaded(true);
      },
      [this, seq](const std::string& message, int) {
        if (seq != seq_) return;
        // Only the status line changes on failure; the rows of the last good load stay in place.
        show_load_status(status_, ctx_, message);
        emit loaded(false);
      });
}

void DevicesSection::revoke_selected() {
  const DeviceRow* d = selected();
  // Repeats the button's conditions, so the current device is refused here even if this is reached
  // some other way.
  if (!d || d->current || !revoke_->isEnabled()) return;
  // Copied out because `d` points into `rows_`, which a refresh can replace before the request is
  // done with the id.
  const long long id = d->id;
  if (!confirm(this, ctx_, ctx_.i18n().tq("set_revoke_q"))) return;
  // Blocks a second revoke while this one runs. The button comes back through update_buttons(),
  // once a row that may be revoked is selected.
  revoke_->setEnabled(false);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, id] { return api->post("device_revoke.php", build_device_revoke_payload(id)); },
      [this](Json) { refresh(); },
      [this](const std::string& message, int status) {
        err(message, status);
        // Read again after a failure as well, so the table shows what the server holds now rather
        // than what was assumed before the attempt.
        refresh();
      });
}

// ---------------------------------------------------------------- bridges

BridgeTokenDialog::BridgeTokenDialog(Ctx& ctx, const QString& token, QWidget* parent) : QDialog(parent) {
  const I18n& i = ctx.i18n();
  setWindowTitle(i.tq("set_bridge_token_title"));
  setMinimumWidth(440);
  auto* lay = new QVBoxLayout(this);
  auto* warn = new QLabel(QStringLiteral("⚠ ") + i.tq("set_bridge_token_warn"));
  warn->setWordWrap(true);
  lay->addWidget(warn);
  field_ = line_edit(i.tq("set_bridge_token_title"));
  // Read-only, so the token cannot be altered by accident but can still be selected and copied by
  // hand.
  field_->setReadOnly(true);
  field_->setText(token);
  field_->selectAll();
  lay->addWidget(field_);
  auto* buttons = new QDialogButtonBox;
  copy_ = button(i.tq("set_bridge_copy"), QStringLiteral("📋"));
  auto* ok = button(i.tq("stf_ok"), {}, "primary");
  // The action role leaves the dialog open after copying. OK closes it through its own clicked
  // signal, since the box's accepted signal is not connected.
  buttons->addButton(copy_, QDialogButtonBox::ActionRole);
  buttons->addButton(ok, QDialogButtonBox::AcceptRole);
  lay->addWidget(buttons);
  // Copies the whole field, whatever part of it is selected.
  connect(copy_, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(field_->text()); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  ok->setDefault(true);
}

BridgeSection::BridgeSection(Ctx& ctx, ShopSettingsPage* page) : SettingsSection(ctx, page) {
  const I18n& i = ctx_.i18n();
  status_ = load_status();
  lay_->addWidget(status_);
  list_ = new QListWidget;
  list_->setAccessibleName(i.tq("set_sec_bridge"));
  list_->setMinimumHeight(200);
  lay_->addWidget(list_);
  empty_ = muted(i.tq("set_bridge_empty"));
  empty_->hide();
  lay_->addWidget(empty_);
  auto* row = new QHBoxLayout;
  field_ = line_edit(i.tq("set_bridge_name"), i.tq("set_bridge_name"));
  create_ = button(i.tq("set_bridge_create"), {}, "primary");
  revoke_ = button(i.tq("set_revoke"), {}, "danger");
  row->addWidget(field_, 1);
  row->addWidget(create_);
  row->addWidget(revoke_);
  lay_->addLayout(row);
  // The button and the Enter key both lead to create(), which does the checks for both.
  connect(create_, &QPushButton::clicked, this, [this] { create(); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { create(); });
  // Unlike the device list, this button does not follow the selection; revoke_selected() returns
  // quietly when no bridge is selected.
  connect(revoke_, &QPushButton::clicked, this, [this] { revoke_selected(); });
}

void BridgeSection::refresh() {
  const long long seq = ++seq_;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api] { return api->get("bridge.php"); },
      [this, seq](Json data) {
        if (seq != seq_) return;
        status_->hide();
        rows_ = bridge_rows(data);
        list_->clear();
        // Items are added in the order of `rows_`, because revoke_selected() uses the list row as
        // its index.
        for (const auto& b : rows_) list_->addItem(q(bridge_label(b)));
        empty_->setVisible(rows_.empty());
        emit loaded(true);
      },
      [this, seq](const std::string& message, int) {
        if (seq != seq_) return;
        show_load_status(status_, ctx_, message);
        emit loaded(false);
      });
}

void BridgeSection::create() {
  std::string name = trim(field_->text().toStdString());
  // The button's state is tested because Enter in the name field arrives here without passing the
  // button; without the test, a second Enter could send a second create while the first is
  // running.
  if (name.empty() || !create_->isEnabled()) return;
  create_->setEnabled(false);
  ApiClient* api = &ctx_.api();
  // A create sent again after a lost reply keeps the one bridge.
  Json body = create_ids_.stamped(build_bridge_create_payload(name));
  run_async(
      this, [api, body] { return api->post("bridge.php", body); },
      [this](Json reply) {
        // Done on success only. After a failure the stamp is left alone, so that pressing create
        // again can count as the same request.
        create_ids_.forget();
        create_->setEnabled(true);
        field_->clear();
        // The token lives only in this reply and the dialog showing it.
        if (auto token = bridge_token(reply)) {
          BridgeTokenDialog d(ctx_, q(*token), this);
          // exec() returns when the dialog is closed, so the list is read again only after the
          // owner has finished with the token.
          d.exec();
        }
        refresh();
      },
      [this](const std::string& message, int status) {
        create_->setEnabled(true);
        // The name stays in the field on failure, ready for another try.
        err(message, status);
      });
}

void BridgeSection::revoke_selected() {
  int row = list_->currentRow();
  // A row of 0 or more means there is a current item, so currentItem() can be used after the first
  // test. It must also be selected, since the current item can remain without a highlight.
  if (row < 0 || row >= static_cast<int>(rows_.size()) || !list_->currentItem()->isSelected()) return;
  // Taken by value before the question and the request, as a refresh may replace `rows_` in the
  // meantime.
  const long long id = rows_[static_cast<size_t>(row)].id;
  if (!confirm(this, ctx_, ctx_.i18n().tq("set_bridge_revoke_q"))) return;
  // Both answers must switch the button on again, because refresh() does not touch it in this
  // section.
  revoke_->setEnabled(false);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, id] { return api->post("bridge.php", build_bridge_revoke_payload(id)); },
      [this](Json) {
        revoke_->setEnabled(true);
        refresh();
      },
      [this](const std::string& message, int status) {
        revoke_->setEnabled(true);
        err(message, status);
        refresh();
      });
}

// ---------------------------------------------------------------- backup and restore

BackupSection::BackupSection(Ctx& ctx, ShopSettingsPage* page) : SettingsSection(ctx, page) {
  const I18n& i = ctx_.i18n();
  backup_ = button(i.tq("set_backup_make"), QStringLiteral("⬇"), "primary");
  restore_ = button(i.tq("set_restore_pick"), QStringLiteral("⬆"));
  auto* row = new QHBoxLayout;
  row->addWidget(backup_);
  row->addWidget(restore_);
  row->addStretch(1);
  lay_->addLayout(row);
  running_ = muted(i.tq("set_transfer_running"));
  running_->hide();
  lay_->addWidget(running_);
  bar_ = new QProgressBar;
  bar_->setAccessibleName(i.tq("set_transfer_running"));
  bar_->setRange(0, 100);
  bar_->hide();
  lay_->addWidget(bar_);
  // The server's own backups: when the last one was taken, and a warning
  // when it is old or failed.
  auto_status_ = muted();
  auto_status_->setWordWrap(true);
  lay_->addWidget(auto_status_);
  auto_warning_ = load_status();
  auto_warning_->setWordWrap(true);
  auto_warning_->hide();
  lay_->addWidget(auto_warning_);
  // The transfer does not touch the widgets. It writes its counters, and this timer reads them ten
  // times a second while begin() has it running, until end() stops it.
  ticker_ = new QTimer(this);
  ticker_->setInterval(100);
  connect(ticker_, &QTimer::timeout, this, [this] { show_progress(); });
  connect(backup_, &QPushButton::clicked, this, [this] {
    QString path = QFileDialog::getSaveFileName(this, ctx_.i18n().tq("set_backup_save_as"),
                                                QStringLiteral("kavelo-backup.zip"), QStringLiteral("ZIP (*.zip)"));
    // An empty path means the file dialog was cancelled.
    if (!path.isEmpty()) start_backup(path);
  });
  connect(restore_, &QPushButton::clicked, this, [this] {
    QString path = QFileDialog::getOpenFileName(this, ctx_.i18n().tq("set_restore_pick"), QString(),
                                                QStringLiteral("ZIP (*.zip)"));
    if (!path.isEmpty()) start_restore(path);
  });
}

void BackupSection::refresh() {
  // Has its own counter, which drops late answers in the same way as the lists above, and is
  // unrelated to a running transfer.
  const long long seq = ++status_seq_;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api] { return api->get("backup_status.php"); },
      [this, seq](Json data) {
        if (seq != status_seq_) return;
        show_auto_backup(field(data, "auto_backup"));
        emit status_loaded(true);
      },
      [this, seq](const std::string& message, int) {
        if (seq != status_seq_) return;
        // The load error shares the label with the backup warnings; the next good answer
        // overwrites or hides it through show_auto_backup().
        show_load_status(auto_warning_, ctx_, message);
        emit status_loaded(false);
      });
}

void BackupSection::show_auto_backup(const Json& st) {
  const I18n& i = ctx_.i18n();
  const Json& at = field(st, "last_at");
  // Without a readable time the section says there is no backup yet, and the size and staleness
  // are ignored.
  const bool have = at.is_string() && !text_of(at).empty();
  if (have) {
    const double mb = decimal_or(field(st, "last_size"), 0) / (1024.0 * 1024.0);
    // Rounded to one decimal but not below 0.1, so a small backup is not shown as 0 MB. 5452595
    // bytes give 5.2; 20000 bytes round to 0 and show as 0.1.
    const double shown = std::max(0.1, std::round(mb * 10) / 10);
    // Passing both texts in one arg() call fills the places in a single pass, so a percent mark
    // inside the first text is not taken for a place to fill.
    auto_status_->setText(i.tq("set_auto_backup_last")
                              .arg(QString::fromStdString(i.digits(text_of(at))),
                                   i.tq("set_size_mb").arg(i.numq(shown))));
  } else {
    auto_status_->setText(i.tq("set_auto_backup_none"));
  }
  QStringList warnings;
  // A failure is reported even when no backup exists yet, while staleness needs a backup to be
  // about. Both can appear, one per line.
  if (truthy(field(st, "failed")))
    warnings << i.tq("set_auto_backup_failed").arg(QString::fromStdString(text_of(field(st, "error"))));
  if (have && truthy(field(st, "stale"))) warnings << i.tq("set_auto_backup_stale");
  auto_warning_->setText(warnings.join(QStringLiteral("\n")));
  auto_warning_->setVisible(!warnings.isEmpty());
}

BackupSection::~BackupSection() {
  // A transfer still running stops at its next progress report.
  if (transfer_) transfer_->cancel = true;
}

// Puts the section into its running state; end() undoes it, so each answer path of a transfer must
// call end() once. Both buttons go off together, since there is one `transfer_` and one bar for
// the two directions. The caller passes the returned share to its callbacks.
std::shared_ptr<BackupSection::Transfer> BackupSection::begin() {
  transfer_ = std::make_shared<Transfer>();
  progress_shown_ = 0;
  backup_->setEnabled(false);
  restore_->setEnabled(false);
  bar_->setRange(0, 0);  // busy until a size is known
  bar_->show();
  running_->show();
  ticker_->start();
  return transfer_;
}

void BackupSection::show_progress() {
  if (!transfer_) return;
  // Copied once each, since the counters can change while this runs.
  long long total = transfer_->total.load();
  long long done = transfer_->done.load();
  // Keeps the highest figure reached, in thousandths. 3 MB of 12 MB gives 3 * 1000 / 12 = 250.
  // Multiplying first matters with whole numbers: done / total would be 0 until the very end.
  if (total > 0 && done > 0) progress_shown_ = std::max(progress_shown_, std::min<long long>(1000, done * 1000 / total));
  // The size may be unknown at first, or throughout; a range of 0 to 0 makes Qt show a busy bar
  // instead of a figure.
  if (total <= 0) {
    bar_->setRange(0, 0);
    return;
  }
  bar_->setRange(0, 1000);
  // Capped at 1000 in case more bytes are reported than the total announced.
  bar_->setValue(static_cast<int>(std::min<long long>(1000, done * 1000 / total)));
}

void BackupSection::end(bool ok) {
  // Must come before the reset below, because show_progress() does nothing without a transfer.
  show_progress();  // the last figure reported
  last_moved_ = transfer_ ? transfer_->most.load() : 0;
  transfer_.reset();
  ticker_->stop();
  bar_->hide();
  running_->hide();
  backup_->setEnabled(true);
  restore_->setEnabled(true);
  // Emitted last, when the transfer is released and the buttons work again, so a listener finds
  // the section idle.
  emit finished(ok);
}

void BackupSection::start_backup(const QString& path) {
  // Only one transfer runs at a time; a second start would replace `transfer_` and lose the first
  // one's cancel flag.
  if (busy() || path.isEmpty()) return;
  auto t = begin();
  ApiClient* api = &ctx_.api();
  // Built from UTF-16 so that a Bengali file name survives on Windows, where a narrow string would
  // be read in the system's code page.
  std::filesystem::path dest(path.toStdU16String());
  run_async(
      this,
      [api, dest, t] {
        DownloadOptions o;
        // The four bytes that open a ZIP archive, given as the expected start of the download.
        o.expect_prefix = std::string("PK\x03\x04", 4);
        // Holds `t` by value, which keeps the counters alive after the section is destroyed.
        // Returning false asks the transfer to stop, and that is how the destructor's flag takes
        // effect.
        o.progress = [t](long long done, long long total) {
          t->done = done;
          t->total = total;
          return !t->cancel.load();
        };
        return download_file(*api, "backup.php", dest, o);
      },
      [this, path](DownloadedFile) {
        // Returns the section to idle before the message, so the bar is not left running behind
        // it.
        end(true);
        say_file_saved(this, ctx_.i18n().tq("set_backup_done"), path);
      },
      [this](const std::string& message, int status) {
        end(false);
        err(message, status);
      });
}

void BackupSection::start_restore(const QString& path) {
  if (busy() || path.isEmpty()) return;
  // Asked before begin(), so declining leaves the buttons and bar untouched.
  if (!confirm(this, ctx_, ctx_.i18n().tq("set_restore_q"))) return;
  auto t = begin();
  ApiClient* api = &ctx_.api();
  const std::filesystem::path local(path.toStdU16String());
  // The bare file name goes with the upload, not the folder it came from.
  const std::string name = QFileInfo(path).fileName().toStdString();
  run_async(
      this,
      [api, local, name, t] {
        // Read in pieces while it is sent: a backup with the shop's pictures
        // can be hundreds of MB.
        return upload_multipart_file(*api, "restore.php", "file", name, local, Json::object(), RAW_TIMEOUT,
                                     [t](long long done, long long total) {
                                       t->done = done;
                                       t->total = total;
                                       // Remembers the furthest point, even if a later report
                                       // starts lower; end() copies it into `last_moved_`. Reading
                                       // and then storing is enough here, as this callback is the
                                       // only writer.
                                       t->most = std::max(t->most.load(), done);
                                       return !t->cancel.load();
                                     });
      },
      [this](Json) {
        end(true);
        refresh();  // a backup of the data before the restore was taken
        say_done(this, ctx_.i18n().tq("set_restore_done"));
        // Everything the program shows may have changed.
        page_->refresh_bootstrap();
        page_->refresh();
      },
      [this](const std::string& message, int status) {
        // The page is not reloaded on failure; the controls return and the error is shown.
        end(false);
        err(message, status);
      });
}

// ---------------------------------------------------------------- account deletion

DangerSection::DangerSection(Ctx& ctx, ShopSettingsPage* page) : SettingsSection(ctx, page) {
  const I18n& i = ctx_.i18n();
  auto* text = new QLabel(i.tq("set_danger_text"));
  text->setWordWrap(true);
  lay_->addWidget(text);
  status_ = load_status();
  lay_->addWidget(status_);
  state_ = new QLabel;
  state_->setObjectName(QStringLiteral("h2"));
  state_->setWordWrap(true);
  state_->hide();
  lay_->addWidget(state_);
  auto* form = new QFormLayout;
  pin_ = line_edit(i.tq("set_danger_pin"));
  // Hides the PIN while it is typed.
  pin_->setEchoMode(QLineEdit::Password);
  pin_->setMaximumWidth(220);
  form->addRow(i.tq("set_danger_pin"), pin_);
  lay_->addLayout(form);
  request_ = button(i.tq("set_danger_btn"), {}, "danger");
  cancel_ = button(i.tq("set_danger_cancel"));
  // Hidden until show_pending() learns that a request is waiting.
  cancel_->hide();
  lay_->addWidget(request_, 0, Qt::AlignLeft);
  lay_->addWidget(cancel_, 0, Qt::AlignLeft);
  connect(request_, &QPushButton::clicked, this, [this] { request(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
}

// Swaps between the two states: request button and open PIN field, or notice and cancel button. It
// changes the buttons' visibility, while send() changes whether they are enabled, so neither
// undoes the other.
void DangerSection::show_pending(bool pending) {
  state_->setText(pending ? ctx_.i18n().tq("set_danger_pending") : QString());
  state_->setVisible(pending);
  request_->setVisible(!pending);
  pin_->setEnabled(!pending);
  cancel_->setVisible(pending);
}

void DangerSection::refresh() {
  const long long seq = ++seq_;
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api] { return api->get("account_delete.php"); },
      [this, seq](Json data) {
        if (seq != seq_) return;
        status_->hide();
        show_pending(truthy(field(data, "pending")));
        emit loaded(true);
      },
      [this, seq](const std::string& message, int) {
        if (seq != seq_) return;
        // The last known state stays on screen; a failed read says nothing about whether a request
        // is pending.
        show_load_status(status_, ctx_, message);
        emit loaded(false);
      });
}

void DangerSection::send(const Json& body) {
  // Both buttons go off, so a request and its cancellation cannot be under way together.
  request_->setEnabled(false);
  cancel_->setEnabled(false);
  ++seq_;  // a status read that started earlier is older than this answer
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, body] { return api->post("account_delete.php", body); },
      [this](Json reply) {
        request_->setEnabled(true);
        cancel_->setEnabled(true);
        // The PIN is cleared on success and failure alike, so it does not linger in the field and
        // has to be typed anew.
        pin_->clear();
        std::string message = text_of(field(reply, "message"));
        // The server's own text is shown when it sends one; otherwise the refreshed state is the
        // only feedback.
        if (!message.empty()) info(this, q(message));
        emit answered(true);
        refresh();
      },
      [this](const std::string& message, int status) {
        request_->setEnabled(true);
        cancel_->setEnabled(true);
        pin_->clear();
        err(message, status);
        emit answered(false);
        // A failed answer does not prove that nothing happened, for instance when the reply was
        // lost, so the state is read from the server again.
        refresh();
      });
}

void DangerSection::request() {
  // Stops a second request while send() waits for an answer.
  if (!request_->isEnabled()) return;
  if (!confirm(this, ctx_, ctx_.i18n().tq("set_danger_q"))) return;
  // The PIN is read after the question is answered and sent exactly as typed, without trimming.
  send(build_account_delete_request(pin_->text().toStdString()));
}

void DangerSection::cancel() {
  if (!cancel_->isEnabled()) return;
  // Goes out without a question or a PIN, unlike request().
  send(build_account_delete_cancel());
}

}  // namespace kavelo
