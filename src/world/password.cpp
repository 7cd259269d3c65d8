#include "world/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <vector>

namespace veyrune {

namespace {

// As returned by ParseStoredPassword: a count from 1 to kMaxPasswordIterations, a salt of 1 to 64
// bytes and a digest of exactly 32.
struct StoredPassword {
  uint32_t iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> digest;
};

// Every 3 bytes, or part of 3, become 4 characters: a 16-byte salt gives 24, a 32-byte digest 44.
// EVP_EncodeBlock also writes a closing zero byte, which lands on the string's own terminator.
std::string Base64(const unsigned char* bytes, size_t length) {
  std::string text(4 * ((length + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(length));
  text.resize(static_cast<size_t>(written));
  return text;
}

// Canonical base64 only: EVP_DecodeBlock skips blanks and pads the output
// with zero bytes for '=', so the length and the round trip are checked here.
std::optional<std::vector<unsigned char>> FromBase64(std::string_view text, size_t min_length, size_t max_length) {
  // The limit of 128 characters leaves room for the longest salt, whose 64 bytes take 88.
  if (text.empty() || text.size() % 4 != 0 || text.size() > 128) return std::nullopt;
  for (char c : text) {
    // '=' passes here at any position; a misplaced one fails the round trip below.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '/' || c == '=';
    if (!ok) return std::nullopt;
  }
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (decoded < 0) return std::nullopt;
  // The decoded length counts padding as bytes: 24 characters ending in "==" give 18, of which 16
  // are real.
  size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with("=")) {
    padding = 1;
  }
  bytes.resize(static_cast<size_t>(decoded) - padding);
  // Encoding again catches leftover bits that decoding drops: "QR==" and "QQ==" both decode to the
  // byte 'A', but only "QQ==" comes back.
  if (bytes.size() < min_length || bytes.size() > max_length || Base64(bytes.data(), bytes.size()) != text) return std::nullopt;
  return bytes;
}

// The same password, salt and count give the same 32 bytes, which is what lets a later check
// repeat the calculation. The count must fit an int; both callers keep it within
// kMaxPasswordIterations.
std::array<unsigned char, kPasswordDigestBytes> Derive(std::string_view password, const unsigned char* salt,
                                                       size_t salt_length, uint32_t iterations) {
  std::array<unsigned char, kPasswordDigestBytes> digest{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(salt_length),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(digest.size()),
                        digest.data()) != 1) {
    throw std::runtime_error("password hashing failed");
  }
  return digest;
}

std::optional<StoredPassword> ParseStoredPassword(std::string_view value) {
  // scheme$iterations$salt$digest
  std::array<std::string_view, 4> parts;
  for (size_t i = 0; i < parts.size(); ++i) {
    size_t end = value.find('$');
    // The first three parts must end at a '$' and the fourth must have none after it, so "a$b$c"
    // and "a$b$c$d$e" are both refused.
    if ((end == std::string_view::npos) != (i == parts.size() - 1)) return std::nullopt;
    parts[i] = value.substr(0, end);
    value = end == std::string_view::npos ? std::string_view{} : value.substr(end + 1);
  }
  if (parts[0] != kStoredPasswordScheme) return std::nullopt;
  StoredPassword stored;
  std::string_view count = parts[1];
  // Rules out zero as well as second spellings such as "0100".
  if (count.empty() || count.front() == '0') return std::nullopt;
  auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), stored.iterations);
  // Trailing characters, as in "100x", and numbers too large for 32 bits are refused.
  if (error != std::errc() || end != count.data() + count.size()) return std::nullopt;
  if (stored.iterations > kMaxPasswordIterations) return std::nullopt;
  auto salt = FromBase64(parts[2], 1, kMaxPasswordSaltBytes);
  // The exact length matters: CheckPassword compares 32 bytes without looking at the size of the
  // parsed digest.
  auto digest = FromBase64(parts[3], kPasswordDigestBytes, kPasswordDigestBytes);
  if (!salt || !digest) return std::nullopt;
  stored.salt = std::move(*salt);
  stored.digest = std::move(*digest);
  return stored;
}

std::array<unsigned char, 32> Sha256(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("password hashing failed");
  }
  return digest;
}

}  // namespace

std::string MakeStoredPassword(std::string_view password, uint32_t iterations) {
  // The same range the parser accepts, so a text made here can be read back.
  if (iterations == 0 || iterations > kMaxPasswordIterations) {
    throw std::invalid_argument("password iteration count out of range");
  }
  std::array<unsigned char, kPasswordSaltBytes> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    throw std::runtime_error("no random bytes for a password salt");
  }
  auto digest = Derive(password, salt.data(), salt.size(), iterations);
  // The order of the parts must match the one ParseStoredPassword expects.
  std::string stored(kStoredPasswordScheme);
  stored += '$';
  stored += std::to_string(iterations);
  stored += '$';
  stored += Base64(salt.data(), salt.size());
  stored += '$';
  stored += Base64(digest.data(), digest.size());
  return stored;
}

bool IsStoredPassword(std::string_view value) { return ParseStoredPassword(value).has_value(); }

bool CheckPassword(std::string_view password, std::string_view stored) {
  if (auto parsed = ParseStoredPassword(stored)) {
    auto digest = Derive(password, parsed->salt.data(), parsed->salt.size(), parsed->iterations);
    // CRYPTO_memcmp returns 0 for equal bytes and does not stop at the first difference.
    return CRYPTO_memcmp(digest.data(), parsed->digest.data(), digest.size()) == 0;
  }
  // Plain text: comparing digests of fixed length keeps the time independent
  // of where, or whether by length, the two texts differ.
  auto given = Sha256(password);
  auto expected = Sha256(stored);
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

void ReleaseThreadHashingState() { OPENSSL_thread_stop(); }

}  // namespace veyrune
