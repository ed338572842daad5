// The customers pages' plain rules: archived flags, the list query and due
// filter, delete outcomes, and the due statement's normal form and checks.
#include "customers/logic_people.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kavelo;

// Each pair is one value the flag can hold and how it must read. Numbers count as archived when
// they are not zero, so 2 reads the same as 1. Text is trimmed and its letter case ignored before
// it is matched, which is why " true " and "True" pass while "yes" does not. A null flag means not
// archived.
TEST(PeopleLogic, ArchivedFlagReadsEveryFormTheServersSend) {
  const std::vector<std::pair<Json, bool>> cases = {
      {true, true},   {1, true},       {2, true},        {"1", true},   {" true ", true}, {"True", true},
      {false, false}, {0, false},      {"0", false},     {"yes", false}, {nullptr, false}};
  for (const auto& [value, archived] : cases)
    EXPECT_EQ(is_archived(Json{{"is_archived", value}}), archived) << value.dump();
  // A missing flag, or a value that is no object at all, reads as not archived instead of
  // throwing. The bare text "1" matters here: as a flag it would mean archived, but it is not a
  // record.
  EXPECT_FALSE(is_archived(Json::object()));
  EXPECT_FALSE(is_archived(Json::array({1})));
  EXPECT_FALSE(is_archived(Json("1")));
}

TEST(PeopleLogic, ListQueryAndDueFilter) {
  // A blank search adds no q, an unset switch adds no include_archived, and page 0 is raised to 1.
  // Comparing whole objects also proves that no extra key slips in.
  EXPECT_EQ(customers_params("   ", false, 0), (Json{{"page", 1}}));
  EXPECT_EQ(customers_params("  rahim ", true, 3), (Json{{"page", 3}, {"q", "rahim"}, {"include_archived", 1}}));

  // The rows mix the balance forms has_due must survive: a rounding remainder, a negative number,
  // text that is no number, numeric text, a value that is no row and a row without a balance. Only
  // "12.5" is a due, so numeric text has to be read as a number.
  const Json rows = Json::array({Json{{"id", 1}, {"balance", 0.004}}, Json{{"id", 2}, {"balance", -250}},
                                 Json{{"id", 3}, {"balance", "৳ 10"}}, Json{{"id", 4}, {"balance", "12.5"}},
                                 Json("not a row"), Json{{"id", 5}}});
  std::vector<Json> due;
  for (const Json& row : rows)
    if (has_due(row)) due.push_back(row);
  ASSERT_EQ(due.size(), 1u);  // half a paisa and advances are no due; an unreadable text counts as 0
  EXPECT_EQ(due[0]["id"], 4);
}

TEST(PeopleLogic, RequestBodies) {
  // Id 0 stands for a new customer and leaves the id key out, while id 7 below is sent along.
  // Texts are trimmed on both sides.
  EXPECT_EQ(build_customer_save_payload(0, " Rahim ", " 017 ", " Dhaka "),
            (Json{{"name", "Rahim"}, {"mobile", "017"}, {"address", "Dhaka"}}));
  EXPECT_EQ(build_customer_save_payload(7, "R", "", "")["id"], 7);
  // The amount is rounded to two decimals, so 99.996 becomes 100.00. The trimmed method goes out
  // under both method and payment_method, and the two must stay equal.
  const Json pay = build_customer_payment_payload(9, 99.996, " বিকাশ ", " part ");
  EXPECT_DOUBLE_EQ(pay["amount"].get<double>(), 100);
  EXPECT_EQ(pay["method"], "বিকাশ");
  EXPECT_EQ(pay["payment_method"], "বিকাশ");
  EXPECT_EQ(pay["note"], "part");
  // The check returns a translation key rather than display text, and an empty string when the
  // form may be saved.
  EXPECT_EQ(customer_form_error("  "), "ppl_name_required");
  EXPECT_EQ(customer_form_error(" a "), "");
}

TEST(PeopleLogic, OutcomeMessageTakesTheServersWordsFirst) {
  // This translator wraps its key in angle brackets, so the table can tell translated text from
  // text passed through. The unknown result "merged" comes back without brackets, which shows it
  // was not looked up. A message of blanks counts as no message.
  const Translate t = [](std::string_view k) { return "<" + std::string(k) + ">"; };
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"result", "archived"}, {"message", " kept for its sales "}}, "kept for its sales"},
      {Json{{"result", "archived"}}, "<ppl_archived_done>"},
      {Json{{"result", "deleted"}, {"message", "  "}}, "<ppl_deleted>"},
      {Json{{"result", "restored"}}, "<ppl_restored>"},
      {Json{{"result", "merged"}}, "merged"},
      {Json::object(), ""},
      {Json("deleted"), ""}};
  for (const auto& [reply, text] : cases) EXPECT_EQ(outcome_message(reply, t), text) << reply.dump();
}

TEST(PeopleLogic, PlanStatus) {
  // Done is tested before overdue, so a plan with both flags set is "done". Flags may be numbers
  // or booleans, and a record with neither is "active".
  EXPECT_EQ(plan_status(Json{{"done", 1}, {"overdue", 1}}), "done");
  EXPECT_EQ(plan_status(Json{{"done", 0}, {"overdue", true}}), "overdue");
  EXPECT_EQ(plan_status(Json::object()), "active");
}

TEST(DueStatementLogic, ParseNormalisesEveryField) {
  // The id "12.9" is cut down to 12, while the money text "750.004" is rounded to 750.00. The bare
  // 5 is dropped because it is no object, but the line with sale_id "x" stays with id 0, since its
  // due still belongs in the sum. That leaves two lines of three.
  const Json s = parse_statement(Json{{"customer_id", "12.9"},
                                      {"total_due", "750.004"},
                                      {"lines", Json::array({Json{{"sale_id", 11}, {"due", 350}, {"total", "1000"}},
                                                             Json(5), Json{{"sale_id", "x"}, {"due", 400}}})}});
  EXPECT_EQ(s["customer_id"], 12);
  EXPECT_DOUBLE_EQ(s["total_due"].get<double>(), 750);
  EXPECT_EQ(s["customer_name"], "");
  ASSERT_EQ(s["lines"].size(), 2u);
  EXPECT_EQ(s["lines"][1]["sale_id"], 0);
  EXPECT_DOUBLE_EQ(s["lines"][0]["paid"].get<double>(), 0);
  // Anything that is not an object gives the same normal form as an empty object, so later code
  // can read the fields without checking first.
  EXPECT_EQ(parse_statement(Json("junk")), parse_statement(Json::object()));
  EXPECT_DOUBLE_EQ(statement_lines_due_sum(Json()), 0);
}

TEST(DueStatementLogic, ConsistencyWithinHalfAPaisa) {
  // The lines add up to 350 + 400 = 750, equal to total_due. The optional second argument is the
  // customer's balance: 749.99 is 0.01 away, more than the allowed 0.005, and fails.
  const Json two = parse_statement(
      Json{{"total_due", 750}, {"lines", Json::array({Json{{"due", 350}}, Json{{"due", 400}}})}});
  EXPECT_TRUE(statement_consistent(two));
  EXPECT_TRUE(statement_consistent(two, 750));
  EXPECT_FALSE(statement_consistent(two, 749.99));
  EXPECT_FALSE(statement_consistent(two, -20));
  // A negative balance is compared as zero due. That is why -20 agrees with this empty statement
  // but not with the 750 one above.
  const Json none = parse_statement(Json{{"total_due", 0}, {"lines", Json::array()}});
  EXPECT_TRUE(statement_consistent(none, -20));  // an advance: nothing due
  // The lines are checked against the total even when no balance is given: 750 against 760 is
  // inconsistent.
  const Json off = parse_statement(Json{{"total_due", 760}, {"lines", Json::array({Json{{"due", 750}}})}});
  EXPECT_FALSE(statement_consistent(off));
}

TEST(DueStatementLogic, ModelFallsBackToTheShopRecord) {
  const Json shop = {{"name", "Nabanna"}, {"mobile", "0171"}, {"address", "Mirpur"}};
  // The fallback works field by field. The empty shop_name takes the record's name, the filled
  // shop_mobile keeps "0199", and the absent address comes from the record.
  Json m = build_statement_model(Json{{"shop_name", ""}, {"shop_mobile", "0199"}}, shop);
  EXPECT_EQ(m["shop"], (Json{{"name", "Nabanna"}, {"mobile", "0199"}, {"address", "Mirpur"}}));
  EXPECT_FALSE(m.contains("reminder_text"));
  m = build_statement_model(Json::object(), Json("no record"));
  EXPECT_EQ(m["shop"]["name"], "");
}

TEST(DueStatementLogic, PngFileNameIsCleaned) {
  // Separators and reserved characters turn into spaces and runs of spaces shrink to one, while
  // tabs and line breaks vanish without leaving a space. Dots and spaces are then stripped from
  // both ends: "../../etc/passwd" becomes ".. .. etc passwd" and finally "etc passwd". A name with
  // nothing left becomes "customer".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Karim Mia", "due-statement-Karim Mia.png"},
      {"  ", "due-statement-customer.png"},
      {"../../etc/passwd", "due-statement-etc passwd.png"},
      {"a/b\\c:d*e?f\"g<h>i|j", "due-statement-a b c d e f g h i j.png"},
      {"...hidden", "due-statement-hidden.png"},
      {"tab\tand\nline", "due-statement-tabandline.png"},
      {"name. ", "due-statement-name.png"},
      {"করিম মিয়া", "due-statement-করিম মিয়া.png"}};
  for (const auto& [name, file] : cases) EXPECT_EQ(statement_file_name(name), file) << name;
  // Long names are cut at a whole character, never inside a Bengali letter.
  std::string long_name;
  // This letter takes 3 bytes in UTF-8, so the name is 180 bytes long. Within the limit of 80
  // bytes fit 26 whole letters, or 78 bytes; a plain cut at 80 would leave two stray bytes.
  for (int k = 0; k < 60; ++k) long_name += "ক";
  const std::string cut = statement_file_name(long_name);
  EXPECT_LE(cut.size(), std::string("due-statement-.png").size() + 80);
  EXPECT_EQ((cut.size() - std::string("due-statement-.png").size()) % 3, 0u);
}
