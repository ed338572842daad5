// Logging categories of the program and the one-line log format.
#pragma once

#include <QLoggingCategory>

namespace kavelo {

Q_DECLARE_LOGGING_CATEGORY(LOG_UI)          // "kavelo.ui"
Q_DECLARE_LOGGING_CATEGORY(LOG_KOT)         // "kavelo.kot"
Q_DECLARE_LOGGING_CATEGORY(LOG_PRINTER)     // "kavelo.printer"
Q_DECLARE_LOGGING_CATEGORY(LOG_PRINT_REST)  // "kavelo.print_rest"
Q_DECLARE_LOGGING_CATEGORY(LOG_SERIAL)      // "kavelo.serial"

// Installs the message handler: "time category LEVEL message", one line
// each, INFO and above, on standard error.
void install_log_handler();

// When the process has no usable stdout/stderr (a windowed start without a
// console), sends them to kavelo-desktop.log in the configuration folder.
// Any failure leaves the streams as they are.
void redirect_streams_if_detached();

}  // namespace kavelo
