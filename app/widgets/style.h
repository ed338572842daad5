// The application style sheet; pages pick its rules by object name.
#pragma once

#include <QString>

namespace kavelo {
extern const QString STYLESHEET;
inline constexpr const char* ERROR_COLOR = "#b3261e";
// "color: #b3261e;" for error and status labels.
QString error_label_style();
}  // namespace kavelo
