#include "doctor/backup_identity.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>

#include "doctor/files.h"
#include "platform/sqlite_file.h"

namespace doctor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kBackupSuffix[] = ".bak";
constexpr char kNoVersion[] = "none";

// ---------------------------------------------------------------- SHA-256 (FIPS 180-4)

class Sha256 {
 public:
  void Add(const unsigned char* data, size_t n) {
    total_ += n;
    while (n > 0) {
      size_t take = std::min(n, sizeof block_ - used_);
      std::memcpy(block_ + used_, data, take);
      used_ += take;
      data += take;
      n -= take;
      if (used_ == sizeof block_) {
        Compress(block_);
        used_ = 0;
      }
    }
  }
  std::string Hex() {
    const std::uint64_t bits = total_ * 8;
    const unsigned char one = 0x80, zero = 0;
    Add(&one, 1);
    while (used_ != 56) Add(&zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; i++) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    Add(length, 8);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint32_t word : h_) {
      for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(word >> shift) & 0xf];
    }
    return hex;
  }

 private:
  static std::uint32_t Rotr(std::uint32_t x, int n) { return x >> n | x << (32 - n); }
  void Compress(const unsigned char* p) {
    static const std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t w[64];
    for (std::size_t i = 0; i < 16; i++) {
      w[i] = static_cast<std::uint32_t>(p[4 * i]) << 24 | static_cast<std::uint32_t>(p[4 * i + 1]) << 16 |
             static_cast<std::uint32_t>(p[4 * i + 2]) << 8 | p[4 * i + 3];
    }
    for (int i = 16; i < 64; i++) {
      std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; i++) {
      std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
  }

  std::uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  size_t used_ = 0;
  std::uint64_t total_ = 0;
};

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string Sha256Hex(const unsigned char* data, size_t n) {
  Sha256 sha;
  sha.Add(data, n);
  return sha.Hex();
}

std::string BackupName::File() const {
  return database + ".v" + (stored ? std::to_string(version) : std::string(kNoVersion)) + "." + stamp + kBackupSuffix;
}

bool BackupName::Parse(const std::string& base, BackupName* name) {
  for (const char* database : {kConfigName, kArbitrageName}) {
    const std::string head = std::string(database) + ".v";
    if (base.compare(0, head.size(), head) != 0 || !EndsWith(base, kBackupSuffix)) continue;
    if (base.size() <= head.size() + sizeof kBackupSuffix - 1) return false;
    std::string rest = base.substr(head.size(), base.size() - head.size() - (sizeof kBackupSuffix - 1));
    size_t dot = rest.find('.');
    if (dot == std::string::npos || dot + 1 == rest.size()) return false;
    std::string version = rest.substr(0, dot), stamp = rest.substr(dot + 1);
    if (stamp.find('.') != std::string::npos) return false;
    BackupName n;
    n.database = database;
    n.stamp = stamp;
    if (version != kNoVersion) {
      bool negative = !version.empty() && version[0] == '-';
      std::string digits = negative ? version.substr(1) : version;
      if (!AllDigits(digits) || digits.size() > 10) return false;
      long long v = std::stoll(digits);
      n.stored = true;
      n.version = static_cast<int>(negative ? -v : v);
    }
    *name = n;
    return true;
  }
  return false;
}

std::string DatabaseOfBackupFile(const std::string& base) {
  for (const char* n : {kConfigName, kArbitrageName}) {
    if (base.compare(0, std::string(n).size() + 1, std::string(n) + ".") == 0) return n;
  }
  return std::string();
}

std::string BackupIdentity::ToText() const {
  json j = {{"database", database},
            {"version", stored ? json(version) : json(nullptr)},
            {"content_sha256", content},
            {"taken", taken},
            {"doctor", doctor}};
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool BackupIdentity::FromText(const std::string& text, BackupIdentity* identity) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  BackupIdentity id;
  if (!j.contains("database") || !j["database"].is_string() || !j.contains("content_sha256") ||
      !j["content_sha256"].is_string() || !j.contains("version")) {
    return false;
  }
  id.database = j["database"];
  if (id.database != kConfigName && id.database != kArbitrageName) return false;
  id.content = j["content_sha256"];
  if (j["version"].is_number_integer()) {
    id.stored = true;
    id.version = j["version"];
  } else if (!j["version"].is_null()) {
    return false;
  }
  if (j.contains("taken") && j["taken"].is_string()) id.taken = j["taken"];
  if (j.contains("doctor") && j["doctor"].is_string()) id.doctor = j["doctor"];
  *identity = id;
  return true;
}

bool ContentHash(sqlite3* db, std::string* hash) {
  int rc = SQLITE_OK;
  std::string pages = QueryValue(db, "PRAGMA page_count", &rc);
  if (rc != SQLITE_OK) return false;
  if (pages == "0") {
    *hash = Sha256Hex(nullptr, 0);
    return true;
  }
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
  if (bytes == nullptr) return false;
  if (size >= static_cast<sqlite3_int64>(platform::kSqliteHeaderBytes)) {
    // Left out: the journal mode (18-19), the change counter (24-27), the
    // schema cookie (40-43), the version valid for and SQLite's version
    // (92-99).
    for (int at : {18, 19}) bytes[at] = 0;
    std::memset(bytes + 24, 0, 4);
    std::memset(bytes + 40, 0, 4);
    std::memset(bytes + 92, 0, 8);
  }
  *hash = Sha256Hex(bytes, static_cast<size_t>(size));
  sqlite3_free(bytes);
  return true;
}

std::vector<std::string> BackupLeftovers(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(fs::u8path(dir), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.insert(it->path().filename().u8string());
  }
  std::vector<std::string> found;
  for (const std::string& base : names) {
    if (DatabaseOfBackupFile(base).empty()) continue;
    std::string stem = base;
    for (const char* sibling : platform::kSiblingSuffixes) {
      if (EndsWith(stem, sibling)) stem = stem.substr(0, stem.size() - std::string(sibling).size());
    }
    bool partial = EndsWith(stem, kPartialSuffix);
    if (partial) stem = stem.substr(0, stem.size() - (sizeof kPartialSuffix - 1));
    bool identity = EndsWith(stem, kIdentitySuffix);
    if (identity) stem = stem.substr(0, stem.size() - (sizeof kIdentitySuffix - 1));
    BackupName parsed;
    if (!BackupName::Parse(stem, &parsed)) continue;
    // Anything partial; an identity without its backup; a backup with a
    // journal beside it and the journal (a copy stopped while it was
    // written under its final name, as earlier builds wrote them).
    bool orphan = identity && !partial && stem + kIdentitySuffix == base && names.count(stem) == 0;
    bool journal = !partial && !identity && base != stem;
    bool journaled = base == stem && names.count(base + platform::kJournalSuffix) > 0;
    if (partial || orphan || journal || journaled) found.push_back(Join(dir, base));
  }
  return found;
}

}  // namespace doctor
