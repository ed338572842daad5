// Sends the counter's offline sales (Outbox) to the shop server: at once
// when the program starts, and every few seconds while sales wait or the
// server was last found out of reach. One sale at a time, in the order of
// sale, on a worker thread; a sale the server took leaves the outbox, one
// it refused is kept for attention with its text, and a server still out
// of reach ends the round until the next check. The server books each
// request id once, so a sale sent again after a lost reply is no second
// sale.
//
// One per program (the shell makes it); pages reach it through instance(),
// which is null when there is none (then the counter sells online only).
// Everything here is called, and calls back, on the interface thread.
//
// It also keeps this counter's last shop record and product list, so that
// the program opened while the server is out of reach can still sell.
#pragma once

#include "counter/outbox.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace kavelo {

class Ctx;

class OutboxSender : public QObject {
  Q_OBJECT
 public:
  // `folder`: where outbox.json and the kept shop record and product list
  // live (the configuration folder).
  OutboxSender(Ctx& ctx, std::filesystem::path folder, QObject* parent = nullptr);
  ~OutboxSender() override;
  static OutboxSender* instance();

  Outbox& outbox() { return *outbox_; }
  // True while the server is taken to be out of reach: the last call to it
  // found none, and no call has reached it since.
  bool offline() const { return offline_; }
  // A page's call found no server (or found it again).
  void set_offline(bool offline);
  bool sending() const { return sending_; }

  // Starts a round now unless one runs (then another follows it).
  void send_now();

  // Books a sale offline (written to the disk on a worker) and calls back
  // with the entry, or with the error text when it could not be kept.
  using BookedFn = std::function<void(std::optional<OutboxEntry> entry, const std::string& error)>;
  void book(const std::string& request_id, long long sold_at, const Json& payload, double total, QObject* context,
            BookedFn done);

  // The owner has settled a sale the server refused (booked it by hand,
  // or found it need not be): it leaves the outbox (on a worker).
  void settle(const std::string& request_id);

  const std::filesystem::path& folder() const { return folder_; }

  // The last shop record and product list the server gave, kept in
  // `folder` (empty records when none was kept), with the time the list
  // was loaded. Blocking file work: called on worker threads.
  static Json last_bootstrap(const std::filesystem::path& folder);
  static void keep_bootstrap(const std::filesystem::path& folder, const Json& rec);
  struct KeptProducts {
    Json items = Json::array();
    long long loaded_at = 0;
  };
  static KeptProducts last_products(const std::filesystem::path& folder);
  static void keep_products(const std::filesystem::path& folder, const Json& items, long long loaded_at);

  int check_interval_ms() const;
  void set_check_interval_ms(int ms);

 signals:
  // The outbox or the offline state changed (banner, disabled actions).
  void changed();
  // A round ended: how many sales the server took and refused.
  void round_done(int sent, int refused);

 private:
  struct Round {
    int sent = 0;
    int refused = 0;
    bool unreachable = false;
    bool stopped = false;  // the login is gone or not allowed: try later
  };
  void round_over(const std::optional<Round>& r);
  void schedule();

  Ctx& ctx_;
  std::filesystem::path folder_;
  std::shared_ptr<Outbox> outbox_;
  QTimer* timer_ = nullptr;
  bool offline_ = false;
  bool sending_ = false;
  bool again_ = false;
};

}  // namespace kavelo
