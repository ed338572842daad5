#include "widgets/scrollfix.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace kavelo {

int WheelForwarder::wheel_dy(const QWheelEvent* e) {
  int px = e->pixelDelta().y();
  if (px != 0) return px;
  return e->angleDelta().y() / 4;  // integer division cuts toward zero
}

bool WheelForwarder::is_value_field(const QWidget* w) {
  return qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w);
}

QWidget* WheelForwarder::unfocused_field(QWidget* w) {
  for (QWidget* cur = w; cur; cur = cur->parentWidget()) {
    if (is_value_field(cur)) return cur->hasFocus() ? nullptr : cur;
    if (qobject_cast<QAbstractScrollArea*>(cur)) return nullptr;  // a list inside a field's popup
  }
  return nullptr;
}

bool WheelForwarder::is_native(QWidget* w) {
  for (QWidget* cur = w; cur; cur = cur->parentWidget()) {
    // A focused spin box or combo box, sliders, dials and scroll bars
    // scroll themselves. A field the person is not working in never takes
    // a passing wheel: a discount that changes while the page scrolls past
    // it changes the total unseen.
    if (is_value_field(cur)) return cur->hasFocus();
    if (qobject_cast<QAbstractSlider*>(cur)) return true;
    if (qobject_cast<QScrollArea*>(cur)) return false;
    if (qobject_cast<QAbstractScrollArea*>(cur)) return true;
  }
  return false;
}

QAbstractScrollArea* WheelForwarder::nearest_scrollable(QWidget* w, int dy) {
  for (QWidget* cur = w; cur; cur = cur->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(cur);
    if (!area) continue;
    QScrollBar* bar = area->verticalScrollBar();
    if (!bar || !bar->isEnabled() || bar->maximum() <= bar->minimum()) continue;
    if (dy > 0 && bar->value() > bar->minimum()) return area;
    if (dy < 0 && bar->value() < bar->maximum()) return area;
  }
  return nullptr;
}

bool WheelForwarder::forward(QWidget* w, QWheelEvent* e) {
  int dy = wheel_dy(e);
  if (dy == 0) return false;
  if (is_native(w)) return false;
  QAbstractScrollArea* area = nearest_scrollable(w, dy);
  if (!area) return false;
  QScrollBar* bar = area->verticalScrollBar();
  int step = std::max(1, 3 * bar->singleStep());
  int notches = std::max(1, std::abs(dy) / 30);
  int delta = step * notches;
  bar->setValue(dy > 0 ? bar->value() - delta : bar->value() + delta);
  e->accept();
  return true;
}

bool WheelForwarder::eventFilter(QObject* obj, QEvent* event) {
  if (!obj->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(obj);
  if (event->type() == QEvent::Polish) {
    // Spin boxes and combo boxes take focus from a wheel by default, which
    // would let a passing wheel change them; a click or Tab still focuses them.
    if (is_value_field(w) && w->focusPolicy() == Qt::WheelFocus) w->setFocusPolicy(Qt::StrongFocus);
    return false;
  }
  if (event->type() != QEvent::Wheel) return false;
  try {
    if (forward(w, static_cast<QWheelEvent*>(event))) return true;
    // Nothing left to scroll: an unfocused field still keeps its value.
    if (unfocused_field(w)) {
      event->accept();
      return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

WheelForwarder* install_wheel_forwarder(QApplication* app) {
  static QPointer<WheelForwarder> forwarder;
  if (!app) return nullptr;
  if (forwarder && forwarder->parent() == app) return forwarder;
  forwarder = new WheelForwarder(app);
  app->installEventFilter(forwarder);
  return forwarder;
}

QScrollArea* wrap_page(QWidget* page) {
  auto* area = new QScrollArea;
  area->setObjectName(QStringLiteral("page_area"));
  area->setWidget(page);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return area;
}

}  // namespace kavelo
