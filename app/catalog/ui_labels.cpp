/*
 * Shows the labels to print with their copies and sizes, then draws and sends them on a background
 * worker. print reads the form once, on the interface thread, stores the two sizes as settings and
 * hands the worker copies; the atomic cancel flag is the one thing both sides share during a run.
 * While running_ is set, reject raises that flag instead of closing. The completion handler clears
 * running_, signals the outcome, and then closes the dialog or leaves it open with an error.
 */
#include "catalog/ui_labels.h"

#include "catalog/print_catalog.h"
#include "printing/printer_io.h"
#include "printing/resources.h"
#include "widgets/ctx.h"
#include "widgets/done_line.h"
#include "widgets/number_fields.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace kavelo {

LabelDialog::LabelDialog(Ctx& ctx, std::vector<LabelItem> items, QWidget* parent)
    : QDialog(parent), ctx_(ctx), items_(std::move(items)) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(QStringLiteral("🏷 ") + i.tq("cat_labels"));
  resize(460, 420);
  auto* root = new QVBoxLayout(this);
  list_ = new QListWidget;
  list_->setAccessibleName(i.tq("cat_labels"));
  for (const LabelItem& it : items_) list_->addItem(QString::fromStdString(it.name));
  root->addWidget(list_, 1);

  auto* form = new QFormLayout;
  copies_ = new WholeField(i.lang());
  copies_->setRange(1, 100);
  copies_->setValue(1);
  copies_->setAccessibleName(i.tq("cat_label_copies"));
  copies_->setMinimumHeight(TOUCH_TARGET);
  form->addRow(i.tq("cat_label_copies"), copies_);
  paper_ = new QComboBox;
  paper_->addItem(i.tq("paper_58"), 58);
  paper_->addItem(i.tq("paper_80"), 80);
  // The index follows the order of the two addItem calls above. A setting other than 80 selects
  // the 58 mm entry: 80 gives index 1, while 72 or a missing value gives index 0.
  paper_->setCurrentIndex(whole_or(ctx_.settings().get("paper_mm"), 58) == 80 ? 1 : 0);
  paper_->setAccessibleName(i.tq("cat_label_paper"));
  paper_->setMinimumHeight(TOUCH_TARGET);
  form->addRow(i.tq("cat_label_paper"), paper_);
  bar_mm_ = new WholeField(i.lang());
  bar_mm_->setRange(LABEL_BAR_MIN_MM, LABEL_BAR_MAX_MM);
  // The tallest bars unless the shop chose otherwise; a sticker shorter than
  // they need gets them as tall as it allows.
  bar_mm_->setValue(static_cast<int>(std::clamp<long long>(
      whole_or(ctx_.settings().get("label_bar_mm"), LABEL_BAR_MAX_MM), LABEL_BAR_MIN_MM, LABEL_BAR_MAX_MM)));
  bar_mm_->setAccessibleName(i.tq("cat_label_bar_height"));
  bar_mm_->setMinimumHeight(TOUCH_TARGET);
  form->addRow(i.tq("cat_label_bar_height"), bar_mm_);
  // The length of one sticker of the roll (0: continuous paper); the bars
  // are made shorter when a sticker would not hold them, never below 8 mm.
  length_mm_ = new WholeField(i.lang());
  // The range has to come before the value, because a spin box forces setValue into the range it
  // has at that moment. The minimum, 0, is the value shown as the special text.
  length_mm_->setRange(0, LABEL_LENGTH_MAX_MM);
  length_mm_->setSpecialValueText(i.tq("cat_label_length_continuous"));
  // Clamped as long long before the cast, so that an oversized setting ends at the maximum instead
  // of wrapping when it becomes an int.
  length_mm_->setValue(static_cast<int>(
      std::clamp<long long>(whole_or(ctx_.settings().get("label_length_mm"), 0), 0, LABEL_LENGTH_MAX_MM)));
  length_mm_->setAccessibleName(i.tq("cat_label_length"));
  length_mm_->setMinimumHeight(TOUCH_TARGET);
  form->addRow(i.tq("cat_label_length"), length_mm_);
  root->addLayout(form);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  print_btn_ = new QPushButton(QStringLiteral("🖨 ") + i.tq("print"));
  print_btn_->setObjectName(QStringLiteral("primary"));
  print_btn_->setAccessibleName(i.tq("print"));
  print_btn_->setMinimumHeight(TOUCH_TARGET);
  cancel_btn_ = new QPushButton(i.tq("cat_cancel"));
  cancel_btn_->setAccessibleName(i.tq("cat_cancel"));
  cancel_btn_->setMinimumHeight(TOUCH_TARGET);
  buttons->addWidget(print_btn_);
  buttons->addWidget(cancel_btn_);
  root->addLayout(buttons);
  connect(print_btn_, &QPushButton::clicked, this, &LabelDialog::print);
  connect(cancel_btn_, &QPushButton::clicked, this, &QDialog::reject);
}

LabelLayout LabelDialog::label_layout() const {
  LabelLayout l;
  l.bar_mm = bar_mm_->value();
  l.length_mm = length_mm_->value();
  return l;
}

void LabelDialog::reject() {
  // Cancel, Escape and the window's close button during a run: the label
  // being sent finishes, no other is sent, and the window goes when the
  // worker has stopped.
  if (running_) {
    if (cancel_) cancel_->store(true);
    cancel_btn_->setEnabled(false);
    return;
  }
  QDialog::reject();
}

void LabelDialog::print() {
  std::vector<LabelItem> jobs = expand_label_jobs(items_, copies_->value());
  const int paper = paper_->currentData().toInt();
  const std::string shop = text_of(field(ctx_.shop(), "name"));
  const std::string lang = ctx_.i18n().lang();
  const LabelLayout lay = label_layout();
  // The bar height and the sticker's length are label settings: the next
  // run starts from them.
  if (whole_or(ctx_.settings().get("label_bar_mm"), 0) != lay.bar_mm) ctx_.settings().set("label_bar_mm", lay.bar_mm);
  // An unset length counts as 0 here, so a first run on continuous paper writes nothing.
  if (whole_or(ctx_.settings().get("label_length_mm"), 0) != lay.length_mm)
    ctx_.settings().set("label_length_mm", lay.length_mm);
  // Taken after the two set calls, so the copy holds the sizes just chosen. The worker prints from
  // this copy and does not touch ctx_.
  const Json settings = ctx_.settings().snapshot();
  // Fonts are registered here, on the interface thread, before any
  // background drawing uses them.
  ensure_fonts();
  // Print stays off until the completion handler, so a second run cannot replace running_ and
  // cancel_ under the first.
  print_btn_->setEnabled(false);
  cancel_btn_->setEnabled(true);
  running_ = true;
  // Each run gets a new flag, so an earlier cancel cannot stop it. The worker holds its own
  // reference, which keeps the flag alive without the dialog.
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  struct Run {
    int failed = 0;
    int sent = 0;
    bool stopped = false;
  };
  run_bg(
      this,
      [jobs = std::move(jobs), paper, shop, lang, settings, lay, cancel = cancel_] {
        Run r;
        for (const LabelItem& it : jobs) {
          // Looked at before each label, so stopped means that labels were left over. With 5 jobs,
          // a cancel during the third gives stopped after three tries; a cancel during the fifth
          // finds no further turn of the loop and the run ends as a complete one.
          if (cancel->load()) {
            r.stopped = true;
            break;
          }
          const QImage img = render_label_for_item(it, shop, lang, paper, lay);
          if (print_receipt_image(settings, img, "Kavelo Label").ok)
            ++r.sent;
          else
            ++r.failed;
        }
        return r;
      },
      [this](std::optional<Run> run) {
        // Cleared before the signals, so a listener that asks running() or closes the dialog finds
        // the run over.
        running_ = false;
        print_btn_->setEnabled(true);
        cancel_btn_->setEnabled(true);
        if (run && run->stopped) {
          emit stopped(run->sent);
          const I18n& i = ctx_.i18n();
          say_done(parentWidget(), i.tq("cat_label_stopped").replace(QStringLiteral("{n}"), i.numq(Json(run->sent))));
          return QDialog::reject();
        }
        // No result at all becomes -1. Only 0 closes the dialog; with 2 failed labels it stays
        // open, and another press of Print sends the whole list again, not just those two.
        const int n = run ? run->failed : -1;
        emit printed(n);
        if (n != 0) return show_error(this, ctx_, ctx_.i18n().t("cat_label_failed"));
        say_done(parentWidget(), ctx_.i18n().tq("cat_label_done"));
        accept();
      });
}

}  // namespace kavelo
