#include "doctor/read/files.h"

#include "runner/database.h"

#include <algorithm>
#include <climits>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "platform/platform.h"
#include "platform/sqlite_file.h"

namespace doctor {

namespace fs = std::filesystem;

namespace {

// Up to `n` first bytes of `path`.
std::string ReadHead(const std::string& path, size_t n, bool* ok) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::string bytes(n, '\0');
  *ok = static_cast<bool>(in);
  if (!in) return std::string();
  in.read(&bytes[0], static_cast<std::streamsize>(n));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

bool Beside(const std::string& path, const char* suffix, std::uint64_t* size) {
  std::error_code ec;
  fs::path p = fs::u8path(path + suffix);
  if (!fs::is_regular_file(p, ec)) return false;
  *size = fs::file_size(p, ec);
  if (ec) *size = 0;
  return true;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  return fs::copy_file(fs::u8path(from), fs::u8path(to), fs::copy_options::none, ec) && !ec;
}

}  // namespace

// Joined as given, so that the paths shown are the user's own, with the
// system's own separator: on Windows every '/' becomes '\\', as
// std::filesystem::path::make_preferred() makes it (done on the bytes, so
// that a name that is not UTF-8 is still joined; '/' is never part of a
// UTF-8 sequence).
std::string Join(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  char last = base.back();
  std::string joined = last == '/' || last == '\\' ? base + name : base + "/" + name;
#if defined(_WIN32)
  std::replace(joined.begin(), joined.end(), '/', '\\');
#endif
  return joined;
}

Told FileFacts::Unusable() const {
  if (special) return Tell(Msg::kStNotRegular);
  if (!present) return Tell(directory ? Msg::kAFolderNotFile : Msg::kNoSuchFile);
  if (held) return HeldReason();
  if (!unreadable.empty()) return unreadable;
  if (!sqlite) return Tell(Msg::kStNotSqlite);
  if (encoding != "UTF-8") return Tell(Msg::kOtherEncoding, {encoding});
  return Told();
}

FileFacts LookAt(const std::string& folder, const std::string& name) {
  FileFacts f;
  f.name = name;
  f.path = Join(folder, name);
  f.real = f.path;
  std::error_code ec;
  fs::path p = fs::u8path(f.path);
  fs::file_status st = fs::status(p, ec);
  if (fs::is_directory(st)) {
    f.directory = true;
    return f;
  }
  if (!fs::exists(st)) return f;
  if (!fs::is_regular_file(st)) {
    // Opening a FIFO would wait for a writer: it is not opened at all.
    f.special = true;
    return f;
  }
  f.present = true;
  if (fs::is_symlink(fs::symlink_status(p, ec))) {
    fs::path target = fs::canonical(p, ec);
    if (!ec) f.real = target.u8string();
  }
  p = fs::u8path(f.real);
  f.size = fs::file_size(p, ec);
  if (ec) f.size = 0;
  f.read_only = platform::ReadOnly(f.real);
  // A file opened elsewhere without sharing (Windows) cannot even be read:
  // held, as a lock holds it.
  if (platform::HeldWithoutSharing(f.real, true)) {
    f.held = true;
    return f;
  }
  bool ok = false;
  std::string head = ReadHead(f.path, platform::kSqliteHeaderBytes, &ok);
  if (!ok) {
    f.unreadable = Tell(Msg::kCannotBeRead);
    return f;
  }
  if (f.size == 0) {
    // SQLite takes an empty file for an empty database.
    f.sqlite = true;
    f.encoding = "UTF-8";
  } else {
    platform::SqliteHeader h =
        platform::ParseSqliteHeader(reinterpret_cast<const unsigned char*>(head.data()), head.size());
    f.sqlite = h.valid;
    if (h.valid) {
      f.page_size = h.page_size;
      f.wal_mode = h.wal;
      f.encoding = platform::EncodingName(h.encoding);
    }
  }
  std::uint64_t ignored = 0;
  if (Beside(f.real, kMarkerSuffix, &ignored)) {
    // Only the upgrade's own content counts, by the rule the upgrade reads
    // it by (veltodb_marker.h): a whole marker, or one cut short while it
    // was written.  Anything else of that name (a longer file too) the
    // upgrade leaves alone, and so it is no interrupted upgrade.
    bool read = false;
    const std::string head = ReadHead(f.real + kMarkerSuffix, kVeltoMarkerBytes + 1, &read);
    f.marker = read && VeltoMarkerKindOf(head.data(), head.size()) != VeltoMarkerKind::kForeign;
    f.stray_marker = !f.marker;
  }
  f.wal = Beside(f.real, platform::kWalSuffix, &f.wal_size);
  f.shm = Beside(f.real, platform::kShmSuffix, &f.shm_size);
  f.journal = Beside(f.real, platform::kJournalSuffix, &f.journal_size);
  f.stray_log = f.wal && platform::HasStrayLog(f.real);
  f.held = platform::SqliteFileHeld(f.real);
  if (f.journal && f.journal_size > 0 && !f.held && f.size > 0) {
    // SQLite rolls a journal back when its header is intact and no one
    // holds the database: a zeroed or truncated header is a finished one.
    std::string jhead = ReadHead(f.real + platform::kJournalSuffix, platform::kJournalMagicBytes, &ok);
    f.hot_journal =
        ok && platform::JournalHeaderIntact(reinterpret_cast<const unsigned char*>(jhead.data()), jhead.size());
  }
  return f;
}

ReadView::~ReadView() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  if (!temp_dir_.empty()) RemoveTree(temp_dir_);
}

platform::SqliteHeader ReadView::Header() const {
  // Through SQLite's own handle of the file: its read lock keeps every
  // writer from committing while the view lasts.
  sqlite3_file* file = nullptr;
  unsigned char bytes[platform::kSqliteHeaderBytes] = {};
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr || file->pMethods->xRead(file, bytes, sizeof bytes, 0) != SQLITE_OK)
    return platform::SqliteHeader();
  return platform::ParseSqliteHeader(bytes, sizeof bytes);
}

std::unique_ptr<ReadView> ReadView::Open(const FileFacts& facts, Problem* problem) {
  problem->file = facts.path;
  problem->reason = facts.Unusable();
  problem->held = facts.held;
  if (!problem->reason.empty()) return nullptr;
  std::unique_ptr<ReadView> view(new ReadView());
  std::string path = facts.real;
  int flags = SQLITE_OPEN_READONLY;
  if (facts.wal_mode || facts.wal || facts.journal) {
    // Reading these in place would write: a -shm file, a checkpoint, a
    // rollback, a journal's owner.  A copy of the file and its log or hot
    // journal is read instead: what SQLite would read.
    view->temp_dir_ = MakeTempDir();
    if (view->temp_dir_.empty()) {
      problem->reason = Tell(Msg::kNoTempFolder);
      return nullptr;
    }
    path = Join(view->temp_dir_, facts.name);
    bool copied = CopyFile(facts.real, path);
    // SQLite opens a log beside the file whatever its header says (an empty
    // one it would delete); another database's it would replay over the
    // file's pages.
    if (copied && facts.wal && facts.wal_size > 0 && !facts.stray_log)
      copied = CopyFile(facts.real + platform::kWalSuffix, path + platform::kWalSuffix);
    if (copied && facts.hot_journal)
      copied = CopyFile(facts.real + platform::kJournalSuffix, path + platform::kJournalSuffix);
    if (!copied) {
      problem->reason = Tell(Msg::kCannotCopy);
      return nullptr;
    }
    flags = SQLITE_OPEN_READWRITE;
  }
  int rc = sqlite3_open_v2(path.c_str(), &view->db_, flags, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(view->db_, 1);
    if (platform::kMapsReadDatabases) {
      // The whole file mapped (a checker reads every page), up to SQLite's
      // own limit.
      const std::string map = "PRAGMA mmap_size=" + std::to_string(facts.size + facts.wal_size + (1u << 20));
      sqlite3_exec(view->db_, map.c_str(), nullptr, nullptr, nullptr);
    }
    rc = sqlite3_exec(view->db_, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    int code = view->db_ != nullptr ? sqlite3_extended_errcode(view->db_) : rc;
    if (platform::IsBusy(code)) {
      problem->reason = HeldReason();
      problem->held = true;
    } else if ((code & 0xff) == SQLITE_NOTADB) {
      problem->reason = Tell(Msg::kStNotSqlite);
    } else {
      problem->reason = Tell(Msg::kCannotBeReadWhy, {sqlite3_errstr(code)});
    }
    return nullptr;
  }
  problem->reason = Told();
  return view;
}

std::unique_ptr<ReadView> ReadView::OpenWaiting(const std::string& folder, const std::string& name,
                                                platform::LockWait* wait, FileFacts* facts, Problem* problem) {
  for (;;) {
    wait->Try();
    *facts = LookAt(folder, name);
    FileFacts in_place = *facts;
    // A file with nothing beside it is read in place, where SQLite's own
    // locks keep the read whole: another reader does not stop it, a writer
    // makes it busy and it is tried again.
    if (in_place.held && in_place.sqlite && !in_place.wal_mode && !in_place.wal && !in_place.journal)
      in_place.held = false;
    std::unique_ptr<ReadView> view = Open(in_place, problem);
    if (view || !problem->held) return view;
    if (!wait->Pause()) {
      problem->reason = Tell(Msg::kWaited, {HeldReason(), std::to_string(wait->waited_ms() / 1000)});
      return nullptr;
    }
  }
}

std::vector<std::vector<std::string>> QueryRows(sqlite3* db, const std::string& sql, int* rc_out) {
  return QueryRows(db, sql, std::vector<std::string>(), rc_out);
}

std::vector<std::vector<std::string>> QueryRows(sqlite3* db, const std::string& sql,
                                                const std::vector<std::string>& params, int* rc_out) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  for (size_t i = 0; rc == SQLITE_OK && stmt != nullptr && i < params.size(); i++) {
    rc = sqlite3_bind_text(stmt, static_cast<int>(i) + 1, params[i].data(), static_cast<int>(params[i].size()),
                           SQLITE_TRANSIENT);
  }
  if (rc == SQLITE_OK && stmt != nullptr) {
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> row;
      int n = sqlite3_column_count(stmt);
      for (int i = 0; i < n; i++) {
        const unsigned char* t = sqlite3_column_text(stmt, i);
        row.emplace_back(t != nullptr ? std::string(reinterpret_cast<const char*>(t),
                                                    static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
                                      : std::string());
      }
      rows.push_back(std::move(row));
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  int fin = sqlite3_finalize(stmt);
  if (rc == SQLITE_OK) rc = fin;
  if (rc_out != nullptr) *rc_out = rc;
  return rows;
}

bool ReadStoredVersion(sqlite3* db, const char* query, int* version, std::string* second) {
  sqlite3_stmt* st = nullptr;
  bool row = sqlite3_prepare_v2(db, query, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
  if (row) {
    *version = runner::StoredVersion(sqlite3_column_int64(st, 0));
    if (second != nullptr) {
      const unsigned char* t = sqlite3_column_count(st) > 1 ? sqlite3_column_text(st, 1) : nullptr;
      *second = t != nullptr ? reinterpret_cast<const char*>(t) : "";
    }
  }
  sqlite3_finalize(st);
  return row;
}

std::string QueryValue(sqlite3* db, const std::string& sql, int* rc) {
  return QueryValue(db, sql, std::vector<std::string>(), rc);
}

std::string QueryValue(sqlite3* db, const std::string& sql, const std::vector<std::string>& params, int* rc) {
  auto rows = QueryRows(db, sql, params, rc);
  return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

std::string UtcStamp() {
  std::tm tm = platform::UtcTime(std::time(nullptr));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return buf;
}

std::string MakeTempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::string();
  static unsigned counter = 0;
  auto tick = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; attempt++) {
    fs::path p = base / ("veltodb-doctor-" + std::to_string(tick) + "-" + std::to_string(counter++));
    if (fs::create_directory(p, ec) && !ec) return p.u8string();
  }
  return std::string();
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(fs::u8path(path), ec);
}

}  // namespace doctor
