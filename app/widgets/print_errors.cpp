/*
 * Turns the printing layer's plain error texts into sentences in the interface language. Fixed
 * errors are matched whole, and those carrying a detail by their beginning, with the detail put in
 * brackets after the translated sentence. Text that matches nothing is shown unchanged.
 */
#include "widgets/print_errors.h"

#include "l10n/i18n.h"
#include "printing/transport.h"

#include <string_view>

namespace kavelo {

namespace {

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// The text after the last " of " / ": " of an error, or "".
std::string tail_after(const std::string& s, std::string_view sep) {
  // Searches from the end, so with " of " the text "not printed: job 7 of Counter" gives
  // "Counter". Without the separator the result is empty, and printer_error_text then leaves out
  // the brackets.
  const auto at = s.rfind(sep);
  return at == std::string::npos ? std::string() : s.substr(at + sep.size());
}

}  // namespace

bool printer_not_set_up(const std::string& error) { return error == NO_PRINTER_SELECTED || error == NO_PRINTER_IP; }

QString printer_error_text(const I18n& i, const std::string& error) {
  auto with = [&](const char* key, const std::string& detail) {
    QString text = i.tq(key);
    if (!detail.empty()) text += QStringLiteral(" (") + QString::fromStdString(detail) + QStringLiteral(")");
    return text;
  };
  if (error.empty() || error == "unknown") return i.tq("prn_err_unknown");
  if (error == NO_PRINTER_SELECTED) return i.tq("print_no_printer");  // says where to choose one
  if (error == NO_PRINTER_IP) return i.tq("print_no_printer_ip");
  if (error == TIMED_OUT) return i.tq("prn_err_timed_out");
  if (error == SPOOLER_UNAVAILABLE) return i.tq("prn_err_no_spooler");
  if (starts_with(error, "printer needs attention: ")) return with("prn_err_attention", tail_after(error, ": "));
  if (starts_with(error, "not printed: job ")) return with("prn_err_not_printed", tail_after(error, " of "));
  if (starts_with(error, "print job ")) return with("prn_err_cancelled", tail_after(error, " on "));
  // 13 is the length of "cannot write " with its last space; the two must change together. All
  // that follows is kept as the detail.
  if (starts_with(error, "cannot write ")) return with("file_err_not_written", error.substr(13));
  return QString::fromStdString(error);  // the system's own text
}

}  // namespace kavelo
