// TableFill, the guard every page fills a table under: it never leaves a
// table that does not repaint, whoever turned painting off around it.
#include "widgets/ui_common.h"

#include <QHeaderView>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace kavelo;

TEST(TableFill, PaintingIsOnAgainWhateverTheCallerDid) {
  struct Case {
    const char* name;
    bool caller_pauses;   // the caller turned updates off around the guard
    bool caller_resumes_first;  // ... and on again before the guard ended
  };
  const Case cases[] = {
      {"guard alone", false, false},
      {"caller pauses, resumes after the guard", true, false},
      {"caller pauses, resumes before the guard ends", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTableWidget* t = make_table({"a", "b"}, 1, "t");
    {
      if (c.caller_pauses) t->setUpdatesEnabled(false);
      TableFill fill(t);
      EXPECT_FALSE(t->updatesEnabled());
      t->setRowCount(3);
      for (int r = 0; r < 3; ++r) t->setItem(r, 0, new QTableWidgetItem(QStringLiteral("row %1").arg(r)));
      if (c.caller_pauses && c.caller_resumes_first) t->setUpdatesEnabled(true);
    }
    if (c.caller_pauses && !c.caller_resumes_first) t->setUpdatesEnabled(true);
    EXPECT_TRUE(t->updatesEnabled());
    EXPECT_EQ(t->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    delete t;
  }
}
