#include "counter/ui_pos_grid.h"

#include "l10n/i18n.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

namespace kavelo {

PosProduct pos_product_from_record(const Json& rec, const I18n& i18n) {
  PosProduct p;
  p.id = whole_or(field(rec, "id"), 0);
  p.name = text_of(field(rec, "name"));
  p.sku = text_of(field(rec, "sku"));
  p.category = trim(text_of(field(rec, "category")));
  p.sale_price = decimal_or(field(rec, "sale_price"), 0.0);
  p.stock = decimal_or(field(rec, "stock"), 0.0);
  p.has_variants = truthy(field(rec, "has_variants"));
  p.has_recipe = truthy(field(rec, "has_recipe"));
  p.warranty_months = whole_or(field(rec, "warranty_months"), 0);
  // Only variants on sale are offered and scanned: the server refuses a
  // bill with a switched-off one.
  const Json& vs = field(rec, "variants");
  if (vs.is_array())
    for (const Json& v : vs)
      if (variant_active(v)) {
        if (!p.variants.is_array()) p.variants = Json::array();
        p.variants.push_back(v);
      }

  p.label = QString::fromStdString(p.name);
  // Searched with Bengali digits folded to Latin on both sides, so that
  // "০১৮" finds "018" and "১২" finds a name holding "12" or "১২".
  p.folded_name = search_fold(p.name);
  p.folded_sku = search_fold(p.sku);
  std::string price = p.sale_price > 0 ? i18n.money(p.sale_price) : i18n.t("open_price");
  // A product out of stock says so on its tile before it is pressed (a
  // dish made from a recipe has no stock of its own).
  const bool out = p.stock <= 0 && !p.has_recipe && !p.has_variants;
  p.detail = QString::fromStdString(price + "  •  " + (out ? i18n.t("pos_out_of_stock") : i18n.num(p.stock)));
  return p;
}

bool variant_active(const Json& variant) {
  const Json& active = field(variant, "active");
  return active.is_null() || truthy(active);
}

QString search_fold(const std::string& text) {
  return QString::fromStdString(latin_digits(text)).toCaseFolded();
}

Catalogue build_catalogue(const Json& items, const I18n& i18n) {
  Catalogue c;
  if (!items.is_array()) return c;
  c.products.reserve(items.size());
  for (const Json& rec : items) {
    if (!rec.is_object()) continue;
    c.products.push_back(pos_product_from_record(rec, i18n));
    const PosProduct& p = c.products.back();
    const int at = static_cast<int>(c.products.size()) - 1;
    if (!p.category.empty() && std::find(c.categories.begin(), c.categories.end(), p.category) == c.categories.end())
      c.categories.push_back(p.category);
    // Codes are kept with Latin digits; a scan is folded the same way.
    if (!p.sku.empty()) c.sku_index.try_emplace(latin_digits(trim(p.sku)), at);
    if (p.variants.is_array()) {
      int vi = 0;
      for (const Json& v : p.variants) {
        std::string code = latin_digits(trim(text_of(field(v, "barcode"))));
        if (!code.empty()) c.barcode_index.try_emplace(code, at, vi);
        ++vi;
      }
    }
  }
  return c;
}

// ---------------------------------------------------------------- model

ProductGridModel::ProductGridModel(QObject* parent) : QAbstractListModel(parent) {}

void ProductGridModel::set_products(const std::vector<PosProduct>* products) {
  beginResetModel();
  products_ = products;
  rows_.clear();
  endResetModel();
}

void ProductGridModel::set_rows(std::vector<int> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int ProductGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ProductGridModel::product_at(int row) const {
  if (!products_ || row < 0 || row >= static_cast<int>(rows_.size())) return -1;
  return rows_[static_cast<size_t>(row)];
}

QVariant ProductGridModel::data(const QModelIndex& index, int role) const {
  int at = product_at(index.row());
  if (at < 0) return {};
  const PosProduct& p = (*products_)[static_cast<size_t>(at)];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return p.label;
    case DetailRole: return p.detail;
    case Qt::AccessibleTextRole: return p.label + QLatin1Char('\n') + p.detail;
    case ProductIndexRole: return at;
    default: return {};
  }
}

// ---------------------------------------------------------------- delegate

namespace {
const QColor TILE_BG(0xff, 0xff, 0xff);
const QColor TILE_BORDER(0xdf, 0xe5, 0xea);
const QColor TILE_HOVER(0x1a, 0x7f, 0x4b);
const QColor TILE_PRESSED_BG(0xee, 0xf6, 0xf1);
constexpr int PAD_X = 8;   // the product button's padding
constexpr int PAD_Y = 10;
constexpr int RADIUS = 10;
}  // namespace

int ProductTileDelegate::tile_height(const QFont& font) {
  QFontMetrics fm(font);
  return std::max(64, 2 * fm.height() + 2 * PAD_Y + 2);
}

QSize ProductTileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // A tile fills its grid cell, so that the whole cell is the button.
  if (auto* view = qobject_cast<const QListView*>(option.widget); view && view->gridSize().isValid())
    return view->gridSize();
  return {160, tile_height(option.font) + GAP};
}

void ProductTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const int half = GAP / 2;
  QRectF tile = QRectF(option.rect).adjusted(half + 0.5, half + 0.5, -half - 0.5, -half - 0.5);
  const bool hover = option.state & QStyle::State_MouseOver;
  const bool pressed = hover && (option.state & QStyle::State_Sunken);

  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  QPainterPath path;
  path.addRoundedRect(tile, RADIUS, RADIUS);
  painter->fillPath(path, pressed ? TILE_PRESSED_BG : TILE_BG);
  painter->setPen(QPen(hover ? TILE_HOVER : TILE_BORDER, 1));
  painter->drawPath(path);

  painter->setFont(option.font);
  painter->setPen(option.palette.color(QPalette::ButtonText));
  QFontMetrics fm(option.font);
  QRect text = tile.toAlignedRect().adjusted(PAD_X + 1, PAD_Y, -PAD_X - 1, -PAD_Y);
  const int line_h = fm.height();
  const int top = text.top() + std::max(0, (text.height() - 2 * line_h) / 2);
  QRect first(text.left(), top, text.width(), line_h);
  QRect second(text.left(), top + line_h, text.width(), line_h);
  const QString name = index.data(Qt::DisplayRole).toString();
  const QString detail = index.data(ProductGridModel::DetailRole).toString();
  painter->drawText(first, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(name, Qt::ElideRight, first.width()));
  painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(detail, Qt::ElideRight, second.width()));
  painter->restore();
}

// ---------------------------------------------------------------- view

ProductGridView::ProductGridView(QWidget* parent) : QListView(parent) {
  setViewMode(QListView::ListMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setLayoutMode(QListView::SinglePass);
  setUniformItemSizes(true);
  setMovement(QListView::Static);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_Hover, true);
  setSpacing(0);
  // No frame of its own: the tiles are the buttons.
  setFrameShape(QFrame::NoFrame);
  setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
  viewport()->setAutoFillBackground(false);
  update_grid();
}

void ProductGridView::update_grid() {
  // Room for the vertical scroll bar is always kept, so three tiles fit a
  // row whether it shows or not.
  // A cell one dot narrower than the exact share, so that rounding never
  // pushes the last tile of a row onto the next (which left a third of
  // the grid empty).
  int bar = verticalScrollBar()->sizeHint().width();
  int w = std::max(COLUMNS * 60, width() - 2 * frameWidth() - bar);
  columns_ = std::max(COLUMNS, w / MIN_TILE_WIDTH);
  QSize cell(w / columns_ - 1, ProductTileDelegate::tile_height(font()) + ProductTileDelegate::GAP);
  if (gridSize() != cell) {
    setGridSize(cell);
    // The uniform item size is cached until the next reset.
    if (model()) reset();
  }
  verticalScrollBar()->setSingleStep(cell.height() / 3);
}

void ProductGridView::resizeEvent(QResizeEvent* e) {
  update_grid();
  QListView::resizeEvent(e);
}

void ProductGridView::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) update_grid();
  QListView::changeEvent(e);
}

}  // namespace kavelo
