/*
 * Renders a receipt once at full size, shows a reduced copy of it where needed, and prints the
 * full image, so that screen and paper come from the same picture. Both constructors set the image
 * and then call build(), which creates and connects the widgets. Printing runs in the background
 * on copies of the image and the settings, and its result returns to the dialog to enable the
 * button again or show an error.
 */
#include "counter/ui_receipt.h"

#include "widgets/print_errors.h"
#include "widgets/ctx.h"
#include "widgets/ui_common.h"
#include "printing/printer_io.h"
#include "printing/receipt_render.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelo {

namespace {
// A free function, so it can run in the constructor's initialiser list: the image must exist
// before build() reads it. A paper width that is unset or zero becomes 58.
QImage render_for(const Ctx& ctx, const Json& receipt) {
  Json paper = ctx.settings().get("paper_mm");
  if (!truthy(paper)) paper = 58;
  return render_receipt(receipt, ctx.i18n().lang(), paper);
}
}  // namespace

ReceiptDialog::ReceiptDialog(Ctx& ctx, const Json& receipt, QWidget* parent)
    : QDialog(parent), ctx_(ctx), image_(render_for(ctx, receipt)) {
  build();
}

ReceiptDialog::ReceiptDialog(Ctx& ctx, const QImage& image, QWidget* parent)
    : QDialog(parent), ctx_(ctx), image_(image) {
  build();
}

void ReceiptDialog::build() {
  const I18n& tr = ctx_.i18n();
  setWindowTitle(tr.tq("receipt"));
  resize(460, 720);

  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(QStringLiteral("✅ ") + tr.tq("sale_done"));
  heading->setObjectName(QStringLiteral("h2"));
  layout->addWidget(heading);

  preview_ = new QLabel;
  preview_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  // Only this local copy is scaled, while image_ keeps its size for the printer. An image of 576
  // by 1200 pixels is shown as 420 by 875; one of 380 pixels in width is shown unchanged.
  QImage shown = image_;
  if (shown.width() > PREVIEW_WIDTH)
    shown = shown.scaledToWidth(PREVIEW_WIDTH, Qt::SmoothTransformation);
  preview_->setPixmap(QPixmap::fromImage(shown));
  preview_->setAccessibleName(tr.tq("receipt"));

  auto* scroll = new QScrollArea;
  scroll->setWidget(preview_);
  scroll->setWidgetResizable(true);
  scroll->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  layout->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  print_btn_ = new QPushButton(QStringLiteral("🖨 ") + tr.tq("print"));
  print_btn_->setObjectName(QStringLiteral("primary"));
  print_btn_->setAccessibleName(tr.tq("print"));
  done_btn_ = new QPushButton(tr.tq("done"));
  buttons->addWidget(print_btn_);
  buttons->addWidget(done_btn_);
  layout->addLayout(buttons);

  // Enter means Done, never Print: a scanner's Enter must not print a
  // second copy.
  print_btn_->setAutoDefault(false);
  done_btn_->setAutoDefault(true);
  done_btn_->setDefault(true);
  done_btn_->setFocus();

  connect(print_btn_, &QPushButton::clicked, this, &ReceiptDialog::print);
  connect(done_btn_, &QPushButton::clicked, this, &QDialog::accept);
}

void ReceiptDialog::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (!typed_.trimmed().isEmpty()) scanned_ = typed_.trimmed();
    typed_.clear();
    accept();
    return;
  }
  const QString text = event->text();
  // Ctrl and Alt combinations and keys without a printable character, such as Escape, go on to
  // QDialog and keep their usual effect.
  if (!text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    typed_ += text;
    return;
  }
  QDialog::keyPressEvent(event);
}

void ReceiptDialog::print() {
  // The disabled button doubles as the busy mark. The check is needed because print() is a public
  // slot and can be called without a click.
  if (!print_btn_->isEnabled()) return;  // one job per click
  print_btn_->setEnabled(false);
  // The job keeps its own copy of the settings: the dialog (and a test's
  // context) may be gone before the printer answers.
  Json settings = ctx_.settings().snapshot();
  // Copying a QImage shares its pixels, so this costs little even for a long receipt.
  const QImage image = image_;
  run_bg(
      this, [settings = std::move(settings), image] { return print_receipt_image(settings, image, "Kavelo Receipt"); },
      [this](std::optional<PrintResult> result) {
        print_btn_->setEnabled(true);
        // An empty result means that the job gave no answer; it is handled as a failed print with
        // the error "unknown".
        const PrintResult r = result.value_or(PrintResult{false, "unknown"});
        if (!r.ok)
          show_error(this, ctx_,
                     (ctx_.i18n().tq("print_failed") + QStringLiteral(": ") + printer_error_text(ctx_.i18n(), r.error))
                         .toStdString());
      });
  // The label changes as soon as the job has been started, not when it succeeds, so it also reads
  // as a reprint after a failed first attempt.
  const I18n& tr = ctx_.i18n();
  print_btn_->setText(QStringLiteral("🖨 ") + tr.tq("reprint"));
  print_btn_->setAccessibleName(tr.tq("reprint"));
}

}  // namespace kavelo
