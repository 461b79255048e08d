/*
 * Chooses the version a run starts from, either by counting a database's tables or by parsing an
 * argument's text.
 */
#include "ladder/starting_version.h"

#include <climits>

namespace ladder {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

int StartingVersionWithoutStoredVersion(DbConnection* db) {
  DbResultSet* rs = nullptr;
  if (db->Query(kTableCountQuery, &rs) != 0 || rs == nullptr) return kDefaultStartingVersion;
  // A result without a row does not count as empty, so it gives 11, not 0.
  bool empty = !rs->IsEof() && rs->GetInt(0) == 0;
  rs->Release();
  return empty ? kEmptyDatabaseStartingVersion : kDefaultStartingVersion;
}

int ParseStartingVersion(const char* text) {
  const char* p = text;
  while (IsSpace(*p)) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;  // magnitude, held just past the int range at most
  const long long limit = static_cast<long long>(INT_MAX) + 1;
  for (; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    // Clamping after each digit keeps the next multiplication within long long, however many
    // digits follow: 2147483648 * 10 + 9 still fits.
    if (value > limit) value = limit;
  }
  if (negative) return value >= limit ? INT_MIN : static_cast<int>(-value);
  return value >= limit ? INT_MAX : static_cast<int>(value);
}

}  // namespace ladder
