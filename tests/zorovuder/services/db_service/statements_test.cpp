// Statement text handling: named parameters, the table-prefix rewrite, IN lists and number arrays.
#include <gtest/gtest.h>

#include "zorovuder/services/db_service/engine.hpp"
#include "zorovuder/services/db_service/sql_params.hpp"
#include "zorovuder/services/db_service/sql_scan.hpp"

using namespace zorovuder::services::db_service;

TEST(NamedParameters, BecomePositional) {
  struct Case {
    std::string in, out;
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT * FROM t WHERE a = :a AND b IN (:b_0, :b_1)", "SELECT * FROM t WHERE a = ? AND b IN (?, ?)",
       {"a", "b_0", "b_1"}},
      {"SELECT ':x', \":y\", `:z` FROM t WHERE c = :c -- :comment\n", "SELECT ':x', \":y\", `:z` FROM t WHERE c = ? -- :comment\n",
       {"c"}},
      {"SELECT a::text, '12:30' FROM t /* :no */ WHERE d = :d", "SELECT a::text, '12:30' FROM t /* :no */ WHERE d = ?", {"d"}},
      {"SELECT 'it''s :x' WHERE e = :e", "SELECT 'it''s :x' WHERE e = ?", {"e"}},
      {"SET @v := 1", "SET @v := 1", {}},
      {"SELECT :a, :a", "SELECT ?, ?", {"a", "a"}},
  };
  for (const auto& c : cases) {
    auto p = named_to_positional(c.in);
    EXPECT_EQ(p.sql, c.out);
    EXPECT_EQ(p.names, c.names) << c.in;
  }
  EXPECT_EQ(question_to_dollar("SELECT ? , '?' , ?"), "SELECT $1 , '?' , $2");
}

TEST(NamedParameters, MissingValueIsAClearError) {
  try {
    prepare_statement("SELECT * FROM t WHERE a = :a", {}, POSTGRES_ADAPTER, "");
    ADD_FAILURE();
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), DbError::Kind::Programming);
    EXPECT_STREQ(e.what(), "A value is required for bind parameter 'a'");
  }
}

TEST(TablePrefix, Rewrite) {
  struct Case {
    std::string prefix, in, out;
  } cases[] = {
      {"lab_", "SELECT * FROM Samples s JOIN Measurements m ON m.sample_id = s.sample_id",
       "SELECT * FROM lab_Samples s JOIN lab_Measurements m ON m.sample_id = s.sample_id"},
      {"lab", "SELECT * FROM Spectra_Sweep", "SELECT * FROM labSpectra_Sweep"},
      {"lab_", "SELECT * FROM lab_Samples", "SELECT * FROM lab_Samples"},
      {"lab_", "SELECT * FROM Orvy_Spectra JOIN Spectra ON 1=1 JOIN Spectra_Sweep",
       "SELECT * FROM Orvy_Spectra JOIN lab_Spectra ON 1=1 JOIN lab_Spectra_Sweep"},
      {"lab_", "SELECT samples, SamplesX, Measurement_Points.x FROM Measurement_Points",
       "SELECT samples, SamplesX, lab_Measurement_Points.x FROM lab_Measurement_Points"},
      {"p", "SELECT 'Templates' FROM Pl_Images,Templates", "SELECT 'pTemplates' FROM pPl_Images,pTemplates"},
      {"", "SELECT * FROM Samples", "SELECT * FROM Samples"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_table_prefix(c.in, c.prefix), c.out) << c.in;
}

TEST(TablePrefix, BoundValuesNeverReachTheRewrite) {
  auto p = prepare_statement("SELECT name FROM Samples WHERE name LIKE :q", {{"q", std::string("%Samples%")}},
                             SQLSERVER_ADAPTER, "lab_");
  EXPECT_EQ(p.sql, "SELECT name FROM lab_Samples WHERE name LIKE ?");
  EXPECT_EQ(p.values, (std::vector<Value>{std::string("%Samples%")}));
  auto page = prepare_statement("SELECT name FROM Samples ORDER BY name LIMIT :_limit OFFSET :_offset",
                                {{"_limit", std::int64_t{20}}, {"_offset", std::int64_t{40}}}, SQLSERVER_ADAPTER, "lab_");
  EXPECT_EQ(page.sql, "SELECT name FROM lab_Samples ORDER BY name OFFSET 40 ROWS FETCH NEXT 20 ROWS ONLY");
  EXPECT_TRUE(page.values.empty());
}

TEST(InLists, FourVariants) {
  const std::vector<Value> vals = {std::string("a"), std::string(" "), std::monostate{}, std::int64_t{3}};
  auto a = sql_in_params(vals, "x_");
  EXPECT_EQ(a.sql, "(:x_0, :x_1)");
  EXPECT_EQ(a.params, (Params{{"x_0", std::string("a")}, {"x_1", std::int64_t{3}}}));
  auto b = sql_in_params_text(vals, "sid_");
  EXPECT_EQ(b.sql, "(:sid_0, :sid_1, :sid_2)");
  EXPECT_EQ(b.params, (Params{{"sid_0", std::string("a")}, {"sid_1", std::string(" ")}, {"sid_2", std::string("3")}}));
  auto c = sql_in_params_required(vals, "p");
  EXPECT_EQ(c.params.size(), 3u);
  EXPECT_EQ(c.params[2].second, Value(std::int64_t{3}));
  EXPECT_THROW(sql_in_params_required(std::nullopt, "p"), std::invalid_argument);
  auto d = in_clause("d", {std::string(""), std::monostate{}, std::string("z")});
  EXPECT_EQ(d.sql, "(:d0, :d1)");
  for (const auto& empty : {sql_in_params({}, "x"), sql_in_params({std::monostate{}, std::string("  ")}, "x"),
                            in_clause("x", {std::monostate{}})}) {
    EXPECT_EQ(empty.sql, "(NULL)");
    EXPECT_TRUE(empty.params.empty());
  }
}

TEST(NumberArrays, BothTextForms) {
  struct Case {
    std::string text;
    std::vector<double> expect;
  } cases[] = {
      {"[1.5, 2, \"x\"]", {1.5, 2}},
      {"1.5,2.5", {1.5, 2.5}},
      {"(1, 2, 3)", {1, 2, 3}},
      {"{4,x,5}", {4, 5}},
      {" [ 1e3 , -2.5 ] ", {1000, -2.5}},
      {"[1, 2", {2}},  // not JSON: read as comma text; the token "[1" is not a number
      {"", {}},
      {"[]", {}},
      {"[true, null, 7]", {7}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number_array(std::string_view(c.text)), c.expect) << c.text;
  Bytes b{'[', '1', ',', '2', ']'};
  EXPECT_EQ(parse_number_array(Value(b)), (std::vector<double>{1, 2}));
  EXPECT_TRUE(parse_number_array(Value(std::int64_t{3})).empty());
}

TEST(LikePatterns, OnlyPercentAndUnderscoreStaySpecial) {
  EXPECT_EQ(like_contains("a_b", SQLITE_ADAPTER), "%a_b%");
  EXPECT_EQ(like_contains("C:\\x", MYSQL_ADAPTER), "%C:\\\\x%");
  EXPECT_EQ(like_contains("C:\\x", POSTGRES_ADAPTER), "%C:\\\\x%");
  EXPECT_EQ(like_contains("C:\\x", SQLITE_ADAPTER), "%C:\\x%");
  EXPECT_EQ(like_contains("Gamma [1]", SQLSERVER_ADAPTER), "%Gamma [[]1]%");
}
