/*
 * Builds the sign-in form and carries a login through to the point where the shop can be loaded.
 * An attempt saves the server address, calls the server off the interface thread, stores the
 * session on a second background step, and only then makes it current and emits logged_in. The
 * enabled state of the login button doubles as the busy flag for the whole chain. Texts are set
 * once in the constructor, so a language change is passed to the context's callback, through which
 * DesktopApp puts a new window in place of this one.
 */
#include "shell/ui_login.h"

#include "widgets/print_errors.h"
#include "widgets/ctx.h"
#include "widgets/style.h"
#include "widgets/ui_common.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kavelo {

LoginWindow::LoginWindow(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(i.tq("app_name"));
  resize(430, 470);
  setAttribute(Qt::WA_StyledBackground, true);
  // A plain QWidget subclass paints a style sheet background only with WA_StyledBackground set;
  // the double dash is how Qt selectors write the namespace separator.
  setStyleSheet(QStringLiteral("kavelo--LoginWindow { background: #f4f6f8; }"));

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(28, 18, 28, 24);
  root->setSpacing(8);

  auto* lang_row = new QHBoxLayout;
  lang_row->addStretch(1);
  bn_btn_ = new QPushButton(i.tq("language_bn"));
  en_btn_ = new QPushButton(i.tq("language_en"));
  for (auto* b : {bn_btn_, en_btn_}) {
    b->setCheckable(true);
    b->setAutoDefault(false);
    lang_row->addWidget(b);
  }
  // Set before the connects below, so the initial state does not call switch_language.
  bn_btn_->setChecked(i.lang() == "bn");
  en_btn_->setChecked(i.lang() == "en");
  // toggled, not clicked: a screen reader's action on a checkable button
  // toggles it without a click.
  connect(bn_btn_, &QPushButton::toggled, this, [this](bool) { switch_language(QStringLiteral("bn")); });
  connect(en_btn_, &QPushButton::toggled, this, [this](bool) { switch_language(QStringLiteral("en")); });
  root->addLayout(lang_row);

  auto* title = new QLabel(QStringLiteral("🟩 ") + i.tq("app_name"));
  title->setObjectName(QStringLiteral("h1"));
  title->setAlignment(Qt::AlignCenter);
  root->addWidget(title);
  auto* subtitle = new QLabel(i.tq("login"));
  subtitle->setObjectName(QStringLiteral("muted"));
  subtitle->setAlignment(Qt::AlignCenter);
  root->addWidget(subtitle);
  root->addSpacing(8);

  auto add_field = [&](const char* key, QLineEdit* edit) {
    auto* label = new QLabel(i.tq(key));
    label->setBuddy(edit);
    edit->setAccessibleName(i.tq(key));
    root->addWidget(label);
    root->addWidget(edit);
  };
  server_ = new QLineEdit(QString::fromStdString(text_of(ctx_.settings().get("server_base"))));
  add_field("server_url", server_);
  identifier_ = new QLineEdit;
  identifier_->setPlaceholderText(i.tq("shop_or_mobile"));
  add_field("shop_or_mobile", identifier_);
  pin_ = new QLineEdit;
  pin_->setEchoMode(QLineEdit::Password);
  add_field("pin", pin_);
  connect(pin_, &QLineEdit::returnPressed, this, &LoginWindow::do_login);

  error_ = new QLabel;
  error_->setWordWrap(true);
  error_->setStyleSheet(error_label_style());
  root->addWidget(error_);

  login_btn_ = new QPushButton(i.tq("login_btn"));
  login_btn_->setObjectName(QStringLiteral("primary"));
  connect(login_btn_, &QPushButton::clicked, this, &LoginWindow::do_login);
  root->addWidget(login_btn_);
  root->addStretch(1);

  identifier_->setFocus();
}

void LoginWindow::set_busy(bool busy) {
  login_btn_->setEnabled(!busy);
  bn_btn_->setEnabled(!busy);
  en_btn_->setEnabled(!busy);
}

void LoginWindow::show_failure(const QString& text) {
  set_busy(false);
  error_->setText(text);
}

// On success the window is left busy: DesktopApp::enter_main loads the shop next, and either
// replaces the window or calls show_failure, which unlocks it.
void LoginWindow::do_login() {
  // Return in the PIN field gets here without the button, so disabling the button alone would not
  // stop a second login.
  if (!login_btn_->isEnabled()) return;  // a call is already on its way
  std::string identifier = trim(identifier_->text().toStdString());
  std::string pin = pin_->text().toStdString();  // sent exactly as typed
  if (identifier.empty() || pin.empty()) {
    error_->setText(ctx_.i18n().tq("error_generic"));
    return;
  }
  std::string server = trim(server_->text().toStdString());
  if (auto err = ctx_.settings().set("server_base", server.empty() ? default_server_base() : server)) {
    // The address could not be stored: say so rather than log in against
    // an address the next start will not know.
    error_->setText(printer_error_text(ctx_.i18n(), *err));  // the settings file could not be written
    return;
  }

  // Comes after the early returns above, so none of them has to unlock the window again.
  set_busy(true);
  error_->clear();
  ApiClient* api = &ctx_.api();
  Session* session = &ctx_.session();
  run_async(
      this, [api, identifier, pin] { return api->login(identifier, pin); },
      [this, session](Json data) {
        std::string token = text_of(field(data, "token"));
        if (token.empty()) {
          show_failure(ctx_.i18n().tq("error_generic"));
          return;
        }
        Json user = record_of(data, "user");
        Json shop = record_of(data, "shop");
        // The protected store may wait on another process: it is written
        // off the interface thread, and the login goes on when it is done.
        run_async(
            this, [session, token, user, shop] { return session->persist(token, user, shop); },
            [this, token, user, shop](Session::Persisted saved) {
              // The order matters: enter_main, connected to logged_in, loads the shop through this
              // same ApiClient, so session and token must be in place before the signal. A token
              // that could not be stored still logs the user in; saved.stored passes that outcome
              // on.
              ctx_.session().adopt(token, user, shop, saved.stored);
              ctx_.api().set_token(token);
              emit logged_in();
            },
            [this](const std::string& message, int) { show_failure(QString::fromStdString(friendly_error(ctx_, message))); });
      },
      [this](const std::string& message, int) { show_failure(QString::fromStdString(friendly_error(ctx_, message))); });
}

// Runs on checking and unchecking alike. With "bn" current, pressing the bn button unchecks it and
// arrives here with "bn", so the check mark is only put back.
void LoginWindow::switch_language(const QString& lang) {
  std::string l = lang.toStdString();
  // The button of the current language stays checked, the other not.
  auto show_current = [this] {
    const bool bn = ctx_.i18n().lang() == "bn";
    // Without the blockers, unchecking en after a failed change from "bn" would emit toggled and
    // call switch_language("en") again.
    QSignalBlocker b1(bn_btn_), b2(en_btn_);
    bn_btn_->setChecked(bn);
    en_btn_->setChecked(!bn);
  };
  if (l == ctx_.i18n().lang()) {
    show_current();
    return;
  }
  if (auto err = ctx_.apply_language(l)) {
    show_current();
    error_->setText(printer_error_text(ctx_.i18n(), *err));  // the settings file could not be written
    return;
  }
  if (ctx_.on_language_changed) ctx_.on_language_changed();
}

}  // namespace kavelo
