/*
 * Lets spin boxes read and show numbers in the interface language's digits, and gives date fields
 * a matching locale. Typed text is normalized the same way for checking and for reading, so what
 * validate() accepts is what valueFromText() reads. Date fields are reached through an event
 * filter on the application instead of a subclass.
 */
#include "widgets/number_fields.h"

#include "core/money.h"
#include "core/records.h"
#include "l10n/i18n.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QEvent>
#include <QPointer>

#include <cmath>

namespace kavelo {

namespace {
std::string plain(const QString& text) { return normalize_number_text(text.toStdString()); }
}  // namespace

QValidator::State number_state(const QString& input, double min, double max, int decimals) {
  const std::string s = plain(input);
  if (s.empty() || s == "-" || s == "." || s == "-.") return QValidator::Intermediate;
  int points = 0, after = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A minus may only come first, and only when the range goes below zero; with a minimum of 0,
    // "-5" falls through to the digit test and is Invalid.
    if (c == '-' && i == 0 && min < 0) continue;
    if (c == '.') {
      if (++points > 1 || decimals == 0) return QValidator::Invalid;
      continue;
    }
    if (c < '0' || c > '9') return QValidator::Invalid;
    if (points) ++after;
  }
  if (after > decimals) return QValidator::Invalid;
  auto d = parse_decimal(s);
  if (!d) return QValidator::Intermediate;
  if (*d > max) return QValidator::Intermediate;
  // Too small is not Invalid, because Qt refuses a keystroke that makes the text Invalid: with a
  // minimum of 10, the "5" of "50" could not be typed.
  if (*d < min) return QValidator::Intermediate;
  return QValidator::Acceptable;
}

DecimalField::DecimalField(std::string lang, QWidget* parent) : QDoubleSpinBox(parent), lang_(std::move(lang)) {}

QString DecimalField::textFromValue(double value) const {
  return QString::fromStdString(digits(QString::number(value, 'f', decimals()).toStdString(), lang_));
}

double DecimalField::valueFromText(const QString& text) const {
  auto d = parse_decimal(plain(text));
  return d ? *d : 0.0;
}

QValidator::State DecimalField::validate(QString& input, int&) const {
  return number_state(input, minimum(), maximum(), decimals());
}

// Qt calls this when editing ends on text that is not Acceptable. In a range of 0 to 100, "250"
// becomes 100; text that does not read as a number is left as it is.
void DecimalField::fixup(QString& input) const {
  auto d = parse_decimal(plain(input));
  if (d) input = textFromValue(std::clamp(*d, minimum(), maximum()));
}

WholeField::WholeField(std::string lang, QWidget* parent) : QSpinBox(parent), lang_(std::move(lang)) {}

QString WholeField::textFromValue(int value) const {
  return QString::fromStdString(digits(std::to_string(value), lang_));
}

int WholeField::valueFromText(const QString& text) const {
  auto d = parse_decimal(plain(text));
  // The clamp comes before the cast, since casting a double that does not fit an int is undefined.
  // "12.9" reads as 12, and unreadable text as 0.
  return d ? static_cast<int>(std::clamp(std::trunc(*d), double(minimum()), double(maximum()))) : 0;
}

QValidator::State WholeField::validate(QString& input, int&) const {
  return number_state(input, minimum(), maximum(), 0);
}

namespace {

class DateLanguage : public QObject {
 public:
  explicit DateLanguage(QObject* parent) : QObject(parent) {}
  std::string lang;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish)
      if (auto* edit = qobject_cast<QDateTimeEdit*>(watched))
        edit->setLocale(lang == "bn" ? QLocale(QLocale::Bengali, QLocale::Bangladesh)
                                     : QLocale(QLocale::English, QLocale::UnitedStates));
    // False lets the event go on, so the field still gets its normal polish.
    return false;
  }
};

}  // namespace

void use_date_language(const std::string& lang) {
  static QPointer<DateLanguage> filter;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return;
  // One filter per application: later calls only change its language, which reaches fields not yet
  // polished.
  if (!filter) {
    filter = new DateLanguage(app);
    app->installEventFilter(filter);
  }
  filter->lang = lang;
}

}  // namespace kavelo
