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

bool WheelForwarder::is_native(QWidget* w) {
  for (QWidget* cur = w; cur; cur = cur->parentWidget()) {
    // Spin boxes, combo boxes, sliders, dials and scroll bars scroll themselves.
    if (qobject_cast<QAbstractSpinBox*>(cur) || qobject_cast<QComboBox*>(cur) ||
        qobject_cast<QAbstractSlider*>(cur))
      return true;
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
  if (event->type() != QEvent::Wheel || !obj->isWidgetType()) return false;
  try {
    return forward(static_cast<QWidget*>(obj), static_cast<QWheelEvent*>(event));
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
