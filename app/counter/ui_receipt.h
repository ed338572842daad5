// The receipt preview after a sale (and for reprints from the sales
// ledger): the rendered receipt on screen, with Print/Reprint and Done.
#pragma once

#include "core/records.h"

#include <QDialog>
#include <QImage>

class QLabel;
class QPushButton;

namespace kavelo {

class Ctx;

class ReceiptDialog : public QDialog {
  Q_OBJECT
 public:
  // Widest preview on screen; wider receipts (80 mm) are scaled down.
  static constexpr int PREVIEW_WIDTH = 420;

  // Renders `receipt` in the current language at the configured paper width.
  ReceiptDialog(Ctx& ctx, const Json& receipt, QWidget* parent = nullptr);
  // Shows and prints an already rendered receipt.
  ReceiptDialog(Ctx& ctx, const QImage& image, QWidget* parent = nullptr);

  const QImage& image() const { return image_; }  // full size: what is printed
  QLabel* preview() const { return preview_; }
  QPushButton* print_button() const { return print_btn_; }
  QPushButton* done_button() const { return done_btn_; }
  // What a keyboard-wedge scanner typed while the dialog was open (its
  // Enter closes the dialog as Done); empty when nothing was typed.
  QString scanned_code() const { return scanned_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 public slots:
  void print();

 private:
  void build();

  Ctx& ctx_;
  QImage image_;
  QLabel* preview_ = nullptr;
  QPushButton* print_btn_ = nullptr;
  QPushButton* done_btn_ = nullptr;
  QString typed_;
  QString scanned_;
};

}  // namespace kavelo
