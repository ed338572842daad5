// The application style sheet; pages pick its rules by object name.
#pragma once

#include <QString>

namespace kavelo {
extern const QString STYLESHEET;
inline constexpr const char* ERROR_COLOR = "#b3261e";
// The least height of what a finger presses on a touch counter, at 100 %
// scale.
inline constexpr int TOUCH_TARGET = 44;
// "color: #b3261e;" for error and status labels.
QString error_label_style();
}  // namespace kavelo
