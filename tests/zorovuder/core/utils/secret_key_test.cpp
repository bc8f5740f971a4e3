#include "zorovuder/core/utils/secret_key.hpp"

#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "support/test_servers.hpp"
#include "zorovuder/core/utils/encoding.hpp"

namespace fs = std::filesystem;
using namespace zorovuder::core::utils;
using halvex::testing::read_all;
using halvex::testing::ScopedEnv;
using halvex::testing::TempDir;

namespace {

bool url_safe_b64(const std::string& s) {
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '=')) return false;
    return true;
}

}  // namespace

TEST(SecretKey, CreatesPrivateFileWithoutLineEnd) {
    TempDir tmp;
    ScopedEnv e("HALVEX_APPDATA_DIR", tmp.path().string());
    const std::string key = load_or_create_secret_key();
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(key.back(), '=');
    EXPECT_TRUE(url_safe_b64(key)) << key;
    EXPECT_EQ(base64_decode(key)->size(), 32u);
    EXPECT_EQ(read_all(tmp / "secret_key.txt"), key);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "secret_key.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(load_or_create_secret_key(), key);  // loaded, not regenerated
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 5);  // no temp left
}

TEST(SecretKey, LengthFollowsMinBytes) {
    struct Case {
        std::size_t min_bytes, chars;
    };
    for (const Case c : {Case{8, 44}, Case{32, 44}, Case{48, 64}, Case{34, 48}}) {
        TempDir tmp;
        ScopedEnv e("HALVEX_APPDATA_DIR", tmp.path().string());
        EXPECT_EQ(load_or_create_secret_key(c.min_bytes).size(), c.chars) << c.min_bytes;
    }
}

TEST(SecretKey, ExistingContent) {
    struct Case {
        std::string content;
        bool kept;
        std::string expected;  // when kept
    };
    const Case cases[] = {
        {"", false, ""},
        {"   \n\r\n\t", false, ""},
        {"word\n", true, "word"},
        {"  spaced secret  \r\n", true, "spaced secret"},
        {"not*base64/at all", true, "not*base64/at all"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        ScopedEnv e("HALVEX_APPDATA_DIR", tmp.path().string());
        { std::ofstream(tmp / "secret_key.txt", std::ios::binary) << c.content; }
        const std::string key = load_or_create_secret_key();
        if (c.kept) {
            EXPECT_EQ(key, c.expected);
            EXPECT_EQ(read_all(tmp / "secret_key.txt"), c.content) << "file must be left as it was";
        } else {
            EXPECT_EQ(key.size(), 44u);
            EXPECT_EQ(read_all(tmp / "secret_key.txt"), key);
        }
    }
}

TEST(SecretKey, SessionSecretPrefersTrimmedEnvironment) {
    TempDir tmp;
    ScopedEnv e("HALVEX_APPDATA_DIR", tmp.path().string());
    {
        ScopedEnv k("HALVEX_SECRET_KEY", "  from-env-0123456789-0123456789-0123  ");
        EXPECT_EQ(get_session_secret(), "from-env-0123456789-0123456789-0123");
        EXPECT_FALSE(fs::exists(tmp / "secret_key.txt"));
    }
    ScopedEnv k("HALVEX_SECRET_KEY", "   ");
    const std::string s = get_session_secret();
    EXPECT_EQ(s.size(), 44u);
    EXPECT_EQ(read_all(tmp / "secret_key.txt"), s);
}

TEST(SecretKey, WriteFailureThrows) {
    // A folder in the secret file's place cannot be read or replaced, whoever runs the test.
    TempDir tmp;
    ScopedEnv e("HALVEX_APPDATA_DIR", tmp.path().string());
    fs::create_directories(tmp / "secret_key.txt" / "occupied");
    EXPECT_ANY_THROW(load_or_create_secret_key());
    EXPECT_TRUE(fs::is_directory(tmp / "secret_key.txt" / "occupied"));
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "temporary file left";
}
