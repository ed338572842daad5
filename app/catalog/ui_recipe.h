// A dish's recipe: which products, and how much of each per dish sold, leave
// the stock when the dish sells (restaurant mode).
#pragma once

#include "core/records.h"

#include <QDialog>
#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QVBoxLayout;

namespace kavelo {

class Ctx;
class I18n;

// One ingredient row: the product (typed or picked from the shared list),
// the quantity per dish, and a remove button.
class RecipeRow : public QWidget {
  Q_OBJECT
 public:
  RecipeRow(const I18n& i18n, QStandardItemModel* choices, int number, QWidget* parent = nullptr);
  // ingredient_id (0 when the text names no product), qty (the text).
  Json form_row() const;
  // Chooses the product with this id (-1 row when it is not listed).
  void choose(long long ingredient_id);

  QComboBox* ingredient = nullptr;
  QLineEdit* qty = nullptr;
  QPushButton* remove = nullptr;

 signals:
  void remove_requested(RecipeRow* row);
};

class RecipeDialog : public QDialog {
  Q_OBJECT
 public:
  // `products`: the products the catalog page lists (the choices).
  RecipeDialog(Ctx& ctx, const Json& product, const Json& products, QWidget* parent = nullptr);

  // Reads the product and its recipe (emits loaded).
  void load();
  RecipeRow* add_row();
  // Checks the rows and saves the whole recipe; accepted on success.
  void save();

  bool is_loaded() const { return loaded_; }
  const std::vector<RecipeRow*>& rows() const { return rows_; }
  QStandardItemModel* choices() const { return choices_; }
  QPushButton* add_button() const { return add_btn_; }
  QPushButton* save_button() const { return save_btn_; }
  QPushButton* retry_button() const { return retry_btn_; }
  QLabel* status_label() const { return status_; }

 signals:
  void loaded(bool ok);

 private:
  void add_choice(long long id, const QString& name);
  void set_busy(bool busy);

  Ctx& ctx_;
  long long product_id_ = 0;
  Json record_ = Json::object();
  bool loaded_ = false;
  bool busy_ = false;
  int load_seq_ = 0;
  QStandardItemModel* choices_ = nullptr;
  std::vector<RecipeRow*> rows_;
  int row_numbers_ = 0;  // rows made so far (their accessible names carry the number)
  QVBoxLayout* rows_box_ = nullptr;
  QPushButton* add_btn_ = nullptr;
  QPushButton* save_btn_ = nullptr;
  QPushButton* retry_btn_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace kavelo
