/*
 * Shows how many automatic kitchen copies have failed to print, and hides itself when there are
 * none. The constructor subscribes to the queue's change signal, and each signal rereads the
 * queue, so the bar keeps no count of its own. The button only asks for a retry; the outcome comes
 * back through that same signal.
 */
#include "kitchen/kot_status.h"

#include "kitchen/kot_service.h"
#include "widgets/ctx.h"
#include "widgets/print_errors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace kavelo {

KotPendingBar::KotPendingBar(Ctx& ctx, QWidget* parent) : QFrame(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("kot_pending"));
  setStyleSheet(QStringLiteral("#kot_pending { background: #fdecea; border: 1px solid #e0a39b; border-radius: 6px; }"));
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(8, 4, 8, 4);
  text_ = new QLabel;
  text_->setWordWrap(true);
  text_->setStyleSheet(QStringLiteral("color: #a12a1b; font-weight: bold;"));
  retry_ = new QPushButton(ctx_.i18n().tq("kot_retry_now"));
  retry_->setAccessibleName(retry_->text());
  lay->addWidget(text_, 1);
  lay->addWidget(retry_);
  connect(retry_, &QPushButton::clicked, this, [this] { kot_queue().retry_now(ctx_.settings().snapshot()); });
  // The queue is process-wide; with the bar as receiver, Qt drops this connection when the bar is
  // destroyed.
  connect(&kot_queue(), &KotQueue::changed, this, &KotPendingBar::update_from_queue);
  // Copies may have failed before the bar existed, and no signal would repeat that.
  update_from_queue();
}

void KotPendingBar::update_from_queue() {
  const KotQueue& q = kot_queue();
  const int n = q.undelivered();
  if (n == 0) {
    hide();
    return;
  }
  const I18n& i = ctx_.i18n();
  QString line = QStringLiteral("⚠ ") + i.tq("kot_not_received") + QStringLiteral(": ") + i.numq(n);
  const std::string error = q.last_error();
  if (!error.empty()) line += QStringLiteral(" — ") + printer_error_text(i, error);
  text_->setText(line);
  text_->setAccessibleName(line);
  // While a retry is on its way the button waits for its outcome.
  retry_->setEnabled(!q.sending());
  show();
}

}  // namespace kavelo
