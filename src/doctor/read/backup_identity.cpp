/*
 * Writes and parses backup file names and identity texts, hashes a database's content, and finds
 * what unfinished backups left in a folder. ImageHasher does the hashing for both routes:
 * ContentHash feeds it the pages ReadPages gets from SQLite, ImageHash a whole image at once, so
 * equal content gives equal hashes. The two parsers fill a local object and write the caller's
 * only on success. BackupLeftovers judges files by name alone, using BackupName::Parse to pass
 * over names that are no backup's.
 */
#include "doctor/read/backup_identity.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>

#include "doctor/read/files.h"
#include "platform/sha256.h"
#include "platform/sqlite_file.h"

namespace doctor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kBackupSuffix[] = ".bak";
constexpr char kNoVersion[] = "none";

// Plain ASCII digits, whatever the locale. An empty string is refused, so a version of "" or "-"
// fails in Parse.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string BackupName::File() const {
  return database + ".v" + (stored ? std::to_string(version) : std::string(kNoVersion)) + "." + stamp + kBackupSuffix;
}

// Reverses File(): for "NAME.v-3.S.bak" the middle part is "-3.S", giving version -3 and stamp
// "S".
bool BackupName::Parse(const std::string& base, BackupName* name) {
  for (const char* database : {kConfigName, kArbitrageName}) {
    const std::string head = std::string(database) + ".v";
    if (base.compare(0, head.size(), head) != 0 || !EndsWith(base, kBackupSuffix)) continue;
    // At least one character must stand between head and suffix, which also keeps the length
    // computed below from going under zero; "NAME.v.bak" ends here. sizeof counts the closing
    // null, hence the -1.
    if (base.size() <= head.size() + sizeof kBackupSuffix - 1) return false;
    std::string rest = base.substr(head.size(), base.size() - head.size() - (sizeof kBackupSuffix - 1));
    size_t dot = rest.find('.');
    if (dot == std::string::npos || dot + 1 == rest.size()) return false;
    std::string version = rest.substr(0, dot), stamp = rest.substr(dot + 1);
    // The stamp may hold no dot, so a name with an extra part is refused rather than read as a
    // longer stamp.
    if (stamp.find('.') != std::string::npos) return false;
    BackupName n;
    n.database = database;
    n.stamp = stamp;
    if (version != kNoVersion) {
      bool negative = !version.empty() && version[0] == '-';
      std::string digits = negative ? version.substr(1) : version;
      // Ten digits are enough for every int and few enough that stoll cannot overflow and throw.
      // 2147483648 passes here and is refused by the range check below.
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

std::string DatabaseOfBackupFile(const std::string& base) {
  for (const char* n : {kConfigName, kArbitrageName}) {
    // The dot is part of the comparison, so a longer name that merely begins with the database's
    // name does not match.
    if (base.compare(0, std::string(n).size() + 1, std::string(n) + ".") == 0) return n;
  }
  return std::string();
}

std::string BackupIdentity::ToText() const {
  json j = {{"database", database},      {"version", stored ? json(version) : json(nullptr)},
            {"content_sha256", content}, {"sequence", sequence},
            {"taken_by", taken_by},      {"taken", taken},
            {"doctor", doctor}};
  // Invalid UTF-8 is replaced instead of making dump throw.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Database, hash and version are required, though the version may be null for none stored. The
// other fields are optional.
bool BackupIdentity::FromText(const std::string& text, BackupIdentity* identity) {
  // With exceptions off, text that does not parse comes back as a discarded value.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  BackupIdentity id;
  // Presence and type are checked before any conversion, because converting a value of the wrong
  // type throws.
  if (!j.contains("database") || !j["database"].is_string() || !j.contains("content_sha256") ||
      !j["content_sha256"].is_string() || !j.contains("version")) {
    return false;
  }
  id.database = j["database"];
  if (id.database != kConfigName && id.database != kArbitrageName) return false;
  id.content = j["content_sha256"];
  if (id.content.size() != 64 || id.content.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  // Checked as unsigned first: 18446744073709551615 read into a long long would become -1 and pass
  // the range check below.
  if (j["version"].is_number_unsigned() && j["version"].get<std::uint64_t>() > std::numeric_limits<int>::max())
    return false;
  // True for signed and unsigned integers alike. A fraction such as 3.0 is neither an integer nor
  // null and is refused.
  if (j["version"].is_number_integer()) {
    const long long v = j["version"];
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
    id.stored = true;
    id.version = static_cast<int>(v);
  } else if (!j["version"].is_null()) {
    return false;
  }
  // When absent, the sequence stays 0. When present it must be a non-negative integer, or the
  // whole identity is refused.
  if (j.contains("sequence")) {
    if (!j["sequence"].is_number_unsigned()) return false;
    id.sequence = j["sequence"];
  }
  // These three do not decide whether the identity is valid: one of the wrong type is ignored and
  // left empty.
  if (j.contains("taken_by") && j["taken_by"].is_string()) id.taken_by = j["taken_by"];
  if (j.contains("taken") && j["taken"].is_string()) id.taken = j["taken"];
  if (j.contains("doctor") && j["doctor"].is_string()) id.doctor = j["doctor"];
  *identity = id;
  return true;
}

ImageHasher::ImageHasher() : sha_(new platform::Sha256()) {}
ImageHasher::~ImageHasher() = default;

// Holds bytes back until the header is whole, since its fields must be blanked before hashing.
// With a 100-byte header, pieces of 60 and 50 bytes go so: the first is only kept; the second
// completes the header with 40 bytes, and its last 10 are hashed directly.
void ImageHasher::Add(const unsigned char* bytes, size_t n) {
  // `head_` is never emptied, so once it is full every later piece goes straight to the hash.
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
    // The fields are zeroed in a copy rather than skipped, so the remaining bytes keep their
    // positions.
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
  // Nothing has reached `sha_` yet, so the bytes kept so far are hashed as they are, with no field
  // blanked; with no input this is the hash of no bytes.
  if (head_.size() < platform::kSqliteHeaderBytes)
    return platform::Sha256Hex(reinterpret_cast<const unsigned char*>(head_.data()), head_.size());
  return sha_->Hex();
}

std::string ImageHash(const unsigned char* bytes, size_t size) {
  ImageHasher hasher;
  hasher.Add(bytes, size);
  return hasher.Hex();
}

// Stopping early through `each` leaves `*rc` at SQLITE_OK and returns true; only a failed read
// returns false. The sqlite_dbpage table must be built into SQLite, or preparing the query fails.
bool ReadPages(sqlite3* db, const std::function<bool(const unsigned char*, size_t)>& each, int* rc) {
  sqlite3_stmt* st = nullptr;
  *rc = sqlite3_prepare_v2(db, "SELECT data FROM sqlite_dbpage('main')", -1, &st, nullptr);
  while (*rc == SQLITE_OK) {
    const int step = sqlite3_step(st);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) {
      *rc = step;
      break;
    }
    const void* data = sqlite3_column_blob(st, 0);
    const int n = sqlite3_column_bytes(st, 0);
    // A null pointer with a length means SQLite ran out of memory, not an empty page.
    if (n > 0 && data == nullptr) {
      *rc = SQLITE_NOMEM;
      break;
    }
    // The bytes belong to the statement and last only until the next step, so `each` must use or
    // copy them before it returns.
    if (!each(static_cast<const unsigned char*>(data), static_cast<size_t>(n))) break;
  }
  sqlite3_finalize(st);
  return *rc == SQLITE_OK;
}

bool ContentHash(sqlite3* db, std::string* hash) {
  ImageHasher hasher;
  int rc = SQLITE_OK;
  if (!ReadPages(
          db,
          [&hasher](const unsigned char* page, size_t n) {
            hasher.Add(page, n);
            return true;
          },
          &rc))
    return false;
  *hash = hasher.Hex();
  return true;
}

std::vector<std::string> BackupLeftovers(const std::string& dir) {
  // All names are gathered first, because the tests below ask whether a companion file exists; the
  // set also gives the sorted order.
  std::set<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened yields no names, and an error midway ends the listing with the
  // names read so far.
  for (fs::directory_iterator it(fs::u8path(dir), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.insert(it->path().filename().u8string());
  }
  std::vector<std::string> found;
  for (const std::string& base : names) {
    if (DatabaseOfBackupFile(base).empty()) continue;
    // Suffixes come off from the outside in: sibling, partial, identity. "B.identity.partial" sets
    // both flags and leaves "B", which must then parse as a backup's name.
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
    // With neither flag set, a stem that differs from the name can only have lost a sibling
    // suffix.
    bool journal = !partial && !identity && base != stem;
    bool journaled = base == stem && names.count(base + platform::kJournalSuffix) > 0;
    // A finished backup without a journal, and an identity whose backup is there, meet none of the
    // four conditions and are not listed.
    if (partial || orphan || journal || journaled) found.push_back(Join(dir, base));
  }
  return found;
}

}  // namespace doctor
