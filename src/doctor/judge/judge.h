// The judge: what to make of each database of a folder and of the folder,
// and what to do about it.  status prints its verdicts; verify, repair and
// upgrade ask it before and after they act.  The table of verdicts below is
// the one place a verdict is defined.
#ifndef VELTODB_DOCTOR_JUDGE_H
#define VELTODB_DOCTOR_JUDGE_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "doctor/model/model.h"
#include "doctor/model/told.h"
#include "doctor/read/files.h"
#include "doctor/reference/check.h"

namespace doctor {

// One kind of verdict: a code with its action.  `code` is the updater's
// contract (docs/updater-contract.md, "Verdict codes"), never renamed; a code may have more
// than one kind, told apart by the action.
struct VerdictKind {
  VerdictId id;
  VerdictCode code;
  Action action;     // what to do (free-space: what to do once there is room is the verdict's `then`)
  int exit;          // status's exit status with it
  bool run_refused;  // upgrade makes no run on a database with it
};

// The kinds, most pressing first: a folder's verdict is its databases'
// first in the order of their codes' first rows here.
extern const VerdictKind kVerdicts[];
extern const size_t kVerdictCount;

// The kind `id` (every id has its row in kVerdicts).
const VerdictKind& KindOf(VerdictId id);

// Where `code` stands in the order of kVerdicts: lower is more pressing.
size_t RankOf(VerdictCode code);

// The words of an action, in the message table.
Msg ActionText(Action action);

// A verdict on one database: its kind, its text and its action (the kind's,
// or, on a full disk, "free disk space, then " and the action `then`).
struct Verdict {
  const VerdictKind* kind = nullptr;
  Told text, action;
  std::string database;            // the file it is about
  Action then = Action::kNothing;  // the action once the disk has room; else the kind's
  // Where the action restores a backup: the one to restore, the newest
  // beside the file that is a backup (ChooseBackup; "" when there is none
  // there), and the files passed over on the way to it, with why.
  bool restores = false;
  std::string backup;
  std::vector<Problem> passed_over;
  const char* code() const { return NameOf(kind->code); }
  bool Is(VerdictCode c) const { return kind->code == c; }
};

// The pages quick_check reads: all of them, or only those of the schema
// and of the tables named, each with its indexes.  After a run whose every
// write went to those tables, no other page can have changed.
struct PageScope {
  bool whole = true;
  std::set<std::string> tables;
};

// quick_check of `db` over `scope`, its lines ("ok" alone when every part
// is) and SQLite's result code in `*rc`.
std::vector<std::string> QuickCheck(sqlite3* db, const PageScope& scope, int* rc);

// What a run would do to a database as it stands.
struct RunPreview {
  std::vector<int> steps;  // thresholds, in order
  size_t statements = 0;   // statements of those steps (queries included)
  bool stamped = true;     // the run ends with the stamp committed
  Told text;
  // What a run would leave in another shape than its ladder makes: an
  // object a step creates that is already there in another one.
  std::vector<Told> clash;
  bool written_known = false;
  std::set<std::string> written;  // the tables it would write to
};

// Everything the judge found out about one database.
struct Examined {
  FileFacts facts;
  Told problem;       // why it could not be read (empty when read or absent)
  bool held = false;  // ... because another program held it when it was opened
  bool read = false;
  bool private_copy = false;
  platform::SqliteHeader header;  // as read inside the same read transaction
  bool version_stored = false;
  int version = 0;
  std::string product_version;  // UTF-8
  RunPreview run;
  int run_from = 0;                      // where a run without argument starts
  std::vector<std::string> quick_check;  // its lines, UTF-8
  int quick_check_rc = 0;                // SQLite's result code for it
  Told quick_check_failed;               // why it stopped short (empty when it ran to the end)
  bool pages_locked = false;             // quick_check was kept out by a lock: held, not damage
  SchemaCheck check;
  SchemaCheck damage_check;  // the same, missing default rows included
  PageScope run_writes;      // the pages a run can change: all but where the preview tells
  size_t tables = 0;         // tables the file holds
  bool mendable = false;     // repair leaves nothing for it to do
  bool space_known = false;
  std::uint64_t space = 0;  // bytes free where the file is
  // The newest set of backups beside it holds this very content: a run's
  // backup takes it again and needs no room for a copy.  Looked for only
  // where that room decides.
  bool backup_reusable = false;
  Verdict verdict;

  bool PagesOk() const { return quick_check.size() == 1 && quick_check[0] == "ok" && quick_check_failed.empty(); }
};

// Work on a database done inside the judge's own read transaction of it,
// beside the judge's reading, so that it sees the pages the judge checks:
// begun once the file is open for reading in place (no private copy) and
// has room beside it for what a run writes, ended before it is closed.
class Alongside {
 public:
  virtual ~Alongside() = default;
  // `db` is the judge's; it may be used here, on the calling thread, only.
  virtual void Begin(const FileFacts& facts, sqlite3* db) = 0;
  // Waits for what Begin started on the database `name`.
  virtual void End(const std::string& name) = 0;
};

// Looks at the database `name` in `folder` and judges it, quick_check
// reading the pages of `pages` (every page when nullptr).  Reads only
// (`alongside` aside).
Examined Examine(const std::string& folder, const std::string& name, const PageScope* pages = nullptr,
                 Alongside* alongside = nullptr);

// A verdict as other commands use it.
struct Judged {
  std::string name;  // the database's bare name
  std::string path;
  bool present = false;
  bool read = false;  // its content could be read
  bool version_stored = false;
  int version = 0;
  const VerdictKind* kind = nullptr;
  Told text, action;      // the verdict
  bool restores = false;  // the action restores `backup` ("" when none is beside the file)
  std::string backup;
  Told problem;  // why it could not be read (empty when read or absent)
  // What the judge read, for a command that acts on it next: quick_check's
  // lines (UTF-8, without a failure's), its result code, the schema and rows
  // against the ladder, and the pages a run can change.
  std::vector<std::string> pages;
  int pages_rc = 0;
  SchemaCheck check;
  PageScope run_writes;
  const char* code() const { return NameOf(kind->code); }
  bool Is(VerdictCode c) const { return kind->code == c; }
  platform::SqliteHeader header;  // the file's header as that read saw it
};

Judged JudgedOf(const Examined& e);

// The line naming the backup a verdict's action restores (`backup`, or
// that none is beside `database`).
Told BackupLine(const std::string& backup, const std::string& database);

struct FolderJudged {
  std::vector<Judged> databases;  // veltodb.dat, then NewArbitrage.dat
  Judged folder;                  // the most pressing of them
};

// Judges the databases of `folder` (which exists).  Reads only.  With
// `pages`, quick_check reads only those of each database (in the order of
// `databases`).
FolderJudged JudgeFolder(const std::string& folder, const std::vector<PageScope>* pages = nullptr,
                         Alongside* alongside = nullptr);
Judged JudgeDatabase(const std::string& folder, const std::string& name, const PageScope* pages = nullptr,
                     Alongside* alongside = nullptr);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_JUDGE_H
