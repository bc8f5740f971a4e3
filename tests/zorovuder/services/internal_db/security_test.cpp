/*
 * Pins down the password hash format and which stored hashes verify_password() accepts. New hashes
 * come from hash_password() as tag, salt and key joined by $; bcrypt strings are accepted for
 * verification too. A malformed hash has to give false and not an exception, since an exception
 * would fail the test.
 */
#include "zorovuder/services/internal_db/security.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace zorovuder::services::internal_db;

TEST(PasswordHash, FormatAndVerification) {
    const std::string h = hash_password("Correct Horse ä");
    // The tag, a 16-byte salt and a 32-byte key in hex, and two $ signs: 6 + 1 + 32 + 1 + 64 =
    // 104.
    EXPECT_EQ(h.size(), 104u);
    EXPECT_TRUE(std::regex_match(h, std::regex("pbkdf2\\$[0-9a-f]{32}\\$[0-9a-f]{64}"))) << h;
    EXPECT_TRUE(verify_password("Correct Horse ä", h));
    EXPECT_FALSE(verify_password("correct horse ä", h));
    EXPECT_FALSE(verify_password("Correct Horse ä ", h));
    EXPECT_FALSE(verify_password("", h));
    EXPECT_NE(hash_password("Correct Horse ä"), h);  // fresh salt every time
    EXPECT_TRUE(verify_password("", hash_password("")));
}

TEST(PasswordHash, KnownPbkdf2Vector) {
    // Hashes written by earlier versions must keep verifying: PBKDF2-HMAC-SHA256("password", salt 00..0f,
    // 200000 iterations), computed with an independent implementation.
    const std::string h =
        "pbkdf2$000102030405060708090a0b0c0d0e0f$581fe8327ebf9c191ed43b9aec17f821762c0a24aa35a933c8dc649cdc60feee";
    // The string has no field for the iteration count, so verify_password() has to supply the same
    // 200000; with another number this hash would stop verifying.
    EXPECT_TRUE(verify_password("password", h));
    EXPECT_FALSE(verify_password("Password", h));
}

TEST(PasswordHash, BcryptFormsAreVerified) {
    struct Case {
        const char* password;
        const char* hash;
        bool ok;
    };
    // The first three rows share one digest under three accepted tags. The row ending in X differs
    // from the first just in that last character, so the digest must match to its very end.
    const Case cases[] = {
        {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", true},
        {"U*U", "$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", true},
        {"U*U", "$2y$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", true},
        {"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK", true},
        {"rasmuslerdorf", "$2y$10$.vGA1O9wmRjrwAVXD98HNOgsNpDczlqm3Jq7KnEd1rVAGv3Fykk1a", true},
        {"rasmuslerdorF", "$2y$10$.vGA1O9wmRjrwAVXD98HNOgsNpDczlqm3Jq7KnEd1rVAGv3Fykk1a", false},
        {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeX", false},
        {"U*U", "$2a$05$short", false},
        {"U*U", "$2x$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", false},  // other tag
    };
    for (const auto& c : cases) EXPECT_EQ(verify_password(c.password, c.hash), c.ok) << c.password << " " << c.hash;
}

TEST(PasswordHash, MalformedHashesAreFalse) {
    const std::string good = hash_password("pw");
    // The tag and its $ take offsets 0 to 6, the salt 7 to 38 and the separator 39; the key runs
    // from 40 to the end.
    const std::string salt = good.substr(7, 32), key = good.substr(40);
    const std::string bad[] = {
        "",
        "pbkdf2$" + salt,                        // two pieces
        "pbkdf2$" + salt + "$" + key + "$",      // four pieces
        "pbkdf2$zz" + salt.substr(2) + "$" + key,  // not hex
        "pbkdf2$" + salt + "$" + key.substr(1),  // odd length
        "pbkdf2$" + salt + "$",                  // empty key
        "pbkdf2$$",
        "PBKDF2$" + salt + "$" + key,            // tags are case-sensitive
        "sha256$" + salt + "$" + key,
        "$1$abcdefgh$abcdefghijklmnopqrstuv",
        "plain-text-password",
    };
    for (const auto& h : bad) EXPECT_FALSE(verify_password("pw", h)) << h;
    // A shorter derived key is still compared in full: it can never match.
    EXPECT_FALSE(verify_password("pw", "pbkdf2$" + salt + "$" + key.substr(0, 32)));
    // Rebuilding the good hash from the same slices shows that the failures above come from the
    // damage and not from wrong offsets.
    EXPECT_TRUE(verify_password("pw", "pbkdf2$" + salt + "$" + key));
}
