/*
 * Gives the tests their folders, program runs, databases and readable dumps. A TempDir holds one
 * test's files; the program is then run on it either inside this process, with console text and
 * sleeps captured, or as a child whose output goes through files in its working folder. Db and
 * Dump read the resulting databases back as text for comparison. Databases at a given version are
 * built by running the ladder's steps once, kept in a folder shared by the whole test program, and
 * copied for each test. Most failures are reported to GoogleTest while the helper still returns a
 * value, so callers carry on with empty or partial results.
 */
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/process.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#else
#include <fcntl.h>
#include <iconv.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "driver/run.h"
#if defined(_WIN32)
#include "platform/text.h"
#endif

namespace testing_support {

#if defined(_WIN32)

// Builds a name from the process id, a counter and the clock, so that test processes and threads
// running together get different folders. On failure path_ stays empty, which the destructor takes
// as nothing to remove.
TempDir::TempDir() {
  char base[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) {
    ADD_FAILURE() << "GetTempPathA failed";
    return;
  }
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 1000; attempt++) {
    char name[96];
    std::snprintf(name, sizeof name, "vu-test-%lu-%u-%llu", static_cast<unsigned long>(GetCurrentProcessId()),
                  counter++, static_cast<unsigned long long>(GetTickCount64()));
    std::string candidate = std::string(base) + name;
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    // Only a name already taken is worth another try with the next counter value; any other error
    // would come back each time.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  ADD_FAILURE() << "cannot create a temp folder under " << base;
}

#else

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would land in the root of the file
  // system.
  std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vu-test-XXXXXX";
  // mkdtemp writes the chosen letters over the X's, so it needs a writable buffer with its own
  // closing zero.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path_ = buf.data();
}

#endif  // _WIN32

// In this process, not by a shell: the tests make thousands of folders, and
// a fork of a test process under the sanitizers costs more than the test.
TempDir::~TempDir() {
  if (path_.empty()) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  // Make everything removable again (tests leave read-only files and
  // folders), each folder before it is entered; links are not followed.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  ec.clear();
  // Tried even when the walk above stopped on an error. A folder that can't be removed is reported
  // on stderr and doesn't fail the test.
  fs::remove_all(path_, ec);
  if (ec) std::fprintf(stderr, "could not remove %s: %s\n", path_.c_str(), ec.message().c_str());
}

// Calls the driver directly, with the two configuration files placed in `dir`. argv and files only
// point into args, config and arbitrage, so those strings must stay alive and unchanged until Run
// returns. The sleep callback notes the milliseconds and returns at once, so retries cost a test
// no time.
RunResult RunInProcess(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<const char*> argv{"veltodb-upgrade"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::string config = dir.File(ladder::kFileName);
  std::string arbitrage = dir.File(arbitrage::kFileName);
  driver::Files files;
  files.config = config.c_str();
  files.arbitrage = arbitrage.c_str();
  runner::StringConsole console;
  RunResult result;
  std::string error;
  result.status = driver::Run(
      static_cast<int>(argv.size()), argv.data(), [] { return CreateVeltoDB(); }, console,
      [&result](unsigned ms) { result.sleeps.push_back(ms); }, &error, files);
  result.out = console.text;
  return result;
}

#if defined(_WIN32)

namespace {

// The handle is inheritable, which the child needs in order to write to it, and an existing file
// is emptied. Failure gives INVALID_HANDLE_VALUE, which the caller checks.
HANDLE OpenForChild(const std::string& path) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  return CreateFileW(platform::Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// This process's environment with `changes` ("NAME=value") applied, as
// CreateProcessW takes it.
std::wstring Environment(const std::vector<std::string>& changes) {
  std::vector<std::wstring> vars;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of zero-terminated strings ended by an empty one, so each step skips a
  // string and its zero.
  for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) vars.emplace_back(p);
  if (block != nullptr) FreeEnvironmentStringsW(block);
  for (const std::string& change : changes) {
    std::wstring entry = platform::Widen(change);
    // The "=" is kept in the name, so a change to PATH= leaves PATHEXT= alone. Case is ignored in
    // the comparison, as Windows does for variable names.
    std::wstring name = entry.substr(0, entry.find(L'=') + 1);
    for (auto it = vars.begin(); it != vars.end();) {
      it = _wcsnicmp(it->c_str(), name.c_str(), name.size()) == 0 ? vars.erase(it) : it + 1;
    }
    vars.push_back(entry);
  }
  std::wstring out;
  for (const std::wstring& v : vars) {
    out += v;
    out += L'\0';
  }
  // This second zero after the last variable marks the end of the block.
  out += L'\0';
  return out;
}

}  // namespace

// The child writes to files instead of pipes, so nothing has to be read while it runs and a full
// pipe can't block it. The files have fixed names in `cwd`, so two runs at once need different
// folders.
ExeResult RunExecutable(const std::string& cwd, const std::vector<std::string>& args, const std::string& exe,
                        const std::vector<std::string>& env) {
  ExeResult result;
  std::string out_path = cwd + "/.stdout", err_path = cwd + "/.stderr";
  std::string program = NativePath(exe);
  // Wide throughout: paths and arguments in any language, whatever the
  // code page.
  std::wstring line = platform::Widen(CommandLine(program, args));
  // CreateProcessW may write into the command line, so it gets a mutable buffer with an explicit
  // closing zero.
  line.push_back(L'\0');
  std::wstring environment = Environment(env);

  // The inheritable handles live only while this lock is held, so that a
  // program started at the same time from another thread inherits none of
  // them (and cannot keep these files open).
  static std::mutex inheritance;
  std::unique_lock<std::mutex> lock(inheritance);
  HANDLE out = OpenForChild(out_path);
  HANDLE err = OpenForChild(err_path);
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  // Input from NUL ends at once, so a program that reads its input can't wait for someone to type.
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open the output files in " << cwd;
    for (HANDLE h : {out, err, in}) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return result;
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  auto start = std::chrono::steady_clock::now();
  bool started = StartRetrying([&]() {
    return CreateProcessW(platform::Widen(program).c_str(), &line[0], nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, &environment[0], platform::Widen(cwd).c_str(), &si, &pi) != FALSE;
  });
  // Read before the CloseHandle calls, which may replace the thread's last error.
  DWORD why = started ? 0 : GetLastError();
  // The child has its own copies by now. These are closed before the lock is let go, or another
  // thread's child could inherit them.
  CloseHandle(out);
  CloseHandle(err);
  CloseHandle(in);
  lock.unlock();
  if (!started) {
    ADD_FAILURE() << "cannot start " << program << " (error " << why << ")";
  } else {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    // The unsigned exit code is reinterpreted as an int, so a crash shows as a negative status:
    // 0xC0000005 becomes -1073741819.
    if (GetExitCodeProcess(pi.hProcess, &code)) result.status = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // raw_out keeps the bytes as written, for tests that look at line endings; out has them
  // normalized so that the same expectations hold on each platform.
  result.raw_out = ReadFile(out_path);
  result.out = NormalizeLineBreaks(result.raw_out);
  result.err = NormalizeLineBreaks(ReadFile(err_path));
  DeleteFileW(platform::Widen(out_path).c_str());
  DeleteFileW(platform::Widen(err_path).c_str());
  return result;
}

#else

// The POSIX counterpart, with the same files in `cwd`. `cwd` should be absolute: the child opens
// the output files after chdir, while the parent reads them from its own working folder.
ExeResult RunExecutable(const std::string& cwd, const std::vector<std::string>& args, const std::string& exe,
                        const std::vector<std::string>& env) {
  ExeResult result;
  std::string out_path = cwd + "/.stdout", err_path = cwd + "/.stderr";
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; e++) environment.emplace_back(*e);
  for (const std::string& change : env) {
    // With "=" in the name, a change to HOME= replaces that variable and not one whose name merely
    // starts with HOME.
    std::string name = change.substr(0, change.find('=') + 1);
    for (auto it = environment.begin(); it != environment.end();) {
      it = it->compare(0, name.size(), name) == 0 ? environment.erase(it) : it + 1;
    }
    environment.push_back(change);
  }
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  // Pointers are taken only once the list is complete, since adding or erasing entries can move
  // the strings they point into.
  for (std::string& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  // Everything the child needs is made before fork: between fork and exec
  // it may only make system calls (other threads may hold the heap's lock).
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // 127 stands for any failure before the program starts, as in a shell. _exit is used because
    // exit would run the parent's exit handlers and flush its copied output buffers a second time.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child ended by a signal has no exit code and gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  result.raw_out = result.out;
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return result;
}

#endif  // _WIN32

// Makes a test name from the first `words` words of a sentence, stopping early at a colon or the
// end. Other characters separate words, since a GoogleTest name shouldn't hold them. "Adds -1 row:
// more" with 3 gives "AddsMinus1Row", and "read-only" counts as two words.
std::string TestNameOf(const char* sentence, int words) {
  std::string name, word;
  for (const char* c = sentence; words > 0; c++) {
    // A minus sign stays in the name: "-1" is "Minus1", not "1".
    if (*c == '-' && word.empty() && std::isdigit(static_cast<unsigned char>(c[1]))) {
      word = "minus";
      continue;
    }
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      word += *c;
      continue;
    }
    // Runs of separators leave the word empty and use up none of the count.
    if (!word.empty()) {
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      name += word;
      words--;
    }
    word.clear();
    // Checked after the pending word is added, so the last word before the colon or the end isn't
    // lost.
    if (*c == '\0' || *c == ':') break;
  }
  return name;
}

std::string NormalizeLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    // Only a \r directly before \n is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Starts one run per folder, all at the same time, and returns the results in the order of the
// folders. The folders must differ, as each run writes its output files there, and args needs an
// entry for each folder.
std::vector<ExeResult> RunExecutables(const std::vector<std::string>& folders,
                                      const std::vector<std::vector<std::string>>& args) {
  // Sized before any thread starts, so each thread writes to its own element and the vector never
  // moves.
  std::vector<ExeResult> results(folders.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < folders.size(); i++) {
    threads.emplace_back([&, i] { results[i] = RunExecutable(folders[i], args[i]); });
  }
  for (std::thread& t : threads) t.join();
  return results;
}

Db::Db(const std::string& path) {
  // SQLite normally sets the handle even when opening fails, so the destructor's close is needed
  // in that case too.
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
}

Db::~Db() { sqlite3_close(db_); }

void Db::Exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << "SQL failed: " << sql << ": " << (err ? err : "");
  }
  // err is still null when the SQL succeeded, and sqlite3_free accepts that.
  sqlite3_free(err);
}

// Runs a single statement and gives each row as its columns joined by bars: SELECT 1, NULL, 'a'
// gives "1|NULL|a". A null value therefore looks the same as the text NULL. Bad SQL fails the test
// and gives no rows.
std::vector<std::string> Db::Rows(const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "SQL failed: " << sql << ": " << sqlite3_errmsg(db_);
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); i++) {
      if (i > 0) row += '|';
      const unsigned char* t = sqlite3_column_text(stmt, i);
      // The length comes from SQLite, so text with zero bytes inside is kept whole. It is asked
      // for after sqlite3_column_text, because the conversion to text can change it.
      row += t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
               : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  return rows;
}

// The first row with all its columns, or "" when there is none; an empty text value can't be told
// from a missing row.
std::string Db::Value(const std::string& sql) {
  std::vector<std::string> rows = Rows(sql);
  return rows.empty() ? "" : rows[0];
}

std::vector<std::string> Db::Columns(const std::string& table) {
  std::vector<std::string> cols;
  for (const std::string& row : Rows("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid"))
    cols.push_back(row);
  return cols;
}

bool Db::HasTable(const std::string& table) {
  // Case is ignored, as SQLite does for table names: BuildAtVersion asks for VERINFO and then
  // updates verinfo.
  return Value("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" + table + "' COLLATE NOCASE") == "1";
}

// GBK text shown as UTF-8 so that dumps are readable; bytes that do not
// convert are shown as \xNN.
std::string Readable(const std::string& gbk) {
  bool ascii = true;
  for (unsigned char c : gbk) ascii = ascii && c < 0x80;
  // Plain ASCII reads the same in GBK and UTF-8, so it needs no conversion.
  if (ascii) return gbk;
#if defined(_WIN32)
  // The flag makes an invalid sequence return 0 instead of a replacement character, which leads to
  // the hex form below.
  int wide_len = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
  if (wide_len > 0) {
    std::wstring wide(static_cast<size_t>(wide_len), L'\0');
    MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), &wide[0], wide_len);
    int len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, nullptr, 0, nullptr, nullptr);
    if (len > 0) {
      std::string out(static_cast<size_t>(len), '\0');
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, &out[0], len, nullptr, nullptr);
      return out;
    }
  }
#else
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    // Three output bytes for each input byte is ample, as a two-byte GBK character takes at most
    // three in UTF-8. The unused end is cut off after the conversion.
    std::string out(gbk.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(gbk.data());
    size_t in_left = gbk.size();
    char* o = &out[0];
    size_t out_left = out.size();
    size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    // Either a bad sequence or a character cut off at the end sends the text to the hex form.
    if (rc != static_cast<size_t>(-1) && in_left == 0) {
      out.resize(out.size() - out_left);
      return out;
    }
  }
#endif
  // One sequence that doesn't convert brings the whole text here, so its good two-byte characters
  // are shown in hex as well.
  std::string out;
  char hex[8];
  for (unsigned char c : gbk) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string Dump(const std::string& path) {
  sqlite3* db = nullptr;
  // Opened read-only so that dumping a missing file reports it instead of creating an empty
  // database.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open\n";
  }
  std::string dump = Dump(db);
  sqlite3_close(db);
  return dump;
}

// Writes the schema, then each table's rows, in a fixed order so that two databases with the same
// content give the same text. Schema entries are sorted by name, not by creation, and rows by
// rowid.
std::string Dump(sqlite3* db) {
  std::ostringstream out;
  std::vector<std::string> tables;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name COLLATE NOCASE, type", -1, &stmt,
                     nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    // SQLite stores no SQL for the indexes it makes itself, so those show an empty definition.
    const unsigned char* sql = sqlite3_column_text(stmt, 2);
    out << type << " " << name << ": " << (sql ? Readable(reinterpret_cast<const char*>(sql)) : "") << "\n";
    // SQLite's internal tables, such as sqlite_sequence, appear in the schema part but their rows
    // are left out.
    if (type == "table" && name.rfind("sqlite_", 0) != 0) tables.push_back(name);
  }
  sqlite3_finalize(stmt);
  for (const std::string& t : tables) {
    out << "-- " << t << "\n";
    std::string q = "SELECT * FROM \"" + t + "\" ORDER BY rowid";
    sqlite3_prepare_v2(db, q.c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); i++) {
        if (i > 0) out << "|";
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL:
            out << "NULL";
            break;
          case SQLITE_INTEGER:
            out << sqlite3_column_int64(stmt, i);
            break;
          case SQLITE_FLOAT: {
            char b[64];
            // Seventeen digits tell any two doubles apart, so a tiny change in a value shows: 0.1
            // is written as 0.10000000000000001.
            std::snprintf(b, sizeof b, "%.17g", sqlite3_column_double(stmt, i));
            out << b;
            break;
          }
          case SQLITE_TEXT:
            // The quotes set the text '1' apart from the integer 1, and 'NULL' from a null.
            out << "'"
                << Readable(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                        static_cast<size_t>(sqlite3_column_bytes(stmt, i))))
                << "'";
            break;
          default:
            // Only the size is shown, so two blobs of equal length look the same in a dump.
            out << "<blob " << sqlite3_column_bytes(stmt, i) << ">";
            break;
        }
      }
      out << "\n";
    }
    sqlite3_finalize(stmt);
  }
  return out.str();
}

std::string DatabaseBytes(const std::function<void(Db&)>& make) {
  TempDir scratch;
  {
    // The inner block closes the connection before the file is read, so the bytes are those of a
    // finished database.
    Db db(scratch.File("x.dat"));
    make(db);
  }
  return ReadFile(scratch.File("x.dat"));
}

std::string FrozenDatabase(int version) {
  std::string sql = ReadFile(std::string(testing_support::kTestData) + "/config_v" + std::to_string(version) + ".sql");
  EXPECT_FALSE(sql.empty()) << "no frozen fixture of version " << version;
  // One transaction around the script spares a commit for each statement. The script must not
  // begin its own, and its last statement needs its semicolon, because COMMIT follows directly.
  return DatabaseBytes([&](Db& db) { db.Exec("BEGIN;" + sql + "COMMIT;"); });
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps line endings and zero bytes as they are. A file that can't be opened reads
  // as "", which callers here treat as missing.
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

void CompareWithGolden(const std::string& actual, const std::string& golden_path) {
  // The variable's presence is enough, whatever its value: the golden file is then rewritten and
  // nothing is compared.
  if (std::getenv("VU_UPDATE_GOLDEN") != nullptr) {
    WriteFile(golden_path, actual);
    return;
  }
  std::string golden = ReadFile(golden_path);
  // An empty golden file counts as missing, so an empty output can't be held to one.
  ASSERT_FALSE(golden.empty()) << golden_path << " is missing";
  EXPECT_EQ(golden, actual) << "differs from " << golden_path
                            << " (after a reviewed change: VU_UPDATE_GOLDEN=1, see docs/maintainers.md)";
}

// Both ends are included: 3 to 5 gives the steps with thresholds 3, 4 and 5, in the ladder's
// order. When `first` is above `last` the result is empty.
std::vector<const ladder::Step*> StepsBetween(int first, int last) {
  std::vector<const ladder::Step*> steps;
  for (size_t i = 0; i < ladder::kStepCount; i++) {
    if (ladder::kSteps[i].threshold >= first && ladder::kSteps[i].threshold <= last)
      steps.push_back(&ladder::kSteps[i]);
  }
  return steps;
}

const ladder::Step& StepAt(int n) {
  std::vector<const ladder::Step*> steps = StepsBetween(n, n);
  if (steps.size() != 1) {
    ADD_FAILURE() << "no step " << n;
    // A reference has to refer to something, so after the failure the first step stands in.
    return ladder::kSteps[0];
  }
  return *steps[0];
}

std::string RunSteps(DbConnection* db, int first, int last) {
  runner::StringConsole console;
  char buffer[ladder::kStatementBufferSize];
  runner::Runner r(db, console, buffer, sizeof buffer);
  std::vector<size_t> cut;
  r.RefuseCutStatements(&cut);
  for (const ladder::Step* step : StepsBetween(first, last)) ladder::RunStep(*step, r);
  // The message is evaluated only when the check fails, so front() isn't called on an empty list.
  EXPECT_TRUE(cut.empty()) << "a statement longer than the statement buffer: " << cut.front() << " bytes";
  return console.text;
}

std::string RunSteps(const std::string& path, int first, int last) {
  DbConnection* db = CreateVeltoDB();
  EXPECT_EQ(0, db->Open(path.c_str(), 1, 6)) << path;
  std::string out = RunSteps(db, first, last);
  db->Close();
  return out;
}

std::vector<std::string> StatementsOf(int first, int last) {
  testing_support::RecordingConnection db;
  RunSteps(&db, first, last);
  return db.Statements();
}

namespace {

// Databases made once per test program and copied for each test that
// wants one: the steps below each version, and whole folders made by a
// named recipe.  The copies are byte for byte what a fresh making gives.
struct MadeOnce {
  // Holds the made files until the test program ends; the two sets name what is complete in it.
  TempDir dir;
  std::set<int> versions;  // "v<N>": the steps below N run on a new file
  std::set<std::string> folders;
};

MadeOnce& Made() {
  static MadeOnce made;
  return made;
}

void CopyFile(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::copy_file(fs::u8path(from), fs::u8path(to), fs::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << "copying " << from << " to " << to << ": " << ec.message();
}

}  // namespace

void CopyOfFolderMadeOnce(const TempDir& dir, const std::string& recipe,
                          const std::function<void(const TempDir&)>& make) {
  namespace fs = std::filesystem;
  MadeOnce& made = Made();
  // The recipe's name is the only key: a second call with the same name gets the first one's
  // files, and its own `make` isn't run.
  const std::string folder = made.dir.File("folder-" + recipe);
  if (made.folders.count(recipe) == 0) {
    // The recipe runs in a TempDir of its own, whose files are then kept.
    TempDir fresh;
    make(fresh);
    // A failed recipe isn't recorded, so its partial files are not handed to other tests and the
    // next caller runs it anew.
    if (::testing::Test::HasFatalFailure()) return;
    std::error_code ec;
    fs::create_directory(fs::u8path(folder), ec);
    for (const fs::directory_entry& e : fs::directory_iterator(fs::u8path(fresh.path()), ec)) {
      // Only regular files at the top level are kept; a recipe's subfolders don't reach the
      // copies.
      if (e.is_regular_file()) CopyFile(e.path().u8string(), folder + "/" + e.path().filename().u8string());
    }
    made.folders.insert(recipe);
  }
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::u8path(folder), ec)) {
    CopyFile(e.path().u8string(), dir.File(e.path().filename().u8string()));
  }
}

bool BuildAtVersion(const std::string& path, int version) {
  // The steps below `version`, run once per test program: on a copy of the
  // nearest version below already made, the steps from there on.
  MadeOnce& made = Made();
  const std::string steps_run = made.dir.File("v" + std::to_string(version));
  if (made.versions.count(version) == 0) {
    // `version` isn't in the set, so the entry before this position is the nearest one below. With
    // 3 and 8 made, version 10 starts from a copy of v8 and runs steps 8 and 9; version 5 starts
    // from v3 and runs 3 and 4. With none below, the steps from 0 run on a new file.
    auto below = made.versions.lower_bound(version);
    int first = 0;
    if (below != made.versions.begin()) {
      first = *std::prev(below);
      CopyFile(made.dir.File("v" + std::to_string(first)), steps_run);
    }
    RunSteps(steps_run, first, version - 1);
    made.versions.insert(version);
  }
  CopyFile(steps_run, path);
  Db raw(path);
  // Without the table there is nowhere to store the version; the caller gets false, but the copy
  // stays at `path`.
  if (!raw.HasTable("VERINFO")) return false;
  // Written to the copy only. The kept file stays as the steps left it, since later versions are
  // built on it.
  raw.Exec("update verinfo set dbversion=" + std::to_string(version) + ";");
  return true;
}

std::vector<std::string> InsideTransaction(const std::vector<std::string>& sent) {
  // The size is tested first, so front and back are never called on an empty list, and one lone
  // statement can't pass as a transaction.
  if (sent.size() < 2 || sent.front() != "BEGIN;" || sent.back() != "COMMIT;") {
    ADD_FAILURE() << "not one transaction: " << sent.size() << " statements, from ["
                  << (sent.empty() ? "" : sent.front()) << "] to [" << (sent.empty() ? "" : sent.back()) << "]";
    return sent;
  }
  // Drops the outer pair: BEGIN, two updates and COMMIT give the two updates.
  return std::vector<std::string>(sent.begin() + 1, sent.end() - 1);
}

}  // namespace testing_support
