// The sign-in window: shop name or mobile, PIN, server address, language.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kavelo {

class Ctx;

class LoginWindow : public QWidget {
  Q_OBJECT
 public:
  explicit LoginWindow(Ctx& ctx, QWidget* parent = nullptr);

  void do_login();
  void switch_language(const QString& lang);
  // While busy (a login or the loading of the shop after it) the window
  // takes no second login and no language change.
  void set_busy(bool busy);
  void show_failure(const QString& text);

  QLineEdit* server_edit() const { return server_; }
  QLineEdit* identifier_edit() const { return identifier_; }
  QLineEdit* pin_edit() const { return pin_; }
  QPushButton* login_button() const { return login_btn_; }
  QLabel* error_label() const { return error_; }
  QPushButton* bn_button() const { return bn_btn_; }
  QPushButton* en_button() const { return en_btn_; }

 signals:
  void logged_in();

 private:
  Ctx& ctx_;
  QLineEdit* server_ = nullptr;
  QLineEdit* identifier_ = nullptr;
  QLineEdit* pin_ = nullptr;
  QPushButton* login_btn_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* bn_btn_ = nullptr;
  QPushButton* en_btn_ = nullptr;
};

}  // namespace kavelo
