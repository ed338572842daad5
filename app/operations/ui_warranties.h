// The warranties page: sold items that carry a warranty, whether it still
// runs, their claims; opening a claim (also from a memo number) and moving
// a claim through its statuses.
#pragma once

#include "core/request_ids.h"
#include "core/records.h"

#include <QDialog>
#include <functional>
#include <QWidget>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kavelo {

class Ctx;

class ClaimNewDialog : public QDialog {
  Q_OBJECT
 public:
  ClaimNewDialog(Ctx& ctx, QWidget* parent = nullptr);
  QLineEdit* issue_field() const { return issue_; }
  QDateEdit* date_field() const { return date_; }
  QComboBox* status_box() const { return status_; }

  // OK runs this instead of closing (when set); the dialog closes with
  // taken() once the server has the claim, and keeps what was typed when
  // it refused.
  std::function<void()> on_submit;
  void accept() override;
  void taken() { QDialog::accept(); }
  // The claim's id while it may be sent again.
  RequestIdKeeper ids;

 private:
  QLineEdit* issue_ = nullptr;
  QDateEdit* date_ = nullptr;
  QComboBox* status_ = nullptr;
};

class ClaimStatusDialog : public QDialog {
  Q_OBJECT
 public:
  ClaimStatusDialog(Ctx& ctx, const Json& claims, QWidget* parent = nullptr);
  QComboBox* claim_box() const { return claim_; }
  QComboBox* status_box() const { return status_; }

 private:
  QComboBox* claim_ = nullptr;
  QComboBox* status_ = nullptr;
};

class PickItemDialog : public QDialog {
  Q_OBJECT
 public:
  PickItemDialog(Ctx& ctx, const Json& items, QWidget* parent = nullptr);
  QComboBox* item_box() const { return item_; }

 private:
  QComboBox* item_ = nullptr;
};

class WarrantiesPage : public QWidget {
  Q_OBJECT
 public:
  explicit WarrantiesPage(Ctx& ctx, QWidget* parent = nullptr);
  Q_INVOKABLE void refresh();
  void load_more();

  const Json& items() const { return items_; }
  QLineEdit* search_field() const { return search_; }
  QComboBox* filter_box() const { return filter_; }
  QSpinBox* sale_field() const { return sale_; }
  QTableWidget* table() const { return table_; }
  QLabel* empty_label() const { return empty_; }
  QLabel* claims_label() const { return claims_; }
  QPushButton* more_button() const { return more_; }
  QPushButton* new_claim_button() const { return new_claim_; }
  QPushButton* status_button() const { return status_btn_; }

 public slots:
  void new_claim();      // on the selected row
  void change_status();  // of a claim of the selected row
  void find_by_sale();   // the memo number typed

 signals:
  void loaded(bool ok);
  void saved(bool ok);  // a claim was sent (and the list reloads on success)

 private:
  void load(long long page);
  void draw();
  void show_claims();
  const Json* selected() const;
  void open_claim(long long sale_item_id);
  // `dialog` (a new claim) stays open until the server took it.
  void post_claim(const Json& body, const char* done_key, ClaimNewDialog* dialog = nullptr);

  Ctx& ctx_;
  Json items_ = Json::array();
  bool has_more_ = false;
  long long page_ = 1;
  long long seq_ = 0;  // number of the newest load; older replies are dropped
  bool busy_ = false;  // a claim is on its way
  QLineEdit* search_ = nullptr;
  QComboBox* filter_ = nullptr;
  QSpinBox* sale_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* claims_ = nullptr;
  QPushButton* more_ = nullptr;
  QPushButton* new_claim_ = nullptr;
  QPushButton* status_btn_ = nullptr;
};

}  // namespace kavelo
