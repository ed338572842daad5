#include "counter/ui_pos.h"
#include "l10n/quantity.h"

#include "counter/checkout.h"
#include "counter/outbox_sender.h"
#include "counter/ui_offline.h"
#include "counter/ui_pos_dialogs.h"
#include "kitchen/kot_status.h"
#include "widgets/ctx.h"
#include "widgets/scrollfix.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace kavelo {

namespace {

constexpr int CART_COLUMN_WIDTHS[] = {150, 118, 84, 84, 36};
constexpr int CART_ROW_HEIGHT = TOUCH_TARGET + 4;
constexpr int CART_HEADER_HEIGHT = 28;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The cart table's own widgets are small: no button padding.
// Steppers a finger can press: 42 px inside a 1 px border (TOUCH_TARGET).
const char* CART_TABLE_STYLE = R"(
QPushButton { padding: 0px; border-radius: 6px; min-height: 42px; }
QLineEdit { padding: 2px 4px; border-radius: 6px; }
)";

}  // namespace

PosPage::PosPage(Ctx& ctx, std::function<void()> on_sale_done, std::function<void()> on_show_tickets,
                 QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      on_sale_done_(std::move(on_sale_done)),
      on_show_tickets_(std::move(on_show_tickets)) {
  setObjectName(QStringLiteral("pos_page"));
  outbox_ = OutboxSender::instance();
  build_ui();
  rebuild_chips();
  rebuild_cart_table();
}

PosPage::~PosPage() = default;

std::string PosPage::tr_key(const char* key) const { return ctx_.i18n().t(key); }

// ---------------------------------------------------------------- layout

void PosPage::build_ui() {
  auto* outer = new FitVBoxLayout(this);
  outer->setContentsMargins(10, 10, 10, 10);
  outer->setSpacing(10);

  // Kitchen copies that did not reach the kitchen, with a retry button.
  outer->addWidget(new KotPendingBar(ctx_, this));
  // Sales made while the server cannot be reached, waiting to be sent.
  offline_bar_ = new OfflineBar(ctx_, outbox_, [this] { return products_loaded_at_; }, this);
  outer->addWidget(offline_bar_);

  auto* columns = new QHBoxLayout;
  columns->setSpacing(10);
  columns->addWidget(build_left(), 3);
  columns->addWidget(build_right(), 2);
  outer->addLayout(columns, 1);
  if (outbox_) {
    connect(outbox_, &OutboxSender::changed, this, &PosPage::update_offline_controls);
    update_offline_controls();
  }
}

QWidget* PosPage::build_left() {
  auto* left = new QWidget;
  auto* lay = new QVBoxLayout(left);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(10);

  // Open tickets above the products only: over the whole page they pushed
  // the payment fields out of a low screen.
  ticket_strip_ = new QWidget;
  ticket_strip_->setObjectName(QStringLiteral("ticket_strip"));
  ticket_strip_->hide();
  build_ticket_strip();
  lay->addWidget(ticket_strip_);

  search_ = new QLineEdit;
  search_->setPlaceholderText(QStringLiteral("🔍 ") + ctx_.i18n().tq("search_product"));
  search_->setAccessibleName(ctx_.i18n().tq("search_product"));
  search_->setClearButtonEnabled(true);
  connect(search_, &QLineEdit::textChanged, this, [this] { refilter(); });
  lay->addWidget(search_);

  scan_ = new QLineEdit;
  scan_->setObjectName(QStringLiteral("scan"));
  scan_->setPlaceholderText(QStringLiteral("📷 ") + ctx_.i18n().tq("scan_here"));
  scan_->setAccessibleName(ctx_.i18n().tq("scan_here"));
  connect(scan_, &QLineEdit::returnPressed, this, [this] {
    QString code = scan_->text();
    scan_->clear();
    handle_scan(code);
  });
  lay->addWidget(scan_);

  manual_btn_ = new QPushButton(QStringLiteral("✏️ ") + ctx_.i18n().tq("manual_sale"));
  manual_btn_->setAccessibleName(ctx_.i18n().tq("manual_sale"));
  connect(manual_btn_, &QPushButton::clicked, this, &PosPage::open_manual_dialog);
  lay->addWidget(manual_btn_, 0, Qt::AlignLeft);

  chips_area_ = new QScrollArea;
  // More categories than the row holds scroll sideways, never cut off.
  chips_area_->setFixedHeight(TOUCH_TARGET + 4 + chips_area_->horizontalScrollBar()->sizeHint().height());
  chips_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  chips_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chips_area_->setFrameShape(QFrame::NoFrame);
  chips_area_->setWidgetResizable(true);
  auto* chips_widget = new QWidget;
  chips_layout_ = new QHBoxLayout(chips_widget);
  chips_layout_->setContentsMargins(0, 0, 0, 0);
  chips_layout_->setSpacing(6);
  chips_area_->setWidget(chips_widget);
  chips_ = new QButtonGroup(this);
  chips_->setExclusive(true);
  lay->addWidget(chips_area_);

  grid_model_ = new ProductGridModel(this);
  grid_model_->set_products(&products_);
  grid_ = new ProductGridView;
  grid_->setModel(grid_model_);
  grid_->setItemDelegate(new ProductTileDelegate(grid_));
  grid_->setAccessibleName(ctx_.i18n().tq("products"));
  connect(grid_, &QListView::clicked, this, &PosPage::on_product_clicked);
  lay->addWidget(grid_, 1);

  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("pos_status"));
  status_->setStyleSheet(error_label_style());
  status_->setWordWrap(true);
  lay->addWidget(status_);
  return left;
}

QWidget* PosPage::build_right() {
  auto* right = new QWidget;
  right->setMinimumWidth(400);
  auto* lay = new QVBoxLayout(right);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(8);

  restaurant_box_ = build_restaurant_box();
  restaurant_box_->hide();
  lay->addWidget(restaurant_box_);
  ticket_banner_ = build_ticket_banner();
  ticket_banner_->hide();
  lay->addWidget(ticket_banner_);

  auto* cart_title = new QLabel(QStringLiteral("🧾 ") + ctx_.i18n().tq("cart"));
  cart_title->setObjectName(QStringLiteral("h2"));
  lay->addWidget(cart_title);

  table_ = new QTableWidget(0, 5);
  table_->setHorizontalHeaderLabels(
      {QString(), ctx_.i18n().tq("qty"), ctx_.i18n().tq("price"), ctx_.i18n().tq("total"), QString()});
  table_->setAccessibleName(ctx_.i18n().tq("cart"));
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(CART_ROW_HEIGHT);
  auto* header = table_->horizontalHeader();
  for (int c = 0; c < 5; ++c) {
    header->setSectionResizeMode(c, c == 0 ? QHeaderView::Stretch : QHeaderView::Fixed);
    table_->setColumnWidth(c, CART_COLUMN_WIDTHS[c]);
  }
  header->setMinimumSectionSize(36);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setFocusPolicy(Qt::NoFocus);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setStyleSheet(QString::fromUtf8(CART_TABLE_STYLE));
  // The cart takes the height the payment fields leave (a line and a half
  // at least, so that it shows it scrolls); its own wish for height is not
  // weighed against theirs.
  table_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  table_->setMinimumHeight(CART_HEADER_HEIGHT + CART_ROW_HEIGHT * 3 / 2);
  lay->addWidget(table_, 1);

  // The checkout panel below the cart (customer, discount, tax, points,
  // payment, tendered, totals, buttons).
  checkout_panel_ = new QWidget;
  checkout_panel_->setObjectName(QStringLiteral("checkout_panel"));
  checkout_layout_ = new QVBoxLayout(checkout_panel_);
  checkout_layout_->setContentsMargins(0, 0, 0, 0);
  checkout_layout_->setSpacing(8);
  build_checkout_panel();
  lay->addWidget(checkout_panel_);
  return right;
}

// ---------------------------------------------------------------- products

void PosPage::load_products() {
  ApiClient* api = &ctx_.api();
  // The list is read and prepared on the worker; the interface thread only
  // swaps it in. The language object is copied: a language change may
  // replace the context's one while the call runs.
  I18n i18n = ctx_.i18n();
  // A reload sent before a sale may answer after the one sent after it:
  // only the newest list is taken (an older one would bring back stock from
  // before the sale).
  const int seq = ++products_seq_;
  // The list is kept on this computer as it arrives, so that the counter
  // opened while the server is away still sells what it had.
  std::optional<std::filesystem::path> keep;
  if (outbox_) keep = outbox_->folder();
  struct Loaded {
    std::shared_ptr<Catalogue> catalogue;
    long long loaded_at = 0;
  };
  run_async(
      this,
      [api, i18n, keep] {
        bool complete = true;
        Json items = api->all_products(60, &complete);
        const long long now = QDateTime::currentSecsSinceEpoch();
        auto catalogue = std::make_shared<Catalogue>(build_catalogue(items, i18n));
        catalogue->complete = complete;
        // Written beside, so that the grid does not wait for the disk.
        if (keep)
          run_bg_detached([folder = *keep, items = std::move(items), now] {
            OutboxSender::keep_products(folder, items, now);
          });
        return Loaded{std::move(catalogue), now};
      },
      [this, seq](Loaded loaded) {
        if (seq != products_seq_) return;
        const bool complete = loaded.catalogue->complete;
        products_loaded_at_ = loaded.loaded_at;
        set_catalogue(std::move(*loaded.catalogue));
        if (outbox_) outbox_->set_offline(false);
        // A shop with more products than the page bound must know that
        // some are missing from the grid.
        if (!complete) set_status(ctx_.i18n().tq("list_incomplete"));
        emit products_loaded();
      },
      [this, seq, i18n, keep](const std::string& message, int status) {
        if (seq != products_seq_) return;
        QString text = qs(friendly_error(ctx_, message));
        set_status(text);
        if (keep && server_unreachable(message, status)) {
          outbox_->set_offline(true);
          // The server is away: the list kept from the last load, when the
          // counter has none (the program was opened meanwhile).
          if (products_.empty())
            run_bg(
                this,
                [i18n, folder = *keep] {
                  OutboxSender::KeptProducts kept = OutboxSender::last_products(folder);
                  return Loaded{std::make_shared<Catalogue>(build_catalogue(kept.items, i18n)), kept.loaded_at};
                },
                [this, seq](std::optional<Loaded> loaded) {
                  if (!loaded || seq != products_seq_ || !products_.empty() || loaded->loaded_at <= 0) return;
                  products_loaded_at_ = loaded->loaded_at;
                  set_catalogue(std::move(*loaded->catalogue));
                  if (offline_bar_) offline_bar_->refresh();
                  emit products_loaded();
                });
        }
        emit products_load_failed(text);
      });
}

void PosPage::set_products(const Json& items) { set_catalogue(build_catalogue(items, ctx_.i18n())); }

void PosPage::set_catalogue(Catalogue catalogue) {
  // The model reads the list: it must not look while the list changes.
  grid_model_->set_products(nullptr);
  catalogue_ = std::move(catalogue);
  shown_valid_ = false;
  grid_model_->set_products(&products_);
  // A category that is gone no longer filters.
  const auto& cats = catalogue_.categories;
  if (!selected_category_.empty() && std::find(cats.begin(), cats.end(), selected_category_) == cats.end())
    selected_category_.clear();
  rebuild_chips();
  refilter();
}

void PosPage::rebuild_chips() {
  for (QAbstractButton* b : chips_->buttons()) {
    chips_->removeButton(b);
    b->hide();
    b->deleteLater();
  }
  while (QLayoutItem* item = chips_layout_->takeAt(0)) delete item;

  auto add_chip = [this](const QString& text, const std::string& category) {
    auto* b = new QPushButton(text);
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumHeight(TOUCH_TARGET);
    b->setChecked(category == selected_category_);
    chips_->addButton(b);
    chips_layout_->addWidget(b);
    // toggled, not clicked: a screen reader's action on a checkable button
    // toggles it without a click.
    connect(b, &QPushButton::toggled, this, [this, category](bool on) {
      if (on && category != selected_category_) select_category(category);
    });
  };
  add_chip(ctx_.i18n().tq("all_categories"), {});
  for (const std::string& c : catalogue_.categories) add_chip(qs(c), c);
  chips_layout_->addStretch(1);
}

QList<QAbstractButton*> PosPage::category_buttons() const { return chips_->buttons(); }

void PosPage::select_category(const std::string& category) {
  selected_category_ = category;
  const QList<QAbstractButton*> buttons = chips_->buttons();
  for (int i = 0; i < buttons.size(); ++i) {
    const bool mine = i == 0 ? category.empty() : catalogue_.categories[static_cast<size_t>(i - 1)] == category;
    if (mine && !buttons[i]->isChecked()) buttons[i]->setChecked(true);
  }
  refilter();
}

void PosPage::refilter() {
  const QString needle = search_fold(search_->text().trimmed().toStdString());
  auto keep = [&](int i) {
    const PosProduct& p = products_[static_cast<size_t>(i)];
    if (!selected_category_.empty() && p.category != selected_category_) return false;
    return needle.isEmpty() || p.folded_name.contains(needle) || p.folded_sku.contains(needle);
  };
  std::vector<int> rows;
  // Typing on narrows the rows already shown: every product that holds
  // the longer text also holds the shorter one.
  if (shown_valid_ && shown_category_ == selected_category_ && !shown_needle_.isEmpty() &&
      needle.contains(shown_needle_)) {
    for (int i : grid_model_->rows())
      if (keep(i)) rows.push_back(i);
  } else {
    rows.reserve(products_.size());
    const int n = static_cast<int>(products_.size());
    for (int i = 0; i < n; ++i)
      if (keep(i)) rows.push_back(i);
  }
  shown_needle_ = needle;
  shown_category_ = selected_category_;
  shown_valid_ = true;
  grid_model_->set_rows(std::move(rows));
}

void PosPage::on_product_clicked(const QModelIndex& index) {
  int at = grid_model_->product_at(index.row());
  if (at >= 0) add_product_at(at);
}

// ---------------------------------------------------------------- adding

void PosPage::handle_scan(const QString& raw) {
  // A code typed or scanned with Bengali digits is the same code.
  const std::string code = latin_digits(trim(raw.toStdString()));
  if (code.empty()) return;
  if (busy()) {
    // The scanner does not wait: its codes are kept for the next cart.
    pending_scans_.push_back(qs(code));
    set_status(ctx_.i18n().tq("sale_in_progress"));
    return;
  }
  auto sku = catalogue_.sku_index.find(code);
  auto bar = catalogue_.barcode_index.find(code);
  const int by_sku = sku == catalogue_.sku_index.end() ? -1 : sku->second;
  const int by_bar = bar == catalogue_.barcode_index.end() ? -1 : bar->second.first;
  // Whichever product comes first in the list wins; on the same product
  // its SKU goes before its variants.
  if (by_sku >= 0 && (by_bar < 0 || by_sku <= by_bar)) {
    add_product_at(by_sku);
    return;
  }
  if (by_bar >= 0) {
    const Json& variant = products_[static_cast<size_t>(by_bar)].variants[static_cast<size_t>(bar->second.second)];
    add_product_at(by_bar, &variant);
    return;
  }
  set_status(qs(code + " — " + tr_key("not_found_barcode")));
  focus_scan();
}

void PosPage::add_product(const Json& product, const Json* variant) {
  add_pos_product(pos_product_from_record(product, ctx_.i18n()), variant ? std::optional<Json>(*variant) : std::nullopt);
}

void PosPage::add_product_at(int index, const Json* variant) {
  if (index < 0 || index >= static_cast<int>(products_.size())) return;
  // Copies: a dialog below runs an event loop, during which a reload may
  // replace the product list.
  add_pos_product(products_[static_cast<size_t>(index)], variant ? std::optional<Json>(*variant) : std::nullopt);
}

void PosPage::add_pos_product(PosProduct p, std::optional<Json> chosen) {
  if (refuse_while_busy()) return;
  if (!chosen && p.has_variants) {
    VariantDialog dlg(ctx_.i18n(), p.name, p.variants, this);
    dlg.exec();
    reactivate_window();
    if (!dlg.chosen()) {
      focus_scan();
      return;
    }
    chosen = *dlg.chosen();
  }

  CartLine line;
  line.product_id = p.id;
  line.name = p.name;
  line.qty = 1;
  line.warranty_months = ctx_.warranty_on() ? p.warranty_months : 0;
  double stock = 0;
  if (chosen) {
    line.variant_id = whole_or(field(*chosen, "id"), 0);
    line.variant_name = text_of(field(*chosen, "name"));
    line.price = decimal_or(field(*chosen, "sell_price"), 0.0);
    stock = decimal_or(field(*chosen, "stock"), 0.0);
  } else {
    line.price = p.sale_price;
    stock = p.stock;
  }

  if (line.price <= 0) {
    OpenPriceDialog dlg(ctx_.i18n(), qs(line.variant_name.empty() ? p.name : p.name + " — " + line.variant_name), this);
    const bool ok = dlg.exec() == QDialog::Accepted;
    reactivate_window();
    const double typed = round2(dlg.price());
    if (!ok || !(typed > 0)) {
      focus_scan();
      return;
    }
    line.price = typed;
    line.is_open = true;
  }

  if (p.has_recipe && !chosen) {
    clear_status();
    cart_.add(std::move(line));  // no stock cap: the ingredients are checked by the server
    rebuild_cart_table();
    focus_scan();
    return;
  }
  if (cart_.qty_for(line.product_id, line.variant_id) + 1 > stock) {
    set_status(qs("“" + p.name + "” — " + tr_key("insufficient_stock")));
    focus_scan();
    return;
  }
  line.stock = stock;

  clear_status();
  cart_.add(std::move(line));
  rebuild_cart_table();
  focus_scan();
}

CartLine& PosPage::add_manual_line(const std::string& name, double price, double qty, const std::string& mkey) {
  CartLine& line = cart_.add(make_manual_line(name, price, qty, mkey, &cart_));
  clear_status();
  rebuild_cart_table();
  focus_scan();
  return line;
}

void PosPage::open_manual_dialog() {
  if (refuse_while_busy()) return;
  ManualLineDialog dlg(ctx_.i18n(), this);
  const int result = dlg.exec();
  reactivate_window();
  if (result == QDialog::Accepted) {
    add_manual_line(dlg.name(), dlg.price(), dlg.qty());
  } else {
    focus_scan();
  }
}

void PosPage::reactivate_window() {
  // A closed dialog hands the activation back to its parent window; not
  // every platform does that by itself, and the scan field needs it.
  QWidget* w = window();
  if (w && w->isVisible() && !w->isActiveWindow()) w->activateWindow();
}

void PosPage::focus_scan() {
  scan_->setFocus(Qt::OtherFocusReason);
  scan_->selectAll();
}

// ---------------------------------------------------------------- cart table

PosPage::CartRow PosPage::make_cart_row(int row) {
  CartRow r;
  auto* stepper = new QWidget;
  auto* lay = new QHBoxLayout(stepper);
  lay->setContentsMargins(2, 2, 2, 2);
  lay->setSpacing(2);
  r.minus = new QPushButton(QStringLiteral("−"));
  r.minus->setFixedWidth(32);
  r.minus->setAccessibleName(ctx_.i18n().tq("qty") + QStringLiteral(" −"));
  r.qty = new QLineEdit;
  r.qty->setAlignment(Qt::AlignCenter);
  r.qty->setAccessibleName(ctx_.i18n().tq("qty"));
  r.plus = new QPushButton(QStringLiteral("+"));
  r.plus->setFixedWidth(32);
  r.plus->setAccessibleName(ctx_.i18n().tq("qty") + QStringLiteral(" +"));
  lay->addWidget(r.minus);
  lay->addWidget(r.qty, 1);
  lay->addWidget(r.plus);
  table_->setCellWidget(row, 1, stepper);

  auto* price_box = new QWidget;
  auto* price_lay = new QHBoxLayout(price_box);
  price_lay->setContentsMargins(2, 2, 2, 2);
  r.price = new QLineEdit;
  r.price->setAlignment(Qt::AlignCenter);
  r.price->setAccessibleName(ctx_.i18n().tq("price"));
  price_lay->addWidget(r.price);
  table_->setCellWidget(row, 2, price_box);

  r.remove = new QPushButton(QStringLiteral("✕"));
  r.remove->setAccessibleName(ctx_.i18n().tq("delete"));
  r.remove->setObjectName(QStringLiteral("cart_remove"));
  table_->setCellWidget(row, 4, r.remove);

  connect(r.minus, &QPushButton::clicked, this, [this, row] { step_qty(row, -1); });
  connect(r.plus, &QPushButton::clicked, this, [this, row] { step_qty(row, +1); });
  connect(r.qty, &QLineEdit::editingFinished, this, [this, row] { qty_typed(row); });
  connect(r.price, &QLineEdit::editingFinished, this, [this, row] { price_typed(row); });
  connect(r.remove, &QPushButton::clicked, this, [this, row] { remove_row(row); });
  return r;
}

void PosPage::rebuild_cart_table() {
  const int n = static_cast<int>(cart_.size());
  row_lines_.clear();
  row_lines_.reserve(cart_.size());
  for (CartLine& l : cart_.lines()) row_lines_.push_back(&l);

  // Rows keep their widgets from one rebuild to the next; only their texts
  // change. Rows beyond the cart go (the view deletes their widgets later).
  const int old = table_->rowCount();
  if (n < old) {
    table_->setRowCount(n);
    rows_.resize(static_cast<size_t>(n));
  } else if (n > old) {
    table_->setRowCount(n);
    for (int r = old; r < n; ++r) {
      rows_.push_back(make_cart_row(r));
      auto* name_item = new QTableWidgetItem;
      name_item->setFlags(Qt::ItemIsEnabled);
      table_->setItem(r, 0, name_item);
      auto* total_item = new QTableWidgetItem;
      total_item->setFlags(Qt::ItemIsEnabled);
      total_item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      table_->setItem(r, 3, total_item);
    }
  }

  const I18n& i18n = ctx_.i18n();
  const QString badge = QStringLiteral("  ✏️ ") + i18n.tq("manual_badge");
  for (int r = 0; r < n; ++r) {
    const CartLine& l = *row_lines_[static_cast<size_t>(r)];
    const CartRow& w = rows_[static_cast<size_t>(r)];
    QString name = qs(l.display_name());
    if (l.manual) name += badge;
    QTableWidgetItem* name_item = table_->item(r, 0);
    if (name_item->text() != name) {
      name_item->setText(name);
      name_item->setToolTip(name);
    }
    w.qty->setText(QString::fromStdString(qty_text(l.qty, i18n.lang())));
    w.price->setText(i18n.numq(l.price));
    table_->item(r, 3)->setText(i18n.moneyq(l.line_total()));
  }
  recompute_totals();
  emit cart_changed();
}

CartLine* PosPage::line_at_row(int row) const {
  if (row < 0 || row >= static_cast<int>(row_lines_.size())) return nullptr;
  CartLine* l = row_lines_[static_cast<size_t>(row)];
  return cart_.contains(l) ? l : nullptr;
}

void PosPage::step_qty(int row, double delta) {
  if (refuse_while_busy()) return;
  CartLine* l = line_at_row(row);
  if (!l) return;
  const double next = l->qty + delta;
  if (next <= 0) {
    cart_.remove(l);
  } else {
    if (delta > 0) {
      auto cap = qty_cap(*l, cart_);
      if (cap && next > *cap) {
        set_status(qs(tr_key("insufficient_stock")));
        focus_scan();  // not on the "+" button, where a scanner's Enter would be lost
        return;
      }
    }
    l->qty = next;
  }
  rebuild_cart_table();
  focus_scan();
}

void PosPage::qty_typed(int row) {
  CartLine* l = line_at_row(row);
  if (!l) return;
  if (busy()) {
    refuse_while_busy();
    rebuild_cart_table();
    return;
  }
  QLineEdit* edit = rows_[static_cast<size_t>(row)].qty;
  if (!edit->isModified()) return;  // left without an edit: nothing is rewritten
  auto typed = parse_qty_text(edit->text().toStdString());
  if (!typed) {
    set_status(qs(tr_key("invalid_number")));
    rebuild_cart_table();
    return;
  }
  auto cap = qty_cap(*l, cart_);
  if (cap && *typed > *cap) {
    set_status(qs(tr_key("insufficient_stock")));
    rebuild_cart_table();
    return;
  }
  if (*typed == l->qty) return;
  l->qty = *typed;
  rebuild_cart_table();
  focus_scan();
}

void PosPage::price_typed(int row) {
  CartLine* l = line_at_row(row);
  if (!l) return;
  if (busy()) {
    refuse_while_busy();
    rebuild_cart_table();
    return;
  }
  QLineEdit* edit = rows_[static_cast<size_t>(row)].price;
  if (!edit->isModified()) return;  // left without an edit: nothing is rewritten
  auto typed = parse_price_text(edit->text().toStdString());
  if (!typed) {
    set_status(qs(tr_key("invalid_number")));
    rebuild_cart_table();
    return;
  }
  const double price = round2(*typed);  // prices in the cart have 2 decimals
  if (price == l->price) {
    rebuild_cart_table();
    return;
  }
  l->price = price;
  if (!l->manual) {
    const LineKey key = l->key();
    for (CartLine& other : cart_.lines()) {
      if (&other != l && other.key() == key) {
        other.qty += l->qty;
        cart_.remove(l);
        break;
      }
    }
  }
  rebuild_cart_table();
  focus_scan();
}

void PosPage::remove_row(int row) {
  if (refuse_while_busy()) return;
  CartLine* l = line_at_row(row);
  if (!l) return;
  cart_.remove(l);
  rebuild_cart_table();
  focus_scan();
}

QLineEdit* PosPage::qty_edit(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)].qty : nullptr;
}
QLineEdit* PosPage::price_edit(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)].price : nullptr;
}
QPushButton* PosPage::minus_button(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)].minus : nullptr;
}
QPushButton* PosPage::plus_button(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)].plus : nullptr;
}
QPushButton* PosPage::remove_button(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)].remove : nullptr;
}

// ---------------------------------------------------------------- status

QString PosPage::status_text() const { return status_->text(); }
void PosPage::set_status(const QString& text) { status_->setText(text); }

bool PosPage::refuse_while_busy() {
  if (!busy()) return false;
  set_status(ctx_.i18n().tq("sale_in_progress"));
  return true;
}

void PosPage::run_pending_scans(bool sale_done) {
  std::vector<QString> codes;
  codes.swap(pending_scans_);
  if (codes.empty()) return;
  if (!sale_done) {
    // The cart still holds the unbilled sale: the codes are not added to
    // it unasked; the last one is offered in the scan field.
    scan_->setText(codes.back());
    set_status(ctx_.i18n().tq("scan_not_added") + QStringLiteral(": ") + codes.back());
    focus_scan();
    return;
  }
  for (const QString& code : codes) handle_scan(code);
}
void PosPage::clear_status() { status_->clear(); }

}  // namespace kavelo
