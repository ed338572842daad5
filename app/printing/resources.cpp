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

fs::path resource_root() {
  if (const char* env = std::getenv("KAVELO_RESOURCE_ROOT"); env && *env) return fs::path(env);
  std::vector<fs::path> candidates;
  if (QCoreApplication::instance()) {
    fs::path exe_dir = fs::path(QCoreApplication::applicationDirPath().toStdString());
    candidates.push_back(exe_dir.parent_path());
    candidates.push_back(exe_dir);
    candidates.push_back(exe_dir.parent_path() / "share" / "kavelo-desktop");
  }
  candidates.push_back(fs::path(KAVELO_SOURCE_DIR));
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
    QFontDatabase::addApplicationFont(QString::fromStdString(font_path(name).string()));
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
