// POST /_points/<template_id> and GET /image/<measurement_id> on a real SQLite lab database, through the
// application's own request pipeline.
#include <fstream>

#include "app_fixture.hpp"

using nlohmann::json;
using shell_test::AppTest;

namespace {

// The expected row counts in the tests are worked out from the formulas in fill_lab(), so a change
// there shifts them.
class Endpoints : public AppTest {
  protected:
    void fill_lab(sqlite3* db) override {
        // One transaction holds all 1451 inserts; otherwise SQLite would commit each of them by
        // itself, which is much slower.
        std::string sql = "BEGIN;";
        // T1: 250 points over ten days; T2: 1200 points.
        for (int i = 0; i < 250; ++i) {
            char buf[512];
            // For i = 249 this gives point P249 at x 9, y 24, comment mid, results_plqy 2.49,
            // dated 2024-03-10 09:00:00. Each value of i % 10 occurs 25 times, hence 25 points per
            // day and per x. The values must follow the table's column order, as no column list is
            // given.
            std::snprintf(buf, sizeof buf,
                          "INSERT INTO Measurement_Points VALUES "
                          "('P%03d','T1',%d,%d,%d,'%s','bg','single','sweep','set',"
                          "%g,1.5,1.1,1.2,0.8,'2024-03-%02d %02d:00:00');",
                          i, i, i % 10, i / 10, i % 7 == 0 ? "edge" : "mid", i / 100.0, 1 + i % 10, i % 24);
            sql += buf;
        }
        // More than 1000 rows, so that PagingInBlocks can reach the limit on one block; the
        // columns not named stay NULL.
        for (int i = 0; i < 1200; ++i)
            sql +=
                "INSERT INTO Measurement_Points (point_id, template_id, results_plqy, created_at) VALUES "
                "('Q" +
                std::to_string(i) + "','T2',0.5,'2024-04-01 08:00:00');";
        sql +=
            "INSERT INTO Measurement_Points (point_id, template_id, created_at) VALUES ('S1','a/b "
            "c?%','2024-05-01 00:00:00');";
        sql += "COMMIT;";
        exec(db, sql);
        // A PNG in the database, one on disk, one whose file is missing.
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Pl_Images (image_id, measurement_id, image) VALUES ('I1', ?, ?)",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, "M 1/x", -1, SQLITE_TRANSIENT);
        // Bound with its length because the image contains zero bytes, which would cut a text
        // value short.
        sqlite3_bind_blob(st, 2, png().data(), static_cast<int>(png().size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
        image_file_ = tmp_->path() / "img" / "m2.png";
        std::filesystem::create_directories(image_file_.parent_path());
        std::ofstream(image_file_, std::ios::binary) << png();
        // gone.png is not created, so M3 has a row whose file cannot be opened.
        exec(db, "INSERT INTO Pl_Images (image_id, measurement_id, image_path) VALUES ('I2','M2','" +
                     image_file_.string() + "'), ('I3','M3','" +
                     (tmp_->path() / "img" / "gone.png").string() + "');");
    }
    static const std::string& png() {
        // The explicit length 16 keeps the zero bytes after the signature; without it the string
        // would stop at the first of them. With 64 filler bytes the image is 80 bytes long.
        static const std::string p = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(64, 'x');
        return p;
    }
    json points(const std::string& tpl, const json& body, int expect_status = 200) {
        webui::Response r = post("/_points/" + tpl, body.dump(), cookie_for("admin"));
        EXPECT_EQ(r.status, expect_status) << r.body;
        return json::parse(r.body, nullptr, false);
    }
    std::vector<std::string> ids(const json& j) {
        std::vector<std::string> out;
        for (const auto& r : j["rows"]) out.push_back(r["point_id"].get<std::string>());
        return out;
    }
    std::filesystem::path image_file_;
};

}  // namespace

TEST_F(Endpoints, RefusedWithoutAViewer) {
    webui::Response p = post("/_points/T1", "{}");
    EXPECT_EQ(p.status, 401);
    EXPECT_EQ(json::parse(p.body), (json{{"success", false}, {"error", "Unauthorized"}}));
    webui::Response i = get("/image/M2");
    EXPECT_EQ(i.status, 401);
    EXPECT_EQ(i.body, "Unauthorized");
    // A cookie whose account has gone is no viewer either.
    std::string cookie = cookie_for("admin");
    zorovuder::services::internal_db::create_user("ann", "pw", "user");
    // Made while the account still exists, so the 401 below comes from the deletion and not from a
    // badly formed cookie.
    std::string ann = cookie_for("ann");
    zorovuder::services::internal_db::delete_user("ann");
    EXPECT_EQ(post("/_points/T1", "{}", ann).status, 401);
    // Guest access lets anybody read.
    zorovuder::services::internal_db::set_setting("guest_access_enabled", "true");
    // The application is not reloaded, so the setting has to take effect on the next request.
    EXPECT_EQ(post("/_points/T1", "{}").status, 200);
    EXPECT_EQ(get("/image/M2").status, 200);
}

TEST_F(Endpoints, PagingInBlocks) {
    // endRow is exclusive: 0 to 100 gives 100 rows, and 200 to 300 gives the last 50 of 250.
    json first = points("T1", {{"startRow", 0}, {"endRow", 100}});
    EXPECT_EQ(first["success"], true);
    EXPECT_EQ(first["lastRow"], -1);
    EXPECT_EQ(first["rows"].size(), 100u);
    EXPECT_EQ(points("T1", {{"startRow", 200}, {"endRow", 300}})["rows"].size(), 50u);
    // An empty range still gives one row.
    EXPECT_EQ(points("T1", {{"startRow", 100}, {"endRow", 100}})["rows"].size(), 1u);
    // A huge window is cut to 1000 of T2's 1200 rows.
    EXPECT_EQ(points("T2", {{"startRow", 0}, {"endRow", 1000000000}})["rows"].size(), 1000u);
    // A null body is accepted and gives the default block of 100 rows.
    EXPECT_EQ(points("T1", nullptr)["rows"].size(), 100u);
    // Row shape: every column, created_at as text without T.
    const json& row = first["rows"][0];
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    // Matches the 16 columns that create_lab() gives Measurement_Points.
    EXPECT_EQ(keys.size(), 16u);
    EXPECT_EQ(row["created_at"].get<std::string>().size(), 19u);
    EXPECT_EQ(row["created_at"].get<std::string>().find('T'), std::string::npos);
}

TEST_F(Endpoints, SortingAndFilters) {
    json asc = points("T1", {{"sortModel", json::array({{{"colId", "results_plqy"}, {"sort", "asc"}}})}});
    EXPECT_EQ(ids(asc)[0], "P000");
    EXPECT_EQ(ids(asc)[1], "P001");
    json desc = points("T1", {{"sortModel", json::array({{{"colId", "measurement_no"}, {"sort", "DESC"}}})}});
    EXPECT_EQ(ids(desc)[0], "P249");
    json by_time = points(
        "T1", {{"endRow", 1}, {"sortModel", json::array({{{"colId", "created_time"}, {"sort", "desc"}}})}});
    // Day 10 needs i % 10 = 9 and hour 23 needs i % 24 = 23; i = 119 meets both.
    EXPECT_EQ(by_time["rows"][0]["created_at"], "2024-03-10 23:00:00");

    // inRange includes both ends: x_coord 1..2 is 25 + 25 + 25 rows... x = i % 10.
    json range = points(
        "T1",
        {{"endRow", 1000},
         {"filterModel",
          {{"x_coord", {{"filterType", "number"}, {"type", "inRange"}, {"filter", 1}, {"filterTo", 2}}}}}});
    // x is 1 for 25 points and 2 for another 25.
    EXPECT_EQ(range["rows"].size(), 50u);
    // A date range over two days covers the whole second day.
    json days = points("T1", {{"endRow", 1000},
                              {"filterModel",
                               {{"created_at",
                                 {{"filterType", "date"},
                                  {"type", "inRange"},
                                  {"dateFrom", "2024-03-01 00:00:00"},
                                  {"dateTo", "2024-03-02 00:00:00"}}}}}});
    // 25 points on each day. Had the end meant midnight, only the first day would match, as the
    // second day's points all fall on odd hours.
    EXPECT_EQ(days["rows"].size(), 50u);
    json one_day = points(
        "T1", {{"endRow", 1000},
               {"filterModel",
                {{"created_date",
                  {{"filterType", "date"}, {"type", "equals"}, {"dateFrom", "2024-03-03T17:30:00Z"}}}}}});
    // The time in dateFrom does not matter for equals: all 25 points of 3 March match, whatever
    // their hour.
    EXPECT_EQ(one_day["rows"].size(), 25u);
    json edge = points(
        "T1",
        {{"endRow", 1000},
         {"filterModel", {{"comment", {{"filterType", "text"}, {"type", "contains"}, {"filter", "edg"}}}}}});
    EXPECT_EQ(edge["rows"].size(), 36u);  // i % 7 == 0 for 0..249
    json either = points("T1", {{"endRow", 1000},
                                {"filterModel",
                                 {{"measurement_no",
                                   {{"filterType", "number"},
                                    {"operator", "or"},
                                    {"condition1", {{"type", "lessThan"}, {"filter", 2}}},
                                    {"condition2", {{"type", "greaterThan"}, {"filter", 247}}}}}}}});
    // Numbers 0 and 1 meet the first condition, 248 and 249 the second.
    EXPECT_EQ(ids(either).size(), 4u);
    // Date range from the query string.
    webui::Request r = webui::Request::post_json("/_points/T1", R"({"endRow": 1000})");
    // 10 March is the last day with T1 points, so a range open at the end holds 25. points()
    // cannot set a query, hence the request built by hand.
    r.query["from"] = "2024-03-10T00:00:00";
    r.headers.emplace("Cookie", cookie_for("admin"));
    EXPECT_EQ(json::parse(app_->handle(std::move(r)).body)["rows"].size(), 25u);
}

TEST_F(Endpoints, IdentifiersWithSpecialCharacters) {
    // The HTTP layer hands over the decoded path: "/_points/a%2Fb%20c%3F%25" arrives as "/_points/a/b c?%".
    json j = points("a/b c?%", json::object());
    ASSERT_EQ(j["rows"].size(), 1u);
    EXPECT_EQ(j["rows"][0]["point_id"], "S1");
    // The id contains a slash, so the route has to take the rest of the path as one id.
    webui::Response img = get("/image/M 1/x", cookie_for("admin"));
    EXPECT_EQ(img.status, 200);
}

TEST_F(Endpoints, BadBodiesAreClientErrors) {
    EXPECT_EQ(post("/_points/T1", "not json", cookie_for("admin")).status, 400);
    EXPECT_EQ(post("/_points/T1", R"({"startRow": 1.5})", cookie_for("admin")).status, 400);
    EXPECT_EQ(post("/_points/T1", R"({"startRow": "x"})", cookie_for("admin")).status, 400);
    // State-changing requests from another origin are refused before the route runs.
    webui::Request r = webui::Request::post_json("/_points/T1", "{}");
    // An Origin already on the request is removed first, so that the foreign one is the only one
    // sent.
    r.headers.erase("Origin");
    r.headers.emplace("Origin", "http://evil.example");
    // Signed in as admin, so the 403 is due to the origin and not to a missing viewer.
    r.headers.emplace("Cookie", cookie_for("admin"));
    EXPECT_EQ(app_->handle(std::move(r)).status, 403);
}

TEST_F(Endpoints, ImageStatusesAndHeaders) {
    const std::string c = cookie_for("admin");
    webui::Response blob = get("/image/M 1/x", c);
    EXPECT_EQ(blob.status, 200);
    EXPECT_EQ(blob.header("Content-Type"), "image/png");
    EXPECT_EQ(blob.header("Cache-Control"), "private, max-age=3600");
    EXPECT_EQ(blob.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(blob.header("X-HALVEX-Image-Source"), "blob");
    EXPECT_EQ(blob.header("X-HALVEX-Image-Diagnostic"), "OK");
    EXPECT_EQ(blob.body, png());

    webui::Response file = get("/image/M2", c);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("X-HALVEX-Image-Source"), "path");

    webui::Response none = get("/image/NOPE", c);
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, "No PL image available");

    // A row with an unreachable file is told apart from no row at all: 503 here, 404 above.
    webui::Response gone = get("/image/M3", c);
    EXPECT_EQ(gone.status, 503);
    EXPECT_EQ(gone.body, "Image path exists but file is inaccessible");
}

TEST_F(Endpoints, FaviconIsTheTrayIcon) {
    // No cookie is sent: the icon is served without signing in.
    webui::Response r = get("/favicon.ico");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/x-icon");
    EXPECT_GT(r.body.size(), 1000u);
}
