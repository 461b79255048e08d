// Windows: SHA-256 through CNG (bcrypt.dll).  The hash object's memory is
// the caller's, as Windows 7 requires (later systems would allocate it).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/sha256.h"

namespace platform {

namespace {

// Computes a SHA-256 piece by piece through CNG: the constructor opens the algorithm, sizes a
// buffer for the hash object and creates the hash in it. Add then feeds that hash in call order,
// and Hex finishes it and spells out the digest. A failed status at any step ends the program with
// its code.
[[noreturn]] void Fail(const char* what, NTSTATUS status) {
  std::fprintf(stderr, "SHA-256: %s failed (0x%08lx)\n", what, static_cast<unsigned long>(status));
  std::abort();
}

// Warning and error codes have the top bit set, so they are negative as a signed NTSTATUS.
bool Ok(NTSTATUS status) { return status >= 0; }

const char kDigits[] = "0123456789abcdef";

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<UCHAR> object;
  // The hash goes before its provider, and both before `object`, whose memory the hash lives in:
  // members are freed only after this body.
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Sha256::Sha256() : state_(new State) {
  NTSTATUS s = BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!Ok(s)) Fail("BCryptOpenAlgorithmProvider", s);
  DWORD length = 0, got = 0;
  s = BCryptGetProperty(state_->alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &got, 0);
  if (!Ok(s)) Fail("BCryptGetProperty", s);
  // The size must be final before the hash is created, since a later reallocation would move the
  // memory under it.
  state_->object.resize(length);
  s = BCryptCreateHash(state_->alg, &state_->hash, state_->object.data(), length, nullptr, 0, 0);
  if (!Ok(s)) Fail("BCryptCreateHash", s);
}

Sha256::~Sha256() = default;

void Sha256::Add(const unsigned char* bytes, size_t n) {
  // BCryptHashData takes at most 4 GB less one byte at a time.
  constexpr size_t kMost = 1u << 30;
  // With n of 2.5 GiB this makes calls of 1, 1 and 0.5 GiB; with n of 0, none.
  while (n > 0) {
    const size_t take = std::min(n, kMost);
    NTSTATUS s = BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(take), 0);
    if (!Ok(s)) Fail("BCryptHashData", s);
    bytes += take;
    n -= take;
  }
}

std::string Sha256::Hex() {
  UCHAR digest[32];
  NTSTATUS s = BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
  if (!Ok(s)) Fail("BCryptFinishHash", s);
  std::string hex;
  for (UCHAR b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xf];
  }
  return hex;
}

std::string Sha256Hex(const unsigned char* bytes, size_t n) {
  Sha256 sha;
  sha.Add(bytes, n);
  return sha.Hex();
}

}  // namespace platform
