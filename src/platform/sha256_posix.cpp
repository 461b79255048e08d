// POSIX: SHA-256 through libcrypto's EVP interface, which picks the
// processor's own SHA instructions where it has them.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "platform/sha256.h"

namespace platform {

namespace {

// Computes a SHA-256 piece by piece: the constructor readies an EVP context, Add feeds it in call
// order, and Hex finalizes it once and spells out the digest. A libcrypto call that reports
// failure ends the program through Fail.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "SHA-256: %s failed\n", what);
  std::abort();
}

const char kDigits[] = "0123456789abcdef";

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(new State) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr) Fail("EVP_MD_CTX_new");
  if (EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) Fail("EVP_DigestInit_ex");
}

// Defaulted here, where State is complete, because unique_ptr cannot delete an incomplete type.
Sha256::~Sha256() = default;

void Sha256::Add(const unsigned char* bytes, size_t n) {
  if (n > 0 && EVP_DigestUpdate(state_->ctx, bytes, n) != 1) Fail("EVP_DigestUpdate");
}

std::string Sha256::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest, &size) != 1 || size != 32) Fail("EVP_DigestFinal_ex");
  std::string hex;
  for (unsigned int i = 0; i < size; i++) {
    // High four bits first: 0xa7 gives "a", then "7", so 32 bytes make 64 digits.
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xf];
  }
  return hex;
}

std::string Sha256Hex(const unsigned char* bytes, size_t n) {
  Sha256 sha;
  sha.Add(bytes, n);
  return sha.Hex();
}

}  // namespace platform
