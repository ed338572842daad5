// Rules of the reports and notifications pages: the periods, the summary,
// low-stock and breakdown rows read from the server's reply, the per-day
// sales of the chart, the CSV file a spreadsheet opens, and the bodies of
// the read marks. The row reader of breakdown lists ({k, c|q, t} or
// {name, count, total}) is shared with the restaurant's Z-report.
// Plain logic: no Qt, no network.
#pragma once

#include "core/records.h"

#include <string>
#include <vector>

namespace kavelo {

// ---------------------------------------------------------------- periods

// "today", "month", "all" in the order of their buttons.
extern const std::vector<std::string> REPORT_PERIODS;
// The label key of a period ("ops_rep_today", ...); "" for another text.
std::string report_period_label_key(const std::string& period);
// {period}: the period when it is one of REPORT_PERIODS, else "month".
Json reports_params(const std::string& period);

// ---------------------------------------------------------------- rows

// One row of a breakdown list: the label, a count or quantity and a total.
struct ReportRow {
  std::string label;
  double qty = 0;
  double total = 0;
};
// Rows of a list of records; anything that is not a record is skipped and a
// value that is not a list gives none. label = text of `name_field` (null:
// ""), qty = `qty_field` read leniently (unreadable: 0), total = `t` when the
// record has it (null: 0), else `total`, else 0.
std::vector<ReportRow> report_rows(const Json& list, const char* name_field, const char* qty_field);

struct SummaryRow {
  std::string key, label_key;
  bool has_count = false;
  long long count = 0;
  double amount = 0;
};
// Sales, purchases, expenses (when records), gross profit, refunds (when a
// record), net estimate, receivable, payable, stock value (when `stock` is a
// non-empty record), in this order.
std::vector<SummaryRow> report_summary_rows(const Json& data);

struct LowStockRow {
  Json id;
  std::string name;
  double stock = 0;
  double low_stock_threshold = 0;
};
std::vector<LowStockRow> low_stock_rows(const Json& data);

struct ReportBreakdownRow {
  std::string group_key, name;
  double qty = 0;
  double total = 0;
};
// By waiter, table and order type (restaurant), by payment method and top
// items (z_report), group by group in this order, the server's order within.
std::vector<ReportBreakdownRow> report_breakdown_rows(const Json& data);

// One bar of the per-day sales chart.
struct DayBar {
  std::string date;  // yyyy-MM-dd
  double total = 0;
  long long count = 0;
};
// The reply's `by_day` (records with a date), oldest first as sent.
std::vector<DayBar> sales_by_day(const Json& data);

// ---------------------------------------------------------------- CSV

// One CSV field from a value: null = empty field; a text as written (one
// that a spreadsheet would take for a formula, starting with =, +, -, @, a
// tab or a CR, gets a leading apostrophe); an integer in decimal; a decimal
// number in the shortest form that reads back to the same value, with ".0"
// after a whole value; booleans, lists and records as text. A field holding
// a comma, a double quote, a CR or an LF is quoted with inner quotes doubled.
std::string csv_field(const Json& value);
// The whole file: the UTF-8 byte order mark, the header line, one line per
// row, every line ending with CR LF.
std::string csv_bytes(const std::vector<std::string>& headers, const std::vector<std::vector<Json>>& rows);
// "kavelo-report-<section>-<period>.csv".
std::string csv_file_name(const std::string& section, const std::string& period);

// ---------------------------------------------------------------- notifications

// {key} when the key is not empty, else {} (every notification).
Json build_notifications_read(const std::string& key = {});
Json build_alert_read(long long alert_id);
Json build_alerts_read_all();
// The reply's `unread` as a whole number; absent or unreadable: 0.
long long unread_count(const Json& notifications_data);

struct NotificationRow {
  std::string key, icon, text, level;
  bool read = false;
};
// `items` of the reply; the icon "🔔" when absent.
std::vector<NotificationRow> notification_rows(const Json& data);

struct AlertRow {
  long long id = 0;
  std::string message, table_no, created_at;
  // The alert was read, but the kitchen has not yet confirmed its order:
  // the server keeps it listed so its kitchen copy is still retried.
  bool awaiting_kitchen = false;
};
std::vector<AlertRow> alert_rows(const Json& items);

}  // namespace kavelo
