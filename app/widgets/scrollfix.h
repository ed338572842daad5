// Every page sits in a scroll area; the wheel forwarder hands wheel events
// over plain page content to the nearest scroll area that can still move.
#pragma once

#include <QObject>

class QApplication;
class QAbstractScrollArea;
class QScrollArea;
class QWheelEvent;
class QWidget;

namespace kavelo {

class WheelForwarder : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool eventFilter(QObject* obj, QEvent* event) override;

  static int wheel_dy(const QWheelEvent* e);
  static bool is_native(QWidget* w);
  static QAbstractScrollArea* nearest_scrollable(QWidget* w, int dy);
  // True when the event was used to move a scroll area.
  static bool forward(QWidget* w, QWheelEvent* e);
};

// Installs one forwarder on the application; later calls return it again.
WheelForwarder* install_wheel_forwarder(QApplication* app);

// A frameless scroll area holding `page`, resized with the area, with no
// horizontal scroll bar.
QScrollArea* wrap_page(QWidget* page);

}  // namespace kavelo
