// Fonts and the folder that holds the program's assets.
#pragma once

#include <QString>

#include <filesystem>

namespace kavelo {

inline constexpr const char* FAMILY = "Noto Sans Bengali";

// The folder holding the `assets` folder: $KAVELO_RESOURCE_ROOT when set;
// else the first of: the program's folder's parent (build tree, portable
// install), the program's folder, <prefix>/share/kavelo-desktop (installed),
// the source tree; whichever has assets/fonts.
std::filesystem::path resource_root();
std::filesystem::path font_path(const std::string& filename);

// Registers the two Bengali font files once per process; failures ignored.
void ensure_fonts();

}  // namespace kavelo
