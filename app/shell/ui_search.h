// The global search: one query over products, customers and suppliers in one
// background job, shown in three groups; a result opens its page.
#pragma once

#include "core/records.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kavelo {

class Ctx;

class GlobalSearchDialog : public QDialog {
  Q_OBJECT
 public:
  // `open` gets a page key ("products", "customers", "suppliers") and the id
  // of the chosen result.
  using OpenFn = std::function<void(const std::string& page, long long id)>;
  GlobalSearchDialog(Ctx& ctx, OpenFn open, QWidget* parent = nullptr);

  QLineEdit* query_field() const { return query_; }
  QPushButton* search_button() const { return button_; }
  QLabel* hint() const { return hint_; }
  // The three groups in order: 0 products, 1 customers, 2 suppliers.
  QListWidget* list(int group) const { return groups_[group].list; }
  QLabel* empty_label(int group) const { return groups_[group].empty; }
  // Says that a group has more matches than shown, or that it failed.
  QLabel* note_label(int group) const { return groups_[group].note; }

 public slots:
  void search();
 signals:
  void searched();

 private:
  struct Group {
    const char* key;   // the result record's member and the page key
    QListWidget* list = nullptr;
    QLabel* empty = nullptr;
    QLabel* note = nullptr;
  };
  void draw(const Json& reply);
  void open_item(int group);
  Ctx& ctx_;
  OpenFn open_;
  int search_no_ = 0;
  QLineEdit* query_;
  QPushButton* button_;
  QLabel* hint_;
  Group groups_[3] = {{"products"}, {"customers"}, {"suppliers"}};
};

// Creates the dialog, runs it modally and returns when it is closed.
void open_global_search(Ctx& ctx, QWidget* parent, GlobalSearchDialog::OpenFn open);

}  // namespace kavelo
