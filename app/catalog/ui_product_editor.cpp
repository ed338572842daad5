/*
 * Builds the form for a new or existing product and takes it to the server. The constructor fills
 * it from the record it was given; for an existing product load then fetches the server's record
 * and fills again around what the user typed, with Save held back until that succeeds. save checks
 * the form and posts it, and a picked picture follows as a second call, since it needs the
 * product's id; finish then closes the dialog. busy_ and loaded_ together decide whether Save is
 * enabled. Network and file work runs in the background, and its results are applied to the
 * widgets afterwards.
 */
#include "catalog/ui_product_editor.h"

#include "catalog/logic_catalog.h"
#include "catalog/logic_ean13.h"
#include "catalog/ui_catalog.h"
#include "catalog/ui_recipe.h"
#include "catalog/ui_variants.h"
#include "core/raw_transfer.h"
#include "widgets/ctx.h"
#include "widgets/done_line.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDate>
#include <QLocale>
#include <QImage>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace kavelo {

namespace {

// The box a preview is fitted into with its proportions kept: a 400 by 400 picture becomes 90 by
// 90, a 1600 by 900 one fills the box.
constexpr int PICTURE_W = 160;
constexpr int PICTURE_H = 90;

QLineEdit* line(const QString& accessible) {
  auto* e = new QLineEdit;
  e->setAccessibleName(accessible);
  e->setMinimumHeight(TOUCH_TARGET);
  return e;
}

// A row label that wraps, so that one long label (the expiry date's) does
// not take the width the fields need.
QLabel* row_label(const QString& text, QWidget* buddy) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  // The measured text plus a little room, but at most 170: a text 100 wide gets 112, one 300 wide
  // gets 170 and wraps.
  const int natural = l->fontMetrics().horizontalAdvance(text) + 12;
  l->setFixedWidth(std::min(natural, 170));
  l->setBuddy(buddy);
  return l;
}

// A date field with a calendar beside it: a date is picked, not typed (it
// can still be typed or cleared). The field keeps the server's yyyy-MM-dd.
QWidget* with_date_picker(const I18n& i, QLineEdit* field) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(field, 1);
  auto* pick = new QPushButton(QStringLiteral("📅"));
  pick->setAccessibleName(i.tq("cat_pick_date"));
  pick->setToolTip(i.tq("cat_pick_date"));
  pick->setMinimumHeight(TOUCH_TARGET);
  row->addWidget(pick);
  // Copied into a plain bool, so the click handler does not hold on to the I18n reference after
  // this function has returned.
  const bool bn = i.is_bn();
  QObject::connect(pick, &QPushButton::clicked, field, [field, pick, bn] {
    auto* cal = new QCalendarWidget;
    cal->setWindowFlags(Qt::Popup);
    // The calendar has no parent that would delete it, so closing it must free it.
    cal->setAttribute(Qt::WA_DeleteOnClose);
    cal->setLocale(bn ? QLocale(QLocale::Bengali, QLocale::Bangladesh) : QLocale(QLocale::English, QLocale::UnitedKingdom));
    // Empty or unreadable text gives an invalid date, and the calendar then opens on today.
    const QDate current = QDate::fromString(field->text().trimmed(), QStringLiteral("yyyy-MM-dd"));
    cal->setSelectedDate(current.isValid() ? current : QDate::currentDate());
    QObject::connect(cal, &QCalendarWidget::clicked, field, [field, cal](const QDate& d) {
      field->setText(d.toString(QStringLiteral("yyyy-MM-dd")));
      cal->close();
    });
    QObject::connect(cal, &QCalendarWidget::activated, cal, &QWidget::close);
    // Lines up the right edges, just under the button: with the button's right edge at x 900 and a
    // calendar 300 wide, the calendar starts at x 600.
    cal->move(pick->mapToGlobal(QPoint(pick->width(), pick->height())) - QPoint(cal->sizeHint().width(), 0));
    cal->show();
  });
  return box;
}

// Works on QImage and not QPixmap because it is called from background workers, and pixmaps belong
// to the interface thread. Bytes that Qt cannot decode give a null image, which the callers test
// for.
QImage preview_of(const std::string& bytes) {
  QImage img;
  if (!img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()))) return {};
  return img.scaled(PICTURE_W, PICTURE_H, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---------------------------------------------------------------- variant row

NewVariantRow::NewVariantRow(const I18n& i, int number, QWidget* parent) : QWidget(parent) {
  // Two lines, so that every placeholder shows whole: name, barcode and
  // the remove button; then the prices and the stock.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 6);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);
  const QString n = QStringLiteral(" ") + i.numq(number);
  // One key serves as placeholder, tooltip and accessible name. The row number goes only into the
  // accessible name, where it tells equal fields of different rows apart.
  auto make = [&](const char* key, int r, int c, int span) {
    QLineEdit* e = line(i.tq(key) + n);
    e->setPlaceholderText(i.tq(key));
    e->setToolTip(i.tq(key));
    grid->addWidget(e, r, c, 1, span);
    return e;
  };
  // The fields share six grid columns: two of three columns on the first line, three of two on the
  // second. The remove button sits in a seventh column.
  name = make("cat_variant_name", 0, 0, 3);
  barcode = make("cat_barcode", 0, 3, 3);
  purchase = make("cat_purchase", 1, 0, 2);
  sale = make("cat_sale", 1, 2, 2);
  stock = make("cat_stock", 1, 4, 2);
  remove = touch_button(QStringLiteral("✕"), i.tq("cat_remove_row") + n);
  remove->setFixedWidth(TOUCH_TARGET);
  grid->addWidget(remove, 0, 6);
  connect(remove, &QPushButton::clicked, this, [this] { emit remove_requested(this); });
}

// Hands on the texts as typed, blanks included. Checking them is left to
// collect_creation_variants, which save calls with all the rows.
Json NewVariantRow::form_row() const {
  return Json{{"name", name->text().toStdString()},
              {"barcode", barcode->text().toStdString()},
              {"purchase_price", purchase->text().toStdString()},
              {"sale_price", sale->text().toStdString()},
              {"stock", stock->text().toStdString()}};
}

// ---------------------------------------------------------------- dialog

ProductEditDialog::ProductEditDialog(Ctx& ctx, const Json* product, const Json& categories, QWidget* parent)
    : QDialog(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  if (product && product->is_object()) record_ = *product;
  // A missing record, a missing id and a negative id all end as 0, so the rest of the class can
  // take id_ == 0 as the test for a new product.
  id_ = whole_or(field(record_, "id"), 0);
  if (id_ < 0) id_ = 0;
  // A new product has nothing to fetch, so its Save is available at once. An existing one waits
  // for load.
  loaded_ = id_ == 0;
  setWindowTitle(i.tq(id_ > 0 ? "cat_edit_product" : "cat_new_product"));
  resize(560, 640);

  auto* root = new QVBoxLayout(this);
  auto* host = new QWidget;
  auto* form = new QFormLayout(host);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setRowWrapPolicy(QFormLayout::WrapLongRows);

  name_ = line(i.tq("cat_name"));
  form->addRow(row_label(i.tq("cat_name"), name_), name_);

  sku_ = line(i.tq("cat_sku"));
  // Room for a whole 13-digit code.
  sku_->setMinimumWidth(sku_->fontMetrics().horizontalAdvance(QStringLiteral("0000000000000")) + 28);
  generate_btn_ = touch_button(i.tq("cat_generate_barcode"), i.tq("cat_generate_barcode_name"));
  auto* sku_row = new QWidget;
  auto* sku_lay = new QHBoxLayout(sku_row);
  sku_lay->setContentsMargins(0, 0, 0, 0);
  sku_lay->addWidget(sku_, 1);
  sku_lay->addWidget(generate_btn_);
  form->addRow(row_label(i.tq("cat_sku"), sku_), sku_row);

  category_ = new QComboBox;
  category_->setEditable(true);
  // A typed category is used through the edit text and is not added to the list of choices.
  category_->setInsertPolicy(QComboBox::NoInsert);
  category_->setAccessibleName(i.tq("cat_category"));
  category_->lineEdit()->setAccessibleName(i.tq("cat_category"));
  category_->setMinimumHeight(TOUCH_TARGET);
  if (categories.is_array())
    for (const Json& c : categories) category_->addItem(qs(text_of(c)));
  form->addRow(row_label(i.tq("cat_category"), category_), category_);

  purchase_ = line(i.tq("cat_purchase"));
  form->addRow(row_label(i.tq("cat_purchase"), purchase_), purchase_);
  sale_ = line(i.tq("cat_sale"));
  form->addRow(row_label(i.tq("cat_sale"), sale_), sale_);
  auto* open_hint = new QLabel(i.tq("cat_open_hint"));
  open_hint->setObjectName(QStringLiteral("muted"));
  open_hint->setWordWrap(true);
  form->addRow(open_hint);

  stock_ = line(i.tq("cat_stock"));
  form->addRow(row_label(i.tq("cat_stock"), stock_), stock_);
  stock_note_ = new QLabel(i.tq("cat_stock_variant_note"));
  stock_note_->setObjectName(QStringLiteral("muted"));
  stock_note_->setWordWrap(true);
  form->addRow(stock_note_);

  low_ = line(i.tq("cat_low"));
  form->addRow(row_label(i.tq("cat_low"), low_), low_);
  expiry_ = line(i.tq("cat_expiry"));
  form->addRow(row_label(i.tq("cat_expiry"), expiry_), with_date_picker(i, expiry_));
  warranty_ = line(i.tq("cat_warranty"));
  form->addRow(row_label(i.tq("cat_warranty"), warranty_), warranty_);
  // Without the warranty feature the field is hidden; its value is still sent.
  form->setRowVisible(warranty_, ctx_.warranty_on());

  picture_ = new QLabel(i.tq("cat_image_none"));
  picture_->setMinimumHeight(PICTURE_H);
  picture_->setWordWrap(true);
  picture_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  picture_->setAccessibleName(i.tq("cat_image"));
  form->addRow(row_label(i.tq("cat_image"), picture_), picture_);
  pick_btn_ = touch_button(QStringLiteral("🖼 ") + i.tq("cat_pick_image"), i.tq("cat_pick_image"));
  remove_image_ = new QCheckBox(i.tq("cat_remove_image"));
  remove_image_->setAccessibleName(i.tq("cat_remove_image"));
  remove_image_->setMinimumHeight(TOUCH_TARGET);
  auto* pic_row = new QWidget;
  auto* pic_lay = new QHBoxLayout(pic_row);
  pic_lay->setContentsMargins(0, 0, 0, 0);
  pic_lay->addWidget(pick_btn_);
  pic_lay->addWidget(remove_image_);
  pic_lay->addStretch(1);
  form->addRow(QString(), pic_row);

  // rows_box_ and the add button are made only for a new product, so add_variant_row must not be
  // called for an existing one.
  if (id_ == 0) {
    auto* title = new QLabel(QStringLiteral("🧬 ") + i.tq("cat_variants"));
    title->setObjectName(QStringLiteral("h3"));
    form->addRow(title);
    auto* rows_host = new QWidget;
    rows_box_ = new QVBoxLayout(rows_host);
    rows_box_->setContentsMargins(0, 0, 0, 0);
    form->addRow(rows_host);
    add_variant_btn_ = touch_button(QStringLiteral("➕ ") + i.tq("cat_add_variant"), i.tq("cat_add_variant"));
    form->addRow(add_variant_btn_);
    connect(add_variant_btn_, &QPushButton::clicked, this, &ProductEditDialog::add_variant_row);
  }

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(host);
  root->addWidget(scroll, 1);

  // Under the form, never scrolled away: the load's state, Save and Cancel.
  status_ = new QLabel;
  status_->setWordWrap(true);
  status_->setObjectName(QStringLiteral("muted"));
  status_->hide();
  root->addWidget(status_);
  auto* buttons = new QHBoxLayout;
  retry_btn_ = touch_button(i.tq("cat_retry"), i.tq("cat_retry"));
  retry_btn_->hide();
  buttons->addWidget(retry_btn_);
  buttons->addStretch(1);
  save_btn_ = touch_button(QStringLiteral("💾 ") + i.tq("save"), i.tq("save"), "primary");
  save_btn_->setDefault(true);
  auto* cancel = touch_button(i.tq("cat_cancel"), i.tq("cat_cancel"));
  buttons->addWidget(save_btn_);
  buttons->addWidget(cancel);
  root->addLayout(buttons);

  connect(save_btn_, &QPushButton::clicked, this, &ProductEditDialog::save);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(generate_btn_, &QPushButton::clicked, this, &ProductEditDialog::generate_code);
  connect(pick_btn_, &QPushButton::clicked, this, &ProductEditDialog::pick_image);
  connect(retry_btn_, &QPushButton::clicked, this, &ProductEditDialog::load);
  // setEditText raises the same signal as typing, so filling_ tells the two apart. The connection
  // is made after the list was filled, because adding the first item can change the edit text too.
  connect(category_, &QComboBox::editTextChanged, this, [this] {
    if (!filling_) category_edited_ = true;
  });

  // Shows the values already at hand without waiting for the server. Nothing has been typed yet,
  // so there are no edits to keep.
  fill(record_, false);
  if (id_ > 0) load();
}

// Runs once from the constructor and again after a good load. The second time it must not
// overwrite the user's work, which is why the edit checks below exist.
void ProductEditDialog::fill(const Json& r, bool keep_user_edits) {
  filling_ = true;
  // A field the user has typed in keeps what was typed.
  auto put = [keep_user_edits](QLineEdit* e, const std::string& text) {
    // Typing sets a line edit's modified flag and setText clears it, so fields filled by the
    // program can be refreshed. If only the name was typed during the load, the name stays and the
    // sale price takes the server's value.
    if (keep_user_edits && e->isModified()) return;
    e->setText(qs(text));
  };
  put(name_, text_of(field(r, "name")));
  put(sku_, text_of(field(r, "sku")));
  if (!(keep_user_edits && category_edited_)) category_->setEditText(qs(text_of(field(r, "category"))));
  put(purchase_, price_field_text(field(r, "purchase_price")));
  put(sale_, price_field_text(field(r, "sale_price")));
  // stock_shown_ changes only together with the field, because save compares the two. If the list
  // said 10 and the server says 8, an untouched field and stock_shown_ both become 8 and no stock
  // is sent. If the user had typed 12, stock_shown_ stays 10 and 12 is sent.
  if (!(keep_user_edits && stock_->isModified())) {
    stock_shown_ = num_field_text(field(r, "stock"));
    stock_->setText(qs(stock_shown_));
  }
  const Json& low = field(r, "low_stock_threshold");
  // Only a missing threshold gets the default of 5; one that the record holds is shown as it is.
  put(low_, low.is_null() ? std::string("5") : num_field_text(low));
  put(expiry_, text_of(field(r, "expiry_date")));
  put(warranty_, num_field_text(field(r, "warranty_months")));
  // With active variants the stock is theirs.
  const bool governed = product_has_active_variants(r);
  // The disabled state does more than block typing: save reads it to leave the stock out for an
  // existing product.
  stock_->setEnabled(!governed);
  stock_note_->setVisible(governed);
  const std::string image_url = text_of(field(r, "image_url"));
  remove_image_->setVisible(!image_url.empty());
  // A picture the user has picked takes precedence, so a load that ends later leaves it on show.
  if (image_bytes_.empty()) {
    picture_->setText(image_url.empty() ? ctx_.i18n().tq("cat_image_none") : qs(image_url));
    if (!image_url.empty() && image_url != picture_url_) show_server_picture(image_url);
  }
  filling_ = false;
}

void ProductEditDialog::load() {
  if (id_ <= 0) return;
  const I18n& i = ctx_.i18n();
  loaded_ = false;
  retry_btn_->hide();
  status_->setText(i.tq("cat_loading_record"));
  status_->setStyleSheet(QString());
  status_->show();
  // Passes the present state back in so that Save is worked out again from the new loaded_. The
  // two reply handlers do the same.
  set_busy(busy_);
  ApiClient* api = &ctx_.api();
  const long long id = id_;
  // Numbers the loads so that only the newest reply counts. If load 2 starts while load 1 is still
  // open, the late reply of load 1 finds 1 against 2 and is dropped.
  const int seq = ++load_seq_;
  // The request works from a pointer and a copied id, so the background thread reads no members of
  // the dialog.
  run_async(
      this, [api, id] { return api->get("product.php", Json{{"id", id}}); },
      [this, seq](Json data) {
        if (seq != load_seq_) return;
        const Json& p = field(data, "product");
        if (p.is_object() && !p.empty()) {
          record_ = p;
          fill(record_, true);
        }
        loaded_ = true;
        status_->hide();
        set_busy(busy_);
        emit record_loaded(true);
      },
      [this, seq](const std::string& message, int) {
        if (seq != load_seq_) return;
        // The list's values stay in the form, but Save waits: they may lack
        // what the server holds (threshold, expiry, warranty).
        status_->setText(ctx_.i18n().tq("cat_load_failed"));
        status_->setStyleSheet(error_label_style());
        status_->show();
        retry_btn_->show();
        set_busy(busy_);
        emit record_loaded(false);
        show_error(this, ctx_, message);
      });
}

void ProductEditDialog::show_server_picture(const std::string& image_url) {
  const std::string endpoint = picture_endpoint(image_url);
  if (endpoint.empty()) return;  // another address: shown as text only
  picture_url_ = image_url;
  ApiClient* api = &ctx_.api();
  // Download, decoding and scaling all happen in the worker; the pixmap is made in the handler, on
  // the interface thread.
  run_bg(
      this, [api, endpoint] { return preview_of(download_bytes(*api, endpoint).bytes); },
      [this](std::optional<QImage> img) {
        // image_bytes_ is tested again because the user may have picked a picture during the
        // download. A failed download or an undecodable picture leaves the address text in place.
        if (!img || img->isNull() || !image_bytes_.empty()) return;
        shown_picture_ = *img;
        picture_->setPixmap(QPixmap::fromImage(*img));
        picture_->setAccessibleDescription(qs(picture_url_));
        emit picture_shown();
      });
}

void ProductEditDialog::set_busy(bool busy) {
  busy_ = busy;
  // The one place where Save is switched, so neither the end of a save nor the end of a load can
  // enable it while the other condition is still unmet.
  save_btn_->setEnabled(!busy_ && loaded_);
}

void ProductEditDialog::generate_code() {
  QRandomGenerator* rng = QRandomGenerator::system();
  // bounded(10) leaves out its upper limit, so each draw is a digit from 0 to 9.
  const std::string digits = in_store_digits([rng] { return static_cast<int>(rng->bounded(10)); });
  sku_->setText(qs(generate_ean13(digits)));
  // setText has just cleared the modified flag. Without setting it again, a load still running
  // would put the old code back over the generated one.
  sku_->setModified(true);
}

void ProductEditDialog::pick_image() {
  const QString path = QFileDialog::getOpenFileName(this, ctx_.i18n().tq("cat_pick_image"), QString(),
                                                    QStringLiteral("Images (*.jpg *.jpeg *.png *.webp *.gif)"));
  if (path.isEmpty()) return;
  take_image_file(path);
}

// Reads and checks the file in the worker and reports through Picked, where an empty error_key
// means success. The key is translated only in the handler. Members change only on success, so a
// bad file leaves an earlier pick as it was.
void ProductEditDialog::take_image_file(const QString& path) {
  struct Picked {
    std::string bytes, name, error_key;
    QImage preview;
  };
  pick_btn_->setEnabled(false);
  run_bg(
      this,
      [path] {
        Picked out;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
          out.error_key = "cat_image_unreadable";
          return out;
        }
        // Turns an oversized file away before any of it is read into memory.
        if (f.size() > static_cast<qint64>(PRODUCT_IMAGE_MAX_BYTES)) {
          out.error_key = "cat_image_too_large";
          return out;
        }
        // Asks for one byte more than allowed, so a file that grew after the size check still
        // shows up as too long below. A file of exactly the limit passes; one byte more is
        // refused.
        const QByteArray all = f.read(static_cast<qint64>(PRODUCT_IMAGE_MAX_BYTES) + 1);
        if (f.error() != QFileDevice::NoError) {
          out.error_key = "cat_image_unreadable";
          return out;
        }
        out.bytes.assign(all.constData(), static_cast<std::size_t>(all.size()));
        if (out.bytes.size() > PRODUCT_IMAGE_MAX_BYTES) out.error_key = "cat_image_too_large";
        else if (picture_type(out.bytes).empty()) out.error_key = "cat_image_not_picture";
        if (!out.error_key.empty()) return out;
        out.name = QFileInfo(path).fileName().toStdString();
        if (out.name.empty()) out.name = "product.jpg";
        // Can be null although the type was recognised, when Qt has no decoder for the format. The
        // picture is still taken, and the handler shows its name in place of a preview.
        out.preview = preview_of(out.bytes);
        return out;
      },
      [this](std::optional<Picked> got) {
        pick_btn_->setEnabled(true);
        if (!got || !got->error_key.empty()) {
          show_error(this, ctx_, ctx_.i18n().t(got ? got->error_key : std::string("cat_image_unreadable")));
          emit image_taken(false);
          return;
        }
        image_bytes_ = std::move(got->bytes);
        image_name_ = std::move(got->name);
        if (!got->preview.isNull()) {
          shown_picture_ = got->preview;
          picture_->setPixmap(QPixmap::fromImage(got->preview));
          picture_->setAccessibleDescription(qs(image_name_));
        } else {
          picture_->setText(qs(image_name_));
        }
        // A new picture and the removal of the picture contradict each other, so the later choice
        // wins.
        remove_image_->setChecked(false);
        emit image_taken(true);
      });
}

void ProductEditDialog::add_variant_row() {
  auto* row = new NewVariantRow(ctx_.i18n(), ++row_numbers_);  // a removed row's number is not reused
  // rows_ holds plain pointers in the order shown, which is also the order save sends. The widgets
  // belong to their parent, so a row must leave rows_ before it is deleted.
  rows_.push_back(row);
  rows_box_->addWidget(row);
  connect(row, &NewVariantRow::remove_requested, this, [this](NewVariantRow* r) {
    rows_.erase(std::remove(rows_.begin(), rows_.end(), r), rows_.end());
    r->hide();
    // The signal comes from the row's own button, so deleting the row here would destroy the
    // sender while its click is still being handled. Hiding it takes it off the screen until the
    // event loop deletes it.
    r->deleteLater();
  });
  row->name->setFocus();
}

void ProductEditDialog::save() {
  // Repeats the condition of the Save button, so a call from elsewhere cannot start a second save
  // or send a record that has not been loaded.
  if (busy_ || !loaded_) return;
  const I18n& i = ctx_.i18n();
  Json form = Json::object();
  // Rows are checked before anything is sent, and the first problem ends the save with the form
  // untouched. When the rows yield no variants, the key is left out altogether.
  if (id_ == 0 && !rows_.empty()) {
    Json rows = Json::array();
    for (const NewVariantRow* r : rows_) rows.push_back(r->form_row());
    CreationVariants cv = collect_creation_variants(rows, sku_->text().toStdString());
    if (!cv.error.empty()) return show_error(this, ctx_, i.t(cv.error));
    if (!cv.rows.empty()) form["variants"] = std::move(cv.rows);
  }
  form["id"] = id_;
  form["name"] = name_->text().toStdString();
  form["sku"] = sku_->text().toStdString();
  form["category"] = category_->currentText().toStdString();
  form["purchase_price"] = purchase_->text().toStdString();
  form["sale_price"] = sale_->text().toStdString();
  // An existing product's stock goes only when the user changed it: sales
  // made while the editor was open are not undone. A stock its variants make
  // is never sent.
  const std::string stock = stock_->text().toStdString();
  if (id_ == 0 || (stock_->isEnabled() && stock != stock_shown_)) form["stock"] = stock;
  form["low_stock_threshold"] = low_->text().toStdString();
  form["expiry_date"] = expiry_->text().toStdString();
  form["warranty_months"] = warranty_->text().toStdString();
  // isHidden looks at the tickbox's own state. isVisible would also be false whenever a parent is
  // not on screen, and a ticked removal would then be lost.
  form["remove_image"] = !remove_image_->isHidden() && remove_image_->isChecked();
  const auto errors = validate_product_form(form);
  if (!errors.empty()) return show_error(this, ctx_, i.t(errors.front()));

  Json body = build_product_payload(form);
  if (id_ == 0) {
    // The same body sent again after a failure keeps its request id, and a changed body gets a new
    // one. Pressing Save twice on unchanged fields sends one id twice; changing the price in
    // between makes a second id. The comparison comes before the id is added, or the two bodies
    // would never match.
    if (body != last_body_ || request_id_.empty()) {
      request_id_ = new_request_id();
      last_body_ = body;
    }
    body["request_id"] = request_id_;
  }
  // Stays set through the picture upload too; finish or the error handler clears it.
  set_busy(true);
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, body] { return api->post("product_save.php", body); },
      [this](Json data) {
        const long long id = whole_or(field(data, "id"), id_);
        if (id > 0) id_ = id;  // saved: a later press updates, it never creates again
        emit product_saved(id);
        // Returns without calling finish, which waits for the upload, so the dialog closes once
        // for both calls.
        if (!image_bytes_.empty() && id > 0) return upload_image(id);
        finish(ctx_.i18n().tq("cat_product_saved"), false);
      },
      [this](const std::string& message, int) {
        set_busy(false);
        show_error(this, ctx_, message);
      });
}

void ProductEditDialog::upload_image(long long id) {
  ApiClient* api = &ctx_.api();
  // Copies for the worker, which must not read members that the interface thread may change.
  const std::string bytes = image_bytes_;
  const std::string name = image_name_.empty() ? std::string("product.jpg") : image_name_;
  run_async(
      this,
      [api, id, name, bytes] {
        return upload_multipart(*api, "product_image.php", "image", name, bytes, Json{{"id", std::to_string(id)}});
      },
      [this](Json) { finish(ctx_.i18n().tq("cat_product_saved"), false); },
      [this](const std::string& message, int) {
        // The product is saved; only the picture is missing. Say so.
        QString text = ctx_.i18n().tq("cat_image_failed");
        text.replace(QStringLiteral("{reason}"), qs(friendly_error(ctx_, message)));
        // A failed upload still finishes as accepted, because the product itself is stored and the
        // page has to show it.
        finish(text, true);
      });
}

// Both kinds of ending accept the dialog, and that result is what tells the catalog page to
// refresh. The warning waits for the user before the dialog closes.
void ProductEditDialog::finish(const QString& text, bool warning) {
  set_busy(false);
  // A product saved without its picture is a warning to read; a whole
  // save is said on the page, whose list shows the product.
  if (warning)
    QMessageBox::warning(this, ctx_.i18n().tq("app_name"), text);
  else
    say_done(parentWidget(), text);
  accept();
}

// ---------------------------------------------------------------- registration

void install_catalog_editors() {
  // A reference to the shared hooks, so the assignments reach the catalog page. The transfer hook
  // is not set here.
  CatalogDialogs& d = catalog_dialogs();
  d.edit_product = [](QWidget* parent, Ctx& ctx, const Json* product, const Json& categories) {
    ProductEditDialog dlg(ctx, product, categories, parent);
    return dlg.exec() == QDialog::Accepted;
  };
  // Gives no result, unlike the other two: changes are reported through the changed callback,
  // which is handed over to the dialog.
  d.variants = [](QWidget* parent, Ctx& ctx, const Json& product, std::function<void()> changed) {
    VariantsDialog dlg(ctx, product, std::move(changed), parent);
    dlg.exec();
  };
  d.recipe = [](QWidget* parent, Ctx& ctx, const Json& product, const Json& products) {
    RecipeDialog dlg(ctx, product, products, parent);
    return dlg.exec() == QDialog::Accepted;
  };
}

}  // namespace kavelo
