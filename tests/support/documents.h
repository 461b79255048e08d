// The tables of the documents in docs/, read back so that a test can hold
// them to the program's own tables.
#ifndef VELTODB_TESTS_SUPPORT_DOCUMENTS_H
#define VELTODB_TESTS_SUPPORT_DOCUMENTS_H

#include <string>
#include <vector>

namespace testing_support {

// One edition of a document: its file under docs/ and the language its
// texts are in.
struct Edition {
  const char* file;  // e.g. "updater-contract.zh-CN.md"
  bool chinese;
};

// The updater's contract in English and in Simplified Chinese.
extern const Edition kContractEditions[2];

// The rows of the table in docs/`file` whose header line is `header`
// (exactly, with its bars), each row as its cells with the blanks around
// them taken off; none when the document or the table is missing.
std::vector<std::vector<std::string>> DocumentTable(const std::string& file, const std::string& header);

}  // namespace testing_support

#endif  // VELTODB_TESTS_SUPPORT_DOCUMENTS_H
