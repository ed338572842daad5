// The reports page (three periods, summary, low stock, breakdowns, the sales
// of each day as a bar chart, each section saved as CSV) and the
// notifications page (the shop's notices and, in restaurant mode, the order
// alerts).
#pragma once

#include "core/records.h"
#include "operations/logic_reports.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QTableWidget;

namespace kavelo {

class Ctx;

// Writes `csv_bytes` to `path` through a temporary file moved into place,
// so a failed write never leaves half a file; returns the path. A failure
// throws std::runtime_error with the system's text. Slow media: call it
// from a background job.
std::string write_csv(const QString& path, const std::vector<std::string>& headers,
                      const std::vector<std::vector<Json>>& rows);

// Bars of sales per day, drawn with QPainter; the accessible description
// says the same in words.
class SalesChart : public QWidget {
  Q_OBJECT
 public:
  explicit SalesChart(Ctx& ctx, QWidget* parent = nullptr);
  void set_days(std::vector<DayBar> days, bool cut);
  const std::vector<DayBar>& days() const { return days_; }
  QSize sizeHint() const override { return {600, 200}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Ctx& ctx_;
  std::vector<DayBar> days_;
  bool cut_ = false;
};

class ReportsPage : public QWidget {
  Q_OBJECT
 public:
  explicit ReportsPage(Ctx& ctx, QWidget* parent = nullptr);
  Q_INVOKABLE void refresh();
  void select_period(const std::string& period);

  // The section CSVs: headers and rows of the figures on screen.
  struct CsvTable {
    std::vector<std::string> headers;
    std::vector<std::vector<Json>> rows;
  };
  CsvTable csv_table(const std::string& section) const;  // "summary", "low-stock", "breakdown"
  void export_csv(const std::string& section);

  // Asks where to save (a save dialog unless replaced, e.g. by a test);
  // an empty answer cancels.
  std::function<QString(const QString& suggested)> ask_path;

  // What a test or the system reads.
  QPushButton* period_button(const std::string& period) const { return period_buttons_.at(period); }
  QPushButton* csv_button(const std::string& section) const { return csv_buttons_.at(section); }
  QTableWidget* summary_table() const { return summary_; }
  QTableWidget* low_stock_table() const { return low_; }
  QTableWidget* breakdown_table() const { return breakdown_; }
  QLabel* no_low_stock() const { return no_low_; }
  QLabel* breakdown_heading() const { return breakdown_heading_; }
  QLabel* showing() const { return showing_; }
  SalesChart* chart() const { return chart_; }
  const Json& data() const { return data_; }
  const std::string& data_period() const { return data_period_; }

 signals:
  void loaded();
  void load_failed();
  void csv_written(const QString& path, const QString& error);

 private:
  void load(const std::string& period);
  void press(const std::string& period);
  void redraw();

  Ctx& ctx_;
  std::map<std::string, QPushButton*> period_buttons_, csv_buttons_;
  QTableWidget *summary_, *low_, *breakdown_;
  QLabel *no_low_, *breakdown_heading_, *showing_;
  SalesChart* chart_;
  Json data_ = Json::object();
  std::string data_period_;  // the period of the figures on screen
  int seq_ = 0;
  int writing_ = 0;
  bool pressing_ = false;  // the page itself is setting which button is pressed
};

class NotificationsPage : public QWidget {
  Q_OBJECT
 public:
  explicit NotificationsPage(Ctx& ctx, QWidget* parent = nullptr);
  Q_INVOKABLE void refresh();
  // Adds or removes the alerts section to match restaurant mode.
  Q_INVOKABLE void sync_sections();

  QTableWidget* table() const { return table_; }
  QTableWidget* alerts_table() const { return alerts_table_; }
  QLabel* counter() const { return counter_; }
  QLabel* empty_label() const { return empty_; }
  QLabel* alerts_empty() const { return alerts_empty_; }
  QLabel* alerts_error() const { return alerts_error_; }
  QLabel* alerts_note() const { return alerts_note_; }
  QWidget* alerts_section() const { return alerts_section_; }
  QPushButton* mark_all_button() const { return mark_all_; }
  QPushButton* alerts_mark_all_button() const { return alert_all_; }
  QPushButton* alert_mark_read_button() const { return alert_one_; }

  void mark_row_read(int row);  // what a click on a row does
  void mark_current_alert_read();

 signals:
  void loaded();
  void alerts_loaded();
  void alerts_failed();

 private:
  void load_notifications();
  void load_alerts();
  void redraw();
  // Sizes the icon, level and status columns to their widest text.
  void fit_short_columns();
  void redraw_alerts();
  void post_read(const Json& body);
  void post_alert(const Json& body);

  Ctx& ctx_;
  QVBoxLayout* root_ = nullptr;
  QLabel *counter_, *empty_, *alerts_empty_ = nullptr, *alerts_error_ = nullptr, *alerts_note_ = nullptr;
  QTableWidget *table_, *alerts_table_ = nullptr;
  QWidget* alerts_section_ = nullptr;
  QPushButton *mark_all_, *alert_all_ = nullptr, *alert_one_ = nullptr;
  std::vector<NotificationRow> rows_;
  std::vector<AlertRow> alerts_;
  long long unread_ = 0;
  int seq_ = 0, alert_seq_ = 0;
  bool busy_ = false, alert_busy_ = false;
};

}  // namespace kavelo
