// The reports page: the figures of one period as the server computed them,
// with the sales of each day drawn as bars and each section saved as CSV.
// The period of the figures on screen is kept with them: a failed or late
// load never leaves one period's figures under another period's button or
// in a file named for another period.
#include "operations/ui_reports.h"

#include "operations/ui_ops.h"
#include "widgets/ctx.h"
#include "widgets/done_line.h"
#include "widgets/page_parts.h"
#include "widgets/ui_common.h"

#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kavelo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Numbers are passed with right set, so their digits line up; names keep the default alignment.
QTableWidgetItem* cell(const QString& text, bool right = false) {
  auto* it = new QTableWidgetItem(text);
  if (right) it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return it;
}

// The table as tall as its rows: only the page scrolls.
void fit_table_height(QTableWidget* t) {
  // With the scroll bar off, a row beyond the fixed height would be out of reach, so this has to
  // run again after each change of the row count.
  t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // An empty table keeps the height of one row.
  const int rows = std::max(1, t->rowCount());
  t->setFixedHeight(t->horizontalHeader()->height() + t->verticalHeader()->defaultSectionSize() * rows + 8);
}

QLabel* heading(const QString& text) {
  auto* l = new QLabel(text);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

QLabel* muted(const QString& text) {
  auto* l = new QLabel(text);
  l->setObjectName(QStringLiteral("muted"));
  l->setWordWrap(true);
  return l;
}

}  // namespace

// Runs without touching widgets, since export_csv calls it from a background job. Each failing
// step throws, and the path comes back only after the commit.
std::string write_csv(const QString& path, const std::vector<std::string>& headers,
                      const std::vector<std::vector<Json>>& rows) {
  const std::string bytes = csv_bytes(headers, rows);
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error(f.errorString().toStdString());
  // A short write counts as a failure too, for instance when the disk fills up.
  if (f.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    // The error text is taken before cancelling, which could change the file's error state.
    const std::string e = f.errorString().toStdString();
    f.cancelWriting();
    throw std::runtime_error(e);
  }
  // Until this succeeds, a file already at the path keeps its old content.
  if (!f.commit()) throw std::runtime_error(f.errorString().toStdString());
  return path.toStdString();
}

// ---------------------------------------------------------------- chart

SalesChart::SalesChart(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setMinimumHeight(180);
  setAccessibleName(ctx_.i18n().tq("ops_rep_chart"));
}

// Stores the days and rebuilds the spoken description in the same step, so the bars and the words
// can't drift apart. An empty list gives an empty description.
void SalesChart::set_days(std::vector<DayBar> days, bool cut) {
  days_ = std::move(days);
  cut_ = cut;
  const I18n& i = ctx_.i18n();
  // The same figures in words, for a screen reader.
  QString words;
  // Starts below zero so that a period whose days all total 0 still names a best day. The
  // comparison is strict, so with totals 5, 9, 9 the first 9 wins.
  double best = -1;
  std::string best_day;
  double sum = 0;
  for (const DayBar& d : days_) {
    sum += d.total;
    if (d.total > best) {
      best = d.total;
      best_day = d.date;
    }
  }
  if (!days_.empty())
    words = q(i.digits(days_.front().date)) + QStringLiteral(" – ") + q(i.digits(days_.back().date)) +
            QStringLiteral(": ") + i.moneyq(sum) + QStringLiteral("; ") + q(i.digits(best_day)) +
            QStringLiteral(" ") + i.moneyq(best);
  setAccessibleDescription(words);
  update();
}

// From top to bottom: the caption, the plot with the highest total written at its top right, the
// base line, then the dates. Everything is computed from the current size, so a resize needs no
// stored layout.
void SalesChart::paintEvent(QPaintEvent*) {
  const I18n& i = ctx_.i18n();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect area = rect().adjusted(8, 6, -8, -6);
  QFont small = font();
  // A font sized in pixels reports -1 points; the floor of 7 keeps the size valid in that case and
  // readable for small fonts.
  small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1.5));
  p.setFont(small);
  const QFontMetrics fm(small);
  QString caption = i.tq("ops_rep_chart");
  if (cut_)
    caption += QStringLiteral(" (") + i.tq("ops_rep_chart_cut").replace(QStringLiteral("{n}"), i.numq(days_.size())) +
               QStringLiteral(")");
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(area.left(), area.top() + fm.ascent(), caption);
  // The highest total sets the scale: its bar takes the full chart height and the others their
  // share of it.
  double top = 0;
  for (const DayBar& d : days_) top = std::max(top, d.total);
  const QRect plot = area.adjusted(0, fm.height() + 6, 0, -(fm.height() + 4));
  // Leaving here also protects the divisions below, by the number of days and by the highest
  // total.
  if (days_.empty() || top <= 0) {
    p.setPen(QColor(0x63, 0x70, 0x7a));
    p.drawText(plot, Qt::AlignCenter, i.tq("ops_rep_chart_none"));
    return;
  }
  p.setPen(QColor(0x63, 0x70, 0x7a));
  p.drawText(plot.adjusted(0, 0, 0, 0), Qt::AlignRight | Qt::AlignTop, i.moneyq(top));
  p.drawLine(plot.bottomLeft(), plot.bottomRight());
  const int n = static_cast<int>(days_.size());
  // A bar is never wider than a day's bar of a week: one day (Today) is one
  // bar at the start, not a block across the page.
  const double slot = std::min(static_cast<double>(plot.width()) / n, 72.0);
  // At a width of 600 the plot is 584 wide. Seven days would get 83 each and are held to 72, with
  // bars of about 50; 31 days get about 18.8 each, with bars of about 13. The floor of 1 keeps
  // bars visible when there are very many days.
  const double bar = std::max(1.0, slot * 0.7);
  // One text line is left free above the tallest bar for the amount written there.
  const int chart_h = plot.height() - fm.height();
  // A date under the first, the last and about every seventh bar.
  const int every = std::max(1, static_cast<int>(std::ceil(fm.horizontalAdvance(QStringLiteral("00-00 ")) / slot)));
  // The label step comes from the room a date needs: a date 40 wide over slots of 18.8 gives 40 /
  // 18.8 = 2.1, rounded up to 3, so every third bar is labelled. With slots of 72 the step is 1.
  for (int k = 0; k < n; ++k) {
    const DayBar& d = days_[k];
    const double h = d.total / top * chart_h;
    const QRectF r(plot.left() + k * slot + (slot - bar) / 2, plot.bottom() - h, bar, h);
    p.fillRect(r, QColor(0x1f, 0x6f, 0x43));
    // The last day is labelled even when it falls between two steps, so the end of the period can
    // be read.
    if (k % every == 0 || k == n - 1) {
      // Drops the year: "2024-05-07" becomes "05-07". A shorter text is drawn whole.
      const QString label = q(i.digits(d.date.size() >= 10 ? d.date.substr(5) : d.date));
      p.setPen(QColor(0x63, 0x70, 0x7a));
      const int w = fm.horizontalAdvance(label);
      int x = static_cast<int>(plot.left() + k * slot + slot / 2 - w / 2.0);
      // A label centred under a narrow first or last bar would stick out of the drawing area, so
      // it is pushed back inside.
      x = std::clamp(x, area.left(), area.right() - w);
      p.drawText(x, area.bottom(), label);
    }
  }
}

// ---------------------------------------------------------------- page

ReportsPage::ReportsPage(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 20);
  auto* title = page_title(QStringLiteral("📊"), i.tq("nav_reports"));
  root->addWidget(title);

  auto* body = new QWidget;
  auto* lay = new QVBoxLayout(body);
  lay->setContentsMargins(0, 0, 8, 0);
  lay->setSpacing(8);
  auto* scroll = new QScrollArea;
  scroll->setWidget(body);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  root->addWidget(scroll, 1);

  auto* periods = new QHBoxLayout;
  periods->addWidget(new QLabel(i.tq("ops_rep_period")));
  // Each button's handler holds its own copy of the period, so it doesn't depend on the loop
  // variable.
  for (const std::string& p : REPORT_PERIODS) {
    auto* b = new QPushButton(i.tq(report_period_label_key(p)));
    b->setCheckable(true);
    b->setAccessibleName(b->text());
    // Toggled, not clicked: a screen reader toggles a checkable button
    // without clicking it.
    connect(b, &QPushButton::toggled, this, [this, p](bool) {
      if (pressing_) return;
      // A click on the pressed button leaves it pressed and loads again.
      select_period(p);
    });
    period_buttons_[p] = b;
    periods->addWidget(b);
  }
  periods->addStretch(1);
  lay->addLayout(periods);
  showing_ = muted(QString());
  lay->addWidget(showing_);

  chart_ = new SalesChart(ctx_);
  lay->addWidget(chart_);

  // Adds the button below whatever was added last, so it must be called right after its section's
  // table. The section name is both the key in csv_buttons_ and the argument of export_csv. The
  // lambda refers to locals of the constructor and can't be kept beyond it.
  auto add_csv = [&](const std::string& section) {
    auto* b = new QPushButton(QStringLiteral("⬇ ") + i.tq("ops_csv_download"));
    b->setAccessibleName(i.tq("ops_csv_download") + QStringLiteral(" — ") +
                         i.tq(section == "summary"     ? "ops_rep_summary"
                              : section == "low-stock" ? "ops_rep_low_stock"
                                                       : "ops_rep_breakdown"));
    connect(b, &QPushButton::clicked, this, [this, section] { export_csv(section); });
    csv_buttons_[section] = b;
    lay->addWidget(b, 0, Qt::AlignLeft);
  };

  lay->addWidget(heading(i.tq("ops_rep_summary")));
  summary_ = make_table({i.tq("ops_rep_section"), i.tq("ops_rep_count"), i.tq("ops_amount")}, 0, i.tq("ops_rep_summary"));
  lay->addWidget(summary_);
  add_csv("summary");

  lay->addWidget(heading(i.tq("ops_rep_low_stock")));
  low_ = make_table({i.tq("ops_rep_name"), i.tq("ops_rep_stock"), i.tq("ops_rep_threshold")}, 0, i.tq("ops_rep_low_stock"));
  lay->addWidget(low_);
  no_low_ = muted(i.tq("ops_rep_no_low_stock"));
  lay->addWidget(no_low_);
  add_csv("low-stock");

  breakdown_heading_ = heading(i.tq("ops_rep_breakdown"));
  lay->addWidget(breakdown_heading_);
  breakdown_ = make_table({i.tq("ops_rep_group"), i.tq("ops_rep_name"), i.tq("ops_rep_count"), i.tq("ops_amount")}, 1,
                          i.tq("ops_rep_breakdown"));
  lay->addWidget(breakdown_);
  add_csv("breakdown");
  lay->addStretch(1);

  // Suggests the documents folder, or the home folder where the system names none. It is a
  // replaceable member so that an export can run without a dialog.
  ask_path = [this](const QString& suggested) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty()) dir = QDir::homePath();
    return QFileDialog::getSaveFileName(this, ctx_.i18n().tq("ops_csv_download"), QDir(dir).filePath(suggested),
                                        QStringLiteral("CSV (*.csv)"));
  };
  // Marks the default period without loading it: the figures come with the first refresh() or
  // select_period(). The redraw over empty data puts the tables, the chart and the disabled CSV
  // buttons into their starting state.
  press("month");
  redraw();
}

// Setting a button's checked state fires toggled, whose handler would start a load. The flag
// silences that handler, so this only changes how the buttons look. Exactly the matching button
// ends up checked.
void ReportsPage::press(const std::string& period) {
  pressing_ = true;
  for (auto& [p, b] : period_buttons_) b->setChecked(p == period);
  pressing_ = false;
}

// The button changes at once, before the reply; load() puts it back to the shown period if the
// request fails.
void ReportsPage::select_period(const std::string& period) {
  press(period);
  load(period);
}

// Loads the period of the pressed button again, which may be one still on its way; "month" is the
// fallback when none is pressed.
void ReportsPage::refresh() {
  std::string p = "month";
  for (auto& [name, b] : period_buttons_)
    if (b->isChecked()) p = name;
  load(p);
}

void ReportsPage::load(const std::string& period) {
  // Each load takes the next number, and a reply counts only while its number is the newest. If
  // load 1 is overtaken by load 2, the reply to 1 finds seq_ at 2 and is dropped, whichever
  // arrives first.
  const int seq = ++seq_;
  ApiClient* api = &ctx_.api();
  const Json params = reports_params(period);
  // Read back from the built parameters, so the figures are labelled with the period that was
  // really sent.
  const std::string asked = params["period"].get<std::string>();
  run_async(
      this, [api, params] { return api->get("reports.php", params); },
      [this, seq, asked](Json reply) {
        if (seq != seq_) return;  // another period was asked for since
        // A reply that isn't an object becomes an empty one, so redraw() can rely on the type.
        data_ = reply.is_object() ? std::move(reply) : Json::object();
        data_period_ = asked;
        // Figures, period and button change together here, before the redraw that reads them.
        press(asked);
        redraw();
        emit loaded();
      },
      [this, seq](const std::string& message, int) {
        // A failure of an overtaken load is silent: its message would speak of a period no longer
        // wanted.
        if (seq != seq_) return;
        // The figures on screen stay, and so does the button of their period.
        if (!data_period_.empty()) press(data_period_);
        show_error(this, ctx_, message);
        emit load_failed();
      });
}

// Rebuilds the whole page from data_ and data_period_ and keeps nothing from the previous drawing,
// so it can be called at any time, also before the first load.
void ReportsPage::redraw() {
  const I18n& i = ctx_.i18n();
  showing_->setText(data_period_.empty()
                        ? QString()
                        : i.tq("ops_rep_showing").replace(QStringLiteral("{period}"),
                                                          i.tq(report_period_label_key(data_period_))));
  const auto summary = report_summary_rows(data_);
  TableFill fill_summary(summary_);
  summary_->setRowCount(static_cast<int>(summary.size()));
  for (int r = 0; r < static_cast<int>(summary.size()); ++r) {
    const SummaryRow& s = summary[r];
    summary_->setItem(r, 0, cell(i.tq(s.label_key)));
    // The dash means that a count doesn't apply to this line, which is different from a count of
    // 0.
    summary_->setItem(r, 1, cell(s.has_count ? i.numq(s.count) : QStringLiteral("—"), true));
    summary_->setItem(r, 2, cell(i.moneyq(s.amount), true));
  }
  fit_table_height(summary_);

  const auto low = low_stock_rows(data_);
  TableFill fill_low(low_);
  low_->setRowCount(static_cast<int>(low.size()));
  for (int r = 0; r < static_cast<int>(low.size()); ++r) {
    low_->setItem(r, 0, cell(q(low[r].name)));
    low_->setItem(r, 1, cell(i.numq(low[r].stock), true));
    low_->setItem(r, 2, cell(i.numq(low[r].low_stock_threshold), true));
  }
  fit_table_height(low_);
  // The note appears beside the empty table, so no low stock doesn't look like a failed load.
  no_low_->setVisible(low.empty());

  const auto parts = report_breakdown_rows(data_);
  TableFill fill_breakdown(breakdown_);
  breakdown_->setRowCount(static_cast<int>(parts.size()));
  for (int r = 0; r < static_cast<int>(parts.size()); ++r) {
    std::string name = parts[r].name;
    breakdown_->setItem(r, 0, cell(i.tq(parts[r].group_key)));
    breakdown_->setItem(r, 1, cell(q(name)));
    breakdown_->setItem(r, 2, cell(i.numq(parts[r].qty), true));
    breakdown_->setItem(r, 3, cell(i.moneyq(parts[r].total), true));
  }
  fit_table_height(breakdown_);
  // Without breakdown rows, the heading, the table and the CSV button disappear together.
  for (QWidget* w : {static_cast<QWidget*>(breakdown_heading_), static_cast<QWidget*>(breakdown_),
                     static_cast<QWidget*>(csv_buttons_.at("breakdown"))})
    w->setVisible(!parts.empty());

  chart_->set_days(sales_by_day(data_), truthy(field(data_, "by_day_cut")));
  // Looks at writing_ as well, so a load that finishes during an export doesn't enable the buttons
  // too early.
  for (auto& [s, b] : csv_buttons_) b->setEnabled(!data_period_.empty() && writing_ == 0);
}

// Uses the same row functions as redraw(), so the file has the rows on screen. Numbers go in as
// raw values, not in the local money format, so a spreadsheet can calculate with them; a missing
// count is null. Any name other than the first two gives the breakdown.
ReportsPage::CsvTable ReportsPage::csv_table(const std::string& section) const {
  const I18n& i = ctx_.i18n();
  CsvTable t;
  if (section == "summary") {
    t.headers = {i.t("ops_rep_section"), i.t("ops_rep_count"), i.t("ops_amount")};
    for (const SummaryRow& s : report_summary_rows(data_))
      t.rows.push_back({i.t(s.label_key), s.has_count ? Json(s.count) : Json(), s.amount});
  } else if (section == "low-stock") {
    t.headers = {i.t("ops_rep_name"), i.t("ops_rep_stock"), i.t("ops_rep_threshold")};
    for (const LowStockRow& r : low_stock_rows(data_)) t.rows.push_back({r.name, r.stock, r.low_stock_threshold});
  } else {
    t.headers = {i.t("ops_rep_group"), i.t("ops_rep_name"), i.t("ops_rep_count"), i.t("ops_amount")};
    for (const ReportBreakdownRow& r : report_breakdown_rows(data_))
      t.rows.push_back({i.t(r.group_key), r.name, r.qty, r.total});
  }
  return t;
}

void ReportsPage::export_csv(const std::string& section) {
  // Nothing is exported before the first successful load, and one export runs at a time.
  if (data_period_.empty() || writing_ > 0) return;
  // The file is named for the period of the figures it holds.
  const QString path = ask_path ? ask_path(q(csv_file_name(section, data_period_))) : QString();
  if (path.isEmpty()) return;
  // Built here and moved into the job, so the background thread never reads data_, which a new
  // load could be replacing.
  CsvTable t = csv_table(section);
  ++writing_;
  for (auto& [s, b] : csv_buttons_) b->setEnabled(false);
  struct Outcome {
    std::string error;
  };
  run_bg(
      this,
      [path, t = std::move(t)] {
        try {
          write_csv(path, t.headers, t.rows);
          return Outcome{};
        } catch (const std::exception& e) {
          // An exception with an empty text must not turn into an empty error, because empty means
          // success to the handler below.
          std::string msg = e.what();
          return Outcome{msg.empty() ? std::string("__generic__") : msg};
        }
      },
      [this, path](std::optional<Outcome> r) {
        // Lowered before the buttons are set, since they depend on it; this runs after a failure
        // too.
        --writing_;
        for (auto& [s, b] : csv_buttons_) b->setEnabled(!data_period_.empty() && writing_ == 0);
        const I18n& i = ctx_.i18n();
        // A job that ended without an outcome is reported as a failure, not as a saved file.
        const std::string error = r ? r->error : std::string("__generic__");
        if (error.empty()) {
          say_file_saved(this, i.tq("ops_csv_saved"), path);
        } else {
          show_error(this, ctx_, i.t("ops_csv_failed") + ": " + friendly_error(ctx_, error));
        }
        // Listeners get the raw error, empty on success, while the user sees the friendly text.
        emit csv_written(path, q(error));
      });
}

}  // namespace kavelo
