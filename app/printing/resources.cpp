#include "printing/resources.h"

#include <QCoreApplication>
#include <QFontDatabase>

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace kavelo {

static bool has_fonts(const fs::path& root) {
  std::error_code ec;
  return fs::exists(root / "assets" / "fonts" / "NotoSansBengali-Regular.ttf", ec);
}

// Paths are built from UTF-16: on Windows a narrow text goes through the
// ANSI code page, which loses the letters of an install folder named in
// Bengali (or any script but the system's).
static fs::path path_of(const QString& text) { return fs::path(text.toStdU16String()); }

fs::path resource_root() {
  if (const QString env = qEnvironmentVariable("KAVELO_RESOURCE_ROOT"); !env.isEmpty()) return path_of(env);
  std::vector<fs::path> candidates;
  if (QCoreApplication::instance()) {
    fs::path exe_dir = path_of(QCoreApplication::applicationDirPath());
    candidates.push_back(exe_dir.parent_path());
    candidates.push_back(exe_dir);
    candidates.push_back(exe_dir.parent_path() / "share" / "kavelo-desktop");
  }
  candidates.push_back(path_of(QString::fromUtf8(KAVELO_SOURCE_DIR)));
  for (const auto& c : candidates)
    if (has_fonts(c)) return c;
  return candidates.empty() ? fs::path(".") : candidates.front();
}

fs::path font_path(const std::string& filename) { return resource_root() / "assets" / "fonts" / filename; }

void ensure_fonts() {
  static bool done = false;
  if (done) return;
  for (const char* name :
       {"NotoSansBengali-Regular.ttf", "NotoSansBengali-Bold.ttf", "NotoSans-Regular.ttf", "NotoSans-Bold.ttf"}) {
    QFontDatabase::addApplicationFont(QString::fromStdU16String(font_path(name).u16string()));
  }
  done = true;
}

QFont app_font(int point_size, bool bold) {
  QFont f(QString::fromLatin1(FAMILY));
  f.setFamilies({QString::fromLatin1(FAMILY), QString::fromLatin1(LATIN_FAMILY)});
  f.setPointSize(point_size);
  f.setBold(bold);
  return f;
}

}  // namespace kavelo
