// The common message boxes and error texts of the pages, and the
// background calls they use.
#pragma once

#include "core/async.h"

#include <QString>

#include <string>

class QWidget;

namespace kavelo {

class Ctx;

// "__network__" -> error_network, "" or "__generic__" -> error_generic,
// anything else (the server's own text) unchanged.
std::string friendly_error(const Ctx& ctx, const std::string& message);
void show_error(QWidget* parent, const Ctx& ctx, const std::string& message);
void info(QWidget* parent, const QString& text, const QString& title = {});
// Yes/No titled with the program's name; true only on Yes (No is the default).
bool confirm(QWidget* parent, const Ctx& ctx, const QString& text);

}  // namespace kavelo
