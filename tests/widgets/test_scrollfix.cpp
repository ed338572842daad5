// Wheel forwarding with real widgets offscreen.
#include "widgets/scrollfix.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace kavelo;

namespace {

void wheel(QWidget* target, QPoint angle, QPoint pixel = {}) {
  QPoint pos = target->rect().center();
  QWheelEvent e(QPointF(pos), QPointF(target->mapToGlobal(pos)), pixel, angle, Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &e);
}

// A page taller than its window, holding a button, a spin box, a table and
// an inner scroll area with a button inside.
struct Fixture {
  QWidget window;
  QScrollArea* page_area;
  QWidget* page;
  QPushButton* button;
  QSpinBox* spin;
  QComboBox* combo;
  QTableWidget* table;
  QScrollArea* inner;
  QPushButton* inner_button;

  Fixture() {
    page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    button = new QPushButton("b");
    spin = new QSpinBox;
    spin->setRange(0, 100);
    spin->setValue(50);
    combo = new QComboBox;
    combo->addItems({"a", "b", "c"});
    combo->setCurrentIndex(1);
    table = new QTableWidget(200, 2);
    table->setFixedHeight(150);
    inner = new QScrollArea;
    auto* inner_content = new QWidget;
    inner_content->setMinimumHeight(600);
    auto* inner_lay = new QVBoxLayout(inner_content);
    inner_button = new QPushButton("inner");
    inner_lay->addWidget(inner_button);
    inner->setWidget(inner_content);
    inner->setWidgetResizable(true);
    inner->setFixedHeight(150);
    lay->addWidget(button);
    lay->addWidget(spin);
    lay->addWidget(combo);
    lay->addWidget(table);
    lay->addWidget(inner);
    lay->addSpacing(2000);
    page_area = wrap_page(page);
    auto* wl = new QVBoxLayout(&window);
    wl->addWidget(page_area);
    window.resize(400, 500);
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
  }
  QScrollBar* bar() { return page_area->verticalScrollBar(); }
};

}  // namespace

TEST(WheelForwarder, InstallsOnce) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  WheelForwarder* a = install_wheel_forwarder(app);
  WheelForwarder* b = install_wheel_forwarder(app);
  EXPECT_EQ(a, b);
  EXPECT_EQ(app->findChildren<WheelForwarder*>().size(), 1);
}

TEST(WheelForwarder, PageContentScrollsThePage) {
  Fixture f;
  ASSERT_GT(f.bar()->maximum(), 0);
  EXPECT_FALSE(f.page_area->horizontalScrollBar()->isVisible());
  wheel(f.button, {0, -120});  // one notch down
  EXPECT_EQ(f.bar()->value(), 3 * f.bar()->singleStep());
  wheel(f.button, {0, -360});  // three notches at once
  EXPECT_EQ(f.bar()->value(), 12 * f.bar()->singleStep());
  wheel(f.button, {0, 120});
  EXPECT_EQ(f.bar()->value(), 9 * f.bar()->singleStep());
}

TEST(WheelForwarder, TouchpadPixelDeltaMovesOneStep) {
  Fixture f;
  wheel(f.button, {0, 0}, {0, -5});
  EXPECT_EQ(f.bar()->value(), std::max(1, 3 * f.bar()->singleStep()));
}

TEST(WheelForwarder, AFocusedFieldTakesTheWheel) {
  Fixture f;
  f.spin->setFocus();
  ASSERT_TRUE(f.spin->hasFocus());
  wheel(f.spin, {0, 120});
  EXPECT_EQ(f.bar()->value(), 0);
  EXPECT_EQ(f.spin->value(), 51);
  f.combo->setFocus();
  wheel(f.combo, {0, -120});
  EXPECT_EQ(f.combo->currentIndex(), 2);
  EXPECT_TRUE(WheelForwarder::is_native(f.table->viewport()));
  EXPECT_FALSE(WheelForwarder::is_native(f.inner_button));
}

// A wheel passing over a spin box or combo box the person is not working in
// scrolls the page and leaves the value alone, also where the page cannot
// move any further; a wheel never gives such a field focus.
TEST(WheelForwarder, AnUnfocusedFieldKeepsItsValueAndThePageScrolls) {
  Fixture f;
  f.button->setFocus();
  for (QWidget* field : std::initializer_list<QWidget*>{f.spin, f.combo}) {
    EXPECT_EQ(field->focusPolicy(), Qt::StrongFocus);
    const int before = f.bar()->value();
    wheel(field, {0, -120});
    EXPECT_GT(f.bar()->value(), before);
    f.bar()->setValue(0);
    wheel(field, {0, 120});  // the page is at its top: nothing moves
    EXPECT_EQ(f.bar()->value(), 0);
  }
  // The spin box's own text field is what lies under the pointer.
  wheel(f.spin->findChild<QLineEdit*>(), {0, 120});
  EXPECT_EQ(f.spin->value(), 50);
  EXPECT_EQ(f.combo->currentIndex(), 1);
}

TEST(WheelForwarder, InnerAreaFirstThenThePage) {
  Fixture f;
  QScrollBar* inner_bar = f.inner->verticalScrollBar();
  ASSERT_GT(inner_bar->maximum(), 0);
  wheel(f.inner_button, {0, -120});
  EXPECT_GT(inner_bar->value(), 0);
  EXPECT_EQ(f.bar()->value(), 0);
  inner_bar->setValue(inner_bar->maximum());
  wheel(f.inner_button, {0, -120});  // inner at its end: the page moves
  EXPECT_EQ(f.bar()->value(), 3 * f.bar()->singleStep());
}
