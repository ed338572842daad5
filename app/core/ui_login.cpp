/*
 * Builds the login form, sends the login call without blocking the window, and stores the session
 * when a token comes back. The button and Enter in the PIN field both lead to do_login, whose two
 * callbacks either finish the login or show an error. The enabled state of the login button
 * doubles as the mark that a call is running. Language clicks go through switch_language, which
 * leaves any rebuilding of the texts to a callback in the context.
 */
#include "core/ui_login.h"

#include "core/ctx.h"
#include "core/style.h"
#include "core/ui_common.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelo {

LoginWindow::LoginWindow(Ctx& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(i.tq("app_name"));
  resize(430, 470);
  // A QWidget subclass does not paint a style sheet background by itself without this attribute.
  // In the selector below, "--" stands for the "::" of the namespace, as Qt style sheets require.
  setAttribute(Qt::WA_StyledBackground, true);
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
  bn_btn_->setChecked(i.lang() == "bn");
  en_btn_->setChecked(i.lang() == "en");
  connect(bn_btn_, &QPushButton::clicked, this, [this] { switch_language(QStringLiteral("bn")); });
  connect(en_btn_, &QPushButton::clicked, this, [this] { switch_language(QStringLiteral("en")); });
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
  // Enter reaches do_login without passing through the button, so a disabled button alone would
  // not stop a second call; do_login checks it for that reason.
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

void LoginWindow::do_login() {
  if (!login_btn_->isEnabled()) return;  // a call is already on its way
  std::string identifier = trim(identifier_->text().toStdString());
  std::string pin = pin_->text().toStdString();  // sent exactly as typed
  // Only the identifier is trimmed, so a PIN made of blanks passes this check and is sent.
  if (identifier.empty() || pin.empty()) {
    error_->setText(ctx_.i18n().tq("error_generic"));
    return;
  }
  std::string server = trim(server_->text().toStdString());
  // Stored before the call starts, so the address stays even when the login fails. Clearing the
  // field brings back the default.
  ctx_.settings().set("server_base", server.empty() ? default_server_base() : server);

  login_btn_->setEnabled(false);
  error_->clear();
  // The call captures the client's address and copies of both strings, and touches no widget. The
  // client must outlive the call.
  ApiClient* api = &ctx_.api();
  run_async(
      this, [api, identifier, pin] { return api->login(identifier, pin); },
      [this](Json data) {
        // Enabled again before the token check, so the early return below still leaves the user
        // able to retry.
        login_btn_->setEnabled(true);
        std::string token = text_of(field(data, "token"));
        if (token.empty()) {
          error_->setText(ctx_.i18n().tq("error_generic"));
          return;
        }
        // The session and the client's token are set before the signal, because directly connected
        // slots run inside emit and must find both in place.
        ctx_.session().save(token, record_of(data, "user"), record_of(data, "shop"));
        ctx_.api().set_token(token);
        emit logged_in();
      },
      [this](const std::string& message, int) {
        login_btn_->setEnabled(true);
        error_->setText(QString::fromStdString(friendly_error(ctx_, message)));
      });
}

// A click on a checkable button has already toggled it, so clicking the current language would
// uncheck it; that case only restores both buttons.
void LoginWindow::switch_language(const QString& lang) {
  std::string l = lang.toStdString();
  if (l == ctx_.i18n().lang()) {
    // Keep the button of the current language checked.
    bn_btn_->setChecked(l == "bn");
    en_btn_->setChecked(l == "en");
    return;
  }
  ctx_.apply_language(l);
  // Runs after apply_language so that the callback sees the new language.
  if (ctx_.on_language_changed) ctx_.on_language_changed();
}

}  // namespace kavelo
