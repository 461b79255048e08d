/*
 * Examines both databases, takes the more pressing verdict as the folder's, then lists leftovers,
 * files that are no backups and the record; the examining comes first because later steps read its
 * verdicts.
 */
#include "doctor/commands/status.h"

#include <algorithm>

#include "doctor/actions/backup.h"
#include "doctor/judge/backup_catalog.h"
#include "doctor/read/backup_identity.h"
#include "doctor/read/record.h"

namespace doctor {

StatusResult Status(const Options& options) {
  StatusResult r;
  r.outcome.command = "status";
  r.outcome.folder = options.folder;
  // Without a usable folder `databases` stays empty, so FolderVerdict() must not be called on this
  // result.
  if (!CheckFolder(options.folder, &r.outcome)) return r;
  r.databases = {Examine(options.folder, kConfigName), Examine(options.folder, kArbitrageName)};
  for (size_t i = 0; i < r.databases.size(); i++) {
    const Examined& s = r.databases[i];
    // The lower rank is the more pressing; on a tie the strict comparison keeps the earlier
    // database, index 0.
    if (RankOf(s.verdict.kind->code) < RankOf(r.FolderVerdict().kind->code)) r.folder_verdict = i;
  }
  for (const Examined& s : r.databases) {
    if (!s.problem.empty()) r.outcome.problems.push_back({s.facts.path, s.problem, s.held});
    // The highest exit status wins, even when the folder's verdict comes from the other database.
    r.outcome.exit = std::max(r.outcome.exit, s.verdict.kind->exit);
  }
  r.outcome.verdict = JudgedOf(r.databases[r.folder_verdict]);
  r.outcome.judged = true;
  r.backup_leftovers = BackupLeftovers(options.folder);
  for (const FoundBackup& b : ListBackups(options.folder)) {
    if (!b.Identified()) r.not_backups.push_back({b.path, b.why_not});
  }
  for (const Examined& s : r.databases) {
    r.not_backups.insert(r.not_backups.end(), s.verdict.passed_over.begin(), s.verdict.passed_over.end());
  }
  r.restore_leftovers = RestoreLeftovers(options.folder);
  r.record = ReadRecord(options.folder);
  return r;
}

}  // namespace doctor
