// The failure formats of the configuration ladder, byte for byte.  Several
// differ only by a blank, a letter's case or a line break: pick by text.
#ifndef VELTODB_UPGRADE_FAILURE_FORMATS_H
#define VELTODB_UPGRADE_FAILURE_FORMATS_H

namespace ladder {

constexpr const char kFailSqlDotBlankNl[] = "Execute Sql fail -[%s]. \n";
constexpr const char kFailExecuteFail[] = "Execute Fail! [Sql: %s]\n ";
constexpr const char kFailInstrumentPrority[] = "CREATE TABLE INSTRUMENTPRORITY fail.Error code-[%d]";
constexpr const char kFailSqlDotNl[] = "Execute Sql fail -[%s].\n";
constexpr const char kFailSqlErrorCode[] = "Execute Sql fail -[%s],error code -[%d].\n";
constexpr const char kFailSq[] = "Execute sq fail -[%s]";
constexpr const char kFailSqlLower[] = "Execute sql fail -[%s]";
constexpr const char kFailSql[] = "Execute Sql fail -[%s]";
constexpr const char kFailSl[] = "Execute Sl fail -[%s].\n";
constexpr const char kFailNlSql[] = "\n Execute Sql fail: [%s]";
constexpr const char kFailNlSqlLower[] = "\n Execute sql fail: [%s]";
constexpr const char kFailNlSqlLowerTight[] = "\n Execute sql fail:[%s]";
constexpr const char kFailNlSqlTight[] = "\n Execute Sql fail:[%s]";
constexpr const char kFailNlNoBlank[] = "\nExecute Sql fail: [%s]";
constexpr const char kFailNlNoBlankTight[] = "\nExecute Sql fail:[%s]";
constexpr const char kFailExe[] = "\nExe Sql fail: [%s]";
constexpr const char kFailSaveVersion[] = "Save db version fail.";

// Every format above.  Whoever reads a run's console back (the doctor)
// finds where a failure line starts by each format's text before its first
// conversion, without the line breaks and blanks it begins with.
constexpr const char* const kFailureFormats[] = {kFailSqlDotBlankNl, kFailExecuteFail,  kFailInstrumentPrority,
                                                 kFailSqlDotNl,      kFailSqlErrorCode, kFailSq,
                                                 kFailSqlLower,      kFailSql,          kFailSl,
                                                 kFailNlSql,         kFailNlSqlLower,   kFailNlSqlLowerTight,
                                                 kFailNlSqlTight,    kFailNlNoBlank,    kFailNlNoBlankTight,
                                                 kFailExe,           kFailSaveVersion};

}  // namespace ladder

#endif  // VELTODB_UPGRADE_FAILURE_FORMATS_H
