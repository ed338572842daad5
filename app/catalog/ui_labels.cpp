#include "catalog/ui_labels.h"

#include "catalog/print_catalog.h"
#include "printing/printer_io.h"
#include "printing/resources.h"
#include "widgets/ctx.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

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
  copies_ = new QSpinBox;
  copies_->setRange(1, 100);
  copies_->setValue(1);
  copies_->setAccessibleName(i.tq("cat_label_copies"));
  copies_->setMinimumHeight(TOUCH_TARGET);
  form->addRow(i.tq("cat_label_copies"), copies_);
  paper_ = new QComboBox;
  paper_->addItem(i.tq("paper_58"), 58);
  paper_->addItem(i.tq("paper_80"), 80);
  paper_->setCurrentIndex(whole_or(ctx_.settings().get("paper_mm"), 58) == 80 ? 1 : 0);
  paper_->setAccessibleName(i.tq("cat_label_paper"));
  paper_->setMinimumHeight(TOUCH_TARGET);
  form->addRow(i.tq("cat_label_paper"), paper_);
  root->addLayout(form);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  print_btn_ = new QPushButton(QStringLiteral("🖨 ") + i.tq("print"));
  print_btn_->setObjectName(QStringLiteral("primary"));
  print_btn_->setAccessibleName(i.tq("print"));
  print_btn_->setMinimumHeight(TOUCH_TARGET);
  auto* cancel = new QPushButton(i.tq("cat_cancel"));
  cancel->setAccessibleName(i.tq("cat_cancel"));
  cancel->setMinimumHeight(TOUCH_TARGET);
  buttons->addWidget(print_btn_);
  buttons->addWidget(cancel);
  root->addLayout(buttons);
  connect(print_btn_, &QPushButton::clicked, this, &LabelDialog::print);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void LabelDialog::print() {
  std::vector<LabelItem> jobs = expand_label_jobs(items_, copies_->value());
  const int paper = paper_->currentData().toInt();
  const std::string shop = text_of(field(ctx_.shop(), "name"));
  const std::string lang = ctx_.i18n().lang();
  const Json settings = ctx_.settings().snapshot();
  // Fonts are registered here, on the interface thread, before any
  // background drawing uses them.
  ensure_fonts();
  print_btn_->setEnabled(false);
  run_bg(
      this,
      [jobs = std::move(jobs), paper, shop, lang, settings] {
        int failed = 0;
        for (const LabelItem& it : jobs) {
          const QImage img = render_label_for_item(it, shop, lang, paper);
          if (!print_receipt_image(settings, img, "Kavelo Label").ok) ++failed;
        }
        return failed;
      },
      [this](std::optional<int> failed) {
        print_btn_->setEnabled(true);
        const int n = failed ? *failed : -1;
        emit printed(n);
        if (n != 0) return show_error(this, ctx_, ctx_.i18n().t("cat_label_failed"));
        info(this, ctx_.i18n().tq("cat_label_done"), ctx_.i18n().tq("app_name"));
        accept();
      });
}

}  // namespace kavelo
