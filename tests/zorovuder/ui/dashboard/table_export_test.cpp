/*
 * Pins the exact text a table download is made of: the CSV bytes, the cleaned parts of its file
 * name, and the date and time texts shown in the grid. JSON rows and key/label column pairs go in
 * and whole strings are compared, so a changed byte order mark, quote or line ending fails a test.
 * The time helpers are chained, with as_dt_string producing the text that to_ddmmyyyy and
 * extract_time then take apart.
 */
#include <gtest/gtest.h>

#include "zorovuder/ui/dashboard/table_export.hpp"

using namespace zorovuder::ui::dashboard;

TEST(MakeCsv, ExactBytes) {
    Row rows = Row::array();
    rows.push_back(Row{{"measurement_no", 3}, {"comment", "wet, \"fresh\" cell"}, {"results_plqy", 12.0}});
    rows.push_back(Row{{"measurement_no", 4}, {"comment", "line1\nline2"}, {"results_plqy", 0.00001}});
    // A null value, a missing key and a row that is not a map give empty fields, yet the record is
    // still written with its separators, so no row drops out of the export.
    rows.push_back(Row{{"measurement_no", nullptr}, {"results_plqy", 0.1234567890123}});
    rows.push_back(Row("not a map"));
    rows.push_back(Row{{"comment", "Grüße\r"}, {"results_plqy", -1.5e20}});
    const CsvColumns cols{{"measurement_no", "Meas #"}, {"comment", "Comment"}, {"results_plqy", "PLQY (%)"}};
    const std::string expected =
        "\xEF\xBB\xBF"
        "Meas #,Comment,PLQY (%)\r\n"
        "3,\"wet, \"\"fresh\"\" cell\",12\r\n"
        "4,\"line1\nline2\",1e-05\r\n"
        ",,0.1234567890123\r\n"
        ",,\r\n"
        ",\"Grüße\r\",-1.5e+20\r\n";
    EXPECT_EQ(make_csv(rows, cols), expected);
}

TEST(MakeCsv, SingleEmptyFieldRecordsAreQuoted) {
    const Json rows = Json::array({Json{{"a", ""}}, Json{{"a", "x"}}, Json::object()});
    // The literal is split after \xBF because a hex escape takes in as many hex digits as follow,
    // and the A of the header is one. A lone empty field is written as "" so that its record is
    // not a blank line.
    EXPECT_EQ(make_csv(rows, {{"a", "A"}}), "\xEF\xBB\xBF" "A\r\n\"\"\r\nx\r\n\"\"\r\n");
    EXPECT_EQ(make_csv(Json::array(), {}), "\xEF\xBB\xBF" "\r\n");
    EXPECT_EQ(make_csv(Json::array(), {{"a", ""}}), "\xEF\xBB\xBF" "\"\"\r\n");
}

TEST(MakeCsv, ValuesAsTheGridHoldsThem) {
    const Json rows = Json::array({Json{{"created_date", "05.03.2024"}, {"created_time", "14:07:09"},
                                        {"x", 1.25}, {"n", 7}, {"b", true}, {"big", 1e16}, {"tiny", 0.0001}}});
    EXPECT_EQ(make_csv(rows, {{"created_date", "Date"}, {"created_time", "Time"}, {"x", "X"}, {"n", "N"},
                              {"b", "B"}, {"big", "Big"}, {"tiny", "Tiny"}}),
              "\xEF\xBB\xBF" "Date,Time,X,N,B,Big,Tiny\r\n05.03.2024,14:07:09,1.25,7,True,1e+16,0.0001\r\n");
}

TEST(SafeFilenamePart, Table) {
    struct Case {
        Json in;
        std::string fallback, out;
    };
    // A run of forbidden characters becomes one underscore, but an underscore already in the text
    // is kept, so "a_/b" gives "a__b". Dots, underscores and spaces are then trimmed from both
    // ends, and the fallback is used if nothing is left: " ./?. " ends as "X".
    const std::vector<Case> cases{
        {"a/b: c", "Sample", "a_b_ c"},
        {"x?y", "Comment", "x_y"},
        {"T1", "Template", "T1"},
        {"", "Sample", "Sample"},
        {nullptr, "Sample", "Sample"},
        {"   ", "-", "-"},
        {"..hidden..", "-", "hidden"},
        {"__a__", "-", "a"},
        {"a<>:\"/\\|?*b", "-", "a_b"},
        {"a_/b", "-", "a__b"},
        {"tab\there", "-", "tab_here"},      // control characters go first
        {"two   spaces\xC2\xA0nbsp", "-", "two spaces nbsp"},
        {" ./?. ", "X", "X"},
        {"Grüße 2024.03", "-", "Grüße 2024.03"},
        {42, "-", "42"},
        {"../../etc/passwd", "-", "etc_passwd"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_filename_part(c.in, c.fallback), c.out) << c.in;
    EXPECT_EQ(safe_filename_part(std::string_view("a/b: c"), "Sample") + "-" + safe_filename_part("x?y", "Comment") +
                  "-" + safe_filename_part("T1", "Template") + ".csv",
              "a_b_ c-x_y-T1.csv");
}

TEST(TimeTexts, StoredFormsBecomeGridTexts) {
    const std::string dt = as_dt_string(Json("2024-03-05T14:07:09.123Z"));
    EXPECT_EQ(dt, "2024-03-05 14:07:09.123");
    EXPECT_EQ(to_ddmmyyyy(dt.substr(0, dt.find(' '))), "05.03.2024");
    EXPECT_EQ(extract_time(dt), "14:07:09");
    EXPECT_EQ(to_ddmmyyyy("2024-3-05"), "2024-3-05");
    EXPECT_EQ(to_ddmmyyyy("2024-03-05-01"), "2024-03-05-01");
    EXPECT_EQ(to_ddmmyyyy("05.03.2024"), "05.03.2024");
    // The hour needs two digits, so 7:05:09 is passed over and the later 17:05:09 is found.
    EXPECT_EQ(extract_time("at 7:05:09 or 17:05:09"), "17:05:09");
    EXPECT_EQ(extract_time("no time"), "");
    EXPECT_EQ(as_dt_string(Json()), "");
}
