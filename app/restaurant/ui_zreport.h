// The restaurant's Z-report page: the server's end-of-day figures for one
// date, shown as the same lines that print on the receipt printer.
#pragma once

#include "core/records.h"

#include <QWidget>

#include <string>

class QDateEdit;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kavelo {

class Ctx;

class ZReportPage : public QWidget {
  Q_OBJECT
 public:
  explicit ZReportPage(Ctx& ctx, QWidget* parent = nullptr);
  Q_INVOKABLE void refresh();
  void print();

  QDateEdit* date_edit() const { return date_; }
  QPushButton* show_button() const { return show_; }
  QPushButton* print_button() const { return print_; }
  QPushButton* refresh_button() const { return refresh_; }
  QLabel* status() const { return status_; }
  QWidget* lines_box() const { return lines_box_; }
  const Json& data() const { return data_; }
  // The date of the figures on screen (what prints), "" before the first.
  const std::string& data_date() const { return data_date_; }

 signals:
  void loaded();
  void load_failed(int status);
  void printed(bool ok, const QString& error);

 private:
  void redraw();

  Ctx& ctx_;
  QDateEdit* date_;
  QPushButton *refresh_, *show_, *print_;
  QLabel* status_;
  QWidget* lines_box_;
  QVBoxLayout* lines_;
  Json data_ = Json::object();
  std::string data_date_;
  int seq_ = 0;
  bool printing_ = false;
};

}  // namespace kavelo
