// The application context: one per process, handed to every window, page
// and dialog. Owns the settings, the saved login, the language object and
// the API client, and holds the last bootstrap record with views over it.
#pragma once

#include "core/api_client.h"
#include "core/config.h"
#include "l10n/i18n.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavelo {

class Ctx {
 public:
  Ctx();  // real configuration folder and protected store
  Ctx(std::unique_ptr<Settings> settings, std::unique_ptr<Session> session);
  ~Ctx();

  Settings& settings() { return *settings_; }
  const Settings& settings() const { return *settings_; }
  Session& session() { return *session_; }
  const Session& session() const { return *session_; }
  ApiClient& api() { return *api_; }
  const I18n& i18n() const { return *i18n_; }

  const Json& bootstrap() const { return bootstrap_; }
  void set_bootstrap(Json record) { bootstrap_ = record.is_object() ? std::move(record) : Json::object(); }

  // Views over the bootstrap record, read afresh on every call.
  Json shop() const;
  Json user() const;
  bool is_owner() const;
  bool has_perm(const std::string& key) const;
  Json stats() const;
  Json restaurant() const;
  bool restaurant_on() const;
  bool warranty_on() const;
  std::vector<std::string> payment_methods() const;
  Json tax_config() const;
  Json points_config() const;

  // Stores the language and replaces the language object; when the
  // settings file cannot be written nothing changes and the error text is
  // returned.
  std::optional<std::string> apply_language(const std::string& lang);
  std::function<void()> on_language_changed;

 private:
  std::unique_ptr<Settings> settings_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<I18n> i18n_;
  std::unique_ptr<ApiClient> api_;
  Json bootstrap_ = Json::object();
};

// Names of the payment methods of a bootstrap record (see Ctx).
std::vector<std::string> payment_methods_of(const Json& bootstrap);
// warranty_enabled: absent/null/anything but 0, "0", false counts as on.
bool warranty_on_of(const Json& bootstrap);

}  // namespace kavelo
