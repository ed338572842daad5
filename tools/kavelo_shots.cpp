// Saves screenshots of the program's windows, in Bengali and in English,
// as a user sees them against a running shop server:
//   kavelo-shots SERVER_URL OUT_DIR
#include "widgets/ctx.h"
#include "widgets/scrollfix.h"
#include "widgets/style.h"
#include "shell/ui_login.h"
#include "shell/ui_main.h"
#include "printing/resources.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace kavelo;

namespace {

// Keeps the event loop running for the whole time, so replies, layout and painting go on; a plain
// sleep would hold them up. It waits a fixed time and does not check that a page has finished
// loading.
void settle(int ms = 300) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// A picture that cannot be written is reported on stderr and the run goes on, without changing the
// exit code.
void save(QWidget* w, const QString& path) {
  settle();
  if (!w->grab().save(path)) std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
  else std::printf("%s\n", qPrintable(path));
}

// Server and language are set before the Ctx is built from them. The files lie in `dir`, which
// must outlive the result.
std::unique_ptr<Ctx> make_ctx(const QString& dir, const std::string& url, const std::string& lang) {
  std::filesystem::path p(dir.toStdString());
  auto settings = std::make_unique<Settings>(p / "settings.json");
  settings->update(Json{{"server_base", url}, {"language", lang}});
  return std::make_unique<Ctx>(std::move(settings),
                               std::make_unique<Session>(p / "session.json", make_memory_store()));
}

}  // namespace

int main(int argc, char** argv) {
  // Exit codes: 2 for missing arguments, 1 for a failed login, 0 at the end.
  if (argc < 3) {
    std::fprintf(stderr, "usage: kavelo-shots SERVER_URL OUT_DIR\n");
    return 2;
  }
  QApplication app(argc, argv);
  ensure_fonts();
  install_wheel_forwarder(&app);
  app.setFont(app_font(11));
  app.setStyleSheet(STYLESHEET);
  std::string url = argv[1];
  QString out = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(out);

  for (const std::string lang : {"bn", "en"}) {
    // A fresh directory for each language, so no settings or session carry over. Declared before
    // `ctx`, it is removed after it.
    QTemporaryDir dir;
    auto ctx = make_ctx(dir.path(), url, lang);
    {
      // Filled in for the picture only and never submitted; the real login goes through the API
      // below.
      LoginWindow login(*ctx);
      login.show();
      login.identifier_edit()->setText(lang == "bn" ? QStringLiteral("নবান্ন রেস্তোরাঁ")
                                                    : QStringLiteral("Nobanno Restaurant"));
      login.pin_edit()->setText(QStringLiteral("1234"));
      save(&login, out + QStringLiteral("/login-%1.png").arg(QString::fromStdString(lang)));
    }
    try {
      Json data = ctx->api().login("Nobanno Restaurant", "1234");
      ctx->session().save(text_of(data["token"]), data["user"], data["shop"]);
      // The token has to be set before bootstrap() is called, and the bootstrap data before
      // MainWindow is built.
      ctx->api().set_token(text_of(data["token"]));
      ctx->set_bootstrap(ctx->api().bootstrap());
    } catch (const ApiError& e) {
      std::fprintf(stderr, "login failed: %s\n", e.message.c_str());
      return 1;
    }
    MainWindow main(*ctx);
    main.resize(1240, 780);
    main.show();
    save(&main, out + QStringLiteral("/dashboard-%1.png").arg(QString::fromStdString(lang)));
    main.show_page("pos");
    // Adds to the 300 ms in save(), giving the page 1100 ms to load.
    settle(800);
    save(&main, out + QStringLiteral("/pos-%1.png").arg(QString::fromStdString(lang)));
    // The counter on a 1024 x 768 touch screen with its taskbar.
    main.resize(initial_window_size(QSize(1240, 780), QRect(0, 0, 1024, 728)));
    // The height of 728 is the 768 screen less 40 for the taskbar. The wait lets the layout follow
    // the new size.
    settle(300);
    save(&main, out + QStringLiteral("/pos-1024-%1.png").arg(QString::fromStdString(lang)));
    // And on a 1366 x 768 laptop.
    main.resize(initial_window_size(QSize(1366, 768), QRect(0, 0, 1366, 728)));
    settle(300);
    save(&main, out + QStringLiteral("/pos-1366-%1.png").arg(QString::fromStdString(lang)));
    // Back to the first size, so the remaining pages match the dashboard picture.
    main.resize(1240, 780);
    main.show_page("tickets");
    settle(500);
    save(&main, out + QStringLiteral("/tickets-%1.png").arg(QString::fromStdString(lang)));
    main.show_page("settings");
    settle(300);
    save(&main, out + QStringLiteral("/settings-%1.png").arg(QString::fromStdString(lang)));
  }
  return 0;
}
