#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veyrune {

// Player passwords as the world files hold them: never the password itself
// but a salted PBKDF2-HMAC-SHA-256 digest, in one text that names the
// function and carries everything a later check needs:
//
//   pbkdf2-sha256$<iterations>$<salt, base64>$<digest, base64>
//
// The iteration count is part of the text, so raising the default later
// leaves every stored password checkable.

inline constexpr std::string_view kStoredPasswordScheme = "pbkdf2-sha256";

// The iterations of a newly stored password (the default; the game port
// takes the count from its limits). A login pays for them once on the
// hashing pool; at this count that is in the order of tens of milliseconds,
// which a login can afford and a guessing attack cannot.
inline constexpr uint32_t kPasswordIterations = 100000;

// Stored values asking for more than this are not taken as stored forms: a
// hand-edited count of billions would hold a hashing thread for hours.
inline constexpr uint32_t kMaxPasswordIterations = 10000000;

// New salts have 16 bytes; a stored value may carry any salt of 1 to 64.
inline constexpr size_t kPasswordSaltBytes = 16;
inline constexpr size_t kMaxPasswordSaltBytes = 64;
inline constexpr size_t kPasswordDigestBytes = 32;

// The stored form of a password, with a fresh random salt. Throws
// std::runtime_error when the system cannot supply random bytes.
std::string MakeStoredPassword(std::string_view password, uint32_t iterations = kPasswordIterations);

// Whether a value is a well-formed stored form. Anything else found in a
// "Password" key was written in plain text.
bool IsStoredPassword(std::string_view value);

// Whether `password` is the one the stored value stands for. A value that is
// not a stored form is compared as plain text. Either way the comparison
// takes the same time wherever the two first differ.
bool CheckPassword(std::string_view password, std::string_view stored);

// Frees what the crypto library keeps for the calling thread (its random
// generators, its error queue); the next hash there sets them up again, for
// next to nothing beside the hash. The hashing threads call it after each
// job: otherwise the library holds it until the thread ends, out of sight
// of a leak check.
void ReleaseThreadHashingState();

}  // namespace veyrune
