#include "store/target.h"

#include <libpq-fe.h>

#include <cctype>
#include <stdexcept>

namespace kavelo::server::store {

// Only s is lowered, so the prefix has to be given in lower case.
static bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

bool is_postgres_uri(std::string_view text) {
  return starts_with_nocase(text, "postgresql://") || starts_with_nocase(text, "postgres://");
}

// The scheme of "scheme://rest" (letters, digits, '+', '-', '.'; a letter
// first), or empty when the text does not start with one.
static std::string_view scheme_of(std::string_view text) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return {};
  for (std::size_t i = 1; i < sep; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return text.substr(0, sep);
}

std::string normalize_db_target(std::string_view text) {
  if (text.empty()) throw std::invalid_argument("--db needs a path or a postgresql:// address");
  if (is_postgres_uri(text)) {
    if (text.find_first_of("\r\n") != std::string_view::npos)
      throw std::invalid_argument("--db: a postgresql:// address cannot hold a line break");
    return std::string(text);
  }
  if (starts_with_nocase(text, "sqlite:")) {
    std::string_view path = text.substr(7);
    if (path.empty()) throw std::invalid_argument("--db sqlite: needs a file path after the colon");
    return std::string(path);
  }
  std::string_view scheme = scheme_of(text);
  if (!scheme.empty())
    throw std::invalid_argument("--db: \"" + std::string(scheme) +
                                "://\" is not a database this server can use; give a file path (or sqlite:PATH) "
                                "for an SQLite file, or a postgresql:// address for PostgreSQL");
  return std::string(text);
}

std::string postgres_database_name(const std::string& uri) {
  char* err = nullptr;
  // A text libpq cannot parse gives null, the loop is skipped and the name falls back to
  // "postgres". Options the address does not set have a null val.
  PQconninfoOption* opts = PQconninfoParse(uri.c_str(), &err);
  if (err) PQfreemem(err);
  std::string db, user;
  for (PQconninfoOption* o = opts; o && o->keyword; ++o) {
    if (!o->val) continue;
    if (std::string_view(o->keyword) == "dbname") db = o->val;
    if (std::string_view(o->keyword) == "user") user = o->val;
  }
  if (opts) PQconninfoFree(opts);
  std::string name = !db.empty() ? db : !user.empty() ? user : "postgres";
  // Other characters become '_', so "shop.main" gives "shop_main" and no path separator gets into
  // the name.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  return name;
}

}  // namespace kavelo::server::store
