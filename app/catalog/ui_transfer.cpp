/*
 * Runs the catalog's file transfers: exporting the products, fetching the import template and
 * importing a filled file. run_catalog_transfer picks the flow by its kind; the flow asks for a
 * file, runs the network job behind a progress window and reports the outcome. The job and the
 * window share a TransferState: byte counts go from the job to the window, the cancel flag goes
 * back. The window closes when the job has ended, not when Cancel is pressed. An import also keeps
 * a request id between attempts, so that a file sent again after a lost reply is recognised.
 */
#include "catalog/ui_transfer.h"

#include "catalog/ui_catalog.h"
#include "widgets/ctx.h"
#include "widgets/done_line.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <mutex>
#include <optional>

namespace kavelo {

// One set of hooks for the whole program. A hook that is set replaces the matching dialog; an
// empty one leaves the real dialog in use.
TransferHooks& transfer_hooks() {
  static TransferHooks hooks;
  return hooks;
}

// ---------------------------------------------------------------- progress window

TransferDialog::TransferDialog(Ctx& ctx, const QString& what, std::shared_ptr<TransferState> state, QWidget* parent)
    : QDialog(parent), state_(std::move(state)) {
  const I18n& i = ctx.i18n();
  setWindowTitle(i.tq("app_name"));
  setWindowModality(Qt::WindowModal);
  setMinimumWidth(420);
  auto* lay = new QVBoxLayout(this);
  auto* label = new QLabel(what);
  label->setWordWrap(true);
  lay->addWidget(label);
  bar_ = new QProgressBar;
  // An empty range makes Qt show a busy bar, which is right until the total size is known.
  bar_->setRange(0, 0);
  bar_->setAccessibleName(i.tq("cat_transfer_progress"));
  lay->addWidget(bar_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  cancel_ = new QPushButton(i.tq("cat_cancel"));
  cancel_->setAccessibleName(i.tq("cat_cancel"));
  cancel_->setMinimumHeight(TOUCH_TARGET);
  connect(cancel_, &QPushButton::clicked, this, &TransferDialog::reject);
  row->addWidget(cancel_);
  lay->addLayout(row);
  // The window polls the shared counters ten times a second, so the job never has to touch a
  // widget.
  ticker_ = new QTimer(this);
  ticker_->setInterval(100);
  connect(ticker_, &QTimer::timeout, this, &TransferDialog::show_progress);
  ticker_->start();
}

void TransferDialog::show_progress() {
  const long long total = state_->total.load();
  const long long done = state_->done.load();
  // No total means the length is unknown, so the bar goes back to its busy look and the division
  // below never sees zero.
  if (total <= 0) {
    bar_->setRange(0, 0);
    return;
  }
  bar_->setRange(0, 1000);
  // The bar counts in thousandths because byte counts may not fit its int range: 512 of 2048 bytes
  // gives 250. The cap holds the bar at its end should more arrive than was announced.
  bar_->setValue(static_cast<int>(std::min<long long>(1000, done * 1000 / total)));
}

void TransferDialog::reject() {
  // Escape, the window's close button and Cancel: the worker is asked to
  // stop; the window goes when it has.
  if (finished_) return QDialog::reject();
  // This only sets a flag. The job sees it the next time its progress callback runs, and its end
  // then calls finish(). The disabled button shows that the request was taken.
  state_->cancel = true;
  cancel_->setEnabled(false);
}

// Called for success, failure and a cancelled job alike, so the Accepted code says nothing about
// the result; that is in the Outcome.
void TransferDialog::finish() {
  finished_ = true;
  ticker_->stop();
  done(QDialog::Accepted);
}

// ---------------------------------------------------------------- import choices

ImportOptionsDialog::ImportOptionsDialog(Ctx& ctx, const QString& file, QWidget* parent) : QDialog(parent) {
  const I18n& i = ctx.i18n();
  setWindowTitle(i.tq("cat_import_options"));
  setMinimumWidth(460);
  auto* lay = new QVBoxLayout(this);
  auto* name = new QLabel(i.tq("cat_import_file") + QStringLiteral(": ") + file);
  name->setWordWrap(true);
  // A file name may contain characters that Qt would otherwise take for rich text.
  name->setTextFormat(Qt::PlainText);
  lay->addWidget(name);
  set_stock_ = new QCheckBox(i.tq("cat_import_set_stock"));
  // Off at first, so an import changes stock only after a deliberate tick.
  set_stock_->setChecked(false);
  set_stock_->setAccessibleName(i.tq("cat_import_set_stock"));
  set_stock_->setMinimumHeight(TOUCH_TARGET);
  lay->addWidget(set_stock_);
  auto* note = new QLabel(i.tq("cat_import_stock_note"));
  note->setWordWrap(true);
  lay->addWidget(note);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  go_ = new QPushButton(i.tq("cat_import_go"));
  go_->setObjectName(QStringLiteral("primary"));
  go_->setAccessibleName(i.tq("cat_import_go"));
  go_->setMinimumHeight(TOUCH_TARGET);
  go_->setDefault(true);
  auto* cancel = new QPushButton(i.tq("cat_cancel"));
  cancel->setAccessibleName(i.tq("cat_cancel"));
  cancel->setMinimumHeight(TOUCH_TARGET);
  connect(go_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(go_);
  row->addWidget(cancel);
  lay->addLayout(row);
}

bool ImportOptionsDialog::set_stock() const { return set_stock_->isChecked(); }

// ---------------------------------------------------------------- import result

ImportResultDialog::ImportResultDialog(Ctx& ctx, const ImportSummary& summary, QWidget* parent) : QDialog(parent) {
  const I18n& i = ctx.i18n();
  setWindowTitle(i.tq("cat_import_result"));
  resize(480, 380);
  auto* lay = new QVBoxLayout(this);
  auto count = [&](const char* key, long long n) { return i.tq(key) + QStringLiteral(": ") + i.numq(Json(n)); };
  QStringList lines;
  lines << count("cat_created", summary.created) + QStringLiteral("  •  ") + count("cat_updated", summary.updated) +
               QStringLiteral("  •  ") + count("cat_skipped", summary.skipped);
  // Without the stock option a count of 0 could mislead, so a sentence of its own says the stock
  // was left alone.
  lines << (summary.stock_set ? count("cat_stock_changed", summary.stock_changed) : i.tq("cat_stock_untouched"));
  for (const std::string& line : summary.skipped_lines) {
    // "row: reason" from the summary; a plain entry is shown as it came.
    const size_t at = line.find(": ");
    if (at == std::string::npos) {
      lines << QStringLiteral("• ") + QString::fromStdString(line);
      continue;
    }
    // Only the first ": " splits the line, so the reason may hold colons too. "12: no price" gives
    // row "12" and, two characters further on, "no price".
    lines << QStringLiteral("• ") + i.tq("cat_row") + QStringLiteral(" ") +
                 QString::fromStdString(i.digits(line.substr(0, at))) + QStringLiteral(": ") +
                 QString::fromStdString(line.substr(at + 2));
  }
  text_ = new QLabel(lines.join(QLatin1Char('\n')));
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // The skipped lines can quote text from the imported file, so nothing in them may be read as
  // markup.
  text_->setTextFormat(Qt::PlainText);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setAccessibleName(i.tq("cat_import_result"));
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setWidget(text_);
  lay->addWidget(scroll, 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* close = new QPushButton(i.tq("cat_close"));
  close->setAccessibleName(i.tq("cat_close"));
  close->setMinimumHeight(TOUCH_TARGET);
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(close);
  lay->addLayout(row);
}

QString ImportResultDialog::text() const { return text_->text(); }

// ---------------------------------------------------------------- the flows

namespace {

// The failure of a file too large to send (no server text of its own).
constexpr const char* TOO_LARGE = "__too_large__";

// Returns an empty path when the user cancels, which the caller takes as a quiet stop. The dialog
// opens in the documents folder, or in the home folder if the system names none.
QString ask_save(QWidget* parent, const QString& title, const QString& proposed, const QString& filter) {
  if (auto& hook = transfer_hooks().ask_save) return hook(parent, title, proposed, filter);
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (dir.isEmpty()) dir = QDir::homePath();
  return QFileDialog::getSaveFileName(parent, title, QDir(dir).filePath(proposed), filter);
}

// The same rules as ask_save, but for an existing file and with no proposed name.
QString ask_open(QWidget* parent, const QString& title, const QString& filter) {
  if (auto& hook = transfer_hooks().ask_open) return hook(parent, title, filter);
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (dir.isEmpty()) dir = QDir::homePath();
  return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

// Three endings can be told apart: ok, ended with a message, and ended without one after a cancel.
// If ended is still false, neither callback ran.
struct Outcome {
  bool ended = false;
  bool ok = false;
  std::string message;  // the failure's text (raw: friendly_error turns markers into words)
  Json data;            // an import's result
};

// Runs `job` behind a progress window until it has ended; the outcome.
template <class Job>
Outcome run_behind_dialog(QWidget* parent, Ctx& ctx, const QString& what, std::shared_ptr<TransferState> state,
                          Job job) {
  // Shared with both callbacks, so it stays valid for whichever of them runs, however late.
  auto outcome = std::make_shared<Outcome>();
  // exec() below runs the event loop, during which the parent may be destroyed and take this
  // window with it; the QPointer then turns null.
  QPointer<TransferDialog> dlg = new TransferDialog(ctx, what, state, parent);
  // Closing must not delete the window, as it is still used after exec() and deleted by hand
  // there.
  dlg->setAttribute(Qt::WA_DeleteOnClose, false);
  run_async(
      dlg.data(), std::move(job),
      [outcome, dlg](Json data) {
        outcome->ended = true;
        outcome->ok = true;
        outcome->data = std::move(data);
        if (dlg) dlg->finish();
      },
      [outcome, dlg](const std::string& message, int) {
        outcome->ended = true;
        outcome->message = message;
        if (dlg) dlg->finish();
      });
  // The delivery may already be queued; exec() runs it and returns.
  dlg->exec();
  if (dlg) {
    // Stopping on request is not an error, so its message is dropped and the callers stay silent.
    // A cancel that came too late leaves ok set, and the result counts as usual.
    if (state->cancel.load() && !outcome->ok) outcome->message.clear();
    delete dlg.data();
  }
  return *outcome;
}

void download(QWidget* parent, Ctx& ctx, const std::string& kind) {
  const I18n& i = ctx.i18n();
  const bool is_template = kind == "template";
  const QString proposed = is_template ? QStringLiteral("kavelo-products-template.csv")
                                       : QStringLiteral("kavelo-products.") + QString::fromStdString(kind);
  const QString filter = kind == "xlsx" ? QStringLiteral("Excel (*.xlsx)") : QStringLiteral("CSV (*.csv)");
  const QString path = ask_save(parent, i.tq("cat_file_saved"), proposed, filter);
  if (path.isEmpty()) return;

  ApiClient* api = &ctx.api();
  // Passed on as UTF-16, so that letters outside the local code page survive in the file name.
  const std::filesystem::path dest(path.toStdU16String());
  auto state = std::make_shared<TransferState>();
  // Tells after the transfer whether the parent still exists.
  QPointer<QWidget> guard(parent);
  Outcome out = run_behind_dialog(
      parent, ctx, i.tq(is_template ? "cat_transfer_template" : "cat_transfer_export"), state,
      [api, dest, kind, is_template, state]() -> Json {
        DownloadOptions o;
        if (!is_template) o.params = Json{{"format", kind}};
        // An xlsx file is a zip archive and begins with these four bytes, so other content sent in
        // its place can be told from a workbook. The length is given explicitly.
        if (kind == "xlsx") o.expect_prefix = std::string("PK\x03\x04", 4);
        // Runs inside the job: it publishes the counts for the window, and returning false asks
        // for the transfer to stop.
        o.progress = [state](long long done, long long total) {
          state->done = done;
          state->total = total;
          return !state->cancel.load();
        };
        // Written beside the chosen file and moved over it only when whole.
        download_file(*api, is_template ? "products_template.php" : "products_export.php", dest, o);
        return Json::object();
      });
  // With the parent gone there is no window left to report to.
  if (!guard) return;
  if (out.ok)
    say_file_saved(parent, i.tq("cat_file_saved"), path);
  else if (out.ended && !out.message.empty())
    show_error(parent, ctx, out.message);
}

// The request id of an import whose reply never came: the same file sent
// again carries it, so the server answers with the first result instead of
// importing the file twice. Any reply (result or refusal) ends it.
struct PendingImport {
  // Guards both fields. They are used from within the import's job, not only by the code that
  // shows the windows.
  std::mutex m;
  // The digest of the file's bytes and the stock choice, which decides whether a sending is a
  // repeat.
  QByteArray hash;
  std::string id;
};

// Lives as long as the program, so a lost reply is remembered after its windows have closed, but
// not after a restart.
PendingImport& pending_import() {
  static PendingImport p;
  return p;
}

std::string import_request_id(const QByteArray& bytes) {
  const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
  PendingImport& p = pending_import();
  std::lock_guard<std::mutex> hold(p.m);
  // Only one import is remembered. File A sent twice without a reply keeps its id; if file B is
  // sent in between, B takes the place and A gets a new id the next time.
  if (p.hash != hash || p.id.empty()) {
    p.hash = hash;
    p.id = new_request_id();
  }
  return p.id;
}

// Forgets the pending id, so that the same file picked again later counts as a new import.
void import_answered() {
  PendingImport& p = pending_import();
  std::lock_guard<std::mutex> hold(p.m);
  p.hash.clear();
  p.id.clear();
}

void import_file(QWidget* parent, Ctx& ctx, const std::function<void()>& imported) {
  const I18n& i = ctx.i18n();
  const QString path = ask_open(parent, i.tq("cat_pick_import_file"), QStringLiteral("CSV / Excel (*.csv *.xlsx)"));
  if (path.isEmpty()) return;
  const std::string name = QFileInfo(path).fileName().toStdString();
  // The dialog's filter does not bind a hook's answer, so the name is checked here before anything
  // is read.
  if (!is_import_filename(name)) return show_error(parent, ctx, i.t("cat_import_kind"));
  // Empty means the options were cancelled, which is different from a clear "do not set the
  // stock".
  std::optional<bool> set_stock;
  if (auto& hook = transfer_hooks().ask_import_options) {
    set_stock = hook(parent, QString::fromStdString(name));
  } else {
    ImportOptionsDialog options(ctx, QString::fromStdString(name), parent);
    if (options.exec() == QDialog::Accepted) set_stock = options.set_stock();
  }
  if (!set_stock) return;
  const bool stock = *set_stock;

  ApiClient* api = &ctx.api();
  auto state = std::make_shared<TransferState>();
  QPointer<QWidget> guard(parent);
  Outcome out = run_behind_dialog(
      parent, ctx, i.tq("cat_transfer_import"), state, [api, path, name, state, stock]() -> Json {
        // Read inside the job, so that a large or slow file does not freeze the window. The errors
        // thrown before the upload leave a pending request id as it is.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) throw ApiError{GENERIC_ERROR, 0};
        // Checked before reading, so an oversized file is never loaded into memory.
        if (f.size() > IMPORT_MAX_BYTES) throw ApiError{TOO_LARGE, 0};
        QByteArray bytes = f.readAll();
        // readAll() returns what it got even when reading breaks off, and a part of the file must
        // not be imported as if it were the whole.
        if (f.error() != QFileDevice::NoError) throw ApiError{GENERIC_ERROR, 0};
        // The choice is part of what a repeated sending must repeat.
        const Json fields = {{"request_id", import_request_id(bytes + QByteArray(1, stock ? 1 : 0))},
                             {"set_stock", stock ? "1" : "0"}};
        try {
          // A cancel at 400 of 1000 bytes makes the callback return false and stops the upload; at
          // 1000 of 1000 it returns true and the reply is awaited.
          Json data = upload_multipart(*api, "products_import.php", "file", name, bytes.toStdString(), fields,
                                       RAW_TIMEOUT, [state](long long done, long long total) {
                                         state->done = done;
                                         state->total = total;
                                         // Once the whole file is sent the import runs on
                                         // the server: stopping now would only hide its result.
                                         return !state->cancel.load() || (total > 0 && done >= total);
                                       });
          import_answered();
          return data;
        } catch (const ApiError& e) {
          // Status 0 stands for no reply: the server may or may not have done the import, so the
          // id is kept for the next attempt.
          if (e.status != 0) import_answered();  // refused: the next sending is a new import
          throw;
        }
      });
  if (!guard) return;
  if (!out.ok) {
    // The marker is no text for the user, so it is turned into words before the general error
    // path.
    if (out.message == TOO_LARGE) return show_error(parent, ctx, i.t("cat_import_too_large"));
    if (out.ended && !out.message.empty()) show_error(parent, ctx, out.message);
    return;
  }
  {
    ImportResultDialog result(ctx, import_summary(out.data), parent);
    result.exec();
  }
  // Checked again because the result window ran the event loop once more. The callback runs after
  // any successful reply, even if every row was skipped.
  if (guard && imported) imported();
}

}  // namespace

// A kind that is none of these four does nothing.
void run_catalog_transfer(QWidget* parent, Ctx& ctx, const std::string& kind, std::function<void()> imported) {
  if (kind == "import") return import_file(parent, ctx, imported);
  if (kind == "xlsx" || kind == "csv" || kind == "template") return download(parent, ctx, kind);
}

// Must run before the catalog page can start a transfer through catalog_dialogs().
void install_catalog_transfers() { catalog_dialogs().transfer = run_catalog_transfer; }

}  // namespace kavelo
