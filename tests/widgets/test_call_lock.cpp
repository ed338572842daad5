// A money dialog whose call is on its way cannot be closed (Esc, its close
// button, Cancel), and the program counts the call until it is ended.
#include "widgets/call_lock.h"
#include "test_support.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

TEST(CallLock, HoldsTheDialogUntilTheCallEnds) {
  QDialog dlg;
  auto* lay = new QVBoxLayout(&dlg);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  auto* pay = new QPushButton(QStringLiteral("Pay"));
  lay->addWidget(cancel);
  lay->addWidget(pay);
  QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
  pay->setEnabled(false);  // the page disabled it itself when it sent the call
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

  const int before = CallLock::running();
  QPointer<CallLock> lock = CallLock::hold(&dlg);
  EXPECT_EQ(CallLock::running(), before + 1);
  EXPECT_FALSE(cancel->isEnabled());
  QTest::keyClick(&dlg, Qt::Key_Escape);
  EXPECT_TRUE(dlg.isVisible()) << "Esc";
  dlg.close();
  EXPECT_TRUE(dlg.isVisible()) << "the window's close";

  lock->end();
  EXPECT_EQ(CallLock::running(), before);
  EXPECT_TRUE(cancel->isEnabled());
  EXPECT_FALSE(pay->isEnabled()) << "what the page disabled stays the page's";
  lock->end();  // a second end changes nothing
  EXPECT_EQ(CallLock::running(), before);
  QTest::keyClick(&dlg, Qt::Key_Escape);
  EXPECT_FALSE(dlg.isVisible());
  ASSERT_TRUE(wait_for([&] { return lock.isNull(); })) << "the ended lock goes";
}

// A call whose reply never comes back to its page (the page went first)
// stops counting with it, so that a logout is not refused for ever.
TEST(CallLock, GoesWithItsOwner) {
  const int before = CallLock::running();
  {
    QObject page;
    CallLock::count(&page);
    auto* dlg = new QDialog;
    CallLock::hold(dlg);
    EXPECT_EQ(CallLock::running(), before + 2);
    delete dlg;
    EXPECT_EQ(CallLock::running(), before + 1);
  }
  EXPECT_EQ(CallLock::running(), before);
}
