// SHA-256 from the system's own cryptography: libcrypto's EVP digests on
// POSIX, CNG (BCrypt*, in every Windows from 7 on) on Windows.  One source
// file per system implements it.  Bytes are given in pieces of any size, in
// order; the hash is of all of them joined.
#ifndef VELTODB_UPGRADE_PLATFORM_SHA256_H
#define VELTODB_UPGRADE_PLATFORM_SHA256_H

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(const unsigned char* bytes, size_t n);
  // The hash of every byte given, as 64 lowercase hex digits.  The object
  // takes no more bytes after it.  A system that cannot hash at all (no
  // such algorithm, no memory) is a fault of the machine: the program ends
  // with a message rather than give a hash that is none.
  std::string Hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 of `n` bytes, as lowercase hex.
std::string Sha256Hex(const unsigned char* bytes, size_t n);

}  // namespace platform

#endif  // VELTODB_UPGRADE_PLATFORM_SHA256_H
