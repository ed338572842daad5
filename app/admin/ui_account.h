// The shop-account sections of the owner's settings page: restaurant setup,
// menu offers, receipt print settings, signed-in devices, print bridges,
// backup and restore, and the request to delete the account.
#pragma once

#include "admin/logic_account.h"
#include "admin/ui_shop_settings.h"
#include "core/request_ids.h"

#include <QDialog>

#include <atomic>
#include <memory>

class QComboBox;
class QPlainTextEdit;
class QProgressBar;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace kavelo {

class RestaurantSection : public SettingsSection {
  Q_OBJECT
 public:
  RestaurantSection(Ctx& ctx, ShopSettingsPage* page);
  void refresh() override;
  void add();
  void remove_selected();
  std::vector<std::string> tables() const;
  Json payload() const;
  QCheckBox* enabled_box() const { return enabled_; }
  QCheckBox* qr_order_box() const { return qr_order_; }
  QCheckBox* qr_auto_kot_box() const { return qr_auto_kot_; }
  QListWidget* list() const { return list_; }
  QLineEdit* name_field() const { return field_; }
  QPushButton* save_button() const { return save_; }

 private:
  void show_tables(const std::vector<std::string>& tables);
  QCheckBox* enabled_ = nullptr;
  QCheckBox* qr_order_ = nullptr;
  QCheckBox* qr_auto_kot_ = nullptr;
  QListWidget* list_ = nullptr;
  QLineEdit* field_ = nullptr;
  QPushButton* save_ = nullptr;
};

// Adds or edits one menu offer; Save sends it and the dialog closes only
// when the server has it (a refusal keeps the typing).
class OfferDialog : public QDialog {
  Q_OBJECT
 public:
  OfferDialog(Ctx& ctx, const MenuOffer& offer, QWidget* parent = nullptr);
  MenuOffer offer() const;
  void save();
  QLineEdit* title_field() const { return title_; }
  QLineEdit* subtitle_field() const { return subtitle_; }
  QLineEdit* price_field() const { return price_; }
  QCheckBox* active_box() const { return active_; }
  QSpinBox* sort_field() const { return sort_; }
  QPushButton* save_button() const { return save_; }

 private:
  Ctx& ctx_;
  std::optional<long long> id_;
  QLineEdit* title_ = nullptr;
  QLineEdit* subtitle_ = nullptr;
  QLineEdit* price_ = nullptr;
  QCheckBox* active_ = nullptr;
  QSpinBox* sort_ = nullptr;
  QPushButton* save_ = nullptr;
  RequestIdKeeper ids_;  // the same id while one save is retried
};

class OffersSection : public SettingsSection {
  Q_OBJECT
 public:
  OffersSection(Ctx& ctx, ShopSettingsPage* page);
  void refresh() override;
  void add();
  void edit_selected();
  void delete_selected();
  const std::vector<MenuOffer>& offers() const { return offers_; }
  QTableWidget* table() const { return table_; }
  QLabel* empty_label() const { return empty_; }

 signals:
  void loaded(bool ok);

 private:
  void open_dialog(const MenuOffer& offer);
  const MenuOffer* selected() const;
  QTableWidget* table_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* delete_ = nullptr;
  std::vector<MenuOffer> offers_;
  long long seq_ = 0;
};

// Shows what the shop has stored, format and template included, and sends
// back what it shows; Save waits until the stored settings have been read,
// so a save after a failed read cannot reset them.
class PrintSection : public SettingsSection {
  Q_OBJECT
 public:
  PrintSection(Ctx& ctx, ShopSettingsPage* page);
  void refresh() override;
  PrintSettings shown() const;
  QPlainTextEdit* footer_field() const { return footer_; }
  QLineEdit* header_note_field() const { return header_note_; }
  QLineEdit* receipt_note_field() const { return receipt_note_; }
  QCheckBox* show_logo_box() const { return show_logo_; }
  QCheckBox* show_address_box() const { return show_address_; }
  QCheckBox* show_mobile_box() const { return show_mobile_; }
  QRadioButton* thermal_mode() const { return thermal_; }
  QRadioButton* a4_mode() const { return a4_; }
  QComboBox* template_box() const { return template_; }
  QPushButton* save_button() const { return save_; }

 signals:
  void loaded(bool ok);

 private:
  void fill(const PrintSettings& p);
  QPlainTextEdit* footer_ = nullptr;
  QLineEdit* header_note_ = nullptr;
  QLineEdit* receipt_note_ = nullptr;
  QCheckBox* show_logo_ = nullptr;
  QCheckBox* show_address_ = nullptr;
  QCheckBox* show_mobile_ = nullptr;
  QRadioButton* thermal_ = nullptr;
  QRadioButton* a4_ = nullptr;
  QComboBox* template_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* status_ = nullptr;
  bool have_stored_ = false;
  long long seq_ = 0;
};

class DevicesSection : public SettingsSection {
  Q_OBJECT
 public:
  DevicesSection(Ctx& ctx, ShopSettingsPage* page);
  void refresh() override;
  // Asks first; the current device, or no selection, does nothing.
  void revoke_selected();
  const std::vector<DeviceRow>& rows() const { return rows_; }
  QTableWidget* table() const { return table_; }
  QPushButton* revoke_button() const { return revoke_; }

 signals:
  void loaded(bool ok);

 private:
  const DeviceRow* selected() const;
  void update_buttons();
  QTableWidget* table_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* revoke_ = nullptr;
  std::vector<DeviceRow> rows_;
  long long seq_ = 0;
};

// The new bridge's token, shown this once: read-only, all of it selected,
// with a copy button. Nothing else in the program keeps it.
class BridgeTokenDialog : public QDialog {
  Q_OBJECT
 public:
  BridgeTokenDialog(Ctx& ctx, const QString& token, QWidget* parent = nullptr);
  QLineEdit* token_field() const { return field_; }
  QPushButton* copy_button() const { return copy_; }

 private:
  QLineEdit* field_ = nullptr;
  QPushButton* copy_ = nullptr;
};

class BridgeSection : public SettingsSection {
  Q_OBJECT
 public:
  BridgeSection(Ctx& ctx, ShopSettingsPage* page);
  void refresh() override;
  void create();
  void revoke_selected();
  const std::vector<BridgeRow>& rows() const { return rows_; }
  QListWidget* list() const { return list_; }
  QLineEdit* name_field() const { return field_; }
  QPushButton* create_button() const { return create_; }

 signals:
  void loaded(bool ok);

 private:
  QListWidget* list_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* status_ = nullptr;
  QLineEdit* field_ = nullptr;
  QPushButton* create_ = nullptr;
  QPushButton* revoke_ = nullptr;
  std::vector<BridgeRow> rows_;
  long long seq_ = 0;
  RequestIdKeeper create_ids_;  // the same id while one create is retried
};

// Backup download and restore upload, one transfer at a time: both buttons
// are held while one runs, with its progress shown.
class BackupSection : public SettingsSection {
  Q_OBJECT
 public:
  BackupSection(Ctx& ctx, ShopSettingsPage* page);
  ~BackupSection() override;
  // The archive is written through a temporary file beside `path`, which
  // is replaced only by a whole archive.
  void start_backup(const QString& path);
  // Asks first; anything but Yes sends nothing.
  void start_restore(const QString& path);
  bool busy() const { return static_cast<bool>(transfer_); }
  // Reads the state of the server's automatic backups.
  void refresh() override;
  QLabel* auto_status() const { return auto_status_; }
  QLabel* auto_warning() const { return auto_warning_; }
  // The highest progress (of 1000) the bar showed during the last transfer,
  // and the bytes the last transfer reported as moved.
  long long progress_shown() const { return progress_shown_; }
  long long last_moved() const { return last_moved_; }
  QPushButton* backup_button() const { return backup_; }
  QPushButton* restore_button() const { return restore_; }
  QProgressBar* progress_bar() const { return bar_; }

 signals:
  void finished(bool ok);
  void status_loaded(bool ok);

 private:
  void show_auto_backup(const Json& status);
  struct Transfer {
    std::atomic<long long> done{0}, total{0}, most{0};
    std::atomic<bool> cancel{false};
  };
  std::shared_ptr<Transfer> begin();
  void end(bool ok);
  void show_progress();
  QPushButton* backup_ = nullptr;
  QPushButton* restore_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* running_ = nullptr;
  QTimer* ticker_ = nullptr;
  QLabel* auto_status_ = nullptr;
  QLabel* auto_warning_ = nullptr;
  long long status_seq_ = 0;
  long long progress_shown_ = 0;
  long long last_moved_ = 0;
  std::shared_ptr<Transfer> transfer_;
};

class DangerSection : public SettingsSection {
  Q_OBJECT
 public:
  DangerSection(Ctx& ctx, ShopSettingsPage* page);
  void refresh() override;
  void request();  // asks first
  void cancel();
  QLabel* status_label() const { return state_; }
  QLineEdit* pin_field() const { return pin_; }
  QPushButton* request_button() const { return request_; }
  QPushButton* cancel_button() const { return cancel_; }

 signals:
  void loaded(bool ok);
  void answered(bool ok);

 private:
  void show_pending(bool pending);
  void send(const Json& body);
  QLabel* state_ = nullptr;
  QLineEdit* pin_ = nullptr;
  QPushButton* request_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* status_ = nullptr;
  long long seq_ = 0;
};

}  // namespace kavelo
