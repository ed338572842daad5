// The shop-account sections of the settings page.
#include "admin/ui_shop_settings.h"

namespace kavelo {

std::vector<std::pair<std::string, SettingsSection*>> make_account_sections(Ctx&, ShopSettingsPage*) { return {}; }

}  // namespace kavelo
