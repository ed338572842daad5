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
  // Opens the result selected in any group (a screen reader selects an item
  // without making it current; double click and Enter open it too).
  QPushButton* open_button() const { return open_btn_; }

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
  void open_selected();
  Ctx& ctx_;
  OpenFn open_;
  int search_no_ = 0;
  QLineEdit* query_;
  QPushButton* button_;
  QLabel* hint_;
  QPushButton* open_btn_;
  Group groups_[3] = {{"products"}, {"customers"}, {"suppliers"}};
};

// Creates the dialog, runs it modally and returns when it is closed.
void open_global_search(Ctx& ctx, QWidget* parent, GlobalSearchDialog::OpenFn open);

}  // namespace kavelo
