// Every page sits in a scroll area; the wheel forwarder hands wheel events
// over plain page content, and over spin boxes and combo boxes the person is
// not working in, to the nearest scroll area that can still move.
#pragma once

#include <QObject>
#include <QVBoxLayout>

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
  // A spin box or combo box: it takes the wheel only while it has focus.
  static bool is_value_field(const QWidget* w);
  // The spin box or combo box holding `w` when it lacks focus, else null.
  static QWidget* unfocused_field(QWidget* w);
  // `w` scrolls or changes itself under the wheel.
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

// The top layout of a page made to fit the window it is shown in (the
// counter). The page's scroll area would give a page with word-wrapped
// labels the height those labels prefer at its width, not the least it
// needs, and push the page's bottom row below the window's edge; this layout
// lets the area size it by its minimum instead. It still scrolls when the
// window is lower than that minimum.
class FitVBoxLayout : public QVBoxLayout {
 public:
  using QVBoxLayout::QVBoxLayout;
  bool hasHeightForWidth() const override { return false; }
};

}  // namespace kavelo
