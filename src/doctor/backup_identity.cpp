/*
 * Names, describes and hashes database backups. File names and identity texts are parsed strictly:
 * a parse that fails leaves the caller's object untouched. ContentHash takes an open database's
 * serialized image through ImageHasher, which blanks a few header fields, and on into Sha256,
 * whose rounds run in portable C++ or on the processor's own instructions with the same result.
 * BackupLeftovers uses the name parser and the neighbouring files in a folder to tell finished
 * backups from interrupted ones.
 */
#include "doctor/backup_identity.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

#include "doctor/files.h"
#include "platform/sqlite_file.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The cpuid helpers and the target attribute used below are GCC and Clang forms, so other
// compilers build the portable rounds alone.
#define VU_SHA_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define VU_SHA_INSTRUCTIONS 0
#endif

namespace doctor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kBackupSuffix[] = ".bak";
constexpr char kNoVersion[] = "none";

// ---------------------------------------------------------------- SHA-256 (FIPS 180-4)

const std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Relaxed order is enough: the flag guards no other data, and both ways of hashing keep the state
// in the same form, so a switch between two blocks of one hash does not change the digest.
std::atomic<bool> g_use_sha_instructions{true};

#if VU_SHA_INSTRUCTIONS
// The processor's own SHA-256 rounds (x86 SHA extensions), where it has
// them: a backup hashes every byte of a file that may be half a gigabyte.
bool HasShaInstructions() {
  // Asked once and kept, as cpuid is slow beside hashing a short input.
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 7 must be known to exist before it is read, or its bits would mean nothing.
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    const bool sha = (b >> 29) & 1u;
    __cpuid(1, a, b, c, d);
    const bool ssse3 = (c >> 9) & 1u, sse41 = (c >> 19) & 1u;
    // The block function also uses byte shuffles and alignment (SSSE3) and blends (SSE4.1), so the
    // SHA bit alone is not enough.
    return sha && ssse3 && sse41;
  }();
  return has;
}

// The target attribute lets this one function use the instructions while the rest is built for the
// baseline processor, so it may run only after HasShaInstructions() has said yes. The state is
// regrouped into the ABEF and CDGH halves the round instruction wants and put back at the end, so
// h keeps its plain order; a count of 0 leaves it unchanged.
__attribute__((target("sha,sse4.1"))) void ShaInstructionBlocks(std::uint32_t h[8], const unsigned char* p,
                                                                size_t count) {
  // Reverses the bytes within each 32-bit word, since SHA-256 reads its words big-endian: bytes 01
  // 02 03 04 become 0x01020304.
  const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0])), 0xB1);     // CDAB
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4])), 0x1B);  // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                                                    // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);                                                         // CDGH
  for (; count > 0; count--, p += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i w[4];
    // Each pass does four rounds, 16 passes making the 64. w is a ring of the last 16 message
    // words, four to a vector, so w[g % 4] holds words 4g to 4g+3.
    for (size_t g = 0; g < 16; g++) {
      __m128i& cur = w[g % 4];
      if (g < 4) cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), order);
      __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * g])));
      // Two rounds from the low two words of msg; the shuffle below brings down the high two for
      // the next pair. The halves swap roles each time, hence the swapped arguments.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      // Finishes the next pass's words: the unaligned pair supplies the words seven back, and msg2
      // adds the terms from two back. At g = 3 that makes words 16 to 19, adding words 9 to 12; at
      // g = 14 it makes the last, 60 to 63.
      if (g >= 3 && g <= 14) {
        __m128i& next = w[(g + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(cur, w[(g + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, cur);
      }
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
      // Starts the words needed three passes on, overwriting the previous vector. It must follow
      // the block above, which still reads that vector unchanged.
      if (g >= 1 && g <= 12) w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], cur);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), state1);
}
#endif

// A SHA-256 fed in pieces: Add any number of times, then Hex once, because Hex pads the state in
// place. Between calls used_ stays below 64, so a full block never waits.
class Sha256 {
 public:
  void Add(const unsigned char* data, size_t n) {
    total_ += n;
    if (n == 0) return;
    // A block left part-filled is topped up first. With 60 bytes held and 100 added, 4 complete
    // it, the next 64 are hashed directly and 32 are kept.
    if (used_ > 0) {
      const size_t take = std::min(n, sizeof block_ - used_);
      std::memcpy(block_ + used_, data, take);
      used_ += take;
      data += take;
      n -= take;
      if (used_ < sizeof block_) return;
      Blocks(block_, 1);
      used_ = 0;
    }
    // Whole blocks straight from the caller's bytes, the rest kept.
    const size_t whole = n / sizeof block_;
    Blocks(data, whole);
    data += whole * sizeof block_;
    n -= whole * sizeof block_;
    if (n > 0) std::memcpy(block_, data, n);
    used_ = n;
  }
  std::string Hex() {
    // The length that ends the padding is in bits and covers the message only, not the padding.
    const std::uint64_t bits = total_ * 8;
    block_[used_++] = 0x80;
    // The length needs the last 8 bytes of a block. With 55 bytes held, the 0x80 marker brings 56
    // and everything fits; with 56 held it brings 57, so this block is zero-filled and hashed and
    // the length goes into another.
    if (used_ > 56) {
      std::memset(block_ + used_, 0, sizeof block_ - used_);
      Blocks(block_, 1);
      used_ = 0;
    }
    std::memset(block_ + used_, 0, 56 - used_);
    for (int i = 0; i < 8; i++) block_[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    Blocks(block_, 1);
    used_ = 0;
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint32_t word : h_) {
      for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(word >> shift) & 0xf];
    }
    return hex;
  }

 private:
  // n must lie between 1 and 31, as a shift by 32 is undefined.
  static std::uint32_t Rotr(std::uint32_t x, int n) { return x >> n | x << (32 - n); }
  void Blocks(const unsigned char* p, size_t count) {
#if VU_SHA_INSTRUCTIONS
    if (g_use_sha_instructions.load(std::memory_order_relaxed) && HasShaInstructions()) {
      ShaInstructionBlocks(h_, p, count);
      return;
    }
#endif
    for (size_t i = 0; i < count; i++) Compress(p + 64 * i);
  }
  void Compress(const unsigned char* p) {
    const std::uint32_t* k = kRoundConstants;
    std::uint32_t w[64];
    for (std::size_t i = 0; i < 16; i++) {
      // Each byte is widened to unsigned before its shift; as a promoted int, a high byte shifted
      // by 24 could reach the sign bit.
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

// The size test comes first so that the subtraction cannot wrap.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void UseShaInstructions(bool use) { g_use_sha_instructions.store(use, std::memory_order_relaxed); }

std::string Sha256Hex(const unsigned char* data, size_t n) {
  Sha256 sha;
  sha.Add(data, n);
  return sha.Hex();
}

// Version 7 of database D with stamp S gives D.v7.S.bak; without a stored version it is
// D.vnone.S.bak.
std::string BackupName::File() const {
  return database + ".v" + (stored ? std::to_string(version) : std::string(kNoVersion)) + "." + stamp + kBackupSuffix;
}

// Takes a bare file name, without a folder.
bool BackupName::Parse(const std::string& base, BackupName* name) {
  for (const char* database : {kConfigName, kArbitrageName}) {
    const std::string head = std::string(database) + ".v";
    if (base.compare(0, head.size(), head) != 0 || !EndsWith(base, kBackupSuffix)) continue;
    // Something must stand between head and suffix, or the length below would wrap. sizeof counts
    // the terminating zero, hence the - 1.
    if (base.size() <= head.size() + sizeof kBackupSuffix - 1) return false;
    std::string rest = base.substr(head.size(), base.size() - head.size() - (sizeof kBackupSuffix - 1));
    size_t dot = rest.find('.');
    if (dot == std::string::npos || dot + 1 == rest.size()) return false;
    std::string version = rest.substr(0, dot), stamp = rest.substr(dot + 1);
    // A stamp holds no dot, so a name with a further suffix before .bak is refused.
    if (stamp.find('.') != std::string::npos) return false;
    BackupName n;
    n.database = database;
    n.stamp = stamp;
    if (version != kNoVersion) {
      bool negative = !version.empty() && version[0] == '-';
      std::string digits = negative ? version.substr(1) : version;
      // Ten digits are enough for any int and few enough that stoll cannot throw for range.
      if (!AllDigits(digits) || digits.size() > 10) return false;
      long long v = negative ? -std::stoll(digits) : std::stoll(digits);
      // A version no database of ours stores names no backup of ours.
      if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
      n.stored = true;
      n.version = static_cast<int>(v);
    }
    *name = n;
    return true;
  }
  return false;
}

// Looks only at the start of the name, a database name and a dot, so it also accepts partial
// copies, identities and journals that Parse refuses. The database file itself, with no dot after
// its name, gives an empty string.
std::string DatabaseOfBackupFile(const std::string& base) {
  for (const char* n : {kConfigName, kArbitrageName}) {
    if (base.compare(0, std::string(n).size() + 1, std::string(n) + ".") == 0) return n;
  }
  return std::string();
}

// A missing version is written as null, which keeps it apart from a stored 0. Invalid UTF-8 in a
// field is replaced, where the default handler would throw.
std::string BackupIdentity::ToText() const {
  json j = {{"database", database},      {"version", stored ? json(version) : json(nullptr)},
            {"content_sha256", content}, {"sequence", sequence},
            {"taken_by", taken_by},      {"taken", taken},
            {"doctor", doctor}};
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Database, content hash and version are required. A sequence may be absent but not malformed,
// while the remaining texts are skipped when they are not strings.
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
  // Lowercase only, the form Sha256::Hex writes, so hashes can be compared as plain strings.
  if (id.content.size() != 64 || id.content.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  // Tested before the signed conversion below, where 18446744073709551615 would turn into -1 and
  // pass the range check.
  if (j["version"].is_number_unsigned() && j["version"].get<std::uint64_t>() > std::numeric_limits<int>::max())
    return false;
  if (j["version"].is_number_integer()) {
    const long long v = j["version"];
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
    id.stored = true;
    id.version = static_cast<int>(v);
  } else if (!j["version"].is_null()) {
    return false;
  }
  if (j.contains("sequence")) {
    if (!j["sequence"].is_number_unsigned()) return false;
    id.sequence = j["sequence"];
  }
  if (j.contains("taken_by") && j["taken_by"].is_string()) id.taken_by = j["taken_by"];
  if (j.contains("taken") && j["taken"].is_string()) id.taken = j["taken"];
  if (j.contains("doctor") && j["doctor"].is_string()) id.doctor = j["doctor"];
  *identity = id;
  return true;
}

// Lets the class hold a hasher by a nested name, while Sha256 stays local to this file.
class ImageHasher::Sha : public Sha256 {};

ImageHasher::ImageHasher() : sha_(new Sha()) {}
ImageHasher::~ImageHasher() = default;

// Bytes must arrive in file order, in pieces of any size. They are held in head_ until the whole
// header is there; it is then hashed once with its fields blanked, and what follows goes straight
// through.
void ImageHasher::Add(const unsigned char* bytes, size_t n) {
  if (head_.size() < platform::kSqliteHeaderBytes) {
    const size_t take = std::min(n, platform::kSqliteHeaderBytes - head_.size());
    head_.append(reinterpret_cast<const char*>(bytes), take);
    bytes += take;
    n -= take;
    if (head_.size() < platform::kSqliteHeaderBytes) return;
    // Left out: the journal mode (18-19), the change counter (24-27), the
    // schema cookie (40-43), the version valid for and SQLite's version
    // (92-99).
    unsigned char header[platform::kSqliteHeaderBytes];
    // Blanked in a copy: head_ stays full, and its size is what tells later calls that the header
    // is done.
    std::memcpy(header, head_.data(), sizeof header);
    for (int at : {18, 19}) header[at] = 0;
    std::memset(header + 24, 0, 4);
    std::memset(header + 40, 0, 4);
    std::memset(header + 92, 0, 8);
    sha_->Add(header, sizeof header);
  }
  sha_->Add(bytes, n);
}

std::string ImageHasher::Hex() {
  // An image shorter than a header has not reached sha_ yet, so its bytes are hashed as they are,
  // with nothing blanked.
  if (head_.size() < platform::kSqliteHeaderBytes)
    return Sha256Hex(reinterpret_cast<const unsigned char*>(head_.data()), head_.size());
  return sha_->Hex();
}

std::string ImageHash(const unsigned char* bytes, size_t size) {
  ImageHasher hasher;
  hasher.Add(bytes, size);
  return hasher.Hex();
}

// Returns false, with *hash untouched, when the page count cannot be read or the image cannot be
// made.
bool ContentHash(sqlite3* db, std::string* hash) {
  int rc = SQLITE_OK;
  std::string pages = QueryValue(db, "PRAGMA page_count", &rc);
  if (rc != SQLITE_OK) return false;
  // No pages means no image to serialize; the hash of no bytes matches what ImageHash gives for
  // size 0.
  if (pages == "0") {
    *hash = Sha256Hex(nullptr, 0);
    return true;
  }
  sqlite3_int64 size = 0;
  // With no flags set this is an allocated copy of the whole database, so memory grows with its
  // size until it is freed below.
  unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
  if (bytes == nullptr) return false;
  *hash = ImageHash(bytes, static_cast<size_t>(size));
  sqlite3_free(bytes);
  return true;
}

// Only reports, sorted by name. All names are gathered before any is judged, because the verdict
// on one file depends on which others exist.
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
    // Suffixes come off from the outside in: sibling, partial, identity. What remains must parse
    // as a backup name, or the file is left alone.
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
    // Only a sibling suffix was removed here, and any of kSiblingSuffixes counts, whereas the
    // backup itself is reported just for a kJournalSuffix neighbour.
    bool journal = !partial && !identity && base != stem;
    bool journaled = base == stem && names.count(base + platform::kJournalSuffix) > 0;
    if (partial || orphan || journal || journaled) found.push_back(Join(dir, base));
  }
  return found;
}

}  // namespace doctor
