// The catalog moved out to a file and back: the Excel and CSV exports, the
// import template and the import, each with its file dialog, a progress
// window while the transfer runs in the background, and the import's result.
#pragma once

#include "core/raw_transfer.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kavelo {

class Ctx;

// The file dialogs of the transfers. Empty members use Qt's dialogs; tests
// set them to answer with a path (an empty path is a cancelled dialog).
struct TransferHooks {
  std::function<QString(QWidget* parent, const QString& title, const QString& proposed, const QString& filter)>
      ask_save;
  std::function<QString(QWidget* parent, const QString& title, const QString& filter)> ask_open;
  // The import's choices for the picked file: whether to set stock from it;
  // nothing when the person cancelled. Empty: ImportOptionsDialog.
  std::function<std::optional<bool>(QWidget* parent, const QString& file)> ask_import_options;
};
TransferHooks& transfer_hooks();

// Largest file the import sends (the shop server takes 12 MB).
inline constexpr long long IMPORT_MAX_BYTES = 12LL << 20;

// What a running transfer shares with its worker thread.
struct TransferState {
  std::atomic<long long> done{0};
  std::atomic<long long> total{0};
  std::atomic<bool> cancel{false};
};

// The window shown while a transfer runs: what is moving, a progress bar
// (busy while the size is unknown) and Cancel. It cannot be closed before the
// transfer has ended; Cancel asks the worker to stop, and nothing is saved.
class TransferDialog : public QDialog {
  Q_OBJECT
 public:
  TransferDialog(Ctx& ctx, const QString& what, std::shared_ptr<TransferState> state, QWidget* parent = nullptr);

  // The transfer ended: the window closes.
  void finish();
  bool cancelled() const { return state_->cancel.load(); }

  QPushButton* cancel_button() const { return cancel_; }
  QProgressBar* bar() const { return bar_; }

 protected:
  void reject() override;

 private:
  void show_progress();

  std::shared_ptr<TransferState> state_;
  QProgressBar* bar_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QTimer* ticker_ = nullptr;
  bool finished_ = false;
};

// Asked after the file is picked, before anything is sent: whether the
// file's stock column replaces the stock (off unless ticked, so importing an
// old export never undoes the sales since).
class ImportOptionsDialog : public QDialog {
  Q_OBJECT
 public:
  ImportOptionsDialog(Ctx& ctx, const QString& file, QWidget* parent = nullptr);
  bool set_stock() const;
  QCheckBox* set_stock_box() const { return set_stock_; }
  QPushButton* import_button() const { return go_; }

 private:
  QCheckBox* set_stock_ = nullptr;
  QPushButton* go_ = nullptr;
};

// The import's result: the counts on the first line, then each skipped row
// with its reason.
class ImportResultDialog : public QDialog {
  Q_OBJECT
 public:
  ImportResultDialog(Ctx& ctx, const ImportSummary& summary, QWidget* parent = nullptr);
  QString text() const;

 private:
  QLabel* text_ = nullptr;
};

// One transfer of the catalog page (kind "xlsx", "csv", "template" or
// "import"): asks for the file, runs the transfer in the background behind
// a TransferDialog and tells the outcome; returns when it is all over.
// `imported` runs after a good import, once its result was shown.
void run_catalog_transfer(QWidget* parent, Ctx& ctx, const std::string& kind, std::function<void()> imported);

// Makes the catalog page's file buttons use run_catalog_transfer.
void install_catalog_transfers();

}  // namespace kavelo
