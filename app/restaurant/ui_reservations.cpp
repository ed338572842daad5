/*
 * Shows the bookings of one day and turns user input into server requests. A new booking travels
 * from the dialog's fields through form(), the validator and the payload builder to a POST; once
 * it is accepted, the page moves to the saved date and loads it again. A state change posts to the
 * same endpoint and also ends in a reload, so rows_ is filled only from server replies. The list
 * widget is redrawn from rows_ in the same order, which lets a selected row number serve as an
 * index into it. Replies come back in callbacks, guarded by a sequence number for loads and by
 * disabled buttons for writes.
 */
#include "restaurant/ui_reservations.h"

#include "widgets/ctx.h"
#include "widgets/page_parts.h"
#include "widgets/style.h"
#include "widgets/done_line.h"
#include "widgets/ui_common.h"

#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kavelo {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Falls back to the booked text for every status other than done and cancelled, so an empty or
// unknown status is listed as booked.
const char* status_key(const std::string& status) {
  if (status == "done") return "rst_res_done_status";
  if (status == "cancelled") return "rst_res_cancelled";
  return "rst_res_booked";
}

// An invalid date falls back to today, so the field starts on a real day whatever the caller
// passes.
QDateEdit* date_field(const QDate& date) {
  auto* d = new QDateEdit(date.isValid() ? date : QDate::currentDate());
  d->setCalendarPopup(true);
  d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  d->setMinimumHeight(TOUCH_TARGET);
  return d;
}

}  // namespace

// ---------------------------------------------------------------- dialog

ReservationDialog::ReservationDialog(Ctx& ctx, const QDate& date, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(i.tq("rst_res_add_title"));
  auto* root = new QVBoxLayout(this);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  auto* form = new QFormLayout(body);
  // Builds one labelled text row and returns the edit, so rows appear in the form in the order of
  // these calls.
  auto text_field = [&](const char* key) {
    auto* e = new QLineEdit;
    e->setAccessibleName(i.tq(key));
    e->setMinimumHeight(TOUCH_TARGET);
    form->addRow(i.tq(key), e);
    return e;
  };
  table_ = text_field("table_no");
  const Json tables = field(ctx_.restaurant(), "tables");
  // The first configured table is only a hint. A placeholder is not part of text(), so leaving the
  // field blank gives form() an empty table_no, not this table.
  if (tables.is_array() && !tables.empty()) table_->setPlaceholderText(qs(text_of(tables[0])));
  name_ = text_field("rst_res_name");
  mobile_ = text_field("rst_res_mobile");
  guests_ = new QSpinBox;
  // The spin box clamps to this range, so form() can't return fewer than 1 or more than 500
  // guests.
  guests_->setRange(1, 500);
  guests_->setValue(2);
  guests_->setAccessibleName(i.tq("rst_res_guests"));
  guests_->setMinimumHeight(TOUCH_TARGET);
  form->addRow(i.tq("rst_res_guests"), guests_);
  date_ = date_field(date);
  date_->setAccessibleName(i.tq("date"));
  form->addRow(i.tq("date"), date_);
  time_ = text_field("rst_res_time");
  time_->setPlaceholderText(QStringLiteral("19:30"));
  note_ = text_field("rst_res_note");
  scroll->setWidget(body);
  root->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* clear = new QPushButton(i.tq("clear"));
  clear->setMinimumHeight(TOUCH_TARGET);
  connect(clear, &QPushButton::clicked, this, &QDialog::reject);
  save_btn_ = new QPushButton(i.tq("save"));
  save_btn_->setObjectName(QStringLiteral("primary"));
  save_btn_->setMinimumHeight(TOUCH_TARGET);
  save_btn_->setDefault(true);
  connect(save_btn_, &QPushButton::clicked, this, &ReservationDialog::save);
  buttons->addWidget(clear);
  buttons->addWidget(save_btn_);
  root->addLayout(buttons);
  resize(460, 560);
}

// Reads the fields as typed, with no trimming or checks; save() validates the result before
// anything is sent.
ReservationForm ReservationDialog::form() const {
  ReservationForm f;
  f.table_no = table_->text().toStdString();
  f.customer_name = name_->text().toStdString();
  f.mobile = mobile_->text().toStdString();
  f.note = note_->text().toStdString();
  f.guests = guests_->value();
  f.reserve_date = date_->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  f.reserve_time = time_->text().toStdString();
  return f;
}

// Runs validate, build, then post. The dialog stays open with its fields intact after a validation
// or server error, so the user can correct and press save again.
void ReservationDialog::save() {
  if (!save_btn_->isEnabled()) return;  // the previous save is still on its way
  const ReservationForm f = form();
  // The validator returns the translation key of the first problem to show, or an empty string
  // when the form may be sent.
  if (std::string key = validate_reservation(f); !key.empty()) {
    show_error(this, ctx_, ctx_.i18n().t(key));
    return;
  }
  // The body is compared with last_body_ before request_id is added to it; with the id inside, the
  // two would never match. Pressing save again after an error with 2 guests unchanged keeps the
  // id, while changing 2 to 3 makes a new one.
  Json body = build_reservation_payload(f);
  // A retry of the same booking (after a lost reply) carries the same id,
  // so the server books it once; a changed form is a new request.
  if (body != last_body_) {
    last_body_ = body;
    request_id_ = new_request_id();
  }
  body["request_id"] = request_id_;
  // Taken at sending time, because the date field stays editable while the request runs and
  // saved_date_ must name the day that was posted.
  const QDate date = date_->date();
  ApiClient* api = &ctx_.api();
  save_btn_->setEnabled(false);
  run_async(
      this, [api, body] { return api->post("reservation_save.php", body); },
      [this, date](Json) {
        save_btn_->setEnabled(true);
        saved_date_ = date;
        // Shown on the parent, since accept() closes this dialog right after.
        say_done(parentWidget(), ctx_.i18n().tq("rst_res_saved"));  // the list shows the booking
        accept();
      },
      [this](const std::string& message, int) {
        save_btn_->setEnabled(true);
        show_error(this, ctx_, message);
      });
}

// ---------------------------------------------------------------- page

ReservationsPage::ReservationsPage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);

  auto* header = new QHBoxLayout;
  auto* title = page_title(QStringLiteral("📅"), i.tq("nav_reservations"));
  header->addWidget(title, 1);
  auto* refresh_btn = new QPushButton(QStringLiteral("↻ ") + i.tq("refresh"));
  refresh_btn->setAccessibleName(i.tq("refresh"));
  refresh_btn->setMinimumHeight(TOUCH_TARGET);
  connect(refresh_btn, &QPushButton::clicked, this, &ReservationsPage::refresh);
  header->addWidget(refresh_btn);
  root->addLayout(header);

  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(i.tq("date")));
  date_ = date_field(QDate::currentDate());
  date_->setAccessibleName(i.tq("date"));
  row->addWidget(date_);
  auto* show_btn = new QPushButton(i.tq("show"));
  show_btn->setObjectName(QStringLiteral("primary"));
  show_btn->setMinimumHeight(TOUCH_TARGET);
  connect(show_btn, &QPushButton::clicked, this, &ReservationsPage::refresh);
  row->addWidget(show_btn);
  add_btn_ = new QPushButton(QStringLiteral("➕ ") + i.tq("rst_res_add"));
  add_btn_->setAccessibleName(i.tq("rst_res_add"));
  add_btn_->setMinimumHeight(TOUCH_TARGET);
  connect(add_btn_, &QPushButton::clicked, this, &ReservationsPage::add_booking);
  row->addWidget(add_btn_);
  row->addStretch(1);
  root->addLayout(row);

  status_ = new QLabel;
  status_->setWordWrap(true);
  status_->setStyleSheet(error_label_style());
  root->addWidget(status_);

  list_ = new QListWidget;
  list_->setAccessibleName(i.tq("rst_res_title"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setStyleSheet(QStringLiteral("QListWidget::item { padding: 9px 6px; }"));
  on_row_activated(list_, this, [this](int, int) { add_booking(); });
  root->addWidget(list_, 1);
  empty_ = new QLabel(i.tq("rst_res_none"));
  empty_->setObjectName(QStringLiteral("muted"));
  root->addWidget(empty_);

  auto* buttons = new QHBoxLayout;
  // The status is captured as a bare pointer, which holds because the callers pass string literals
  // that live as long as the program. A null object name leaves the button with default styling.
  auto state_button = [&](const char* key, const char* object_name, const char* status) {
    auto* b = new QPushButton(i.tq(key));
    if (object_name) b->setObjectName(QLatin1String(object_name));
    b->setMinimumHeight(TOUCH_TARGET);
    connect(b, &QPushButton::clicked, this, [this, status] { set_status(status); });
    buttons->addWidget(b);
    return b;
  };
  done_btn_ = state_button("rst_res_complete_btn", "primary", "done");
  cancel_btn_ = state_button("rst_res_cancel_btn", "danger", "cancelled");
  rebook_btn_ = state_button("rst_res_rebook_btn", nullptr, "booked");
  buttons->addStretch(1);
  root->addLayout(buttons);
  // No request is sent from the constructor; this shows the empty state until refresh() is called.
  redraw();
}

// Joins the parts in a fixed order and skips a blank time, mobile or note. A booking with none of
// these gives table, name, guests and status: four parts with three separators.
QString ReservationsPage::entry_text(const Reservation& r, const Ctx& ctx) {
  const I18n& i = ctx.i18n();
  QStringList parts;
  if (!r.reserve_time.empty()) parts << qs(i.digits(r.reserve_time));
  parts << qs(r.table_no) << qs(r.customer_name);
  if (!r.mobile.empty()) parts << qs(i.digits(r.mobile));
  parts << i.numq(r.guests) + QStringLiteral(" ") + i.tq("rst_res_guests");
  if (!r.note.empty()) parts << qs(r.note);
  parts << i.tq(status_key(r.status));
  return parts.join(QStringLiteral("   •   "));
}

// Each call takes a new number and its reply counts only while that number is the newest. With two
// quick presses, reply 1 finds refresh_seq_ at 2 and is dropped without emitting loaded(), so a
// slow answer can't overwrite a later date's rows.
void ReservationsPage::refresh() {
  ApiClient* api = &ctx_.api();
  const int seq = ++refresh_seq_;
  const std::string date = date_->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  run_async(
      this, [api, date] { return api->get("reservations.php", Json{{"date", date}}); },
      [this, seq](Json reply) {
        if (seq != refresh_seq_) return;
        rows_ = reservation_models(reply);
        status_->clear();
        redraw();
        emit loaded();
      },
      [this, seq](const std::string& message, int status) {
        if (seq != refresh_seq_) return;
        // A 409 is shown as a setup message in the page and empties the list, instead of opening
        // an error box.
        if (status == 409) {
          status_->setText(ctx_.i18n().tq("rst_res_not_setup"));
          rows_.clear();
          redraw();
        } else if (status == 403) {
          status_->setText(ctx_.i18n().tq("rst_res_no_perm"));
        } else {
          show_error(this, ctx_, message);
        }
        emit loaded();
      });
}

// Adds one item per booking without sorting or filtering; set_status() relies on list row n being
// rows_[n].
void ReservationsPage::redraw() {
  list_->clear();
  for (const auto& r : rows_) list_->addItem(entry_text(r, ctx_));
  empty_->setVisible(rows_.empty());
}

void ReservationsPage::add_booking() {
  QPointer<ReservationsPage> self(this);
  ReservationDialog dlg(ctx_, date_->date(), this);
  const int result = dlg.exec();
  if (!self || result != QDialog::Accepted) return;
  // Changing the date field starts no load by itself, so it is set before refresh() reads it. If
  // the page shows the 1st and the booking was saved for the 3rd, the list loads the 3rd and the
  // new booking's day is in view.
  if (dlg.saved_date().isValid() && dlg.saved_date() != date_->date()) date_->setDate(dlg.saved_date());
  refresh();
}

// Locks the three state buttons together, so a second state change can't start from them while one
// is under way.
void ReservationsPage::set_busy(bool busy) {
  done_btn_->setEnabled(!busy);
  cancel_btn_->setEnabled(!busy);
  rebook_btn_->setEnabled(!busy);
}

void ReservationsPage::set_status(const std::string& status) {
  const I18n& i = ctx_.i18n();
  const int row = selected_row(list_);
  // Covers both no selection, which gives a negative row, and a row beyond the current bookings.
  if (row < 0 || row >= static_cast<int>(rows_.size())) {
    info(this, i.tq("rst_res_select_first"), i.tq("rst_res_title"));
    return;
  }
  // A copy, not a reference: the question box below runs an event loop in which a refresh reply
  // can replace rows_.
  const Reservation r = rows_[static_cast<size_t>(row)];
  // Already in the wanted state: nothing is sent and status_changed() is not emitted.
  if (r.status == status) return;
  QPointer<ReservationsPage> self(this);
  // Only cancelling asks first, with No as the default button. The page may be destroyed while the
  // question is open, so self is checked before any member is used again.
  if (status == "cancelled") {
    const auto answer = QMessageBox::question(this, i.tq("rst_res_title"), i.tq("rst_res_cancel_confirm"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (!self || answer != QMessageBox::Yes) return;
  }
  auto body = build_status_payload(r.id, status);
  // The builder may return no payload for this id and status; then the call ends before the
  // buttons are locked.
  if (!body) return;
  ApiClient* api = &ctx_.api();
  const Json b = *body;
  set_busy(true);
  run_async(
      this, [api, b] { return api->post("reservation_save.php", b); },
      [this](Json) {
        set_busy(false);
        say_done(this, ctx_.i18n().tq("rst_res_status_changed"));
        // Emitted before the reload, so bookings() still holds the old status when listeners run;
        // loaded() marks the new rows.
        emit status_changed();
        refresh();
      },
      [this](const std::string& message, int) {
        set_busy(false);
        show_error(this, ctx_, message);
        emit status_changed();
      });
}

}  // namespace kavelo
