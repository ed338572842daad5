// Number fields that read what people type the way the rest of the program
// does (Bengali or Latin digits, the taka sign, thousands commas) and show
// the interface language's digits.
#pragma once

#include <QDoubleSpinBox>
#include <QSpinBox>

#include <string>

namespace kavelo {

class DecimalField : public QDoubleSpinBox {
  Q_OBJECT
 public:
  explicit DecimalField(std::string lang, QWidget* parent = nullptr);
  QString textFromValue(double value) const override;
  double valueFromText(const QString& text) const override;
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;

 private:
  std::string lang_;
};

class WholeField : public QSpinBox {
  Q_OBJECT
 public:
  explicit WholeField(std::string lang, QWidget* parent = nullptr);
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& input, int& pos) const override;

 private:
  std::string lang_;
};

// The state of a typed number against a range: Acceptable when it reads
// and lies within [min, max] with at most `decimals` decimals, Intermediate
// while it may still become one (empty, "12.", above the range), else
// Invalid.
QValidator::State number_state(const QString& input, double min, double max, int decimals);

// Date and time fields of every window show the interface language's digits
// and month names (they read Bengali and Latin digits alike): set once per
// window build with the language in use; each field takes it when it is
// first shown.
void use_date_language(const std::string& lang);

}  // namespace kavelo
