// The product editor: a new product (with variants typed on the spot) or an
// existing one, its code (a generated in-store EAN-13 on request) and its
// picture, uploaded after the product is saved.
#pragma once

#include "core/records.h"

#include <QDialog>
#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kavelo {

class Ctx;
class I18n;

// One variant row of a new product: name, barcode, purchase price, sale
// price, stock, and a remove button.
class NewVariantRow : public QWidget {
  Q_OBJECT
 public:
  NewVariantRow(const I18n& i18n, int number, QWidget* parent = nullptr);
  // name, barcode, purchase_price, sale_price, stock (texts as typed).
  Json form_row() const;

  QLineEdit* name = nullptr;
  QLineEdit* barcode = nullptr;
  QLineEdit* purchase = nullptr;
  QLineEdit* sale = nullptr;
  QLineEdit* stock = nullptr;
  QPushButton* remove = nullptr;

 signals:
  void remove_requested(NewVariantRow* row);
};

class ProductEditDialog : public QDialog {
  Q_OBJECT
 public:
  // `product`: the list's record of an existing product, or null for a new
  // one; `categories`: the page's category names.
  ProductEditDialog(Ctx& ctx, const Json* product, const Json& categories, QWidget* parent = nullptr);

  // Checks the form, saves the product, then uploads a picked picture;
  // accepted when the product was saved.
  void save();
  // Puts a fresh in-store EAN-13 into the code field.
  void generate_code();
  // The file dialog, then take_image_file.
  void pick_image();
  // Reads a picture file in the background and keeps it for the upload
  // (emits image_taken).
  void take_image_file(const QString& path);
  void add_variant_row();
  // Asks for the product's full record (existing products; emits
  // record_loaded). Save waits for it.
  void load();

  // ---- state and widgets, for tests
  long long product_id() const { return id_; }
  bool record_loaded_ok() const { return loaded_; }
  const Json& record() const { return record_; }
  bool has_picked_image() const { return !image_bytes_.empty(); }
  const std::string& picked_image_name() const { return image_name_; }
  QImage shown_picture() const { return shown_picture_; }
  QLineEdit* name_field() const { return name_; }
  QLineEdit* sku_field() const { return sku_; }
  QComboBox* category_box() const { return category_; }
  QLineEdit* purchase_field() const { return purchase_; }
  QLineEdit* sale_field() const { return sale_; }
  QLineEdit* stock_field() const { return stock_; }
  QLabel* stock_note() const { return stock_note_; }
  QLineEdit* low_field() const { return low_; }
  QLineEdit* expiry_field() const { return expiry_; }
  QLineEdit* warranty_field() const { return warranty_; }
  QLabel* picture_label() const { return picture_; }
  QCheckBox* remove_image_box() const { return remove_image_; }
  QPushButton* generate_button() const { return generate_btn_; }
  QPushButton* pick_button() const { return pick_btn_; }
  QPushButton* add_variant_button() const { return add_variant_btn_; }
  QPushButton* save_button() const { return save_btn_; }
  QPushButton* retry_button() const { return retry_btn_; }
  QLabel* status_label() const { return status_; }
  const std::vector<NewVariantRow*>& variant_rows() const { return rows_; }

 signals:
  // The full record arrived (true) or its load failed (false).
  void record_loaded(bool ok);
  // A picked file was kept (true) or refused (false).
  void image_taken(bool ok);
  // The product's picture from the server is shown.
  void picture_shown();
  // The product itself was saved (its id); a picked picture goes next.
  void product_saved(long long id);

 private:
  void fill(const Json& record, bool keep_user_edits);
  void show_server_picture(const std::string& image_url);
  void set_busy(bool busy);
  void finish(const QString& text, bool warning);
  void upload_image(long long id);

  Ctx& ctx_;
  Json record_ = Json::object();
  long long id_ = 0;
  bool loaded_ = false;  // the full record arrived (always true for a new product)
  bool busy_ = false;
  bool filling_ = false;
  bool category_edited_ = false;
  int load_seq_ = 0;
  std::string stock_shown_;  // the stock text as filled: unchanged, it is not sent
  std::string image_bytes_;
  std::string image_name_;
  std::string picture_url_;  // the server picture asked for
  QImage shown_picture_;
  // A new product sent again after a lost reply carries the same id.
  Json last_body_;
  std::string request_id_;
  std::vector<NewVariantRow*> rows_;
  int row_numbers_ = 0;  // rows made so far (their accessible names carry the number)

  QLineEdit* name_ = nullptr;
  QLineEdit* sku_ = nullptr;
  QComboBox* category_ = nullptr;
  QLineEdit* purchase_ = nullptr;
  QLineEdit* sale_ = nullptr;
  QLineEdit* stock_ = nullptr;
  QLabel* stock_note_ = nullptr;
  QLineEdit* low_ = nullptr;
  QLineEdit* expiry_ = nullptr;
  QLineEdit* warranty_ = nullptr;
  QLabel* picture_ = nullptr;
  QCheckBox* remove_image_ = nullptr;
  QPushButton* generate_btn_ = nullptr;
  QPushButton* pick_btn_ = nullptr;
  QPushButton* add_variant_btn_ = nullptr;
  QVBoxLayout* rows_box_ = nullptr;
  QPushButton* save_btn_ = nullptr;
  QPushButton* retry_btn_ = nullptr;
  QLabel* status_ = nullptr;
};

// Fills the catalog page's product editor, variant manager and recipe
// editor (catalog_dialogs()).
void install_catalog_editors();

}  // namespace kavelo
