#include "entries.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "doctor/read/backup_identity.h"
#include "doctor/cli/cli.h"
#include "doctor/commands/commands.h"
#include "doctor/read/files.h"
#include "ladder/starting_version.h"
#include "platform/sqlite_file.h"
#include "veltodb_marker.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fuzz {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void AbortOnFailure(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

FailureHandler g_failure = AbortOnFailure;

void Expect(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

long long ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return getpid();
#endif
}

// The temporary folder of this process, made on first use and named as the
// system's for the rest of it (TMPDIR, TMP, TEMP): the doctor's private
// copies go there, where no other program's come and go, so that one left
// behind is seen.
class PrivateTemp {
 public:
  PrivateTemp() : path_(fs::temp_directory_path() / ("vu-fuzz-" + std::to_string(ProcessId()))) {
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
    const std::string p = path_.u8string();
#if defined(_WIN32)
    _putenv_s("TMP", p.c_str());
    _putenv_s("TEMP", p.c_str());
#else
    setenv("TMPDIR", p.c_str(), 1);
#endif
  }
  ~PrivateTemp() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& TempFolder() {
  static PrivateTemp temp;
  return temp.path();
}

// A folder of this process, emptied for each input and removed when the
// process ends.
class Scratch {
 public:
  explicit Scratch(const char* role) : path_(TempFolder() / (std::string("scratch-") + role)) {}
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // The folder, empty.
  const fs::path& Empty() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
    return path_;
  }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Expect(static_cast<bool>(f), "cannot write " + path.u8string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Each entry of a folder (not descending): its bytes, modification time
// and (on POSIX) change time, which a chmod or chown moves too.
struct Entry {
  std::string bytes;
  long long modified = 0, changed = 0;
  bool operator==(const Entry& o) const { return bytes == o.bytes && modified == o.modified && changed == o.changed; }
};
using Snapshot = std::map<std::string, Entry>;

Snapshot Take(const fs::path& folder) {
  Snapshot s;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().u8string();
    Entry entry;
    std::error_code ec;
    if (e.is_directory(ec)) name += "/";
    if (e.is_regular_file(ec) && !e.is_symlink(ec)) entry.bytes = ReadFile(e.path());
#if defined(_WIN32)
    entry.modified = static_cast<long long>(fs::last_write_time(e.path(), ec).time_since_epoch().count());
#else
    struct stat st;
    if (lstat(e.path().c_str(), &st) == 0) {
      entry.modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
      entry.changed = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    }
#endif
    s[name] = entry;
  }
  return s;
}

// The first difference between two snapshots, "" when none.
std::string Difference(const Snapshot& before, const Snapshot& after) {
  for (const auto& [name, entry] : after) {
    if (before.count(name) == 0) return name + " was made";
  }
  for (const auto& [name, entry] : before) {
    auto it = after.find(name);
    if (it == after.end()) return name + " is gone";
    if (!(it->second == entry)) return name + " changed";
  }
  return "";
}

// The doctor's private copies (ReadView) left in the temporary folder.
std::set<std::string> DoctorTemps() {
  std::set<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(TempFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().u8string();
    if (name.rfind("veltodb-doctor-", 0) == 0) found.insert(name);
  }
  return found;
}

std::string Shown(const std::vector<std::string>& args) {
  std::string all;
  for (const std::string& a : args) all += (all.empty() ? "" : " ") + a;
  return all;
}

struct Outcome {
  int status = 0;
  std::string out, err;
};

// Runs the doctor and checks what holds for every outcome: a known exit
// status, every line of the error output one of the doctor's own, and with
// --json one JSON object on the output whenever the command failed.
Outcome RunDoctor(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"veltodb-doctor"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  Outcome o;
  o.status = doctor::Main(static_cast<int>(argv.size()), argv.data(), &o.out, &o.err);
  const std::string shown = "veltodb-doctor " + Shown(args);
  bool known = false;
  for (size_t i = 0; i < doctor::kExitStatusCount; i++) known = known || o.status == doctor::kExitStatuses[i].status;
  Expect(known, shown + ": exit status " + std::to_string(o.status));
  // (An argument with a line break in it is repeated in a message as given.)
  bool breaks = false;
  for (const std::string& a : args) breaks = breaks || a.find('\n') != std::string::npos;
  std::istringstream lines(breaks ? std::string() : o.err);
  for (std::string line; std::getline(lines, line);) {
    Expect(line.rfind("veltodb-doctor: ", 0) == 0, shown + ": an error line not the doctor's own: " + line);
  }
  // --json as an option: after "--" it is a value (a folder's name).
  // "--json=V" sets it as CLI11 reads V, which is not told here.
  bool json = false, told = true;
  for (size_t i = 0; i < args.size() && args[i] != "--"; i++) {
    json = json || args[i] == "--json";
    told = told && args[i].rfind("--json=", 0) != 0;
  }
  if (o.status != doctor::kExitOk && told) {
    const bool object = nlohmann::json::parse(o.out, nullptr, false).is_object();
    Expect(object || !json, shown + ": with --json, an outcome that is no JSON object: " + o.out);
    Expect(!object || json, shown + ": without --json, a JSON object: " + o.out);
  }
  return o;
}

}  // namespace

void SetFailureHandler(FailureHandler handler) { g_failure = handler != nullptr ? handler : AbortOnFailure; }

void Fail(const std::string& what) {
  g_failure(what);
  std::abort();  // a handler that returned
}

std::vector<std::string> Split(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts;
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::string sep = kPartSeparator;
  std::size_t from = 0;
  for (std::size_t at; (at = all.find(sep, from)) != std::string::npos; from = at + sep.size()) {
    parts.push_back(all.substr(from, at - from));
  }
  parts.push_back(all.substr(from));
  return parts;
}

const std::vector<Target>& Targets() {
  static const std::vector<Target> targets{{"sqlite_files", SqliteFiles},
                                           {"backup_names", BackupNames},
                                           {"doctor_cli", DoctorCli},
                                           {"doctor_database", DoctorDatabase}};
  return targets;
}

// ---------------------------------------------------------------- SQLite's files

void SqliteFiles(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch("files");
  const std::vector<std::string> parts = Split(data, size);
  const std::string& db = parts[0];

  // The header, straight from the bytes.
  platform::SqliteHeader h = platform::ParseSqliteHeader(reinterpret_cast<const unsigned char*>(db.data()), db.size());
  if (h.valid) {
    Expect(db.size() >= platform::kSqliteHeaderBytes && std::memcmp(db.data(), "SQLite format 3", 16) == 0,
           "a header taken from bytes that are none");
    Expect(h.read_version == static_cast<unsigned char>(db[19]) && h.wal == (db[19] == 2),
           "the read version is not byte 19");
    Expect(*platform::EncodingName(h.encoding) != '\0', "a header with no encoding");
  } else {
    Expect(h.page_size == 0 && h.write_version == 0 && h.read_version == 0 && !h.wal && h.encoding == 0,
           "no header, yet fields set");
  }

  // The files in a folder: the database, then what lies beside it.
  const fs::path& folder = scratch.Empty();
  const char* const beside[] = {"-journal", "-wal", kVeltoMarkerSuffix, "-shm"};
  WriteFile(folder / doctor::kConfigName, db);
  for (std::size_t i = 1; i < parts.size() && i <= 4; i++) {
    WriteFile(folder / (std::string(doctor::kConfigName) + beside[i - 1]), parts[i]);
  }
  const Snapshot before = Take(folder);
  const std::set<std::string> temps = DoctorTemps();

  doctor::FileFacts f = doctor::LookAt(folder.u8string(), doctor::kConfigName);
  Expect(f.present && f.size == db.size(), "the file or its size not seen");
  Expect(f.sqlite == (db.empty() || h.valid), "a database taken for none, or the other way round");
  Expect(f.journal == (parts.size() > 1) && f.wal == (parts.size() > 2) && f.shm == (parts.size() > 4),
         "a file beside the database not seen");
  if (f.journal) Expect(f.journal_size == parts[1].size(), "the journal's size");
  // The upgrade's marker: the start of a whole one (its fixed text, the
  // writer's line with up to 32 lowercase hex digits, its line break),
  // nothing more.
  bool marker = false;
  if (parts.size() > 3 && !parts[3].empty()) {
    const std::string& m = parts[3];
    const std::string fixed = std::string(kVeltoMarkerText) + kVeltoMarkerWriter;
    const std::string digits = m.size() > fixed.size() ? m.substr(fixed.size(), 32) : std::string();
    const bool hex = digits.find_first_not_of("0123456789abcdef") == std::string::npos;
    const std::string whole = fixed + digits + std::string(32 - digits.size(), '0') + "\n";
    marker = hex && m.size() <= whole.size() && whole.compare(0, m.size(), m) == 0;
  }
  Expect(f.marker == marker && f.stray_marker == (parts.size() > 3 && !marker), "the marker misread");
  if (f.hot_journal) {
    Expect(parts[1].size() >= 8 && !db.empty(), "a hot journal too short to be one, or beside an empty file");
  }

  {
    doctor::Problem problem;
    auto view = doctor::ReadView::Open(f, &problem);
    Expect((view != nullptr) == problem.reason.empty(), "a view and a problem at once, or neither");
    if (view) {
      doctor::QueryRows(view->db(), "SELECT type, name, tbl_name, sql FROM sqlite_master");
      int version = 0;
      doctor::ReadStoredVersion(view->db(), ladder::kVersionQuery, &version);
    }
  }
  const std::string changed = Difference(before, Take(folder));
  Expect(changed.empty(), "looking and reading changed the folder: " + changed);
  Expect(DoctorTemps() == temps, "a private copy left in the temporary folder");
}

// ---------------------------------------------------------------- backup names

void BackupNames(const std::uint8_t* data, std::size_t size) {
  const std::string base(reinterpret_cast<const char*>(data), size);
  doctor::BackupName parsed;
  if (doctor::BackupName::Parse(base, &parsed)) {
    // NAME.v<version or none>.<stamp>.bak: a database of the two, a stamp
    // not empty and without a dot, and the name built from what was read
    // reads back the same.
    Expect(parsed.database == doctor::kConfigName || parsed.database == doctor::kArbitrageName,
           "a backup of no database: " + parsed.database);
    Expect(!parsed.stamp.empty() && parsed.stamp.find('.') == std::string::npos,
           "a stamp empty or with a dot: " + parsed.stamp);
    doctor::BackupName again;
    Expect(doctor::BackupName::Parse(parsed.File(), &again) && again.database == parsed.database &&
               again.stored == parsed.stored && again.version == parsed.version && again.stamp == parsed.stamp,
           "a name built from what was read reads back otherwise: " + parsed.File());
    // The version read is the number the name writes, leading zeros aside.
    if (parsed.stored) {
      const std::size_t at = parsed.database.size() + 2;  // after "NAME.v"
      std::string digits = base.substr(at, base.find('.', at) - at);
      const bool negative = digits[0] == '-';
      if (negative) digits.erase(0, 1);
      digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
      Expect((negative && parsed.version != 0 ? "-" : "") + digits == std::to_string(parsed.version),
             "a version read as another number: " + std::to_string(parsed.version) + " from " + base);
    }
  }
  // A name as backup makes it, with the input for its stamp (dots taken
  // out), gives that stamp and version back.
  std::string own = base;
  own.erase(std::remove(own.begin(), own.end(), '.'), own.end());
  if (own.empty()) return;
  for (const char* name : {doctor::kConfigName, doctor::kArbitrageName}) {
    for (int version : {0, 56, -1}) {
      for (bool stored : {true, false}) {
        doctor::BackupName made;
        made.database = name;
        made.stored = stored;
        made.version = stored ? version : 0;
        made.stamp = own;
        doctor::BackupName got;
        Expect(doctor::BackupName::Parse(made.File(), &got) && got.database == made.database &&
                   got.stored == made.stored && got.version == made.version && got.stamp == own,
               "a backup's own name not read back: " + made.File());
      }
    }
  }
}

// ---------------------------------------------------------------- the command line

void DoctorCli(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch("cli");
  std::vector<std::string> args;
  const std::string all(reinterpret_cast<const char*>(data), size);
  for (std::size_t from = 0; from <= all.size() && args.size() < 24;) {
    std::size_t at = all.find('\0', from);
    if (at == std::string::npos) at = all.size();
    args.push_back(all.substr(from, at - from));
    from = at + 1;
  }
  // Relative paths only, in an empty folder: whatever the commands write
  // (backup, repair, restore) stays there.
  for (const std::string& a : args) {
    if (a.rfind('/', 0) == 0 || a.rfind('\\', 0) == 0 || a.rfind('~', 0) == 0 || a.find("..") != std::string::npos ||
        a.find(':') != std::string::npos) {
      return;
    }
  }
  const fs::path here = fs::current_path();
  fs::current_path(scratch.Empty());
  RunDoctor(args);
  fs::current_path(here);
}

// ---------------------------------------------------------------- a database

void DoctorDatabase(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch("database");
  const std::vector<std::string> parts = Split(data, size);
  const fs::path& folder = scratch.Empty();
  WriteFile(folder / doctor::kConfigName, parts[0]);
  if (parts.size() > 1 && !parts[1].empty()) WriteFile(folder / doctor::kArbitrageName, parts[1]);
  const Snapshot before = Take(folder);
  const std::set<std::string> temps = DoctorTemps();
  const std::string where = folder.u8string();
  // One command per input (each builds the ladder's reference anew: too
  // slow for all of them at once): the third part's first byte picks it,
  // else a hash of all the bytes.
  const std::vector<std::vector<std::string>> commands{{"status", where},
                                                       {"status", where, "--json"},
                                                       {"verify", where, "--rows"},
                                                       {"verify", where, "--rows", "--json"},
                                                       {"repair", where, "--dry-run"},
                                                       {"repair", where, "--dry-run", "--json"}};
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; i++) hash = (hash ^ data[i]) * 16777619u;
  if (parts.size() > 2 && !parts[2].empty()) hash = static_cast<unsigned char>(parts[2][0]);
  const std::vector<std::string>& args = commands[hash % commands.size()];
  Outcome o = RunDoctor(args);
  Expect(!o.out.empty() || !o.err.empty(), Shown(args) + ": said nothing");
  if (args.back() == "--json") {
    nlohmann::json j = nlohmann::json::parse(o.out, nullptr, false);
    Expect(j.is_object(), Shown(args) + ": no JSON object: " + o.out);
  }
  const std::string changed = Difference(before, Take(folder));
  Expect(changed.empty(), Shown(args) + " changed the folder: " + changed);
  Expect(DoctorTemps() == temps, Shown(args) + " left a private copy in the temporary folder");
}

}  // namespace fuzz
