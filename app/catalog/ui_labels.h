// The label dialog: the ticked products' labels, copies per product, the
// paper width and the bars' height; each label is drawn and sent as its own
// printer job in the background. Cancel during a run lets the job being sent
// finish and sends no other.
#pragma once

#include "catalog/logic_catalog.h"
#include "catalog/print_catalog.h"

#include <QDialog>

#include <atomic>
#include <memory>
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
  QPushButton* cancel_button() const { return cancel_btn_; }
  QSpinBox* bar_box() const { return bar_mm_; }
  QSpinBox* length_box() const { return length_mm_; }
  QListWidget* list() const { return list_; }
  bool running() const { return running_; }
  // The layout the labels are drawn with: the chosen bar height and the
  // settings' label length.
  LabelLayout label_layout() const;

 signals:
  // The print run ended (with the number of failed jobs, -1 when the run
  // itself failed).
  void printed(int failed);
  // The run was cancelled: `sent` labels went out before it stopped.
  void stopped(int sent);

 protected:
  void reject() override;

 private:
  Ctx& ctx_;
  std::vector<LabelItem> items_;
  QListWidget* list_ = nullptr;
  QSpinBox* copies_ = nullptr;
  QComboBox* paper_ = nullptr;
  QSpinBox* bar_mm_ = nullptr;
  QSpinBox* length_mm_ = nullptr;
  QPushButton* print_btn_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
  bool running_ = false;
  // Shared with the worker, which outlives nothing but may outlive the run.
  std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace kavelo
