// Fonts and the folder that holds the program's assets.
#pragma once

#include <QFont>
#include <QString>

#include <filesystem>

namespace kavelo {

inline constexpr const char* FAMILY = "Noto Sans Bengali";
// The Latin face beside it: the Bengali face has no Latin letters, and
// without a face named for them Latin text falls back to whatever the
// system offers.
inline constexpr const char* LATIN_FAMILY = "Noto Sans";

// The folder holding the `assets` folder: $KAVELO_RESOURCE_ROOT when set;
// else the first of: the program's folder's parent (build tree, portable
// install), the program's folder, <prefix>/share/kavelo-desktop (installed),
// the source tree; whichever has assets/fonts.
std::filesystem::path resource_root();
std::filesystem::path font_path(const std::string& filename);

// Registers the font files (Bengali and Latin, regular and bold) once per
// process; failures ignored.
void ensure_fonts();

// The interface's and the printed documents' font: the Bengali face, then
// the Latin face for what the Bengali face does not hold.
QFont app_font(int point_size, bool bold = false);

}  // namespace kavelo
