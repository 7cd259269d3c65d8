/*
 * Checks how passwords are turned into text for keeping and how a typed password is compared with
 * such text. The text is scheme, iteration count, salt and digest, joined by '$'. IsStoredPassword
 * tells whether a value has that form; CheckPassword takes the typed password first and the kept
 * value second, and falls back to comparing plain text when the form does not fit.
 */
#include <gtest/gtest.h>

#include <string>

#include "world/password.h"

namespace veyrune {
namespace {

// Few iterations keep the tests quick; the form is the same at any count.
constexpr uint32_t kTestIterations = 1000;

TEST(PasswordTest, StoredFormCarriesSchemeIterationsSaltAndDigest) {
  std::string stored = MakeStoredPassword("hunter2", kTestIterations);
  EXPECT_TRUE(stored.starts_with("pbkdf2-sha256$1000$")) << stored;
  EXPECT_EQ(stored.find("hunter2"), std::string::npos);
  EXPECT_TRUE(IsStoredPassword(stored));
  EXPECT_TRUE(CheckPassword("hunter2", stored));
  EXPECT_FALSE(CheckPassword("hunter3", stored));
  EXPECT_FALSE(CheckPassword("", stored));
  // A fresh salt each time: the same password never gives the same text.
  EXPECT_NE(MakeStoredPassword("hunter2", kTestIterations), stored);
}

// A fixed vector shows agreement with PBKDF2 as others compute it; checking the module's own
// output could not, since the same mistake on both sides would cancel out.
TEST(PasswordTest, ChecksAgainstAStandardTestVector) {
  // PBKDF2-HMAC-SHA-256 of "password" with salt "salt", 4096 iterations:
  // c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a.
  const std::string stored = "pbkdf2-sha256$4096$c2FsdA==$xeR41ZKIyEGqUw22hFxMjZYok6ABzk4RpJY4c6qYE0o=";
  EXPECT_TRUE(IsStoredPassword(stored));
  EXPECT_TRUE(CheckPassword("password", stored));
  EXPECT_FALSE(CheckPassword("Password", stored));
  // With no count given, 100000 iterations are used.
  EXPECT_TRUE(MakeStoredPassword("secret").starts_with("pbkdf2-sha256$100000$"));
}

TEST(PasswordTest, PlainTextValuesCompareAsPlainText) {
  EXPECT_FALSE(IsStoredPassword("secret"));
  EXPECT_TRUE(CheckPassword("secret", "secret"));
  EXPECT_FALSE(CheckPassword("secret", "Secret"));
  EXPECT_FALSE(CheckPassword("secre", "secret"));
  EXPECT_FALSE(CheckPassword("secret ", "secret"));
  EXPECT_TRUE(CheckPassword("", ""));
}

TEST(PasswordTest, MalformedStoredFormsAreNotStoredForms) {
  std::string good = MakeStoredPassword("x", kTestIterations);
  // The first '$' is at 13 and the second at 18, so the salt starts at 19; it ends just before the
  // last '$'.
  size_t salt_at = good.find('$', good.find('$') + 1) + 1;
  size_t digest_at = good.rfind('$') + 1;
  std::string salt = good.substr(salt_at, digest_at - salt_at - 1);
  std::string digest = good.substr(digest_at);
  // Each case spoils one part of a good value. 4294967296 is one more than 32 bits hold, while
  // 4000000000 fits and must fail on the range. Cutting four characters leaves well-formed Base64
  // of a digest that is too short.
  const std::string cases[] = {
      "",
      "pbkdf2-sha256",
      "pbkdf2-sha256$1000$" + salt,
      "pbkdf2-sha1$1000$" + salt + "$" + digest,
      "PBKDF2-SHA256$1000$" + salt + "$" + digest,
      "pbkdf2-sha256$0$" + salt + "$" + digest,
      "pbkdf2-sha256$01000$" + salt + "$" + digest,
      "pbkdf2-sha256$-5$" + salt + "$" + digest,
      "pbkdf2-sha256$4294967296$" + salt + "$" + digest,
      "pbkdf2-sha256$4000000000$" + salt + "$" + digest,  // would hold a login for hours
      "pbkdf2-sha256$1000$$" + digest,
      "pbkdf2-sha256$1000$" + salt + "$",
      "pbkdf2-sha256$1000$" + salt + "$" + digest + "$",
      "pbkdf2-sha256$1000$" + std::string(88, 'A') + "$" + digest,  // salt too long
      "pbkdf2-sha256$1000$" + salt + "$" + digest.substr(0, digest.size() - 4),
      "pbkdf2-sha256$1000$ " + salt.substr(1) + "$" + digest,
      "pbkdf2-sha256$1000$" + salt + "$" + digest + " ",
  };
  for (const std::string& value : cases) {
    EXPECT_FALSE(IsStoredPassword(value)) << value;
    // Not a stored form: only the very same text matches.
    EXPECT_FALSE(CheckPassword("x", value)) << value;
    EXPECT_TRUE(CheckPassword(value, value)) << value;
  }
  // The untouched value still passes, so the refusals above come from the changes made to it.
  EXPECT_TRUE(IsStoredPassword(good));
}

// Tries the first value past each end of the range, 0 and the maximum plus one.
TEST(PasswordTest, IterationCountOutOfRangeIsRefused) {
  EXPECT_THROW(MakeStoredPassword("x", 0), std::invalid_argument);
  EXPECT_THROW(MakeStoredPassword("x", kMaxPasswordIterations + 1), std::invalid_argument);
}

}  // namespace
}  // namespace veyrune
