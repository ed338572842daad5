// The label dialog: the ticked products' labels, copies per product and the
// paper width; each label is drawn and sent as its own printer job in the
// background.
#pragma once

#include "catalog/logic_catalog.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace kavelo {

class Ctx;

class LabelDialog : public QDialog {
  Q_OBJECT
 public:
  LabelDialog(Ctx& ctx, std::vector<LabelItem> items, QWidget* parent = nullptr);

  // Draws and sends the labels; accepts when every job was taken.
  void print();

  QSpinBox* copies_box() const { return copies_; }
  QComboBox* paper_box() const { return paper_; }
  QPushButton* print_button() const { return print_btn_; }
  QListWidget* list() const { return list_; }

 signals:
  // The print run ended (with the number of failed jobs, -1 when the run
  // itself failed).
  void printed(int failed);

 private:
  Ctx& ctx_;
  std::vector<LabelItem> items_;
  QListWidget* list_ = nullptr;
  QSpinBox* copies_ = nullptr;
  QComboBox* paper_ = nullptr;
  QPushButton* print_btn_ = nullptr;
};

}  // namespace kavelo
