/*
 * Turns stored values into what the user sees, and builds the input parts and the receipt preview
 * used around operations. Categories travel as a raw code beside a translated label: one helper
 * fills a combo box with both and another reads the code back. The submit row decides at click
 * time whether a dialog closes itself or hands over to a callback. The preview shows a scaled copy
 * of an image, sends the full-size one to the printer from a background job, and reports the
 * outcome by signal and message.
 */
#include "operations/ui_ops.h"

#include "operations/logic_ops.h"

#include "printing/printer_io.h"
#include "widgets/ctx.h"
#include "widgets/done_line.h"
#include "widgets/number_fields.h"
#include "widgets/ui_common.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelo {

// A category without a translation key is shown as its own text, so custom names still appear.
QString category_label(const Ctx& ctx, const std::string& category) {
  const char* key = preset_category_key(category);
  return key ? ctx.i18n().tq(key) : QString::fromStdString(category);
}

void add_categories(const Ctx& ctx, QComboBox* box, const std::vector<std::string>& categories) {
  for (const std::string& c : categories) box->addItem(category_label(ctx, c), QString::fromStdString(c));
}

// An item without stored data, or text typed into an editable box, gives the visible text instead.
std::string chosen_category(const QComboBox* box) {
  const QVariant stored = box->currentData();
  return (stored.isValid() ? stored.toString() : box->currentText()).toStdString();
}

QDoubleSpinBox* amount_spin(const Ctx& ctx, QWidget* parent) {
  auto* s = new DecimalField(ctx.i18n().lang(), parent);
  s->setRange(0, 999999999);
  s->setDecimals(2);
  s->setGroupSeparatorShown(true);
  return s;
}

// The click handler keeps the pointer, not a copy of the function. The caller may therefore set
// the callback after this call, but the function object must live as long as the dialog. With an
// empty callback the button simply accepts.
QPushButton* add_submit_row(const Ctx& ctx, QDialog* dialog, QBoxLayout* root, const QString& ok_text,
                            const std::function<void()>* on_submit) {
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(ok_text, QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("primary"));
  QPushButton* cancel = buttons->addButton(ctx.i18n().tq("ops_cancel"), QDialogButtonBox::RejectRole);
  QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, on_submit] {
    if (*on_submit)
      (*on_submit)();
    else
      dialog->accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  root->addWidget(buttons);
  return ok;
}

// Zero gets no suffix; 5 gets the "extra" text and -5 the "short" text, with the sign left to the
// money format.
QString money_with_suffix(const Ctx& ctx, double value) {
  const I18n& i = ctx.i18n();
  QString s = i.moneyq(value);
  if (value > 0) s += QStringLiteral(" (") + i.tq("ops_cb_extra") + QStringLiteral(")");
  if (value < 0) s += QStringLiteral(" (") + i.tq("ops_cb_short") + QStringLiteral(")");
  return s;
}

// ---------------------------------------------------------------- statement preview

StatementPreviewDialog::StatementPreviewDialog(Ctx& ctx, const QImage& image, QWidget* parent)
    : QDialog(parent), ctx_(ctx), image_(image) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(i.tq("ops_cb_statement_title"));
  resize(460, 720);
  auto* layout = new QVBoxLayout(this);
  preview_ = new QLabel;
  preview_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  // Only the shown copy is narrowed, and never widened: an image 840 wide becomes 420 at half its
  // height, one 300 wide stays as it is.
  QImage shown = image_;
  if (shown.width() > 420) shown = shown.scaledToWidth(420, Qt::SmoothTransformation);
  preview_->setPixmap(QPixmap::fromImage(shown));
  preview_->setAccessibleName(i.tq("ops_cb_statement_title"));
  auto* scroll = new QScrollArea;
  scroll->setWidget(preview_);
  scroll->setWidgetResizable(true);
  scroll->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  layout->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  print_ = new QPushButton(QStringLiteral("🖨 ") + i.tq("print"));
  print_->setObjectName(QStringLiteral("primary"));
  print_->setAccessibleName(i.tq("print"));
  print_->setAutoDefault(false);
  auto* done = new QPushButton(i.tq("done"));
  done->setAccessibleName(i.tq("done"));
  done->setDefault(true);
  buttons->addWidget(print_);
  buttons->addWidget(done);
  layout->addLayout(buttons);
  connect(print_, &QPushButton::clicked, this, &StatementPreviewDialog::print);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

void StatementPreviewDialog::print() {
  // Stays disabled until the job reports back, so a second click can't print the statement twice.
  print_->setEnabled(false);
  Json settings = ctx_.settings().snapshot();
  const QImage image = image_;
  run_bg(
      this,
      [settings = std::move(settings), image] {
        return print_receipt_image(settings, image, "Kavelo Cashbox Statement");
      },
      [this](std::optional<PrintResult> result) {
        print_->setEnabled(true);
        // A job that yields no result counts as a failed print.
        const PrintResult r = result.value_or(PrintResult{false, "unknown"});
        const I18n& i = ctx_.i18n();
        const QString err = QString::fromStdString(r.error.empty() ? std::string("unknown") : r.error);
        emit printed(r.ok, r.ok ? QString() : err);
        if (r.ok)
          say_done(this, i.tq("ops_sent_to_printer"));
        else
          show_error(this, ctx_, i.t("ops_print_failed") + ": " + err.toStdString());
      });
}

}  // namespace kavelo
