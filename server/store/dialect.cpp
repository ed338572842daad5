/*
 * Turns SQL in the SQLite form into SQL that PostgreSQL accepts, by cutting the text into tokens,
 * editing the text of single tokens and joining them again. to_postgres names the subqueries
 * first, then walks the tokens once for placeholders and keywords; postgres_ddl first splits a
 * script into statements, so that it can drop whole ones, and then rewrites column types. There is
 * no grammar behind this: a keyword is recognised by the tokens next to it. The rewriting passes
 * change or empty a token's text but never add or remove tokens, so indexes and references into
 * the list stay valid. Nothing is remembered from one call to the next.
 */
#include "store/dialect.h"

#include <cctype>
#include <vector>

namespace kavelo::server::store {

namespace {

// The kind decides what may be rewritten: keywords are looked for in word tokens, placeholders and
// parentheses in other tokens, and quoted text is never edited. The text is a copy, so tokens do
// not depend on the input staying alive.
struct Token {
  enum Kind { word, quoted, space, other } kind;
  std::string text;
};

// A digit cannot start a word, so the number in "?12" arrives as the separate tokens "1" and "2",
// which to_postgres gathers. The cast matters because the character functions are undefined for
// negative char values.
bool word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Words, quoted text ('..', "..", with doubled quotes inside), comments
// (kept as quoted: never rewritten), runs of white space and single other
// characters. Bytes beyond ASCII are "other" and pass through untouched.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    std::size_t j = i + 1;
    Token::Kind kind = Token::other;
    if (c == '\'' || c == '"') {
      // A doubled quote is stepped over as a pair, so 'it''s' is one token of seven characters.
      // Without a closing quote the token runs to the end of the input.
      kind = Token::quoted;
      while (j < s.size()) {
        if (s[j] == c) {
          if (j + 1 < s.size() && s[j + 1] == c) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      kind = Token::quoted;
      while (j < s.size() && s[j] != '\n') ++j;
    } else if (word_start(c)) {
      kind = Token::word;
      while (j < s.size() && word_char(s[j])) ++j;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      kind = Token::space;
      while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    }
    // Each token starts where the one before ended and holds at least one character, so the loop
    // ends and joining unedited tokens gives back the input exactly.
    out.push_back({kind, std::string(s.substr(i, j - i))});
    i = j;
  }
  return out;
}

// Used for comparing only; tokens keep their own spelling unless they are replaced.
std::string upper(std::string_view w) {
  std::string u(w);
  for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return u;
}

// The word to look for must be given in capitals, since only the token's side is folded. Quoted
// text never matches, even when it spells a keyword.
bool is_word(const Token& t, std::string_view w) { return t.kind == Token::word && upper(t.text) == w; }

// The index of the next token after `i` that is not white space, or size().
std::size_t next_solid(const std::vector<Token>& ts, std::size_t i) {
  for (++i; i < ts.size(); ++i)
    if (ts[i].kind != Token::space) return i;
  return ts.size();
}

// The search starts before `i`, so passing size() finds the last solid token. size() also means
// that nothing was found, so callers compare with it before indexing.
std::size_t prev_solid(const std::vector<Token>& ts, std::size_t i) {
  while (i > 0) {
    --i;
    if (ts[i].kind != Token::space) return i;
  }
  return ts.size();
}

std::string join(const std::vector<Token>& ts) {
  std::string out;
  for (const auto& t : ts) out += t.text;
  return out;
}

}  // namespace

// PostgreSQL wants a name for every subquery in FROM or JOIN; SQLite does
// not. One without is given "AS sub<N>".
void name_subqueries(std::vector<Token>& ts) {
  // Words that can follow a subquery without being its name. Any other word after the closing
  // parenthesis is taken as an alias, or as the AS before one, so a clause keyword absent from
  // this list would leave the subquery unnamed.
  static const char* const after_clause[] = {"WHERE", "GROUP", "ORDER", "LIMIT",  "UNION",  "EXCEPT", "INTERSECT",
                                             "JOIN",  "LEFT",  "INNER", "CROSS",  "ON",     "HAVING", "WINDOW",
                                             "OFFSET", "NATURAL", "FULL", "RIGHT", "USING"};
  std::vector<bool> derived;  // one per open parenthesis
  int named = 0;
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (ts[i].kind != Token::other) continue;
    if (ts[i].text == "(") {
      std::size_t p = prev_solid(ts, i);
      // Only a parenthesis directly after FROM or JOIN opens a subquery that needs a name. In "IN
      // (" or "FROM json_each(" another word stands before it; false is still pushed, to keep the
      // stack in step with the closing parentheses.
      derived.push_back(p < ts.size() && (is_word(ts[p], "FROM") || is_word(ts[p], "JOIN")));
    } else if (ts[i].text == ")" && !derived.empty()) {
      const bool was_derived = derived.back();
      derived.pop_back();
      if (!was_derived) continue;
      std::size_t n = next_solid(ts, i);
      // Stays true when the statement ends here or a comma or another parenthesis follows, since
      // none of these is an alias.
      bool needs_name = true;
      if (n < ts.size() && ts[n].kind == Token::word) {
        const std::string u = upper(ts[n].text);
        needs_name = false;
        for (const char* k : after_clause)
          if (u == k) needs_name = true;
      } else if (n < ts.size() && ts[n].kind == Token::quoted && ts[n].text[0] == '"') {
        needs_name = false;
      }
      // The name goes into the parenthesis token itself, so the token count stays the same. "FROM
      // (SELECT 1 AS n) WHERE n > 0" becomes "FROM (SELECT 1 AS n) AS sub1 WHERE n > 0". Inner
      // subqueries close first and so get the lower numbers.
      if (needs_name) ts[i].text += " AS sub" + std::to_string(++named);
    }
  }
}

std::string to_postgres(std::string_view sql) {
  std::vector<Token> ts = tokenize(sql);
  name_subqueries(ts);
  int highest = 0;
  bool ignore_conflicts = false;
  for (std::size_t i = 0; i < ts.size(); ++i) {
    Token& t = ts[i];
    if (t.kind == Token::other && t.text == "?") {
      // "?NNN" arrives as "?" followed by a number (an "other" run of digits
      // is split per character, so gather them here).
      std::string digits;
      std::size_t j = i + 1;
      while (j < ts.size() && ts[j].kind == Token::other && ts[j].text.size() == 1 &&
             std::isdigit(static_cast<unsigned char>(ts[j].text[0]))) {
        digits += ts[j].text;
        ts[j].text.clear();
        ++j;
      }
      // In "a = ?2 AND b = ?" the first placeholder becomes $2 and raises `highest` to 2, so the
      // bare one becomes $3. Repeating a number refers to the same parameter again.
      int n = digits.empty() ? highest + 1 : std::stoi(digits);
      if (n > highest) highest = n;
      t.text = "$" + std::to_string(n);
    } else if (t.kind == Token::word) {
      const std::string u = upper(t.text);
      if (u == "LIKE") {
        t.text = "ILIKE";
      } else if (u == "INTEGER") {
        t.text = "BIGINT";
      } else if (u == "REAL") {
        t.text = "DOUBLE PRECISION";
      } else if (u == "OR" && i > 0) {
        // INSERT OR IGNORE
        std::size_t before = prev_solid(ts, i), after = next_solid(ts, i);
        // OR is also the logical operator, so both neighbours must match before anything is
        // removed. Emptying the two words and the space after each leaves "INSERT INTO" with a
        // single space.
        if (before < ts.size() && is_word(ts[before], "INSERT") && after < ts.size() && is_word(ts[after], "IGNORE")) {
          t.text.clear();
          ts[after].text.clear();
          if (i + 1 < ts.size() && ts[i + 1].kind == Token::space) ts[i + 1].text.clear();
          if (after + 1 < ts.size() && ts[after + 1].kind == Token::space) ts[after + 1].text.clear();
          ignore_conflicts = true;
        }
      }
    }
  }
  std::string out = join(ts);
  // The conflict clause belongs at the end of the statement, so a closing semicolon and white
  // space are taken off first; otherwise the clause would stand after the semicolon, as a
  // statement of its own.
  if (ignore_conflicts) {
    while (!out.empty() && (std::isspace(static_cast<unsigned char>(out.back())) || out.back() == ';')) out.pop_back();
    out += " ON CONFLICT DO NOTHING";
  }
  return out;
}

// Splits a script into statements at top-level semicolons; a CREATE TRIGGER
// runs to its END.
static std::vector<std::vector<Token>> statements(std::string_view ddl) {
  // Starts with one empty statement, so out.back() is valid from the first token on.
  std::vector<std::vector<Token>> out(1);
  bool in_trigger = false;
  for (Token& t : tokenize(ddl)) {
    auto& cur = out.back();
    if (t.kind == Token::word && upper(t.text) == "TRIGGER" && !cur.empty()) {
      // The current token is not in `cur` yet, so this finds the word before TRIGGER.
      std::size_t p = prev_solid(cur, cur.size());
      if (p < cur.size() && (is_word(cur[p], "CREATE") || is_word(cur[p], "EXISTS"))) in_trigger = true;
      // "CREATE TRIGGER IF NOT EXISTS name": the word TRIGGER follows CREATE
      if (p < cur.size() && is_word(cur[p], "CREATE")) in_trigger = true;
    }
    // END is handled before the semicolon test: semicolons inside the trigger's body do not split
    // it, while the one after END does.
    if (in_trigger && t.kind == Token::word && upper(t.text) == "END") in_trigger = false;
    // Must be worked out before the token is moved into the statement. The semicolon stays with
    // the statement it ends, and what follows the last one may be an empty statement, which
    // postgres_ddl skips.
    const bool ends = t.kind == Token::other && t.text == ";" && !in_trigger;
    cur.push_back(std::move(t));
    if (ends) out.emplace_back();
  }
  return out;
}

std::string postgres_ddl(std::string_view ddl) {
  std::string out;
  for (auto& st : statements(ddl)) {
    // Nothing but white space and comments: nothing to run.
    bool solid = false;
    // Set for a statement with an unquoted word that is VIRTUAL or TRIGGER or begins with
    // PRODUCT_SEARCH. Every trigger is therefore left out, whatever table it is on, and so is a
    // statement that merely mentions a product_search name.
    bool search_index = false;
    for (const auto& t : st) {
      if (t.kind == Token::word || (t.kind == Token::other && t.text != ";")) solid = true;
      if (t.kind == Token::word && (upper(t.text).rfind("PRODUCT_SEARCH", 0) == 0 || upper(t.text) == "VIRTUAL" ||
                                    upper(t.text) == "TRIGGER"))
        search_index = true;
    }
    if (!solid || search_index) continue;
    for (std::size_t i = 0; i < st.size(); ++i) {
      Token& t = st[i];
      if (t.kind != Token::word) continue;
      const std::string u = upper(t.text);
      if (u == "INTEGER") {
        std::size_t before = prev_solid(st, i), a = next_solid(st, i);
        std::size_t b = a < st.size() ? next_solid(st, a) : st.size();
        std::size_t c = b < st.size() ? next_solid(st, b) : st.size();
        // "id INTEGER PRIMARY KEY" becomes "id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY
        // KEY", and BY DEFAULT still lets an INSERT give its own id. A key that REFERENCES another
        // table takes its value from there, so it stays a plain BIGINT, as does a key column not
        // called id.
        const bool key = a < st.size() && is_word(st[a], "PRIMARY") && b < st.size() && is_word(st[b], "KEY");
        const bool refers = c < st.size() && is_word(st[c], "REFERENCES");
        if (key && !refers && before < st.size() && is_word(st[before], "ID"))
          t.text = "BIGINT GENERATED BY DEFAULT AS IDENTITY";
        else
          t.text = "BIGINT";
      } else if (u == "REAL") {
        t.text = "DOUBLE PRECISION";
      } else if (u == "BLOB") {
        t.text = "BYTEA";
      }
    }
    std::string s = join(st);
    out += s;
    // Only the last statement of a script can come without its semicolon.
    if (s.find(';') == std::string::npos) out += ";";
  }
  return out;
}

// The script can run again on the same database: functions are replaced, and the collation is
// created only when absent. max and min give NULL when either argument is NULL, unlike GREATEST
// and LEAST, which skip NULLs. round goes through numeric, which takes 2.5 to 3, where rounding a
// double usually gives the even 2.
std::string postgres_functions() {
  // In date(), months are counted from year 0 and the day is added as an offset from the first of
  // the month: 2024-01-31 plus one month is 24289 months, so 2024-02-01 plus 30 days, 2024-03-02.
  // An unreadable day or an unknown modifier gives NULL. json_each returns bigint values, so a
  // list element that is not an integer raises an error. If the ICU collation cannot be created, a
  // copy of "C" takes the name, so statements that use it still run.
  return R"SQL(
CREATE OR REPLACE FUNCTION fold_digits(text) RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
  $$ SELECT translate($1, '০১২৩৪৫৬৭৮৯', '0123456789') $$;
CREATE OR REPLACE FUNCTION max(double precision, double precision) RETURNS double precision
  LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
  $$ SELECT CASE WHEN $1 IS NULL OR $2 IS NULL THEN NULL WHEN $1 >= $2 THEN $1 ELSE $2 END $$;
CREATE OR REPLACE FUNCTION max(bigint, bigint) RETURNS bigint LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
  $$ SELECT CASE WHEN $1 IS NULL OR $2 IS NULL THEN NULL WHEN $1 >= $2 THEN $1 ELSE $2 END $$;
CREATE OR REPLACE FUNCTION min(double precision, double precision) RETURNS double precision
  LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
  $$ SELECT CASE WHEN $1 IS NULL OR $2 IS NULL THEN NULL WHEN $1 <= $2 THEN $1 ELSE $2 END $$;
CREATE OR REPLACE FUNCTION min(bigint, bigint) RETURNS bigint LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
  $$ SELECT CASE WHEN $1 IS NULL OR $2 IS NULL THEN NULL WHEN $1 <= $2 THEN $1 ELSE $2 END $$;
CREATE OR REPLACE FUNCTION round(double precision) RETURNS double precision LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
  $$ SELECT pg_catalog.round($1::numeric)::double precision $$;
CREATE OR REPLACE FUNCTION round(double precision, integer) RETURNS double precision
  LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
  $$ SELECT pg_catalog.round($1::numeric, $2)::double precision $$;
-- date(day, modifier) for the two forms the shop uses: ('now', 'localtime')
-- and (yyyy-mm-dd, '+N months' / '+N days'), months added as SQLite adds them
-- (the 31st plus one month runs into the month after, never clamped).
CREATE OR REPLACE FUNCTION date(text, text) RETURNS text LANGUAGE plpgsql STABLE PARALLEL SAFE AS $$
DECLARE
  d date;
  n integer;
  m text := lower(trim($2));
  months integer;
BEGIN
  IF $1 IS NULL OR $2 IS NULL THEN RETURN NULL; END IF;
  IF lower($1) = 'now' THEN
    IF m = 'localtime' THEN RETURN to_char(localtimestamp, 'YYYY-MM-DD'); END IF;
    d := (now() AT TIME ZONE 'UTC')::date;
  ELSE
    BEGIN
      d := to_date($1, 'YYYY-MM-DD');
    EXCEPTION WHEN OTHERS THEN
      RETURN NULL;
    END;
    IF $1 !~ '^\d{4}-\d{2}-\d{2}' THEN RETURN NULL; END IF;
  END IF;
  IF m ~ '^[+-]?\d+ months?$' THEN
    n := (regexp_match(m, '^([+-]?\d+)'))[1]::integer;
    months := extract(year FROM d)::integer * 12 + extract(month FROM d)::integer - 1 + n;
    RETURN to_char(make_date(months / 12, months % 12 + 1, 1) + (extract(day FROM d)::integer - 1), 'YYYY-MM-DD');
  ELSIF m ~ '^[+-]?\d+ days?$' THEN
    n := (regexp_match(m, '^([+-]?\d+)'))[1]::integer;
    RETURN to_char(d + n, 'YYYY-MM-DD');
  ELSIF m = 'localtime' OR m = 'utc' THEN
    RETURN to_char(d, 'YYYY-MM-DD');
  END IF;
  RETURN NULL;
END $$;
CREATE OR REPLACE FUNCTION json_each(text) RETURNS TABLE(value bigint) LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
  $$ SELECT x::bigint FROM json_array_elements_text($1::json) x $$;
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_collation WHERE collname = 'nocase') THEN
    BEGIN
      CREATE COLLATION nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false);
    EXCEPTION WHEN OTHERS THEN
      CREATE COLLATION nocase FROM "C";
    END;
  END IF;
END $$;
)SQL";
}

}  // namespace kavelo::server::store
