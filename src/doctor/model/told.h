// What the doctor has to tell people, without a word of it: the kinds of
// thing it tells (one id per text of the message table, report/ holds the
// words) and a thing to tell with its particulars.  Every layer below the
// report says what it found or did as a Told; only the report turns one
// into words, in the run's language.
#ifndef VELTODB_DOCTOR_TOLD_H
#define VELTODB_DOCTOR_TOLD_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace doctor {

// The kinds of thing told, in the message table's order (the table holds
// itself to it when it is built).
enum class Msg {
  // the command line
  kHelpApp,
  kHelpExitHead,
  kHelpExitLine,
  kHelpFooter,
  // the exit statuses, one meaning each
  kExitMeaningOk,
  kExitMeaningDifferences,
  kExitMeaningNothingChanged,
  kExitMeaningHeldAfterRun,
  kExitMeaningIncomplete,
  kHelpVersion,
  kHelpLang,
  kHelpFolder,
  kHelpJson,
  kHelpStatus,
  kHelpVerify,
  kHelpRows,
  kHelpBackup,
  kHelpTo,
  kHelpRestore,
  kHelpBackupFile,
  kHelpForce,
  kHelpSet,
  kHelpUpgrade,
  kHelpTimeout,
  kTimeoutTooShort,
  kHelpExamplesHead,
  kHelpExamples,
  kUsageDidYouMean,
  kHelpPlan,
  kHelpFrom,
  kHelpPlanUtf8,
  kHelpRepair,
  kHelpDryRun,
  kHelpRepairUtf8,
  kHelpHelp,
  kHelpUsage,
  kUsageExtra,
  kUsageMissing,
  kUsageOneCommand,
  kUsageBadValue,
  kUsageValueCount,
  kUsageWrong,
  kUsageSeeHelp,
  kHelpOptions,
  kHelpOptionsWord,
  kHelpSubcommandWord,
  kHelpPositionals,
  kHelpSubcommands,
  kHelpRequired,
  kVersionSchemas,
  kNotAnOption,
  kFailed,
  kOutOfMemory,
  kAPath,
  kNotAFolder,
  kNoSuchFolder,
  kCannotWriteReport,
  // verdict actions
  kActClose,
  kActLookAgain,
  kActRestore,
  kActWritable,
  kActFreeSpace,
  kActFreeSpaceThen,
  kActRunUpgrade,
  kActRestoreThenUpgrade,
  kActRestoreElsewhere,
  kActRestoreElsewhereThenUpgrade,
  kActRunRepair,
  kActNewerTool,
  kActSupport,
  kActUpgradeNew,
  kActNothing,
  kActBadUsage,
  // verdict texts: {1} is the database's file name
  kVAbsent,
  kVAbsentReadOnly,
  kVAbsentNew,
  kVAbsentFull,
  kVHeld,
  kVStrayLog,
  kVUnreadable,
  kVReadOnly,
  kVDamagedPages,
  kVNewer,
  kVMarker,
  kVJournal,
  kVDamagedPlace,
  kVDamagedPlaces,
  kVStuckAt,
  kVStuckNone,
  kVStampAt,
  kVStampNone,
  kVClash,
  kVNoTable,
  kVAt,
  kVNoVersion,
  kVStillToRun,
  kVCurrent,
  kVDiskFull,
  kVDiskFullInterrupted,
  // what a run would do
  kStep,
  kStepNamed,
  kSteps,
  kRunStamp,
  kRunStampFails,
  kRunNothing,
  kRunNoStep,
  kRunNoMemory,
  kRunArposFails,
  kRunCreatesVerInfo,
  // status
  kStFile,
  kStFormat,
  kStBeside,
  kStHeld,
  kStWritable,
  kStNotRead,
  kStReadFrom,
  kStVersion,
  kStRunWouldDo,
  kStQuickCheck,
  kStVerdict,
  kStFolderInPlace,
  kStNotRegular,
  kStAbsentCreates,
  kStAbsentSkips,
  kStBytes,
  kStFileLine,
  kStFileLink,
  kStNotSqlite,
  kStEmpty,
  kStFormatLine,
  kStWal,
  kStRollback,
  kStMarker,
  kStStrayMarker,
  kStStrayLog,
  kStSized,
  kStJournalHot,
  kStJournalCold,
  kStNothing,
  kStHeldYes,
  kNo,
  kStPrivateCopy,
  kStVersionProduct,
  kStVersionNone,
  kStLeftovers,
  kStNotBackups,
  kStRestoreLeftovers,
  kStVerdictLine,
  kStActionLine,
  kStRecord,
  kStRecordCommand,
  kStRecordNote,
  kNoteKept,
  kNoteCannotWrite,
  kHelpNote,
  kHelpNoteText,
  kStBackupLine,
  kStNoBackup,
  // why a file cannot be read
  kHeldReason,
  kWaited,
  kAFolderNotFile,
  kNoSuchFile,
  kCannotBeRead,
  kCannotBeReadWhy,
  kOtherEncoding,
  kNoTempFolder,
  kCannotCopy,
  // the progress line on a terminal
  kPgChecking,
  kPgCopying,
  kPgLine,
  kPgDone,
  kPgBoth,
  kQuickCheckFailed,
  kNoReference,
  // verify
  kVfMatches,
  kVfDifference,
  kVfDifferences,
  kVfCannotCheck,
  kVfAbsent,
  kVfAbsentSkipped,
  kVfCannotCheckLine,
  kVfVersion,
  kVfNoVersion,
  kVfAgainstNew,
  kVfAgainstVersion,
  kVfLine,
  kVfDamagedPage,
  kVfNewer,
  kVfStillToRun,
  kVfResult,
  kVfTableProblem,
  kVfVersionTable,
  kVfOrigin,
  kVfInformation,
  kVfExpected,
  kVfOnTable,
  kVfNoType,
  kVfOneRow,
  kVfIndexOn,
  kVfUniqueIndexOn,
  kVfRowsWhere,
  kVfRowsUnreadable,
  kFMissingTable,
  kFMissingColumn,
  kFColumnDiffers,
  kFExtraColumn,
  kFExtraTable,
  kFMissingIndex,
  kFIndexDiffers,
  kFExtraIndex,
  kFMissingRow,
  kFDuplicateRow,
  kFCannotCheck,
  // repair
  kRpScriptHead,
  kRpScriptUtf8,
  kRpScriptGbk,
  kRpNotPresent,
  kRpNothing,
  kRpNotRepairable,
  kRpNoSuchFile,
  kRpReadOnly,
  kRpMarker,
  kRpStrayLog,
  kRpNewer,
  kRpCannotOpen,
  kRpCannotCommit,
  kRpNoScratchFolder,
  kRpNoScratch,
  kRpPagesProblems,
  kRpItsPages,
  kRpNothingChanged,
  kRpFailed,
  kRpNotCheckedAgain,
  kRpRepairedCopy,
  kRpRepaired,
  kRpNotRepairableAct,
  kRpCodeLine,
  kRpCodeNothing,
  kRpBackup,
  kRpToRestore,
  kRpRan,
  kRpNotRepairableLabel,
  kRpNow,
  kPair,
  kMdFinding,
  kMdVersionTable,
  kMdVersionRow,
  kMdStamp,
  kMdLaterCopies,
  kMdRowAsLadder,
  kMdFailed,
  kMdChangedRows,
  kMdCannotReadReference,
  kMdCannotReadRows,
  // backup
  kBkNoSuchFile,
  kBkExists,
  kBkNotToTheEnd,
  kBkCannotWrite,
  kBkCannotName,
  kBkCannotBeNamed,
  kBkRemoved,
  kBkPruned,
  // what is no backup
  kBnNotABackupName,
  kBnJournal,
  kBnNoIdentity,
  kBnIdentityUnread,
  kBnIdentityOtherDatabase,
  kBnIdentityOtherVersion,
  kBnContentVersion,
  kBnOtherTables,
  // restore
  kRsRemoved,
  kRsEmpty,
  kRsIntegrity,
  kRsChangedIdentity,
  kRsNewer,
  kRsNone,
  kRsCannotTell,
  kRsChangedAfter,
  kRsSlipped,
  kRsCannotList,
  kRsSetNotOne,
  kRsSetMissing,
  kRsNotASetName,
  kRsHalf,
  kRsRestored,
  kRsKept,
  kRsKeptOther,
  kRsKeptUnread,
  kRsNoPartner,
  kRpCannotWriteIt,
  kRpCopyIntegrity,
  kRpCannotWriteItWhy,
  kRpCopyNotAsRead,
  kRpSecondName,
  kRpCannotLock,
  kRpWrittenSince,
  kRpCannotKeep,
  kRpCannotReplace,
  kRpWrittenWhile,
  kRpHeldCannotReplace,
  // upgrade
  kUpAbsent,
  kUpCannotRead,
  kUpSide,
  kUpAfterState,
  kUpBeforeState,
  kUpHeldState,
  kUpNeitherState,
  kUpNotUpgraded,
  kUpCurrent,
  kUpClashPutBack,
  kUpNotPutBack,
  kUpFolderTooLong,
  kUpFolderNotEntered,
  kUpHeldAfter,
  kUpRestoredState,
  kUpState,
  kUpNothingPutBack,
  kUpDamagedRestored,
  kUpDamagedLeft,
  kUpDamagedUnknown,
  kUpClashLeft,
  kUpClashUnknown,
  kUpDamagedBefore,
  kUpNotFinished,
  kUpBefore,
  kUpAfter,
  kUpNewDamage,
  kUpNone,
  kUpBackup,
  kUpBackupReused,
  kUpNoBackup,
  kUpRestored,
  kUpRestoredKept,
  kUpNoArgument,
  kChildExited,
  kChildSignal,
  kChildSignalNumber,
  kChildException,
  kChildTimedOut,
  kChildTimedOutBy,
  kChildUnknown,
  kChildOddStatus,
  kChildNotStarted,
  kChildOwnFolder,
  kChildFolder,
  kChildNotThere,
  kChildNullDevice,
  kChildPipe,
  kUpRun,
  kUpFailuresNone,
  kUpFailures,
  kUpRestoredYes,
  kUpRestoredNo,
  // plan
  kPlNoConfig,
  kPlReadingVersion,
  kPlStampFails,
  kPlClash,
  kPlNoArbitrage,
  kPlArbitrageStage,
  kPlCannotCopy,
  kPlArposFails,
  kPlFromStored,
  kPlFromEmpty,
  kPlFromDefault,
  kPlFromArgument,
  kPlStoredVersion,
  kPlStartsAt,
  kPlBegins,
  kPlStampCommit,
  kPlStampRolledBack,
  kPlScriptHead,
  kUpNothingToRun,
};
constexpr size_t kMsgCount = static_cast<size_t>(Msg::kUpNothingToRun) + 1;

// One thing to tell: a kind with its particulars, filled into the kind's
// text in order; a particular as it stands (a name, a number, a system's
// own error text); or several told one after the other.  Empty when there
// is nothing to tell.
class Told {
 public:
  Told() = default;
  Told(std::string plain) : plain_(std::move(plain)) {}  // NOLINT: a particular as it stands
  Told(const char* plain) : plain_(plain) {}             // NOLINT: a particular as it stands
  Told(Msg what, std::vector<Told> parts) : told_(true), what_(what), parts_(std::move(parts)) {}

  bool empty() const { return !told_ && plain_.empty() && parts_.empty(); }
  // A kind's (`what()`, filled with `parts()`), else the particular
  // `plain()`, or, with no kind and parts, the parts one after the other.
  bool is_kind() const { return told_; }
  Msg what() const { return what_; }
  const std::string& plain() const { return plain_; }
  const std::vector<Told>& parts() const { return parts_; }

  // `more` told after this.
  Told& operator+=(const Told& more);
  bool operator==(const Told& other) const {
    return told_ == other.told_ && what_ == other.what_ && plain_ == other.plain_ && parts_ == other.parts_;
  }
  bool operator!=(const Told& other) const { return !(*this == other); }

 private:
  bool told_ = false;
  Msg what_ = Msg::kHelpApp;
  std::string plain_;
  std::vector<Told> parts_;
};

// `what` with its particulars `parts`, in order.
inline Told Tell(Msg what, std::initializer_list<Told> parts = {}) { return Told(what, std::vector<Told>(parts)); }

inline Told& Told::operator+=(const Told& more) {
  if (more.empty()) return *this;
  if (empty()) return *this = more;
  if (told_ || !plain_.empty()) {
    Told first = std::move(*this);
    *this = Told();
    parts_.push_back(std::move(first));
  }
  parts_.push_back(more);
  return *this;
}
inline Told operator+(Told a, const Told& b) { return a += b; }

// A problem that stops a command: the file it concerns and why.
struct Problem {
  std::string file;
  Told reason;
  bool held = false;  // another program holds the file: it may be read later
};

}  // namespace doctor

#endif  // VELTODB_DOCTOR_TOLD_H
