// The counter screen (page key "pos"). Left: search, scan field, the
// "Other Sale" button, category chips and the product grid. Right: the cart
// table and the checkout panel.
#pragma once

#include "counter/cart.h"
#include "counter/ui_pos_grid.h"
#include "core/records.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QVBoxLayout;

namespace kavelo {

class Ctx;

class PosPage : public QWidget {
  Q_OBJECT
 public:
  PosPage(Ctx& ctx, std::function<void()> on_sale_done, std::function<void()> on_show_tickets,
          QWidget* parent = nullptr);
  ~PosPage() override;

  // Loads every product in the background; the grid follows on arrival.
  void load_products();
  // Takes a product list as "products.php" delivers it (what load_products
  // does on success).
  void set_products(const Json& items);
  void set_catalogue(Catalogue catalogue);

  // Adds one unit of a product; asks for a variant or an open price when
  // needed and refuses quantities beyond stock.
  void add_product(const Json& product, const Json* variant = nullptr);
  void add_product_at(int index, const Json* variant = nullptr);
  // Adds a hand-typed line and returns it.
  CartLine& add_manual_line(const std::string& name, double price, double qty, const std::string& mkey = {});
  // A scanned or typed code: the first product whose SKU, or one of whose
  // variant barcodes, equals it.
  void handle_scan(const QString& code);
  void focus_scan();

  // After each bootstrap load.
  void refresh_context();
  // Puts an open ticket's lines into the cart.
  void load_ticket(const Json& ticket);

  // ---- state and widgets, for the main window and tests
  Cart& cart() { return cart_; }
  const std::vector<PosProduct>& products() const { return products_; }
  const std::vector<std::string>& categories() const { return catalogue_.categories; }
  const std::string& selected_category() const { return selected_category_; }
  long long loaded_ticket_id() const { return ticket_id_; }
  QString status_text() const;

  QLineEdit* search_edit() const { return search_; }
  QLineEdit* scan_edit() const { return scan_; }
  QPushButton* manual_button() const { return manual_btn_; }
  ProductGridView* product_view() const { return grid_; }
  ProductGridModel* product_model() const { return grid_model_; }
  QList<QAbstractButton*> category_buttons() const;
  QLabel* status_label() const { return status_; }
  QTableWidget* cart_table() const { return table_; }
  QLabel* totals_label() const { return totals_; }
  QLineEdit* qty_edit(int row) const;
  QLineEdit* price_edit(int row) const;
  QPushButton* minus_button(int row) const;
  QPushButton* plus_button(int row) const;
  QPushButton* remove_button(int row) const;

  // Redraws the grid for the current search text and category.
  void refilter();
  void select_category(const std::string& category);

 signals:
  void products_loaded();
  void products_load_failed(const QString& message);
  void cart_changed();

 private:
  struct CartRow {
    QPushButton* minus = nullptr;
    QLineEdit* qty = nullptr;
    QPushButton* plus = nullptr;
    QLineEdit* price = nullptr;
    QPushButton* remove = nullptr;
  };

  void build_ui();
  QWidget* build_left();
  QWidget* build_right();
  void rebuild_chips();
  void rebuild_cart_table();
  CartRow make_cart_row(int row);
  void recompute_totals();

  void set_status(const QString& text);
  void clear_status();
  std::string tr_key(const char* key) const;

  void add_pos_product(PosProduct product, std::optional<Json> variant);
  void on_product_clicked(const QModelIndex& index);
  void open_manual_dialog();
  void reactivate_window();
  void step_qty(int row, double delta);
  void qty_typed(int row);
  void price_typed(int row);
  void remove_row(int row);
  CartLine* line_at_row(int row) const;

  Ctx& ctx_;
  std::function<void()> on_sale_done_;
  std::function<void()> on_show_tickets_;

  Cart cart_;
  Catalogue catalogue_;
  const std::vector<PosProduct>& products_ = catalogue_.products;
  std::string selected_category_;
  // What the grid shows now, so that a search text that only grows can
  // filter the rows already shown instead of the whole list.
  QString shown_needle_;
  std::string shown_category_;
  bool shown_valid_ = false;
  long long ticket_id_ = 0;

  // top strip (restaurant mode; filled by the ticket flow)
  QWidget* ticket_strip_ = nullptr;

  // left column
  QLineEdit* search_ = nullptr;
  QLineEdit* scan_ = nullptr;
  QPushButton* manual_btn_ = nullptr;
  QScrollArea* chips_area_ = nullptr;
  QHBoxLayout* chips_layout_ = nullptr;
  QButtonGroup* chips_ = nullptr;
  ProductGridView* grid_ = nullptr;
  ProductGridModel* grid_model_ = nullptr;
  QLabel* status_ = nullptr;

  // right column
  QWidget* restaurant_box_ = nullptr;  // order type and table (restaurant mode)
  QWidget* ticket_banner_ = nullptr;   // shown while a ticket is loaded
  QTableWidget* table_ = nullptr;
  std::vector<CartRow> rows_;
  std::vector<CartLine*> row_lines_;
  // The checkout panel below the cart: customer, discount, tax, points,
  // payment, tendered, totals and the bill buttons live here.
  QWidget* checkout_panel_ = nullptr;
  QVBoxLayout* checkout_layout_ = nullptr;
  QLabel* totals_ = nullptr;
};

}  // namespace kavelo
