// The receipt preview: scaled preview with the full-size image printed,
// Print turning into Reprint, one job per click, failures in a warning box.
#include "counter/ui_receipt.h"
#include "widgets/ui_common.h"
#include "printing/printer_io.h"
#include "printing/receipt_render.h"
#include "test_support.h"

#include "../unit/loopback_printer.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace kavelo;
using kavelo::test::LoopbackPrinter;

namespace {

// Closes the next message box that opens and keeps its text.
struct MessageCatcher {
  QString text;
  bool seen = false;
  std::unique_ptr<QTimer> timer = std::make_unique<QTimer>();
  MessageCatcher() {
    // Timer ticks also run inside a modal box's own event loop, so the box can be answered while
    // the test is still waiting. The lambda holds this, so the catcher must stay where it was
    // built.
    QObject::connect(timer.get(), &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        text = box->text();
        seen = true;
        // Stopped after the first box, so one catcher answers one box; a test expecting another
        // needs a new catcher.
        timer->stop();
        box->done(QMessageBox::Ok);
      }
    });
    timer->start(20);
  }
};

// The paper width is written last and replaces a paper_mm already present in printer.
void configure(Ctx& ctx, int paper, const Json& printer) {
  Json values = printer;
  values["paper_mm"] = paper;
  ctx.settings().update(values);
}

}  // namespace

TEST(ReceiptDialog, PreviewIsScaledButTheFullImageIsPrinted) {
  LoopbackPrinter printer;
  // No shop server is started for this address: the receipt comes from sample_receipt and the job
  // goes to the loopback printer.
  auto ctx = test::make_ctx("http://127.0.0.1:9", "en");
  configure(*ctx, 80, {{"printer_backend", "network"}, {"printer_ip", "127.0.0.1"}, {"printer_port", printer.port()}});

  ReceiptDialog dialog(*ctx, sample_receipt("en"));
  EXPECT_EQ(dialog.windowTitle(), "Receipt");
  // 80 mm paper renders 576 pixels wide, 58 mm paper 384.
  EXPECT_EQ(dialog.image().width(), 576);
  EXPECT_EQ(dialog.preview()->pixmap().width(), ReceiptDialog::PREVIEW_WIDTH);
  EXPECT_EQ(dialog.print_button()->text(), "🖨 Print");
  EXPECT_EQ(dialog.print_button()->objectName(), "primary");
  EXPECT_EQ(dialog.done_button()->text(), "Done");
  // Same rendering as the layout gives for this language and paper.
  EXPECT_EQ(dialog.image(), render_receipt(sample_receipt("en"), "en", 80));

  // Set up before the click, so a failure box would be closed and recorded instead of blocking the
  // test.
  MessageCatcher catcher;
  dialog.print_button()->click();
  // Disabled at once, and already labelled Reprint while the job runs.
  EXPECT_FALSE(dialog.print_button()->isEnabled());
  EXPECT_EQ(dialog.print_button()->text(), "🖨 Reprint");
  dialog.print_button()->click();  // ignored while disabled
  // The button coming back shows the dialog has finished with the job; the printer receives on its
  // own side, so its job count is waited for separately.
  ASSERT_TRUE(test::wait_for([&] { return dialog.print_button()->isEnabled(); }));
  ASSERT_TRUE(printer.wait_jobs(1));
  EXPECT_EQ(printer.jobs()[0], escpos_image_job(dialog.image()));
  EXPECT_FALSE(catcher.seen);

  // Reprint sends the same image again.
  dialog.print_button()->click();
  ASSERT_TRUE(test::wait_for([&] { return dialog.print_button()->isEnabled(); }));
  ASSERT_TRUE(printer.wait_jobs(2));
  EXPECT_EQ(printer.jobs()[1], printer.jobs()[0]);
  // One connection for the first print and one for the reprint; had the click on the disabled
  // button gone through, there would be three.
  EXPECT_EQ(printer.connections(), 2);
}

TEST(ReceiptDialog, NarrowPaperIsShownAtFullSize) {
  auto ctx = test::make_ctx("http://127.0.0.1:9", "bn");
  // A width of 0 and a null one both fall back to the 58 mm layout, hence 384 for all three
  // values.
  for (const Json& paper : {Json(58), Json(0), Json()}) {
    ctx->settings().set("paper_mm", paper);
    ReceiptDialog dialog(*ctx, sample_receipt("bn"));
    EXPECT_EQ(dialog.image().width(), 384) << paper.dump();
    EXPECT_EQ(dialog.preview()->pixmap().width(), 384);
    EXPECT_EQ(dialog.print_button()->text(), "🖨 প্রিন্ট");
  }
}

TEST(ReceiptDialog, FailedPrintShowsWarningAndStillReadsReprint) {
  auto ctx = test::make_ctx("http://127.0.0.1:9", "en");
  // With an empty address the job fails with a settings message, so no loopback printer is needed
  // here.
  configure(*ctx, 58, {{"printer_backend", "network"}, {"printer_ip", ""}});
  ReceiptDialog dialog(*ctx, sample_receipt("en"));

  MessageCatcher catcher;
  dialog.print_button()->click();
  ASSERT_TRUE(test::wait_for([&] { return catcher.seen; }));
  EXPECT_EQ(catcher.text, "Printing failed: The printer's IP address is not set; set it on the Settings page");
  ASSERT_TRUE(test::wait_for([&] { return dialog.print_button()->isEnabled(); }));
  EXPECT_EQ(dialog.print_button()->text(), "🖨 Reprint");

  // A refused connection reads the same way, with the system's text.
  ctx->settings().update({{"printer_ip", "127.0.0.1"}, {"printer_port", LoopbackPrinter::closed_port()}});
  // The first catcher has stopped its timer and would leave this box open.
  MessageCatcher second;
  dialog.print_button()->click();
  ASSERT_TRUE(test::wait_for([&] { return second.seen; }));
  // This wording comes from the operating system, so the check depends on the platform's error
  // text.
  EXPECT_EQ(second.text, "Printing failed: Connection refused");
}

TEST(ReceiptDialog, PrerenderedImageAndClosingDuringAJob) {
  LoopbackPrinter printer;
  auto ctx = test::make_ctx("http://127.0.0.1:9", "en");
  configure(*ctx, 80, {{"printer_backend", "network"}, {"printer_ip", "127.0.0.1"}, {"printer_port", printer.port()}});
  const QImage image = render_receipt(sample_receipt("en"), "en", 80);
  // Created on the heap so that it can be destroyed while its print job is still running.
  auto* dialog = new ReceiptDialog(*ctx, image);
  EXPECT_EQ(dialog->image(), image);
  dialog->print_button()->click();
  delete dialog;  // closing does not wait for the job; its result is dropped
  ASSERT_TRUE(printer.wait_jobs(1));
  EXPECT_EQ(printer.jobs()[0], escpos_image_job(image));
  // Waits until no job is in flight, so none outlives the context and printer, which are destroyed
  // when the test ends.
  ASSERT_TRUE(test::wait_for([] { return inflight_jobs() == 0; }));
}

TEST(ReceiptDialog, AScannersEnterMeansDoneAndItsCodeIsKept) {
  LoopbackPrinter printer;
  auto ctx = test::make_ctx("http://127.0.0.1:9", "bn");
  configure(*ctx, 58, {{"printer_backend", "network"}, {"printer_ip", "127.0.0.1"}, {"printer_port", printer.port()}});
  {
    ReceiptDialog dialog(*ctx, sample_receipt("bn"));
    dialog.show();
    EXPECT_TRUE(dialog.done_button()->isDefault());
    // A keyboard-wedge scanner types its code and Enter.
    QTest::keyClicks(&dialog, QStringLiteral("2000000000015"));
    // The typed digits must be collected before this Enter, because it closes the dialog and
    // scanned_code is read afterwards.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.scanned_code(), QStringLiteral("2000000000015"));
  }
  {
    ReceiptDialog dialog(*ctx, sample_receipt("bn"));
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Return);  // a person's Enter: Done, nothing scanned
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.scanned_code().isEmpty());
  }
  // Gives a print wrongly started by either Enter time to connect; without the pause the zero
  // could be read too early.
  QTest::qWait(100);
  EXPECT_EQ(printer.connections(), 0);  // Enter never prints
}
