// The counter's line about kitchen copies that did not reach the kitchen:
// hidden while every automatic copy printed; otherwise "⚠ Kitchen copies
// not received by the kitchen: N — <printer error>" and a button that tries them at
// once (they are also retried on their own, with growing pauses).
#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace kavelo {

class Ctx;

class KotPendingBar : public QFrame {
  Q_OBJECT
 public:
  explicit KotPendingBar(Ctx& ctx, QWidget* parent = nullptr);

  QLabel* text() const { return text_; }
  QPushButton* retry_button() const { return retry_; }

 private:
  void update_from_queue();
  Ctx& ctx_;
  QLabel* text_ = nullptr;
  QPushButton* retry_ = nullptr;
};

}  // namespace kavelo
