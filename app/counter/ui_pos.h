// The counter screen (page key "pos"). Left: search, scan field, the
// "Other Sale" button, category chips and the product grid. Right: the cart
// table and the checkout panel.
#pragma once

#include "counter/cart.h"
#include "counter/checkout.h"
#include "counter/ui_pos_grid.h"
#include "core/request_ids.h"
#include "core/records.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QTableWidget;
class QVBoxLayout;

namespace kavelo {

class Ctx;
class OfflineBar;
class OutboxSender;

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

  // After each bootstrap load: restaurant widgets, tables, payment method
  // chips, the tax pre-fill; in restaurant mode the ticket strip reloads.
  void refresh_context();
  // Puts an open ticket's lines into the cart (no merging, no stock cap,
  // hand-typed keys kept) and shows the banner.
  void load_ticket(const Json& ticket);
  // Reloads the open tickets strip (restaurant mode only).
  void refresh_tickets_strip();

  // ---- checkout
  enum class CustomerMode { WalkIn, FromList, New };
  // The arithmetic of the panel as it stands.
  CheckoutResult current_math() const;
  // The bill button: refusals, the sale call, the after-sale sequence.
  void bill();
  // The save-ticket button (restaurant mode).
  void save_ticket();
  // Empties the cart and the per-sale fields; the tax row, units, payment
  // method, order type and table stay.
  void clear_panel(bool focus = true);
  void set_customer_mode(CustomerMode mode);
  void search_customers();
  // Takes a customer record as "customers.php" delivers it.
  void choose_customer(const Json& customer);
  void set_order_type(const std::string& value);
  std::string order_type() const { return order_type_; }
  std::string payment_method() const { return payment_method_; }
  const std::optional<Json>& customer() const { return customer_; }
  const Json& strip_tickets() const { return strip_tickets_; }

  // Opens the receipt preview for a finished sale and returns when it has
  // been closed. Tests replace it; by default a modal ReceiptDialog.
  std::function<void(const QImage& image)> show_receipt;
  // Shows the saved-ticket message box (by default modal).
  std::function<void(const Json& ticket)> show_ticket_saved;

  // ---- state and widgets, for the main window and tests
  Cart& cart() { return cart_; }
  const std::vector<PosProduct>& products() const { return products_; }
  const std::vector<std::string>& categories() const { return catalogue_.categories; }
  const std::string& selected_category() const { return selected_category_; }
  long long loaded_ticket_id() const { return ticket_id_; }
  bool busy() const { return sale_busy_ || save_busy_; }
  const std::string& request_id() const { return request_id_; }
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
  QWidget* checkout_panel() const { return checkout_panel_; }
  QWidget* restaurant_box() const { return restaurant_box_; }
  QWidget* ticket_banner() const { return ticket_banner_; }
  QLabel* ticket_banner_label() const { return banner_label_; }
  QWidget* ticket_strip() const { return ticket_strip_; }
  QLabel* strip_title() const { return strip_title_; }
  QPushButton* strip_refresh_button() const { return strip_refresh_; }
  QList<QWidget*> strip_cards() const;
  QList<QAbstractButton*> order_type_buttons() const;
  QComboBox* table_combo() const { return table_combo_; }
  QRadioButton* walk_in_radio() const { return walk_in_; }
  QRadioButton* from_list_radio() const { return from_list_; }
  QRadioButton* new_customer_radio() const { return new_cust_; }
  QLineEdit* customer_search_edit() const { return cust_search_; }
  QListWidget* customer_list() const { return cust_list_; }
  QLineEdit* customer_name_edit() const { return cust_name_; }
  QLineEdit* customer_mobile_edit() const { return cust_mobile_; }
  QLabel* customer_info_label() const { return cust_info_; }
  QDoubleSpinBox* discount_spin() const { return discount_; }
  QComboBox* discount_unit() const { return discount_unit_; }
  QDoubleSpinBox* tax_spin() const { return tax_; }
  QComboBox* tax_unit() const { return tax_unit_; }
  QWidget* points_row() const { return points_row_; }
  QSpinBox* points_spin() const { return points_; }
  QLabel* points_info_label() const { return points_info_; }
  QList<QAbstractButton*> payment_buttons() const;
  QLineEdit* tendered_edit() const { return tendered_; }
  QPushButton* save_ticket_button() const { return save_ticket_btn_; }
  QPushButton* clear_button() const { return clear_btn_; }
  QPushButton* bill_button() const { return bill_btn_; }
  OfflineBar* offline_bar() const { return offline_bar_; }
  // When the product list was loaded (seconds since the epoch; 0: never).
  long long products_loaded_at() const { return products_loaded_at_; }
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
  // A sale call was sent with this payload.
  void sale_sent(const Json& payload);
  // The sale went through and the page is clear again.
  void sale_completed(const Json& reply);
  // The sale call failed (the page is as it was).
  void sale_failed(const QString& message);
  // The server could not be reached and the sale was booked on this
  // counter (sent later); its receipt carries the provisional number.
  void sale_booked_offline(const Json& receipt);
  // The drawer step ran (ok, error text); not sent when no drawer is set up.
  void drawer_result(bool ok, const QString& error);
  // The receipt print job came back (ok, error text).
  void receipt_printed(bool ok, const QString& error);
  void ticket_saved(const Json& ticket);
  void ticket_save_failed(const QString& message);
  void tickets_strip_loaded();
  void customers_loaded();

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

  // checkout panel (ui_pos_checkout.cpp)
  QWidget* build_restaurant_box();
  void set_customer_info(const QString& text);
  QWidget* build_ticket_banner();
  void build_checkout_panel();
  void rebuild_payment_chips();
  void apply_tax_prefill();
  void update_points_row();
  void cap_points_field(const CheckoutResult& m);
  void after_sale(const Json& reply);
  // Books the sale on this counter when the server cannot be reached:
  // written to the outbox first, then the receipt with its provisional
  // number, the drawer, a clear cart.
  void bill_offline(const Json& payload, const CheckoutResult& m);
  // The receipt record of a sale billed on this counter, as the server's
  // reply would carry it (its memo number filled in once it has one).
  Json offline_receipt(const CheckoutResult& m, long long sold_at) const;
  // Lowers the stock the grid shows by the cart's lines (a sale billed
  // while the server is away).
  void lower_stock_shown();
  // Actions the server must take part in are disabled while it is away.
  void update_offline_controls();
  // The sale call is over (failed or refused): the cart is free again.
  void end_sale_call();
  // Runs at most once per sale: `done` is that sale's flag.
  void drawer_step(const std::shared_ptr<bool>& done);
  void hide_banner();
  // ticket flow (ui_pos_tickets.cpp)
  void build_ticket_strip();
  void show_strip(const Json& tickets);
  QWidget* make_ticket_card(const Json& ticket);
  // `button` (when given) stays disabled while the copy prints.
  void print_kitchen_copy(const Json& ticket, QPushButton* button = nullptr);
  void open_saved_dialog(const Json& ticket);

  void set_status(const QString& text);
  void clear_status();
  // True (with a message) while a sale or a ticket save is running: the
  // cart must not change under it.
  bool refuse_while_busy();
  // Codes scanned meanwhile: added once the cart is free again, or offered
  // in the scan field when the sale failed.
  void run_pending_scans(bool sale_done);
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
  std::optional<Json> customer_;
  std::string payment_method_;
  std::string order_type_ = "takeaway";
  Json strip_tickets_ = Json::array();
  CustomerMode cust_mode_ = CustomerMode::WalkIn;
  bool sale_busy_ = false;    // a sale is on its way or its receipt is open
  bool save_busy_ = false;
  Json kept_items_ = Json::array();  // unreadable items of the loaded ticket, kept as they came
  std::string request_id_;           // of the sale being billed; the same on a retry
  RequestIdKeeper ticket_ids_;       // of the ticket being saved; the same on a retry
  Json request_payload_;             // the payload that id was made for
  std::vector<QString> pending_scans_;  // codes scanned while a sale or save ran
  int strip_seq_ = 0;  // replies older than the newest request are dropped
  int cust_seq_ = 0;
  int products_seq_ = 0;
  long long products_loaded_at_ = 0;
  OutboxSender* outbox_ = nullptr;  // null: the counter sells online only
  OfflineBar* offline_bar_ = nullptr;
  bool was_offline_ = false;  // the server was away at the last look
  std::set<long long> manual_kot_ids_;  // tickets whose kitchen copy is printing
  bool printer_hint_shown_ = false;     // "choose a printer" said once per counter

  // top strip (restaurant mode; filled by the ticket flow)
  QWidget* ticket_strip_ = nullptr;
  QScrollArea* strip_area_ = nullptr;  // the cards; hidden while there are none
  QLabel* strip_title_ = nullptr;
  QPushButton* strip_refresh_ = nullptr;
  QHBoxLayout* strip_cards_ = nullptr;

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
  QButtonGroup* order_types_ = nullptr;
  QComboBox* table_combo_ = nullptr;
  QLabel* banner_label_ = nullptr;
  QRadioButton* walk_in_ = nullptr;
  QRadioButton* from_list_ = nullptr;
  QRadioButton* new_cust_ = nullptr;
  QLineEdit* cust_search_ = nullptr;
  QListWidget* cust_list_ = nullptr;
  Json cust_results_ = Json::array();
  QLineEdit* cust_name_ = nullptr;
  QLineEdit* cust_mobile_ = nullptr;
  QLabel* cust_info_ = nullptr;
  QDoubleSpinBox* discount_ = nullptr;
  QComboBox* discount_unit_ = nullptr;
  QDoubleSpinBox* tax_ = nullptr;
  QComboBox* tax_unit_ = nullptr;
  QWidget* points_row_ = nullptr;
  QSpinBox* points_ = nullptr;
  QLabel* points_info_ = nullptr;
  QGridLayout* pay_layout_ = nullptr;  // payment chips, three to a row
  QButtonGroup* pay_group_ = nullptr;
  QLineEdit* tendered_ = nullptr;
  QPushButton* save_ticket_btn_ = nullptr;
  QPushButton* clear_btn_ = nullptr;
  QPushButton* bill_btn_ = nullptr;
};

}  // namespace kavelo
