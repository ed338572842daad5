#include "devices/ui_settings.h"

#include "core/config.h"
#include "widgets/print_errors.h"
#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"
#include "devices/serial_scanner.h"
#include "kitchen/kot_render.h"
#include "printing/printer_io.h"
#include "printing/receipt_render.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace kavelo {

QImage kitchen_test_image(std::string_view lang, const Json& paper_mm) {
  return render_kot(sample_kot(lang, false), lang, paper_mm);
}

namespace {

QString trimmed_text(const QString& s) { return s.trimmed(); }

std::string text_setting(const Settings& s, const char* key) { return text_of(s.get(key)); }

QComboBox* editable_combo(const QStringList& items, const QString& current) {
  auto* box = new QComboBox;
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->addItems(items);
  box->setCurrentText(current);
  return box;
}

// The most recently built settings page: a test started together with a
// language switch shows its outcome there, on the page that replaced the
// one it was started from.
QPointer<SettingsPage>& latest_page() {
  static QPointer<SettingsPage> page;
  return page;
}

// The spooler's choice as it is on this system: the Windows spooler there,
// the system's print queues (CUPS) elsewhere.
#ifdef Q_OS_WIN
constexpr const char* BACKEND_SPOOLER_KEY = "printer_backend_windows";
constexpr const char* KITCHEN_SPOOLER_KEY = "kitchen_windows";
#else
constexpr const char* BACKEND_SPOOLER_KEY = "printer_backend_system";
constexpr const char* KITCHEN_SPOOLER_KEY = "kitchen_system";
#endif

// A form row whose label is the input's buddy and whose text is also the
// input's accessible name.
void add_row(QFormLayout* form, const QString& label, QWidget* input, QWidget* field = nullptr) {
  auto* l = new QLabel(label);
  l->setBuddy(input);
  l->setWordWrap(true);
  input->setAccessibleName(label);
  form->addRow(l, field ? field : input);
}

QGroupBox* group(const QString& title, QFormLayout*& form) {
  auto* box = new QGroupBox(title);
  form = new QFormLayout(box);
  form->setContentsMargins(16, 12, 16, 14);
  form->setHorizontalSpacing(14);
  form->setVerticalSpacing(10);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setRowWrapPolicy(QFormLayout::WrapLongRows);
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return box;
}

// Radio buttons side by side in one exclusive group.
QWidget* radio_row(std::initializer_list<QRadioButton*> buttons, QObject* owner) {
  auto* w = new QWidget;
  auto* lay = new QHBoxLayout(w);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(18);
  auto* g = new QButtonGroup(owner);
  for (QRadioButton* b : buttons) {
    g->addButton(b);
    lay->addWidget(b);
  }
  lay->addStretch(1);
  return w;
}

QWidget* radio_column(std::initializer_list<QRadioButton*> buttons, QObject* owner) {
  auto* w = new QWidget;
  auto* lay = new QVBoxLayout(w);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(6);
  auto* g = new QButtonGroup(owner);
  for (QRadioButton* b : buttons) {
    g->addButton(b);
    lay->addWidget(b);
  }
  return w;
}

QWidget* left_aligned(QWidget* w) {
  auto* holder = new QWidget;
  auto* lay = new QHBoxLayout(holder);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(w);
  lay->addStretch(1);
  return holder;
}

}  // namespace

SettingsPage::SettingsPage(Ctx& ctx, std::function<void()> on_saved, QWidget* parent)
    : QWidget(parent), ctx_(ctx), on_saved_(std::move(on_saved)) {
  build_ui();
  load();
  latest_page() = this;
}

void SettingsPage::build_ui() {
  const I18n& i = ctx_.i18n();
  // Groups as white cards with their title above the frame.
  setStyleSheet(QStringLiteral(
      "QGroupBox { background: white; border: 1px solid #dfe5ea; border-radius: 12px;"
      " margin-top: 22px; padding-top: 6px; font-weight: bold; font-size: 16px; }"
      "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 4px; top: 0px;"
      " padding: 0 2px; color: #14532d; }"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(14);

  auto* title = page_title(QStringLiteral("⚙"), i.tq("settings"));
  root->addWidget(title);

  // Server and language.
  QFormLayout* form = nullptr;
  QGroupBox* server_box = group(i.tq("server"), form);
  server_ = new QLineEdit;
  add_row(form, i.tq("server_url"), server_);
  language_ = new QComboBox;
  language_->addItem(i.tq("language_bn"), QStringLiteral("bn"));
  language_->addItem(i.tq("language_en"), QStringLiteral("en"));
  add_row(form, i.tq("language"), language_, left_aligned(language_));
  // A language takes effect as soon as it is chosen (with the page's other
  // values, so nothing typed is lost when the window is rebuilt).
  connect(language_, &QComboBox::activated, this, [this] {
    if (chosen_language() != ctx_.i18n().lang()) QTimer::singleShot(0, this, &SettingsPage::save);
  });
  root->addWidget(server_box);

  // Receipt printer. The spooler's printers are listed in the background
  // when the page is first shown (a print server may be slow to answer).
  QGroupBox* printer_box = group(QStringLiteral("🖨 ") + i.tq("printer"), form);
  backend_windows_ = new QRadioButton(i.tq(BACKEND_SPOOLER_KEY));
  backend_network_ = new QRadioButton(i.tq("printer_backend_network"));
  form->addRow(radio_row({backend_windows_, backend_network_}, this));
  printer_name_ = editable_combo({}, {});
  add_row(form, i.tq("printer_name"), printer_name_);
  printer_ip_ = new QLineEdit;
  printer_ip_->setPlaceholderText(QStringLiteral("192.168.1.50"));
  printer_port_ = new QSpinBox;
  printer_port_->setRange(1, 65535);
  // The shop's field style (rounded border, wide padding) leaves the arrow
  // buttons without room to draw their arrows: they get a column of their
  // own inside the border, and the box is wide enough for five digits.
  printer_port_->setStyleSheet(QStringLiteral(
      "QSpinBox { padding: 8px; padding-right: 28px; }"
      "QSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; width: 22px; }"
      "QSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; width: 22px; }"));
  printer_port_->setMinimumWidth(printer_port_->fontMetrics().horizontalAdvance(QStringLiteral("65535")) + 64);
  printer_port_->setAccessibleName(i.tq("printer_ip") + QStringLiteral(" :"));
  auto* ip_row = new QWidget;
  auto* ip_lay = new QHBoxLayout(ip_row);
  ip_lay->setContentsMargins(0, 0, 0, 0);
  ip_lay->addWidget(printer_ip_, 1);
  ip_lay->addWidget(new QLabel(QStringLiteral(":")));
  ip_lay->addWidget(printer_port_);
  add_row(form, i.tq("printer_ip"), printer_ip_, ip_row);
  paper_58_ = new QRadioButton(i.tq("paper_58"));
  paper_80_ = new QRadioButton(i.tq("paper_80"));
  auto* paper_label = new QLabel(i.tq("paper"));
  paper_label->setBuddy(paper_58_);
  form->addRow(paper_label, radio_row({paper_58_, paper_80_}, this));
  auto_print_ = new QCheckBox(i.tq("auto_print"));
  form->addRow(auto_print_);
  test_print_btn_ = new QPushButton(QStringLiteral("🖨 ") + i.tq("test_print"));
  test_print_btn_->setAccessibleName(i.tq("test_print"));
  form->addRow(left_aligned(test_print_btn_));
  root->addWidget(printer_box);

  // Kitchen printer and automatic kitchen copies.
  QGroupBox* kitchen_box = group(QStringLiteral("🍳 ") + i.tq("kitchen_printer"), form);
  kitchen_same_ = new QRadioButton(i.tq("kitchen_same"));
  kitchen_windows_ = new QRadioButton(i.tq(KITCHEN_SPOOLER_KEY));
  kitchen_network_ = new QRadioButton(i.tq("kitchen_network"));
  form->addRow(radio_column({kitchen_same_, kitchen_windows_, kitchen_network_}, this));
  kitchen_name_ = editable_combo({}, {});
  add_row(form, i.tq("kitchen_printer_name"), kitchen_name_);
  kitchen_tcp_ = new QLineEdit;
  kitchen_tcp_->setPlaceholderText(QStringLiteral("192.168.1.51:9100"));
  add_row(form, i.tq("kitchen_tcp"), kitchen_tcp_);
  kot_auto_ticket_ = new QCheckBox(i.tq("kot_auto_ticket"));
  form->addRow(kot_auto_ticket_);
  kot_auto_qr_ = new QCheckBox(i.tq("kot_auto_qr"));
  form->addRow(kot_auto_qr_);
  kitchen_test_btn_ = new QPushButton(QStringLiteral("🍳 ") + i.tq("kitchen_test"));
  kitchen_test_btn_->setAccessibleName(i.tq("kitchen_test"));
  form->addRow(left_aligned(kitchen_test_btn_));
  root->addWidget(kitchen_box);

  // Cash drawer.
  QGroupBox* drawer_box = group(QStringLiteral("💰 ") + i.tq("drawer"), form);
  drawer_connected_ = new QCheckBox(i.tq("drawer_connected"));
  form->addRow(drawer_connected_);
  drawer_auto_ = new QCheckBox(i.tq("drawer_auto"));
  form->addRow(drawer_auto_);
  drawer_btn_ = new QPushButton(i.tq("drawer_open"));
  form->addRow(left_aligned(drawer_btn_));
  root->addWidget(drawer_box);

  // Serial barcode scanner.
  QGroupBox* scanner_box = group(QStringLiteral("📷 ") + i.tq("scanner"), form);
  serial_enabled_ = new QCheckBox(i.tq("serial_enable"));
  form->addRow(serial_enabled_);
  serial_port_ = editable_combo({}, {});
  add_row(form, i.tq("serial_port"), serial_port_, left_aligned(serial_port_));
  serial_port_->setMinimumWidth(220);
  root->addWidget(scanner_box);

  save_btn_ = new QPushButton(i.tq("save"));
  save_btn_->setObjectName(QStringLiteral("primary"));
  root->addWidget(left_aligned(save_btn_));
  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("muted"));
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  root->addWidget(status_);
  root->addStretch(1);

  connect(save_btn_, &QPushButton::clicked, this, &SettingsPage::save);
  connect(test_print_btn_, &QPushButton::clicked, this, &SettingsPage::test_receipt);
  connect(kitchen_test_btn_, &QPushButton::clicked, this, &SettingsPage::test_kitchen);
  connect(drawer_btn_, &QPushButton::clicked, this, &SettingsPage::test_drawer);
}

void SettingsPage::load() {
  const Settings& s = ctx_.settings();
  server_->setText(QString::fromStdString(text_setting(s, "server_base")));
  language_->setCurrentIndex(language_->findData(QString::fromStdString(ctx_.i18n().lang())));

  (text_setting(s, "printer_backend") == "network" ? backend_network_ : backend_windows_)->setChecked(true);
  printer_name_->setCurrentText(QString::fromStdString(text_setting(s, "printer_name")));
  printer_ip_->setText(QString::fromStdString(text_setting(s, "printer_ip")));
  long long port = whole_or(s.get("printer_port"), 0);
  printer_port_->setValue(port == 0 ? 9100 : static_cast<int>(std::clamp<long long>(port, 1, 65535)));
  (whole_or(s.get("paper_mm"), 58) == 80 ? paper_80_ : paper_58_)->setChecked(true);
  auto_print_->setChecked(truthy(s.get("auto_print")));

  std::string kitchen = text_setting(s, "kitchen_printer");
  (kitchen == "windows" ? kitchen_windows_ : kitchen == "network" ? kitchen_network_ : kitchen_same_)->setChecked(true);
  kitchen_name_->setCurrentText(QString::fromStdString(text_setting(s, "kitchen_printer_name")));
  kitchen_tcp_->setText(QString::fromStdString(text_setting(s, "kitchen_tcp")));
  kot_auto_ticket_->setChecked(truthy(s.get("kot_auto_ticket")));
  kot_auto_qr_->setChecked(truthy(s.get("kot_auto_qr")));

  drawer_connected_->setChecked(truthy(s.get("drawer_connected")));
  drawer_auto_->setChecked(truthy(s.get("drawer_auto")));

  serial_enabled_->setChecked(truthy(s.get("serial_enabled")));
  serial_port_->setCurrentText(QString::fromStdString(text_setting(s, "serial_port")));
}

Json SettingsPage::values() const {
  Json v = Json::object();
  std::string server = trimmed_text(server_->text()).toStdString();
  v["server_base"] = server.empty() ? default_server_base() : server;
  v["printer_backend"] = backend_network_->isChecked() ? "network" : "windows";
  v["printer_name"] = trimmed_text(printer_name_->currentText()).toStdString();
  v["printer_ip"] = trimmed_text(printer_ip_->text()).toStdString();
  v["printer_port"] = printer_port_->value();
  v["paper_mm"] = paper_80_->isChecked() ? 80 : 58;
  v["auto_print"] = auto_print_->isChecked();
  v["kitchen_printer"] = kitchen_windows_->isChecked() ? "windows" : kitchen_network_->isChecked() ? "network" : "same";
  v["kitchen_printer_name"] = trimmed_text(kitchen_name_->currentText()).toStdString();
  v["kitchen_tcp"] = trimmed_text(kitchen_tcp_->text()).toStdString();
  v["kot_auto_ticket"] = kot_auto_ticket_->isChecked();
  v["kot_auto_qr"] = kot_auto_qr_->isChecked();
  v["drawer_connected"] = drawer_connected_->isChecked();
  v["drawer_auto"] = drawer_auto_->isChecked();
  v["serial_enabled"] = serial_enabled_->isChecked();
  v["serial_port"] = trimmed_text(serial_port_->currentText()).toStdString();
  return v;
}

std::string SettingsPage::chosen_language() const {
  return language_->currentData().toString() == QStringLiteral("en") ? "en" : "bn";
}

void SettingsPage::set_status(const QString& text, bool failure) {
  status_->setText(text);
  status_->setStyleSheet(failure ? error_label_style() : QString());
}

bool SettingsPage::store() {
  if (auto err = ctx_.settings().update(values())) {
    // The file keeps what it held; nothing else happens.
    set_status(printer_error_text(ctx_.i18n(), *err), true);
    return false;
  }
  set_status(ctx_.i18n().tq("saved"));
  if (on_saved_) on_saved_();
  return true;
}

void SettingsPage::save() {
  std::string lang = chosen_language();
  if (!store()) return;
  if (lang == ctx_.i18n().lang()) return;
  Ctx& ctx = ctx_;
  if (auto err = ctx.apply_language(lang)) {
    set_status(printer_error_text(ctx_.i18n(), *err), true);
    return;
  }
  // Rebuilds the window in the new language, this page included: nothing
  // may touch the page after it.
  if (ctx.on_language_changed) ctx.on_language_changed();
}

void SettingsPage::test_receipt() { run_test(Test::Receipt); }
void SettingsPage::test_kitchen() { run_test(Test::Kitchen); }
void SettingsPage::test_drawer() { run_test(Test::Drawer); }

void SettingsPage::show_result(const std::optional<PrintResult>& result, const char* failure_key) {
  const PrintResult r = result.value_or(PrintResult{false, "unknown"});
  if (r.ok)
    set_status(QStringLiteral("✓"));
  else
    set_status(ctx_.i18n().tq(failure_key) + QStringLiteral(": ") + printer_error_text(ctx_.i18n(), r.error), true);
}

void SettingsPage::run_test(Test test) {
  std::string lang = chosen_language();
  bool language_changed = lang != ctx_.i18n().lang();
  if (!store()) return;
  Ctx& ctx = ctx_;
  if (language_changed) {
    if (auto err = ctx.apply_language(lang)) {
      set_status(printer_error_text(ctx_.i18n(), *err), true);
      return;
    }
  }

  // The job works on its own copy of the saved settings; the page may be
  // rebuilt (language change) or closed before the printer answers, and
  // then the result has nobody to show it.
  Json settings = ctx.settings().snapshot();
  const Json paper = ctx.settings().get("paper_mm");
  const std::string print_lang = ctx.i18n().lang();
  // The outcome goes to this page and, when a language switch rebuilt it
  // meanwhile, to the page that replaced it (this one may still be on its
  // way out).
  auto shown = [self = QPointer<SettingsPage>(this)](const char* failure_key) {
    return [self, failure_key](std::optional<PrintResult> r) {
      if (self) self->show_result(r, failure_key);
      if (SettingsPage* latest = latest_page().data(); latest && latest != self.data())
        latest->show_result(r, failure_key);
    };
  };
  switch (test) {
    case Test::Receipt: {
      QImage image = render_receipt(sample_receipt(print_lang), print_lang, paper);
      run_bg(
          nullptr, [settings, image] { return print_receipt_image(settings, image, "Kavelo Test"); },
          shown("print_failed"));
      break;
    }
    case Test::Kitchen: {
      QImage image = kitchen_test_image(print_lang, paper);
      run_bg(
          nullptr, [settings, image] { return print_kitchen_image(settings, image, "Kavelo KOT Test"); },
          shown("print_failed"));
      break;
    }
    case Test::Drawer:
      run_bg(
          nullptr, [settings] { return kick_drawer(settings); }, shown("drawer_failed"));
      break;
  }

  // Last: the rebuild releases this page.
  if (language_changed && ctx.on_language_changed) ctx.on_language_changed();
}

void SettingsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (ports_listed_) return;
  ports_listed_ = true;
  // Printers from the spooler, off the interface thread: asking a print
  // server that does not answer must not freeze the window.
  run_bg(
      this, [] { return list_windows_printers(); },
      [this](std::optional<std::vector<std::string>> names) {
        QStringList printers;
        if (names)
          for (const std::string& name : *names) printers << QString::fromStdString(name);
        for (QComboBox* box : {printer_name_, kitchen_name_}) {
          const QString current = box->currentText();  // what is stored or typed stays
          box->addItems(printers);
          box->setCurrentText(current);
        }
        emit printers_listed();
      });
  // Serial ports too: listing them reads the system's device tree, which
  // took a few tens of milliseconds.
  run_bg(
      this, [] { return SerialScanner::available_ports(); },
      [this](std::optional<QStringList> ports) {
        if (!ports) return;
        const QString current = serial_port_->currentText();
        serial_port_->addItems(*ports);
        serial_port_->setCurrentText(current);
      });
}

}  // namespace kavelo
