// The label dialog against a loopback network printer: each label its own
// job, copies next to each other (A A B B) at the chosen paper width, Print
// held while the run goes on, and a printer that refuses said once with the
// dialog left open.
#include "catalog/print_catalog.h"
#include "catalog/ui_labels.h"
#include "printing/printer_io.h"
#include "test_support.h"
#include "widgets/done_line.h"

#include "../unit/loopback_printer.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {

void use_printer(Ctx& ctx, int port, int paper) {
  ctx.settings().update(
      Json{{"printer_backend", "network"}, {"printer_ip", "127.0.0.1"}, {"printer_port", port}, {"paper_mm", paper}});
}

const std::vector<LabelItem> ITEMS = {{"পরোটা", 15, "4006381333931", 1, false},
                                      {"ফিরনি — বড়", 0, "FIRNI-L", 9, true}};

}  // namespace

TEST(LabelDialog, EachLabelItsOwnJobInCopyOrder) {
  LoopbackPrinter printer;
  TestCtx t = make_ctx("http://127.0.0.1:9", "bn");
  use_printer(*t, printer.port(), 58);
  QWidget page;  // the catalog page the labels are printed from
  new QVBoxLayout(&page);
  LabelDialog dlg(*t, ITEMS, &page);
  EXPECT_EQ(dlg.paper_box()->currentData().toInt(), 58) << "the settings' paper";
  EXPECT_EQ(dlg.bar_box()->value(), 25) << "the tallest bars unless chosen";
  EXPECT_EQ(dlg.length_box()->value(), 0) << "continuous paper unless set";
  EXPECT_EQ(dlg.length_box()->text(), "একটানা রোল");
  EXPECT_EQ(dlg.bar_box()->text(), "২৫");
  dlg.bar_box()->setValue(18);
  // A 30 mm sticker: the bars as tall as it allows (shorter than 18 mm).
  dlg.length_box()->setValue(30);
  dlg.paper_box()->setCurrentIndex(dlg.paper_box()->findData(80));
  dlg.copies_box()->setValue(2);
  QSignalSpy printed(&dlg, &LabelDialog::printed);
  MessageBoxes boxes;
  dlg.print_button()->click();
  EXPECT_FALSE(dlg.print_button()->isEnabled()) << "held while the labels go out";
  ASSERT_TRUE(wait_for([&] { return printed.count() == 1; }, 30000));
  EXPECT_EQ(printed.at(0).at(0).toInt(), 0);
  ASSERT_TRUE(printer.wait_jobs(4));
  const auto jobs = printer.jobs();
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(printer.connections(), 4) << "one job per label";
  const LabelLayout layout{18, 30};
  const Bytes a = escpos_image_job(render_label_for_item(ITEMS[0], "", "bn", 80, layout));
  const Bytes b = escpos_image_job(render_label_for_item(ITEMS[1], "", "bn", 80, layout));
  EXPECT_NE(a, b);
  EXPECT_NE(a, escpos_image_job(render_label_for_item(ITEMS[0], "", "bn", 80, LabelLayout{18, 0})))
      << "the sticker's length shortens the bars";
  EXPECT_EQ(jobs[0], a);
  EXPECT_EQ(jobs[1], a);
  EXPECT_EQ(jobs[2], b);
  EXPECT_EQ(jobs[3], b);
  ASSERT_TRUE(wait_for([&] { return dlg.result() == QDialog::Accepted; }));
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();
  ASSERT_NE(done_line(&page), nullptr);
  EXPECT_EQ(done_line(&page)->text(), "✓ লেবেল প্রিন্টারে পাঠানো হয়েছে");
  // The bar height is kept as a label setting for the next run.
  EXPECT_EQ(whole_or(t->settings().get("label_bar_mm"), 0), 18);
  EXPECT_EQ(whole_or(t->settings().get("label_length_mm"), 0), 30);
  LabelDialog next(*t, ITEMS);
  EXPECT_EQ(next.bar_box()->value(), 18);
  EXPECT_EQ(next.length_box()->value(), 30);
}

// Cancel while labels are on their way: the job being sent ends, no other
// starts, and the window closes only then, saying how many went out.
TEST(LabelDialog, CancelStopsTheJobsAfterTheOneBeingSent) {
  LoopbackPrinter printer(/*reads=*/false, /*rcvbuf=*/4096);
  TestCtx t = make_ctx("http://127.0.0.1:9", "en");
  use_printer(*t, printer.port(), 80);
  std::string name;
  for (int k = 0; k < 40; ++k) name += "মিনিকেট চাল ";
  QWidget page;
  new QVBoxLayout(&page);
  LabelDialog dlg(*t, {{name, 90, "4006381333931", 1, false}, ITEMS[0]}, &page);
  dlg.copies_box()->setValue(100);  // 200 jobs
  dlg.show();
  QSignalSpy stopped(&dlg, &LabelDialog::stopped);
  QSignalSpy printed(&dlg, &LabelDialog::printed);
  MessageBoxes boxes;
  dlg.print();
  ASSERT_TRUE(wait_for([&] { return printer.connections() >= 1; }, 10000));
  dlg.cancel_button()->click();
  const int at_cancel = printer.connections();
  EXPECT_FALSE(dlg.cancel_button()->isEnabled());
  EXPECT_TRUE(dlg.isVisible()) << "open until the job being sent has ended";
  EXPECT_EQ(dlg.result(), 0);
  ASSERT_TRUE(wait_for([&] { return stopped.count() == 1; }, 30000));
  EXPECT_EQ(printed.count(), 0);
  const int sent = stopped.at(0).at(0).toInt();
  EXPECT_LE(printer.connections(), at_cancel + 1) << "no job after the one being sent";
  EXPECT_EQ(sent, printer.connections()) << "every job that started was taken";
  EXPECT_LT(sent, 200);
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();
  ASSERT_NE(done_line(&page), nullptr);
  EXPECT_EQ(done_line(&page)->text(), QStringLiteral("✓ Label printing stopped: %1 sent.").arg(sent));
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_FALSE(dlg.isVisible());
}

TEST(LabelDialog, ARefusingPrinterIsSaidOnce) {
  TestCtx t = make_ctx("http://127.0.0.1:9", "en");
  use_printer(*t, LoopbackPrinter::closed_port(), 80);
  LabelDialog dlg(*t, ITEMS);
  EXPECT_EQ(dlg.paper_box()->currentData().toInt(), 80);
  dlg.copies_box()->setValue(3);
  QSignalSpy printed(&dlg, &LabelDialog::printed);
  MessageBoxes boxes;
  dlg.print();
  ASSERT_TRUE(wait_for([&] { return printed.count() == 1 && !boxes.texts.isEmpty(); }, 60000));
  EXPECT_EQ(printed.at(0).at(0).toInt(), 6);
  EXPECT_EQ(boxes.texts, QStringList{"Label printing failed — check the printer settings."});
  EXPECT_EQ(dlg.result(), 0) << "left open to try again";
  EXPECT_TRUE(dlg.print_button()->isEnabled());
}
