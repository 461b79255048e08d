// status's verdicts for other commands: what status would say of each
// database of a folder and of the folder, without its report.
#ifndef VELTODB_DOCTOR_JUDGE_H
#define VELTODB_DOCTOR_JUDGE_H

#include <string>
#include <vector>

namespace doctor {

struct Judged {
  std::string name;  // the database's bare name
  std::string path;
  bool present = false;
  bool read = false;  // its content could be read
  bool version_stored = false;
  int version = 0;
  std::string code, text, action;  // the verdict (README, "Verdict codes")
  std::string problem;             // why it could not be read ("" when read or absent)
};

struct FolderJudged {
  std::vector<Judged> databases;  // veltodb.dat, then NewArbitrage.dat
  Judged folder;                  // the most pressing of them
};

// Judges the databases of `folder` (which exists) as status does.  Reads
// only.
FolderJudged JudgeFolder(const std::string& folder);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_JUDGE_H
