// What a printer's or a local file's error means, in the interface language.
//
// The printing layer reports plain texts (its own fixed ones, the spooler's
// and the system's); the pages show them through printer_error_text, which
// gives the program's own texts in the person's words and keeps a system's
// text (a path, a reason) after them.
#pragma once

#include <QString>

#include <string>

namespace kavelo {

class I18n;

QString printer_error_text(const I18n& i18n, const std::string& error);
// True when the error only says that no printer is set up (none chosen, no
// address): nothing failed, the shop has not chosen a printer yet.
bool printer_not_set_up(const std::string& error);

}  // namespace kavelo
