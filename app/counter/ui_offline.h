// The counter's offline bar: while the shop server cannot be reached, or
// while sales made meanwhile wait to be sent, it says how many wait and the
// time of the oldest, how old the product list is, and how many sales the
// server refused (with a button to see them and their texts).
#pragma once

#include "counter/outbox.h"

#include <QDialog>
#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;

namespace kavelo {

class Ctx;
class I18n;
class OutboxSender;

// "অফলাইন AB-১৭" / "Offline AB-17": the provisional number of an offline sale.
QString provisional_number(const I18n& i, const std::string& counter, long long number);
// A time of sale for the counter's texts: the hour and minute of today, or
// the day and month before them; digits of the language.
QString sale_time_text(const I18n& i, long long secs);

class OfflineBar : public QFrame {
  Q_OBJECT
 public:
  // `products_loaded_at`: when the counter's product list was loaded
  // (seconds since the epoch; 0 when never).
  OfflineBar(Ctx& ctx, OutboxSender* sender, std::function<long long()> products_loaded_at,
             QWidget* parent = nullptr);

  QLabel* text() const { return text_; }
  QLabel* products_age() const { return age_; }
  QLabel* attention_text() const { return attention_; }
  QPushButton* send_button() const { return send_; }
  QPushButton* attention_button() const { return show_attention_; }

  void refresh();

 private:
  Ctx& ctx_;
  OutboxSender* sender_;
  std::function<long long()> products_loaded_at_;
  QLabel* text_ = nullptr;
  QLabel* age_ = nullptr;
  QLabel* attention_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* show_attention_ = nullptr;
};

// The sales the server refused, with its texts, for the owner to settle.
class OfflineAttentionDialog : public QDialog {
  Q_OBJECT
 public:
  // `sender` (when given) takes the sales the owner marks as settled.
  OfflineAttentionDialog(Ctx& ctx, const std::vector<OutboxEntry>& entries, OutboxSender* sender = nullptr,
                         QWidget* parent = nullptr);
  QTableWidget* table() const { return table_; }
  QPushButton* settle_button() const { return settle_; }

 private:
  QTableWidget* table_ = nullptr;
  QPushButton* settle_ = nullptr;
  std::vector<OutboxEntry> entries_;
};

}  // namespace kavelo
