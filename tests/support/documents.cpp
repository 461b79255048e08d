/*
 * Reads a Markdown table out of a file under docs/ and returns its body rows as trimmed cells. A
 * file that can't be read gives empty text, so it ends like a missing table, with no rows.
 */
#include "support/documents.h"

#include "support/fixtures.h"
#include "support/paths.h"

namespace testing_support {

const Edition kContractEditions[2] = {{"updater-contract.md", false}, {"updater-contract.zh-CN.md", true}};

std::vector<std::vector<std::string>> DocumentTable(const std::string& file, const std::string& header) {
  const std::string text = ReadFile(std::string(kTestData) + "/../../docs/" + file);
  std::vector<std::vector<std::string>> rows;
  size_t at = text.find(header + "\n");
  if (at == std::string::npos) return rows;
  at = text.find('\n', text.find('\n', at) + 1) + 1;  // past the header and its rule
  while (at < text.size() && text[at] == '|') {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> cells;
    // A cell needs a closing bar on its own line: "| a | b |" gives "a" and "b", and text after
    // the last bar is dropped. A cell of blanks stays as "".
    for (size_t p = at + 1; p < end;) {
      const size_t bar = text.find('|', p);
      if (bar == std::string::npos || bar > end) break;
      std::string cell = text.substr(p, bar - p);
      const size_t first = cell.find_first_not_of(' ');
      cell = first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1);
      cells.push_back(cell);
      p = bar + 1;
    }
    rows.push_back(cells);
    at = end + 1;
  }
  return rows;
}

}  // namespace testing_support
