/*
 * Ties the settings, the saved login, the language object and the API client together for the rest
 * of the program. The constructor builds the last two from the first two, so that order is fixed.
 * Shop and user are read from the bootstrap record first and from the saved login while that
 * record has none; the other views use the bootstrap record alone. A change of language goes to
 * the settings first and only then to the language object and to the translator that gives Qt its
 * button texts.
 */
#include "widgets/ctx.h"

#include "core/perms.h"
#include "core/async.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTranslator>

#include <map>

namespace kavelo {

namespace {

// The texts of the standard dialog buttons (OK, Yes, No, Cancel, ...) in
// the interface language: Qt asks its translators for them, and without
// one they stay English in a Bengali window.
class StandardButtonTexts : public QTranslator {
 public:
  std::string lang = "bn";
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char*, int) const override {
    // The lookup is by exact text, so "&OK" and "OK" need an entry each. `std::less<>` lets it run
    // on a string_view without building a string.
    static const std::map<std::string, const char*, std::less<>> KEYS = {
        {"OK", "btn_ok"},          {"&OK", "btn_ok"},           {"Yes", "btn_yes"},
        {"&Yes", "btn_yes"},       {"No", "btn_no"},            {"&No", "btn_no"},
        {"Cancel", "btn_cancel"},  {"Close", "btn_close"},      {"Save", "btn_save"},
        {"Apply", "btn_apply"},    {"Discard", "btn_discard"},  {"Don't Save", "btn_discard"},
        {"Open", "btn_open"},      {"Reset", "btn_reset"},      {"Retry", "btn_retry"},
        {"Ignore", "btn_ignore"},  {"Abort", "btn_abort"},      {"Help", "btn_help"},
        {"Restore Defaults", "btn_restore_defaults"},           {"Save All", "btn_save_all"},
        {"Yes to &All", "btn_yes_all"},                         {"N&o to All", "btn_no_all"},
    };
    // An empty result means "not mine": Qt then goes on to its other translators or keeps the
    // source text.
    if (!context || !source || std::string_view(context) != "QPlatformTheme") return {};
    auto it = KEYS.find(std::string_view(source));
    if (it == KEYS.end()) return {};
    return I18n(lang).tq(it->second);
  }
};

// One per process, installed with the first context of a running
// application; it follows the language of the newest context.
void set_button_language(const std::string& lang) {
  // The translator is a child of the application and dies with it. The QPointer then turns null,
  // so a later application gets a new translator and the old `texts` pointer is not used again.
  static QPointer<QCoreApplication> installed_on;
  static StandardButtonTexts* texts = nullptr;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (installed_on != app) {
    texts = new StandardButtonTexts;
    texts->setParent(app);
    QCoreApplication::installTranslator(texts);
    installed_on = app;
  }
  texts->lang = lang;
}

}  // namespace

Ctx::Ctx() : Ctx(std::make_unique<Settings>(), std::make_unique<Session>()) {}

// Both pointers must be set, since they are dereferenced at once.
Ctx::Ctx(std::unique_ptr<Settings> settings, std::unique_ptr<Session> session)
    : settings_(std::move(settings)), session_(std::move(session)) {
  i18n_ = std::make_unique<I18n>(settings_->language());
  set_button_language(i18n_->lang());
  api_ = std::make_unique<ApiClient>(*settings_, session_->token());
}

Ctx::~Ctx() {
  // Worker threads borrow the API client and the settings; let the ones
  // still running finish before those go. (The program itself ends without
  // destroying the context while calls are in flight.)
  wait_for_workers(30000);
}

Json Ctx::shop() const {
  Json s = record_of(bootstrap_, "shop");
  if (!s.empty()) return s;
  return session_->shop().is_object() ? session_->shop() : Json::object();
}

// is_owner() and has_perm() go through here, so until a bootstrap record arrives they judge by the
// saved login.
Json Ctx::user() const {
  Json u = record_of(bootstrap_, "user");
  if (!u.empty()) return u;
  return session_->user().is_object() ? session_->user() : Json::object();
}

bool Ctx::is_owner() const { return kavelo::is_owner(user()); }
bool Ctx::has_perm(const std::string& key) const { return kavelo::has_perm(user(), key); }
Json Ctx::stats() const { return record_of(bootstrap_, "stats"); }
Json Ctx::restaurant() const { return record_of(bootstrap_, "restaurant"); }
bool Ctx::restaurant_on() const { return truthy(field(restaurant(), "enabled")); }
bool Ctx::warranty_on() const { return warranty_on_of(bootstrap_); }
std::vector<std::string> Ctx::payment_methods() const { return payment_methods_of(bootstrap_); }
Json Ctx::tax_config() const { return record_of(bootstrap_, "tax_config"); }
Json Ctx::points_config() const { return record_of(bootstrap_, "points_config"); }

// When the settings refuse the value, the return comes before anything else is touched. On success
// the old I18n object is destroyed, so a reference taken from i18n() earlier must be fetched
// again. `on_language_changed` is not called here.
std::optional<std::string> Ctx::apply_language(const std::string& lang) {
  std::string l = normalize_lang(lang);
  if (auto err = settings_->set("language", l)) return err;
  i18n_ = std::make_unique<I18n>(l);
  set_button_language(l);
  return std::nullopt;
}

// The result is never empty. A `name` wins over a `label`, and entries without text are dropped:
// [{"name": "", "label": "Card"}, ""] gives just "Card".
std::vector<std::string> payment_methods_of(const Json& bootstrap) {
  static const std::vector<std::string> FALLBACK = {"নগদ", "বিকাশ"};
  const Json& list = field(bootstrap, "payment_methods");
  if (!list.is_array() || list.empty()) return FALLBACK;
  std::vector<std::string> out;
  for (const auto& el : list) {
    std::string name;
    if (el.is_object()) {
      name = text_of(field(el, "name"));
      if (name.empty()) name = text_of(field(el, "label"));
    } else {
      name = text_of(el);
    }
    if (!name.empty()) out.push_back(name);
  }
  return out.empty() ? FALLBACK : out;
}

bool warranty_on_of(const Json& bootstrap) {
  const Json& v = field(bootstrap, "warranty_enabled");
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  // Only the exact text "0" turns it off; "", "false" and "0.0" all count as on.
  if (v.is_string()) return v.get<std::string>() != "0";
  return true;
}

}  // namespace kavelo
