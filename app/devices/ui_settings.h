// The device settings page (page key "settings"): this PC's server address,
// language, receipt and kitchen printers, cash drawer and serial scanner,
// all kept in the local settings file, plus three hardware tests.
#pragma once

#include "core/records.h"
#include "printing/transport.h"

#include <QImage>
#include <QWidget>

class QShowEvent;

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kavelo {

class Ctx;

// The kitchen test page: the sample kitchen ticket (a full copy).
QImage kitchen_test_image(std::string_view lang, const Json& paper_mm);

class SettingsPage : public QWidget {
  Q_OBJECT
 public:
  // `on_saved` runs after every save (the main window re-applies the
  // scanner and the kitchen poller); it may be empty.
  SettingsPage(Ctx& ctx, std::function<void()> on_saved = {}, QWidget* parent = nullptr);

  // The Save button. When the language changed, the context's language
  // change runs last and may rebuild (and so release) this page.
  void save();
  // The hardware test buttons: save, then print or pulse in the background.
  void test_receipt();
  void test_kitchen();
  void test_drawer();

  // The record a save merges into the settings (every key but `language`,
  // which the language change stores).
  Json values() const;

  // Controls, for the main window and tests.
  QLineEdit* server_edit() const { return server_; }
  QComboBox* language_combo() const { return language_; }
  QRadioButton* backend_windows() const { return backend_windows_; }
  QRadioButton* backend_network() const { return backend_network_; }
  QComboBox* printer_name_combo() const { return printer_name_; }
  QLineEdit* printer_ip_edit() const { return printer_ip_; }
  QSpinBox* printer_port_spin() const { return printer_port_; }
  QRadioButton* paper_58() const { return paper_58_; }
  QRadioButton* paper_80() const { return paper_80_; }
  QCheckBox* auto_print_check() const { return auto_print_; }
  QPushButton* test_print_button() const { return test_print_btn_; }
  QRadioButton* kitchen_same() const { return kitchen_same_; }
  QRadioButton* kitchen_windows() const { return kitchen_windows_; }
  QRadioButton* kitchen_network() const { return kitchen_network_; }
  QComboBox* kitchen_name_combo() const { return kitchen_name_; }
  QLineEdit* kitchen_tcp_edit() const { return kitchen_tcp_; }
  QCheckBox* kot_auto_ticket_check() const { return kot_auto_ticket_; }
  QCheckBox* kot_auto_qr_check() const { return kot_auto_qr_; }
  QPushButton* kitchen_test_button() const { return kitchen_test_btn_; }
  QCheckBox* drawer_connected_check() const { return drawer_connected_; }
  QCheckBox* drawer_auto_check() const { return drawer_auto_; }
  QPushButton* drawer_button() const { return drawer_btn_; }
  QCheckBox* serial_enabled_check() const { return serial_enabled_; }
  QComboBox* serial_port_combo() const { return serial_port_; }
  QPushButton* save_button() const { return save_btn_; }
  QLabel* status_label() const { return status_; }

 signals:
  // The spooler's printers were added to both printer drop-downs.
  void printers_listed();

 protected:
  // Reads the serial port list the first time the page is shown (listing
  // ports takes tens of milliseconds, and the main window builds every
  // page at once), and starts listing the spooler's printers in the
  // background.
  void showEvent(QShowEvent* event) override;

 private:
  void build_ui();
  void load();
  // Save steps up to the callback; false (with the error shown) when the
  // settings file could not be written.
  bool store();
  std::string chosen_language() const;
  void set_status(const QString& text, bool failure = false);
  // "✓", or the failure key's text, ": " and the error.
  void show_result(const std::optional<PrintResult>& result, const char* failure_key);
  enum class Test { Receipt, Kitchen, Drawer };
  void run_test(Test test);

  Ctx& ctx_;
  std::function<void()> on_saved_;

  QLineEdit* server_ = nullptr;
  QComboBox* language_ = nullptr;
  QRadioButton* backend_windows_ = nullptr;
  QRadioButton* backend_network_ = nullptr;
  QComboBox* printer_name_ = nullptr;
  QLineEdit* printer_ip_ = nullptr;
  QSpinBox* printer_port_ = nullptr;
  QRadioButton* paper_58_ = nullptr;
  QRadioButton* paper_80_ = nullptr;
  QCheckBox* auto_print_ = nullptr;
  QPushButton* test_print_btn_ = nullptr;
  QRadioButton* kitchen_same_ = nullptr;
  QRadioButton* kitchen_windows_ = nullptr;
  QRadioButton* kitchen_network_ = nullptr;
  QComboBox* kitchen_name_ = nullptr;
  QLineEdit* kitchen_tcp_ = nullptr;
  QCheckBox* kot_auto_ticket_ = nullptr;
  QCheckBox* kot_auto_qr_ = nullptr;
  QPushButton* kitchen_test_btn_ = nullptr;
  QCheckBox* drawer_connected_ = nullptr;
  QCheckBox* drawer_auto_ = nullptr;
  QPushButton* drawer_btn_ = nullptr;
  QCheckBox* serial_enabled_ = nullptr;
  QComboBox* serial_port_ = nullptr;
  bool ports_listed_ = false;  // the port list is read when the page is first shown
  QPushButton* save_btn_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace kavelo
