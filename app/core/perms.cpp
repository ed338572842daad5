/*
 * Decides what a user may see from the role and permissions in the user record. Page and card
 * checks both look up a gate in their table and leave the decision to has_perm.
 */
#include "core/perms.h"

namespace kavelo {

bool is_owner(const Json& user) {
  const Json& role = field(user, "role");
  return !role.is_null() && text_of(role) == "owner";
}

bool has_perm(const Json& user, const std::string& key) {
  if (key.empty()) return true;
  if (is_owner(user)) return true;
  // Owners have returned above, so an "owner" entry in the permissions list grants nothing.
  if (key == "owner") return false;
  const Json& perms = field(user, "permissions");
  if (!perms.is_array()) return false;
  for (const auto& p : perms)
    if (p.is_string() && p.get<std::string>() == key) return true;
  return false;
}

static bool gate_passes(const Json& user, const std::map<std::string, std::string>& table,
                        const std::string& key) {
  // A key without an entry passes for everyone, so a page that needs a gate must be in the table.
  auto it = table.find(key);
  return it == table.end() || has_perm(user, it->second);
}

bool page_visible(const Json& user, const std::string& page) { return gate_passes(user, PAGE_PERMS, page); }
bool card_visible(const Json& user, const std::string& card) { return gate_passes(user, CARD_PERMS, card); }

}  // namespace kavelo
