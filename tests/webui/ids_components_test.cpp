// Ids, builders, the session codec and the request checks, as tables of cases.
#include <gtest/gtest.h>

#include "webui/internal.hpp"
#include "webui/webui.hpp"

using namespace webui;

// Members come out sorted by key whatever order they were given in, so equal ids have equal text.
// A wildcard is written as an array, ["ALL"], which keeps it distinct from the plain string "ALL".
TEST(Ids, CanonicalTextIsSortedCompactJson) {
    struct Case {
        Id id;
        std::string text;
    } cases[] = {
        {Id("login-modal"), "login-modal"},
        {Id{{"type", "tpl-group"}, {"key", "S1"}}, R"({"key":"S1","type":"tpl-group"})"},
        {Id{{"type", "delete-user"}, {"index", "jürgen \"x\""}}, R"({"index":"jürgen \"x\"","type":"delete-user"})"},
        {Id{{"type", "row"}, {"index", 3}}, R"({"index":3,"type":"row"})"},
        {Id{{"type", "g"}, {"key", ALL}}, R"({"key":["ALL"],"type":"g"})"},
        {Id{{"type", "b"}, {"id", "builtin:halvex_logo_name4"}}, R"({"id":"builtin:halvex_logo_name4","type":"b"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.id.canonical(), c.text);
}

// A pattern matches when the concrete id has exactly the same keys and equal values wherever the
// pattern holds no wildcard. A renamed or additional key is therefore a mismatch, and so is a
// plain string id.
TEST(Ids, PatternMatching) {
    const Id all{{"type", "tpl-group"}, {"key", ALL}};
    const Id match{{"type", "tpl-group"}, {"key", MATCH}};
    struct Case {
        // The pattern is held by reference, so the ids named in the table must outlive it; both
        // are locals declared above.
        const Id& pattern;
        Id concrete;
        bool expected;
    } cases[] = {
        {all, Id{{"type", "tpl-group"}, {"key", "S1"}}, true},
        {all, Id{{"type", "tpl-group"}, {"key", 7}}, true},
        {match, Id{{"type", "tpl-group"}, {"key", "__pending__"}}, true},
        {all, Id{{"type", "other"}, {"key", "S1"}}, false},
        {all, Id{{"type", "tpl-group"}, {"tpl", "S1"}}, false},
        {all, Id{{"type", "tpl-group"}, {"key", "S1"}, {"extra", 1}}, false},
        {all, Id("tpl-group"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.pattern.matches(c.concrete), c.expected) << c.concrete.canonical();
    EXPECT_TRUE(Id("a").matches(Id("a")));
    EXPECT_FALSE(Id("a").matches(Id("b")));
}

TEST(Ids, FromJsonRefusesNonIds) {
    for (const char* bad : {"1", "[]", "{}", R"({"type":{"x":1}})", R"({"type":[1,2]})", "null"})
        EXPECT_THROW(Id::from_json(Json::parse(bad)), std::invalid_argument) << bad;
    // An array is accepted as a value when it spells a wildcard, as ["MATCH"] does here, while
    // [1,2] above is refused.
    EXPECT_EQ(Id::from_json(Json::parse(R"({"type":"x","key":["MATCH"]})")).has_match(), true);
}

TEST(Components, BuildersProduceNodes) {
    // The outer node has two children, so they form an array; the button has one, which is stored
    // directly.
    const Json j = html::Div({kit::Button("Go").id("go"), "text"}, {{"className", "box"}}).id("outer").json();
    EXPECT_EQ(j["namespace"], "html");
    EXPECT_EQ(j["type"], "Div");
    EXPECT_EQ(j["props"]["id"], "outer");
    EXPECT_EQ(j["props"]["className"], "box");
    ASSERT_TRUE(j["props"]["children"].is_array());
    EXPECT_EQ(j["props"]["children"][0]["props"]["children"], "Go");  // a single child stays a single node
    EXPECT_EQ(j["props"]["children"][1], "text");
    const Json s = core::Store("s", Json::array({1}), core::Storage::session).json();
    // The storage choice is checked as the text that ends up in the JSON.
    EXPECT_EQ(s["props"]["storage_type"], "session");
    const Json p = kit::Text("x").id(Id{{"type", "t"}, {"key", "k"}}).json();
    // A structured id stays a JSON object in the props and is not flattened to its canonical text.
    EXPECT_EQ(p["props"]["id"], Json::parse(R"({"type":"t","key":"k"})"));
    std::vector<Component> rows;
    for (int i = 0; i < 3; ++i) rows.push_back(kit::Text(std::to_string(i)));
    EXPECT_EQ(kit::Stack(std::move(rows)).json()["props"]["children"].size(), 3u);
}

TEST(Components, DownloadKeepsExactBytes) {
    // The explicit length of 8 keeps the NUL byte, where a plain C string would stop. The literal
    // is split after \xBF because the following "a" is a hex digit and would otherwise be read as
    // part of the escape.
    const std::string bytes = std::string("\xEF\xBB\xBF" "a\r\n\0b", 8);
    const Json d = download_bytes(bytes, "x.csv", "text/csv;charset=utf-8");
    // Worked through in threes: EF BB BF gives "77u/", "a" CR LF gives "YQ0K", and the last two
    // bytes, NUL and "b", give "AGI=" with one padding sign.
    EXPECT_EQ(d["content"], "77u/YQ0KAGI=");
    EXPECT_EQ(d["base64"], true);
    EXPECT_EQ(d["filename"], "x.csv");
}

// The encoded value is a payload, a dot and a signature over that payload. Decoding returns
// nothing unless the two belong together under the codec's own secret.
TEST(SessionCodec, SignsAndRefusesTampering) {
    SessionCodec codec("secret-1");
    const Json data{{"username", "anna"}, {"role", "admin"}, {"must_change_password", false}};
    const std::string v = codec.encode(data);
    ASSERT_TRUE(codec.decode(v).has_value());
    EXPECT_EQ(*codec.decode(v), data);

    std::string flipped = v;
    // The replacement depends on the current character, so the text is sure to change even if it
    // already holds an "A".
    flipped[2] = flipped[2] == 'A' ? 'B' : 'A';
    const std::string payload_of_other = SessionCodec("secret-1").encode(Json{{"username", "root"}, {"role", "admin"}});
    // Joins the payload of another session to the signature taken from v. Both parts are genuine
    // and made with the same secret, yet they do not belong together.
    const std::string forged = payload_of_other.substr(0, payload_of_other.find('.')) + v.substr(v.find('.'));
    for (const std::string& bad : {flipped, forged, std::string("nodot"), v + "x", v.substr(0, v.size() - 2), std::string("."),
                                   std::string("e30.") /* {} without a signature */})
        EXPECT_FALSE(codec.decode(bad).has_value()) << bad;
    // The value is unaltered here; only the secret differs.
    EXPECT_FALSE(SessionCodec("secret-2").decode(v).has_value());
}

TEST(SessionCodec, CookieFlags) {
    SessionCodec codec("k");
    Session s;
    s.set("username", "anna");
    EXPECT_NE(codec.set_cookie_header(s, {}).find("; Path=/; HttpOnly; SameSite=Lax"), std::string::npos);
    EXPECT_EQ(codec.set_cookie_header(s, {}).find("Secure"), std::string::npos);
    // Secure has to be asked for, because browsers may refuse to keep such a cookie when it
    // arrives over plain HTTP.
    EXPECT_NE(codec.set_cookie_header(s, {.secure = true}).find("; Secure"), std::string::npos);
    Session empty;
    // A cleared session produces a header with Max-Age=0, which makes the browser drop its cookie.
    empty.clear();
    EXPECT_NE(codec.set_cookie_header(empty, {}).find("session=; Max-Age=0"), std::string::npos);
}

TEST(Security, AssetPathsAreContained) {
    for (const char* bad : {"../CMakeLists.txt", "..", "a/../../x", "a/./b", "./a", "/etc/passwd", "a\\..\\b", "..\\x", "C:/x",
                            "a//b", "", "a/", "x\x01y"})
        EXPECT_FALSE(detail::checked_asset_path(bad).has_value()) << bad;
    // The length is given so that the NUL is part of the view; without it the view would end after
    // "a" and the name would be acceptable.
    EXPECT_FALSE(detail::checked_asset_path(std::string_view("a\0b", 3)).has_value());
    for (const char* good : {"app.css", "build/webui.js", "icons/a b.svg", "%2e%2e"})  // already decoded once: a plain name
        EXPECT_TRUE(detail::checked_asset_path(good).has_value()) << good;
}

TEST(Security, HostNames) {
    struct Case {
        const char* header;
        const char* name;
        bool loopback;
    } cases[] = {
        {"127.0.0.1:8050", "127.0.0.1", true}, {"localhost", "localhost", true}, {"LOCALHOST.:80", "localhost", true},
        {"[::1]:8050", "::1", true},           {"127.9.8.7", "127.9.8.7", true}, {"evil.example:8050", "evil.example", false},
        {"128.0.0.1", "128.0.0.1", false},     {"127.0.0.1.evil.example", "127.0.0.1.evil.example", false},
        {"localhost:abc", "", false},          {"a b", "", false},               {"", "", false},
    };
    for (const auto& c : cases) {
        const std::string n = detail::host_name_of(c.header);
        EXPECT_EQ(n, c.name) << c.header;
        EXPECT_EQ(detail::is_loopback_name(n), c.loopback) << c.header;
    }
}

TEST(Security, SameOriginRule) {
    // An empty argument leaves its header out, so absent headers can be listed in the table as
    // well.
    auto req = [](std::string ct, std::string origin, std::string referer) {
        Request r;
        r.method = "POST";
        r.headers.emplace("Host", "127.0.0.1:8050");
        if (!ct.empty()) r.headers.emplace("Content-Type", ct);
        if (!origin.empty()) r.headers.emplace("Origin", origin);
        if (!referer.empty()) r.headers.emplace("Referer", referer);
        return r;
    };
    struct Case {
        Request r;
        bool ok;
    } cases[] = {
        {req("application/json", "http://127.0.0.1:8050", ""), true},
        {req("application/json; charset=utf-8", "http://127.0.0.1:8050", ""), true},
        {req("application/json", "", "http://127.0.0.1:8050/reports"), true},
        {req("text/plain", "http://127.0.0.1:8050", ""), false},
        {req("", "http://127.0.0.1:8050", ""), false},
        {req("application/json", "http://127.0.0.1:9999", ""), false},
        {req("application/json", "http://evil.example", ""), false},
        {req("application/json", "null", ""), false},
        {req("application/json", "https://127.0.0.1:8050", ""), false},  // not served over TLS
        {req("application/json", "", "http://127.0.0.1:8050.evil.example/"), false},
        {req("application/json", "", ""), false},
    };
    // The function returns the reason for a refusal, so an empty text means accepted. Scheme, host
    // and port must all agree, and a Referer is compared by its origin without the path:
    // "8050.evil.example" does not pass for port 8050.
    for (const auto& c : cases) EXPECT_EQ(detail::same_origin_problem(c.r, false).empty(), c.ok) << c.r.header("Origin") << c.r.header("Referer");
    // The flag says that the site is reached over TLS, so the https origin refused in the table is
    // the right one here.
    EXPECT_TRUE(detail::same_origin_problem(req("application/json", "https://127.0.0.1:8050", ""), true).empty());
}

TEST(Security, JsonDepth) {
    // The outer object, the array and the inner object make 3; the brackets inside the string are
    // text and do not count.
    EXPECT_EQ(detail::json_depth(R"({"a":[1,{"b":"[[[["}]})", 100), 3);
    // The second argument is the limit, and the check asks only for a result above it, not for the
    // full depth of 1000.
    EXPECT_GT(detail::json_depth(std::string(1000, '['), 256), 256);
}
