// The Z-report page. What is shown and printed is always the reply of the
// date that was fetched, with that date on it: changing the date field
// afterwards does not relabel figures of another day.
#include "restaurant/ui_zreport.h"

#include "restaurant/print_zreport.h"
#include "widgets/ctx.h"
#include "widgets/done_line.h"
#include "widgets/page_parts.h"
#include "widgets/ui_common.h"

#include <QDate>
#include <QDateEdit>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelo {

namespace {
// One format serves the date field, the request and the date kept with the reply, so they agree as
// text.
const QString DATE_FORMAT = QStringLiteral("yyyy-MM-dd");
}

ZReportPage::ZReportPage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);

  auto* head = new QHBoxLayout;
  auto* title = page_title(QStringLiteral("🧾"), i.tq("nav_zreport"));
  head->addWidget(title);
  head->addStretch(1);
  refresh_ = new QPushButton(QStringLiteral("↻ ") + i.tq("refresh"));
  refresh_->setAccessibleName(i.tq("refresh"));
  head->addWidget(refresh_);
  root->addLayout(head);

  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(i.tq("date")));
  date_ = new QDateEdit(QDate::currentDate());
  date_->setCalendarPopup(true);
  date_->setDisplayFormat(DATE_FORMAT);
  date_->setAccessibleName(i.tq("date"));
  row->addWidget(date_);
  show_ = new QPushButton(i.tq("show"));
  show_->setObjectName(QStringLiteral("primary"));
  show_->setAccessibleName(i.tq("show"));
  row->addWidget(show_);
  print_ = new QPushButton(QStringLiteral("🖨 ") + i.tq("print"));
  print_->setAccessibleName(i.tq("print"));
  // Printing needs a fetched report; the first successful load enables the button.
  print_->setEnabled(false);
  row->addWidget(print_);
  row->addStretch(1);
  root->addLayout(row);

  status_ = new QLabel;
  status_->setWordWrap(true);
  root->addWidget(status_);

  lines_box_ = new QWidget;
  lines_box_->setAccessibleName(i.tq("rst_z_title"));
  lines_ = new QVBoxLayout(lines_box_);
  lines_->setSpacing(4);
  lines_->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidget(lines_box_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  root->addWidget(scroll, 1);

  connect(refresh_, &QPushButton::clicked, this, &ZReportPage::refresh);
  connect(show_, &QPushButton::clicked, this, &ZReportPage::refresh);
  connect(print_, &QPushButton::clicked, this, &ZReportPage::print);
  // Draws once with no data and an empty date; the constructor itself fetches nothing.
  redraw();
}

// The day is turned to text once and captured by value in the request and both callbacks, so the
// reply is stored under the date it was asked for even if the field has changed meanwhile.
void ZReportPage::refresh() {
  const int seq = ++seq_;
  const std::string day = date_->date().toString(DATE_FORMAT).toStdString();
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, day] { return api->get("zreport.php", Json{{"date", day}}); },
      [this, seq, day](Json reply) {
        if (seq != seq_) return;  // another date was asked for since
        // A reply that isn't an object is replaced by an empty one, so zreport_lines() and the
        // printer are handed an object after each load.
        data_ = reply.is_object() ? std::move(reply) : Json::object();
        data_date_ = day;
        status_->clear();
        // A load can finish while a print is running; the button then stays off until the print
        // callback turns it on.
        print_->setEnabled(!printing_);
        redraw();
        emit loaded();
      },
      [this, seq, day](const std::string& message, int status) {
        if (seq != seq_) return;
        const I18n& i = ctx_.i18n();
        // A 404 is treated as a report that isn't set up: the old figures are dropped and the
        // asked day is drawn with empty data, next to the message.
        if (status == 404) {
          status_->setText(i.tq("rst_z_not_setup"));
          data_ = Json::object();
          data_date_ = day;
          redraw();
        } else if (status == 403) {
          status_->setText(i.tq("rst_z_no_perm"));
        } else {
          show_error(this, ctx_, message);
        }
        emit load_failed(status);
      });
}

// Rebuilds the whole list from data_ and data_date_, so both must be set before the call.
void ZReportPage::redraw() {
  // takeAt() hands over the item and returns null once the layout is empty, which ends the loop.
  // Deleting an item doesn't delete its widget, so the label goes separately; for the trailing
  // stretch widget() is null and deleting null does nothing.
  while (QLayoutItem* item = lines_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const std::string shop = text_of(field(ctx_.shop(), "name"));
  for (const ZLine& l : zreport_lines(data_, ctx_.i18n(), shop, data_date_)) {
    auto* label = new QLabel(QString::fromStdString(l.text));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Maps the line's style name to a look: shop and title become headings, section is bold with
    // 10 pixels above it, meta and empty are muted. Other styles keep the plain label.
    if (l.style == "shop" || l.style == "title") {
      label->setObjectName(QStringLiteral("h2"));
    } else if (l.style == "section") {
      QFont f = label->font();
      f.setBold(true);
      label->setFont(f);
      label->setContentsMargins(0, 10, 0, 0);
    } else if (l.style == "meta" || l.style == "empty") {
      label->setObjectName(QStringLiteral("muted"));
    }
    lines_->addWidget(label);
  }
  // Takes up the spare height so that a short report stays at the top; the next redraw removes it
  // with the labels.
  lines_->addStretch(1);
}

void ZReportPage::print() {
  // data_date_ is empty until a reply has been applied, so a direct call before the first load
  // does nothing, as does a second call during a print.
  if (printing_ || data_date_.empty()) return;
  printing_ = true;
  print_->setEnabled(false);
  // The callback runs for success and failure alike and clears printing_ first, so a failed print
  // can be tried again.
  print_zreport(ctx_, data_, data_date_, this, [this](bool ok, const std::string& error) {
    printing_ = false;
    print_->setEnabled(true);
    const I18n& i = ctx_.i18n();
    if (ok)
      say_done(this, i.tq("rst_z_print_done"));
    else
      show_error(this, ctx_, i.t("print_failed") + ": " + print_error_text(i, error));
    emit printed(ok, QString::fromStdString(error));
  });
}

}  // namespace kavelo
