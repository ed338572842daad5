// The working window after login: sidebar, page stack, dashboard.
#pragma once

#include "core/records.h"
#include "widgets/page_hooks.h"

#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QButtonGroup;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace kavelo {

class Ctx;
class PosPage;
class QrKotPoller;
class SerialScanner;

class MainWindow;

// One page of the main window: key, sidebar icon and label key, and how it
// is built (null: a placeholder with the page's title). Who may see it is
// decided by the permission rules (PAGE_PERMS), restaurant mode
// (RESTAURANT_PAGES) and the warranty switch.
struct PageInfo {
  const char* key;
  const char* icon;
  const char* label_key;
  QWidget* (*factory)(MainWindow& window, Ctx& ctx);
};

// The page table (ui_main_pages.cpp), in sidebar and stack order. Adding a
// page touches this table and the page's own folder only. A page is built
// when it is first shown (the dashboard and the counter with the window);
// its constructor does no blocking work and starts its first fetch in the
// background.
extern const std::vector<PageInfo> PAGES;
extern const std::vector<std::string> RESTAURANT_PAGES;
extern const std::vector<std::string> REFRESH_ON_SHOW;

// Dashboard cards: key, stats field, money (true) or count.
struct CardInfo {
  const char* key;
  const char* field;
  bool money;
};
extern const std::vector<CardInfo> DASHBOARD_CARDS;

class DashboardPage : public QWidget {
  Q_OBJECT
 public:
  DashboardPage(Ctx& ctx, std::function<void()> on_refreshed, QWidget* parent = nullptr);
  void render();
  Q_INVOKABLE void refresh();

  // Card keys shown, in grid order (row by row).
  std::vector<std::string> card_keys() const;
  QLabel* error_label() const { return error_; }
  QLabel* title_label() const { return title_; }
  QPushButton* refresh_button() const { return refresh_btn_; }
  QGridLayout* grid() const { return grid_; }
  QWidget* card(const std::string& key) const;

 private:
  Ctx& ctx_;
  std::function<void()> on_refreshed_;
  QLabel* title_ = nullptr;
  QLabel* user_line_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* refresh_btn_ = nullptr;
  QGridLayout* grid_ = nullptr;
  std::vector<std::pair<std::string, QWidget*>> cards_;
  int refresh_seq_ = 0;  // replies older than the newest refresh are dropped
};

// The main window's first size: `wanted` where it fits into the screen's
// free area (`available`), else bounded by it.
QSize initial_window_size(const QSize& wanted, const QRect& available);

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(Ctx& ctx, QWidget* parent = nullptr);
  ~MainWindow() override;

  void show_page(const std::string& key);
  bool nav_visible(const std::string& key) const;
  void sync_restaurant_nav();
  void context_refreshed();
  void after_sale();
  void load_ticket(const Json& ticket);
  void new_ticket(const Json& table_no);
  void open_refund(const Json& sale_id);
  void apply_serial();
  void settings_saved();
  void on_serial_scan(const QString& code);
  void logout();

  // The hooks handed to the pages below the shell: each calls the method
  // of the same name on this window.
  PageHooks page_hooks();

  // What is on screen and what the sidebar offers (tests read these).
  // page() builds the page if it was not built yet.
  std::string current_page() const;
  QWidget* page(const std::string& key) const;
  QPushButton* nav_button(const std::string& key) const;
  std::vector<std::string> visible_nav_keys() const;
  DashboardPage* dashboard() const { return dashboard_; }
  PosPage* pos_page() const { return pos_; }
  SerialScanner* serial_scanner() const { return scanner_; }
  QPushButton* logout_button() const { return logout_btn_; }
  QrKotPoller* qr_poller() const { return qr_poller_; }

 signals:
  void logged_out();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // True (after saying so) while a money call or a sale is on its way.
  bool refuse_while_calling();
  QWidget* placeholder_page(const QString& title);
  // The page of `key`, built now if it was not yet; null for an unknown key.
  QWidget* build_page(const std::string& key);
  // The page of `key` if it is built, else null.
  QWidget* built_page(const std::string& key) const;
  void stop_workers();
  Ctx& ctx_;
  QStackedWidget* stack_ = nullptr;
  DashboardPage* dashboard_ = nullptr;
  PosPage* pos_ = nullptr;
  QrKotPoller* qr_poller_ = nullptr;  // prints guests' QR orders, a child of the window
  SerialScanner* scanner_ = nullptr;  // the serial barcode reader, a child of the window
  std::map<std::string, QWidget*> pages_;        // the page widgets built so far
  std::map<std::string, QScrollArea*> wrappers_;  // their scroll areas in the stack
  std::map<std::string, QPushButton*> nav_;
  QButtonGroup* nav_group_ = nullptr;
  QPushButton* logout_btn_ = nullptr;
  bool closing_ = false;
};

}  // namespace kavelo
