// The owner's shop settings page: a list of sections and the chosen one's
// form. Profile and logo, payment methods, loyalty points and tax here;
// the restaurant, offers, print, devices, bridge, backup and account
// sections in ui_account.*.
#pragma once

#include "core/records.h"
#include "widgets/page_hooks.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace kavelo {

class Ctx;
class DecimalField;
class WholeField;
class ShopSettingsPage;

// What every section has: its controls in one top-aligned column, a
// refresh, and the common answers to a save.
class SettingsSection : public QWidget {
  Q_OBJECT
 public:
  SettingsSection(Ctx& ctx, ShopSettingsPage* page);
  virtual void refresh() {}

 protected:
  void err(const std::string& message, int status = 0);
  void ok_saved();
  QPushButton* make_save_button();
  // POSTs `body` in the background with `button` disabled meanwhile; on
  // success the saved message and the bootstrap reload.
  void save_and_reload(QPushButton* button, const std::string& endpoint, const Json& body);
  Ctx& ctx_;
  ShopSettingsPage* page_;
  QVBoxLayout* lay_;
};

class ShopSettingsPage : public QWidget {
  Q_OBJECT
 public:
  ShopSettingsPage(Ctx& ctx, PageHooks hooks, QWidget* parent = nullptr);
  Q_INVOKABLE void refresh();
  // Reloads the bootstrap record; a non-empty one replaces the context's,
  // and the main window follows (context_refreshed).
  void refresh_bootstrap();
  void show_section(const std::string& key);
  // A section by its key, built (and, for the owner, loaded) when first
  // asked for.
  SettingsSection* section(const std::string& key);
  QListWidget* section_list() const { return list_; }
  QWidget* body() const { return body_; }
  QLabel* denial() const { return denial_; }

 signals:
  void bootstrap_refreshed();

 private:
  Ctx& ctx_;
  PageHooks hooks_;
  QLabel* denial_ = nullptr;
  QWidget* body_ = nullptr;
  QListWidget* list_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  // Sections are built when first shown: building all eleven at once held
  // the window for up to 90 ms when the page was first opened.
  struct Section {
    std::string key;
    std::function<SettingsSection*()> make;
    SettingsSection* built = nullptr;
    QScrollArea* area = nullptr;
  };
  SettingsSection* build_section(int row);
  std::vector<Section> sections_;
  long long bootstrap_seq_ = 0;
};

class ProfileSection : public SettingsSection {
  Q_OBJECT
 public:
  ProfileSection(Ctx& ctx, ShopSettingsPage* page);
  void refresh() override;
  // Sends the image at `path` as the shop's logo (the button asks for it).
  void upload_logo(const QString& path);
  QLineEdit* name_field() const { return name_; }
  QLineEdit* address_field() const { return address_; }
  QLineEdit* mobile_field() const { return mobile_; }
  QLineEdit* category_field() const { return category_; }
  QPushButton* save_button() const { return save_; }
  QPushButton* logo_button() const { return logo_; }

 signals:
  void logo_finished(bool ok);

 private:
  void fill(const Json& shop);
  QLineEdit* name_ = nullptr;
  QLineEdit* address_ = nullptr;
  QLineEdit* mobile_ = nullptr;
  QLineEdit* category_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* logo_ = nullptr;
  long long seq_ = 0;
};

class PaymentsSection : public SettingsSection {
  Q_OBJECT
 public:
  PaymentsSection(Ctx& ctx, ShopSettingsPage* page);
  void refresh() override;
  std::vector<std::string> names() const;
  void add();
  void rename_selected();
  void remove_selected();
  QListWidget* list() const { return list_; }
  QLineEdit* name_field() const { return field_; }
  QPushButton* save_button() const { return save_; }

 private:
  void show_names(const std::vector<std::string>& names);
  bool selected_is_cash() const;
  QListWidget* list_ = nullptr;
  QLineEdit* field_ = nullptr;
  QPushButton* save_ = nullptr;
};

class PointsSection : public SettingsSection {
  Q_OBJECT
 public:
  PointsSection(Ctx& ctx, ShopSettingsPage* page);
  void refresh() override;
  Json payload() const;
  QCheckBox* enabled_box() const { return enabled_; }
  QRadioButton* per_amount_mode() const { return per_amount_mode_; }
  DecimalField* percent_field() const { return percent_; }
  WholeField* per_amount_field() const { return per_amount_; }
  WholeField* points_field() const { return points_; }
  DecimalField* rate_field() const { return rate_; }
  QPushButton* save_button() const { return save_; }

 private:
  QCheckBox* enabled_ = nullptr;
  QRadioButton* percent_mode_ = nullptr;
  QRadioButton* per_amount_mode_ = nullptr;
  DecimalField* percent_ = nullptr;
  WholeField* per_amount_ = nullptr;
  WholeField* points_ = nullptr;
  DecimalField* rate_ = nullptr;
  QPushButton* save_ = nullptr;
};

class TaxSection : public SettingsSection {
  Q_OBJECT
 public:
  TaxSection(Ctx& ctx, ShopSettingsPage* page);
  void refresh() override;
  Json payload() const;
  QCheckBox* enabled_box() const { return enabled_; }
  QRadioButton* amount_mode() const { return amount_mode_; }
  DecimalField* value_field() const { return value_; }
  QPushButton* save_button() const { return save_; }

 private:
  QCheckBox* enabled_ = nullptr;
  QRadioButton* percent_mode_ = nullptr;
  QRadioButton* amount_mode_ = nullptr;
  DecimalField* value_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace kavelo
