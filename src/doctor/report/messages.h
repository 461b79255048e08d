// Every text the doctor prints for people, in English and in Simplified
// Chinese, and the language a run speaks.  Names of files, tables, columns,
// commands, options, JSON keys and codes are never translated: they stay in
// the texts as they are.
//
// A text's placeholders are {1} to {9}; both languages of a text hold the
// same ones, in the same order (a test holds them to it).
//
// Glossary: one thing has one Chinese name everywhere.
//   configuration database   配置数据库 (veltodb.dat)
//   arbitrage database       套利数据库 (NewArbitrage.dat)
//   client                   客户端
//   folder / file            文件夹 / 文件
//   upgrade (a run of it)    升级 (一次升级运行)
//   backup / restore         备份 / 恢复
//   repair                   修复
//   held (by a program)      被占用 (被其他程序占用)
//   stuck                    卡住
//   damaged                  损坏
//   interrupted              中断
//   verdict / action         结论 / 处理办法
//   step / statement         步骤 / 语句
//   version / stamp          版本 / 版本标记
//   marker                   标记文件
//   journal / log            日志文件
//   page                     页
//   difference               差异
//   read-only / writable     只读 / 可写
//   disk space               磁盘空间
//   support                  技术支持
//   list / pane / column     列表 / 窗格 / 列
//   setting / item           设置项 / 配置项
//   index / row              索引 / 行
#ifndef VELTODB_DOCTOR_MESSAGES_H
#define VELTODB_DOCTOR_MESSAGES_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "doctor/model/told.h"

namespace doctor {

// Chooses which of the two texts of a Message is used. SayIn tests for kChinese and treats
// whatever is left as English, so an enumerator added here would silently print English. A third
// language would need its own text in each X row and in Message, a choice in both SayIn functions
// and a name in LanguageNamed.
enum class Language { kEnglish, kChinese };

// The texts.  X(id, English, Chinese); the Chinese is UTF-8 whatever the
// compiler's execution character set (u8 literals).
// clang-format off
#define VU_DOCTOR_MESSAGES(X) \
  /* the command line */ \
  X(kHelpApp, "veltodb-doctor: looks at, checks, previews and backs up the client's databases", \
    u8"veltodb-doctor：查看、检查、预览并备份客户端的数据库") \
  X(kHelpExitHead, "Exit status:", u8"退出码：") \
  X(kHelpExitLine, "  {1}  {2}", u8"  {1}  {2}") \
  X(kHelpFooter, "Only backup, restore, repair, upgrade and note write. With --json a command writes one JSON " \
    "object on standard output; updater-contract.md, beside the programs, gives its shape.\nLanguage: Chinese when the " \
    "user's language is Chinese, English otherwise; --lang zh or --lang en chooses.", \
    u8"只有 backup、restore、repair、upgrade 和 note 会写入。加 --json 时，" \
    u8"命令在标准输出写一个 JSON 对象，格式见程序旁边的 updater-contract.zh-CN.md。\n语言：用户语言为中文时用中文，否则用英文；" \
    u8"--lang zh 或 --lang en 可指定。") \
  /* the exit statuses, one meaning each */ \
  X(kExitMeaningOk, "done: what the command is for (verify: the schema matches; repair: both databases verify; " \
    "upgrade: the folder is current)", \
    u8"完成：命令该做的已做到（verify：结构一致；repair：两个数据库都通过检查；upgrade：文件夹已是最新）") \
  X(kExitMeaningDifferences, "differences from what the ladder makes, found or left, that the command does not mend " \
    "(upgrade: the run damaged the databases and they were put back, or damage from before the run remains): " \
    "follow the verdict's action", \
    u8"与升级步骤应建出的结构有差异（发现的或遗留的），本命令不修补它们（upgrade：升级运行损坏了数据库并已放回，" \
    u8"或升级前的损坏仍在）：按结论的处理办法操作") \
  X(kExitMeaningNothingChanged, "nothing was changed: bad use, a file that cannot be checked, or a refusal: " \
    "the verdict's code says why", \
    u8"没有做任何改动：用法错误、文件无法检查，或命令拒绝执行：结论的代码说明原因") \
  X(kExitMeaningHeldAfterRun, "upgrade only: the run ended, but a database stayed held by another program after it; " \
    "nothing was put back: look again later", \
    u8"仅 upgrade：升级运行已结束，但之后数据库一直被其他程序占用；没有放回任何内容：稍后再查看") \
  X(kExitMeaningIncomplete, "the command had begun to write and did not end as it should (the run killed, crashed " \
    "or at its time limit; a put-back or restore that failed or went in part; a file another program wrote since " \
    "the run; the folder left short of current): the report says what is where, the verdict what to do", \
    u8"命令已开始写入，但没有正常结束（升级运行被结束、崩溃或到了时限；放回或恢复失败或只完成一部分；" \
    u8"运行后有其他程序写入了文件；文件夹没有到最新）：报告说明各文件的状态，结论说明该怎么做") \
  X(kHelpVersion, "Print the build's version and the schema versions it knows", \
    u8"显示本程序的版本及它所知道的数据库结构版本") \
  X(kHelpLang, "The language of the texts: zh (Simplified Chinese) or en (English); default: the user's language", \
    u8"输出文字的语言：zh（简体中文）或 en（英文）；默认：用户的语言") \
  X(kHelpFolder, "The client's folder, holding veltodb.dat and NewArbitrage.dat (default: the current folder)", \
    u8"客户端文件夹，其中有 veltodb.dat 和 NewArbitrage.dat（默认：当前文件夹）") \
  X(kHelpJson, "Report as one JSON object on standard output", u8"在标准输出以一个 JSON 对象报告") \
  X(kHelpStatus, "Each database: file, format, what lies beside it, lock, version, what a run would do, quick_check", \
    u8"每个数据库的文件、格式、旁边的文件、锁、版本、升级运行会做什么、quick_check") \
  X(kHelpVerify, "Compare each database's tables, columns and indexes with what its ladder makes; name the step of " \
    "every missing one", \
    u8"把每个数据库的表、列和索引与升级步骤应建出的结构对比，缺少的每一项都给出建它的步骤") \
  X(kHelpRows, "Also list the default layout and settings rows whose key is missing", \
    u8"同时列出键值缺失的默认布局行和设置行") \
  X(kHelpBackup, "Copy each database to NAME.v<version>.<UTC yyyymmddThhmmss>.bak, checked with integrity_check", \
    u8"把每个数据库复制为 NAME.v<版本>.<UTC yyyymmddThhmmss>.bak，并用 integrity_check 检查") \
  X(kHelpTo, "Write the copies into this folder instead of beside the databases", \
    u8"把备份写到这个文件夹，而不是数据库旁边") \
  X(kHelpRestore, "Put BACKUP in place of the database it was made from; the current file is kept as " \
    "NAME.replaced.<UTC timestamp>", \
    u8"用 BACKUP 替换它所备份的数据库；当前文件保留为 NAME.replaced.<UTC 时间>") \
  X(kHelpBackupFile, "A file made by backup", u8"由 backup 生成的文件") \
  X(kHelpForce, "Restore even over a file newer than the backup or changed after it was taken", \
    u8"即使当前文件比备份新，或在备份之后被改动过，也照样恢复") \
  X(kHelpSet, "Restore BACKUP and the other database's backup made with it (the same <UTC timestamp>), veltodb.dat " \
    "first, after checking both", \
    u8"恢复 BACKUP 以及与它同时做的另一个数据库的备份（同一个 <UTC 时间>），两个都检查后先恢复 veltodb.dat") \
  X(kHelpUpgrade, "Back both databases up, run the veltodb-upgrade beside this program in FOLDER, verify, and restore " \
    "the backup when the run damaged them", \
    u8"先备份两个数据库，在 FOLDER 中运行本程序旁边的 veltodb-upgrade，再检查；升级运行损坏了数据库时恢复备份") \
  X(kHelpTimeout, "End the run if it is still running after SECONDS (default {1}, at least {2}: the run's own " \
    "closing pause); exit 4", \
    u8"升级运行超过 SECONDS 秒仍未结束就终止它（默认 {1}，至少 {2}：升级运行结束前自己的停顿）；退出码 4") \
  X(kTimeoutTooShort, "{1} s is shorter than the run's closing pause of {2} s: it could only end a run " \
    "that is going well", \
    u8"{1} 秒比升级运行结束前的 {2} 秒停顿还短：只会终止一次正常的运行") \
  X(kHelpExamplesHead, "Examples:", u8"示例：") \
  X(kHelpExamples, "  veltodb-doctor status               what each database holds, what to do\n" \
    "  veltodb-doctor verify --rows        compare with the ladders, rows too\n" \
    "  veltodb-doctor backup --to FOLDER   copy both databases into FOLDER\n" \
    "  veltodb-doctor upgrade --json       an updater's run: back up, run, check\n" \
    "  veltodb-doctor repair --dry-run     the statements repair would send", \
    u8"  veltodb-doctor status               每个数据库的内容，以及该怎么做\n" \
    u8"  veltodb-doctor verify --rows        与升级步骤对比，包括默认行\n" \
    u8"  veltodb-doctor backup --to FOLDER   把两个数据库复制到 FOLDER\n" \
    u8"  veltodb-doctor upgrade --json       更新程序的运行：备份、运行、检查\n" \
    u8"  veltodb-doctor repair --dry-run     repair 将要发送的语句") \
  X(kUsageDidYouMean, "unknown command {1} (did you mean {2}?)", u8"没有命令 {1}（是不是要用 {2}？）") \
  X(kHelpPlan, "The statements a run without argument (or with the argument N) would send, in order, as a script " \
    "for the sqlite3 shell", \
    u8"不带参数（或带参数 N）的升级运行会依次发送的语句，写成 sqlite3 命令行可执行的脚本") \
  X(kHelpFrom, "Start where the upgrade's argument N would start it", u8"从升级参数 N 对应的位置开始") \
  X(kHelpPlanUtf8, "Texts converted to UTF-8 for reading (default: GBK bytes, exactly as sent)", \
    u8"把文字转成 UTF-8 便于阅读（默认：GBK 字节，与实际发送的完全相同）") \
  X(kHelpRepair, "Add what verify --rows finds missing with the ladders' own statements, remove the extra copies of " \
    "default rows, unstick a stuck NewArbitrage.dat; a backup first, one transaction per database", \
    u8"用升级步骤自己的语句补上 verify --rows 发现缺少的内容，删除多出来的默认行，让卡住的 NewArbitrage.dat 恢复正常；" \
    u8"先做备份，每个数据库一个事务") \
  X(kHelpDryRun, "Change nothing: print the script it would run", u8"不做任何改动：只显示将要运行的脚本") \
  X(kHelpRepairUtf8, "With --dry-run: texts converted to UTF-8 for reading", \
    u8"与 --dry-run 一起用：把文字转成 UTF-8 便于阅读") \
  X(kHelpHelp, "Print this help message and exit", u8"显示本帮助并退出") \
  X(kHelpUsage, "Usage", u8"用法") \
  X(kUsageExtra, "arguments not understood: {1}", u8"无法识别的参数：{1}") \
  X(kUsageMissing, "{1} is required", u8"缺少 {1}") \
  X(kUsageOneCommand, "give one command at most", u8"最多只能给一个命令") \
  X(kUsageBadValue, "the value of {1} is not accepted", u8"{1} 的值不被接受") \
  X(kUsageValueCount, "{1} has a wrong number of values", u8"{1} 的值个数不对") \
  X(kUsageWrong, "the command line is wrong", u8"命令行有误") \
  X(kUsageSeeHelp, "{1}; veltodb-doctor --help shows the usage", u8"{1}；运行 veltodb-doctor --help 查看用法") \
  X(kHelpOptions, "Options", u8"选项") \
  X(kHelpOptionsWord, "OPTIONS", u8"选项") \
  X(kHelpSubcommandWord, "SUBCOMMAND", u8"子命令") \
  X(kHelpPositionals, "Positionals", u8"位置参数") \
  X(kHelpSubcommands, "Subcommands", u8"子命令") \
  X(kHelpRequired, "REQUIRED", u8"（必填）") \
  X(kVersionSchemas, "configuration database schema version {1}, arbitrage database schema version {2}", \
    u8"配置数据库结构版本 {1}，套利数据库结构版本 {2}") \
  X(kNotAnOption, "takes a value, not the option {1}", u8"需要一个值，不能是选项 {1}") \
  X(kFailed, "veltodb-doctor: failed", u8"veltodb-doctor：失败") \
  X(kOutOfMemory, "out of memory", u8"内存不足") \
  X(kAPath, "a path", u8"某个路径") \
  X(kNotAFolder, "not a folder", u8"不是文件夹") \
  X(kNoSuchFolder, "no such folder", u8"没有这个文件夹") \
  X(kCannotWriteReport, "standard output: cannot write the report", u8"标准输出：无法写出报告") \
  /* verdict actions */ \
  X(kActClose, "close the client, then look again", u8"关闭客户端，然后再查看一次") \
  X(kActLookAgain, "look again once the client has let go of it (veltodb-doctor status)", \
    u8"等客户端释放它之后再查看一次（veltodb-doctor status）") \
  X(kActRestore, "restore the backup taken before the run", u8"恢复升级运行之前做的备份") \
  X(kActWritable, "make the file and its folder writable, then look again", \
    u8"让文件及其所在文件夹可写，然后再查看一次") \
  X(kActFreeSpace, "free disk space, then the action of that code", u8"腾出磁盘空间，然后按该结论的处理办法操作") \
  X(kActFreeSpaceThen, "free disk space, then {1}", u8"腾出磁盘空间，然后{1}") \
  X(kActRunUpgrade, "run veltodb-upgrade", u8"运行 veltodb-upgrade") \
  X(kActRestoreThenUpgrade, "restore the backup taken before the run, then run veltodb-upgrade", \
    u8"恢复升级运行之前做的备份，然后运行 veltodb-upgrade") \
  X(kActRestoreElsewhere, \
    "restore a backup of {1} kept elsewhere (veltodb-doctor restore BACKUP --force); with none, hand the folder to " \
    "support", \
    u8"恢复存放在别处的 {1} 备份（veltodb-doctor restore 备份 --force）；没有备份时，请把这个文件夹交给技术支持") \
  X(kActRestoreElsewhereThenUpgrade, \
    "restore a backup of {1} kept elsewhere (veltodb-doctor restore BACKUP --force), then run veltodb-upgrade; with " \
    "none, hand the folder to support", \
    u8"恢复存放在别处的 {1} 备份（veltodb-doctor restore 备份 --force），然后运行 veltodb-upgrade；" \
    u8"没有备份时，请把这个文件夹交给技术支持") \
  X(kActRunRepair, "run veltodb-doctor repair", u8"运行 veltodb-doctor repair") \
  X(kActNewerTool, "do not run this veltodb-upgrade; use the one that came with the newer client", \
    u8"不要运行这个 veltodb-upgrade；请使用新版客户端自带的那个") \
  X(kActSupport, "hand the folder to support", u8"把这个文件夹交给技术支持") \
  X(kActUpgradeNew, "run veltodb-upgrade 0", u8"运行 veltodb-upgrade 0") \
  X(kActNothing, "nothing to do", u8"无需处理") \
  X(kActBadUsage, "correct the command line (veltodb-doctor --help)", u8"请改正命令行（veltodb-doctor --help）") \
  /* verdict texts: {1} is the database's file name */ \
  X(kVAbsent, "{1} is absent: a run leaves it alone", u8"{1} 不存在：升级运行不会碰它") \
  X(kVAbsentReadOnly, "{1} is absent and its folder cannot be written: a run could not create it", \
    u8"{1} 不存在，且所在文件夹不可写：升级运行无法创建它") \
  X(kVAbsentNew, "{1} is absent: a new client folder", u8"{1} 不存在：这是新的客户端文件夹") \
  X(kVAbsentFull, "{1} is absent and the disk has {2} bytes free", u8"{1} 不存在，且磁盘只剩 {2} 字节可用") \
  X(kVHeld, "{1} is held by another program", u8"{1} 被其他程序占用") \
  X(kVStrayLog, "{1} has a log beside it that is not its own ({2}: the file's header says rollback journal, so " \
    "the log was written for another database); opening the file would replay it over {1}'s rows", \
    u8"{1} 旁边有一个不属于它的日志文件（{2}：该文件的文件头表明它使用回滚日志，所以这个日志文件是为另一个数据库写的）；" \
    u8"打开该文件会把它重放到 {1} 的行上") \
  X(kVUnreadable, "{1}: {2}", u8"{1}：{2}") \
  X(kVReadOnly, "{1} cannot be written (the file or its folder is read-only)", \
    u8"{1} 不可写（文件或其所在文件夹是只读的）") \
  X(kVDamagedPages, "{1} is damaged: quick_check reports problems in its pages", \
    u8"{1} 已损坏：quick_check 报告其页有问题") \
  X(kVNewer, "{1} is at version {2}, newer than this tool's {3}: a run would stamp {3} over it", \
    u8"{1} 的版本是 {2}，比本工具的 {3} 新：升级运行会把版本标记改写成 {3}") \
  X(kVMarker, "{1} was left by an upgrade of an earlier build that was interrupted: the steps it ran were kept one " \
    "by one", \
    u8"{1} 是旧版程序的一次升级中断后留下的：已运行的步骤逐个保留了下来") \
  X(kVJournal, "{1} was left by an interrupted upgrade (or another interrupted write), rolled back on the next open: " \
    "running the upgrade again is safe", \
    u8"{1} 是一次中断的升级（或其他中断的写入）留下的，下次打开时会回滚：再运行一次升级是安全的") \
  X(kVDamagedPlace, "{1} claims version {2} but differs from what its ladder makes for it in {3} place " \
    "(veltodb-doctor verify --rows names them)", \
    u8"{1} 声明的版本是 {2}，但与升级步骤应建出的结构有 {3} 处不同（veltodb-doctor verify --rows 会逐一列出）") \
  X(kVDamagedPlaces, "{1} claims version {2} but differs from what its ladder makes for it in {3} places " \
    "(veltodb-doctor verify --rows names them)", \
    u8"{1} 声明的版本是 {2}，但与升级步骤应建出的结构有 {3} 处不同（veltodb-doctor verify --rows 会逐一列出）") \
  X(kVStuckAt, "{1} is at version {2} with arpos already there: every run fails on arpos and never stamps {3}", \
    u8"{1} 的版本是 {2}，但 arpos 已经存在：每次升级运行都在 arpos 上失败，永远写不上版本标记 {3}") \
  X(kVStuckNone, "{1} has no version with arpos already there: every run fails on arpos and never stamps {2}", \
    u8"{1} 没有版本，但 arpos 已经存在：每次升级运行都在 arpos 上失败，永远写不上版本标记 {2}") \
  X(kVStampAt, "{1} holds {2} tables but is stamped {3}: a run would make them again from step 0", \
    u8"{1} 里有 {2} 张表，但版本标记是 {3}：升级运行会从步骤 0 重新建这些表") \
  X(kVStampNone, "{1} holds {2} tables but has no version: a run would make them again from step 0", \
    u8"{1} 里有 {2} 张表，但没有版本：升级运行会从步骤 0 重新建这些表") \
  X(kVClash, "{1} would be damaged by a run: a step would find what it makes already there in another shape ({2})", \
    u8"{1} 会被升级运行损坏：某个步骤要建的对象已经以另一种结构存在（{2}）") \
  X(kVNoTable, "{1} holds no table yet", u8"{1} 里还没有表") \
  X(kVAt, "{1} is at version {2}", u8"{1} 的版本是 {2}") \
  X(kVNoVersion, "{1} has no version stored (a run starts at {2})", u8"{1} 没有存储版本（升级运行从 {2} 开始）") \
  X(kVStillToRun, "{1}; {2} still to run", u8"{1}；尚待运行：{2}") \
  X(kVCurrent, "{1} is current", u8"{1} 已是最新") \
  X(kVDiskFull, "{1} needs a run, but the disk has {2} bytes free where a run needs about {3}", \
    u8"{1} 需要升级运行，但磁盘只剩 {2} 字节可用，而升级运行约需 {3} 字节") \
  X(kVDiskFullInterrupted, "{1} needs a run, but the disk has {2} bytes free where a run needs about {3} ({4})", \
    u8"{1} 需要升级运行，但磁盘只剩 {2} 字节可用，而升级运行约需 {3} 字节（{4}）") \
  /* what a run would do */ \
  X(kStep, "step {1}", u8"步骤 {1}") \
  X(kStepNamed, "step {1}: {2}", u8"步骤 {1}：{2}") \
  X(kSteps, "steps {1} to {2}", u8"步骤 {1} 到 {2}") \
  X(kRunStamp, "{1}: {2} statements, then the stamp", u8"{1}：{2} 条语句，然后写版本标记") \
  X(kRunStampFails, "{1}: {2} statements, then the stamp, which fails: all is rolled back", \
    u8"{1}：{2} 条语句，然后写版本标记，但会失败：全部回滚") \
  X(kRunNothing, "nothing: current (only the stamp is sent)", u8"什么也不做：已是最新（只发送版本标记）") \
  X(kRunNoStep, "no step: the stamp sets version {1} over the stored {2}", \
    u8"没有步骤：版本标记设为 {1}，覆盖存储的 {2}") \
  X(kRunNoMemory, "cannot be worked out: no memory for a copy", u8"无法推算：内存不足，无法做副本") \
  X(kRunArposFails, "{1}: {2} statements; a statement on arpos would fail, so no stamp", \
    u8"{1}：{2} 条语句；其中一条针对 arpos 的语句会失败，所以不会写版本标记") \
  X(kRunCreatesVerInfo, "creates verInfo, then {1}", u8"先建 verInfo，再执行{1}") \
  /* status */ \
  X(kStFile, "file:", u8"文件：") \
  X(kStFormat, "format:", u8"格式：") \
  X(kStBeside, "beside it:", u8"旁边：") \
  X(kStHeld, "held:", u8"被占用：") \
  X(kStWritable, "writable:", u8"可写：") \
  X(kStNotRead, "not read:", u8"未读取：") \
  X(kStReadFrom, "read from:", u8"读取自：") \
  X(kStVersion, "version:", u8"版本：") \
  X(kStRunWouldDo, "a run would do:", u8"升级运行会：") \
  X(kStQuickCheck, "quick_check:", u8"quick_check：") \
  X(kStVerdict, "verdict:", u8"结论：") \
  X(kStFolderInPlace, "a folder stands in its place", u8"该位置是一个文件夹") \
  X(kStNotRegular, "not a regular file (a FIFO, device or socket)", u8"不是普通文件（是 FIFO、设备或套接字）") \
  X(kStAbsentCreates, "absent (a run creates it)", u8"不存在（升级运行会创建它）") \
  X(kStAbsentSkips, "absent (a run skips it)", u8"不存在（升级运行会跳过它）") \
  X(kStBytes, "{1} bytes", u8"{1} 字节") \
  X(kStFileLine, "{1}, {2}", u8"{1}，{2}") \
  X(kStFileLink, "{1}, {2}, a link to {3}", u8"{1}，{2}，链接到 {3}") \
  X(kStNotSqlite, "not an SQLite database", u8"不是 SQLite 数据库") \
  X(kStEmpty, "empty (SQLite takes it for an empty database)", u8"空文件（SQLite 视为空数据库）") \
  X(kStFormatLine, "SQLite 3, {1}, page size {2}, {3}", u8"SQLite 3，{1}，页大小 {2}，{3}") \
  X(kStWal, "wal", u8"预写日志（wal）") \
  X(kStRollback, "rollback journal", u8"回滚日志") \
  X(kStMarker, "{1} (the upgrade's marker: an interrupted upgrade)", u8"{1}（升级的标记文件：有一次中断的升级）") \
  X(kStStrayMarker, "{1} (not written by the upgrade, which leaves it alone)", \
    u8"{1}（不是升级写的，升级不会碰它）") \
  X(kStStrayLog, "{1} ({2}, the log of another database: never replayed)", \
    u8"{1}（{2}，另一个数据库的日志文件：不会被重放）") \
  X(kStSized, "{1} ({2})", u8"{1}（{2}）") \
  X(kStJournalHot, "{1} ({2}, hot: not yet rolled back)", u8"{1}（{2}，未完成：尚未回滚）") \
  X(kStJournalCold, "{1} ({2}, not hot: nothing to roll back)", u8"{1}（{2}，无需回滚）") \
  X(kStNothing, "nothing", u8"无") \
  X(kStHeldYes, "yes, by another program", u8"是，被其他程序占用") \
  X(kNo, "no", u8"否") \
  X(kStPrivateCopy, "a private copy (the file itself is left as it is)", u8"一个私有副本（文件本身保持原样）") \
  X(kStVersionProduct, "{1}, product version {2}", u8"{1}，产品版本 {2}") \
  X(kStVersionNone, "none stored (a run starts at {1})", u8"未存储（升级运行从 {1} 开始）") \
  X(kStLeftovers, "Left by a stopped backup (the next backup removes it): ", \
    u8"被中止的备份留下的文件（下次备份时会删除）：") \
  X(kStNotBackups, "Not a backup (never restored): ", u8"不是备份（从不恢复）：") \
  X(kStRestoreLeftovers, "Left by a stopped restore (the next restore removes it): ", \
    u8"被中止的恢复留下的文件（下次恢复时会删除）：") \
  X(kStVerdictLine, "Verdict: {1}: {2}", u8"结论：{1}：{2}") \
  X(kStActionLine, "Action: {1}", u8"处理办法：{1}") \
  X(kStRecord, "Record of this folder: ", u8"本文件夹的记录：") \
  X(kStRecordCommand, "{1} veltodb-doctor {2}: exit {3}", u8"{1} veltodb-doctor {2}：退出状态 {3}") \
  X(kStRecordNote, "{1} support's note: {2}", u8"{1} 技术支持的备注：{2}") \
  X(kNoteKept, "kept in {1}", u8"已记入 {1}") \
  X(kNoteCannotWrite, "the note cannot be written here", u8"无法在这里写入备注") \
  X(kHelpNote, "Keep a decision of support's (the doctor cannot make it itself) in the folder's record, which " \
    "status shows", \
    u8"把技术支持做出的决定（医生程序自己无法做出的）记入文件夹的记录，status 会显示它") \
  X(kHelpNoteText, "The decision, in words", u8"该决定的文字说明") \
  X(kStBackupLine, "Backup to restore: {1}", u8"要恢复的备份：{1}") \
  X(kStNoBackup, "none beside {1}", u8"{1} 旁边没有") \
  /* why a file cannot be read */ \
  X(kHeldReason, "held by another program; close it and try again", u8"被其他程序占用；请关闭该程序后重试") \
  X(kWaited, "{1} (waited {2} s)", u8"{1}（已等待 {2} 秒）") \
  X(kAFolderNotFile, "a folder, not a database file", u8"是文件夹，不是数据库文件") \
  X(kNoSuchFile, "no such file", u8"没有这个文件") \
  X(kCannotBeRead, "cannot be read", u8"无法读取") \
  X(kCannotBeReadWhy, "cannot be read: {1}", u8"无法读取：{1}") \
  X(kOtherEncoding, "a {1} database; the client's databases are UTF-8", \
    u8"是 {1} 编码的数据库；客户端的数据库是 UTF-8 编码") \
  X(kNoTempFolder, "cannot make a temporary folder for a private copy", u8"无法为私有副本建立临时文件夹") \
  X(kCannotCopy, "cannot be copied for reading", u8"无法复制出来读取") \
  /* the progress line on a terminal */ \
  X(kPgChecking, "checking {1}", u8"正在检查 {1}") \
  X(kPgCopying, "backing up {1}", u8"正在备份 {1}") \
  X(kPgLine, "{1}: {2}% ({3}/{4} {5})", u8"{1}：{2}%（{3}/{4} {5}）") \
  X(kPgDone, "{1}, done.", u8"{1}，完成。") \
  X(kPgBoth, "{1}, {2}", u8"{1}，{2}") \
  X(kQuickCheckFailed, "quick_check failed: {1}", u8"quick_check 失败：{1}") \
  X(kNoReference, "cannot build the reference schema in memory", u8"无法在内存中建立参照结构") \
  /* verify */ \
  X(kVfMatches, "matches", u8"一致") \
  X(kVfDifference, "1 difference", u8"1 处差异") \
  X(kVfDifferences, "{1} differences", u8"{1} 处差异") \
  X(kVfCannotCheck, "cannot check", u8"无法检查") \
  X(kVfAbsent, "{1}: absent", u8"{1}：不存在") \
  X(kVfAbsentSkipped, "{1}: absent (a run skips it)", u8"{1}：不存在（升级运行会跳过它）") \
  X(kVfCannotCheckLine, "{1}: cannot check: {2}", u8"{1}：无法检查：{2}") \
  X(kVfVersion, "version {1}", u8"版本 {1}") \
  X(kVfNoVersion, "no version stored", u8"未存储版本") \
  X(kVfAgainstNew, "against a new file", u8"对照新文件") \
  X(kVfAgainstVersion, "against what its ladder makes for version {1}", u8"对照升级步骤为版本 {1} 建出的结构") \
  X(kVfLine, "{1}: {2}; {3}: {4}", u8"{1}：{2}；{3}：{4}") \
  X(kVfDamagedPage, "damaged page (quick_check of {1}): {2}", u8"损坏的页（{1} 的 quick_check）：{2}") \
  X(kVfNewer, "newer than this tool, which knows version {1}: its run would stamp that over it", \
    u8"比本工具新，本工具只知道版本 {1}：它的升级运行会把版本标记改写成这个版本") \
  X(kVfStillToRun, "still to run (not damage): {1}, which a run of veltodb-upgrade sends", \
    u8"尚待运行（不是损坏）：{1}，运行 veltodb-upgrade 时会发送") \
  X(kVfResult, "Result: {1}", u8"结果：{1}") \
  X(kVfTableProblem, "table {1}: {2}", u8"表 {1}：{2}") \
  X(kVfVersionTable, "the version table, before the steps", u8"版本表，在各步骤之前") \
  X(kVfOrigin, "{1}, \"{2}\"", u8"{1}，“{2}”") \
  X(kVfInformation, "{1} [information]", u8"{1} [仅供参考]") \
  X(kVfExpected, "{1}, expected {2}", u8"{1}，应为 {2}") \
  X(kVfOnTable, "on {1}", u8"建在 {1} 上") \
  X(kVfNoType, "(no type)", u8"（无类型）") \
  X(kVfOneRow, "{1} (its one row)", u8"{1}（它唯一的一行）") \
  X(kVfIndexOn, "on {1}({2})", u8"建在 {1}({2}) 上") \
  X(kVfUniqueIndexOn, "UNIQUE on {1}({2})", u8"唯一索引，建在 {1}({2}) 上") \
  X(kVfRowsWhere, "{1} rows where the ladder makes {2}", u8"有 {1} 行，升级步骤只建 {2} 行") \
  X(kVfRowsUnreadable, "its rows cannot be read: {1}", u8"它的行无法读取：{1}") \
  X(kFMissingTable, "missing table", u8"缺少表") \
  X(kFMissingColumn, "missing column", u8"缺少列") \
  X(kFColumnDiffers, "column differs", u8"列不同") \
  X(kFExtraColumn, "extra column", u8"多出的列") \
  X(kFExtraTable, "extra table", u8"多出的表") \
  X(kFMissingIndex, "missing index", u8"缺少索引") \
  X(kFIndexDiffers, "index differs", u8"索引不同") \
  X(kFExtraIndex, "extra index", u8"多出的索引") \
  X(kFMissingRow, "missing row", u8"缺少行") \
  X(kFDuplicateRow, "duplicate row", u8"重复的行") \
  X(kFCannotCheck, "cannot check", u8"无法检查") \
  /* repair */ \
  X(kRpScriptHead, "-- What veltodb-doctor repair would run, in order", u8"-- veltodb-doctor repair 将依次运行的内容") \
  X(kRpScriptUtf8, " (texts converted to UTF-8 for reading)", u8"（文字已转成 UTF-8 便于阅读）") \
  X(kRpScriptGbk, " (texts in GBK, byte for byte)", u8"（文字为 GBK，逐字节原样）") \
  X(kRpNotPresent, "{1} (not present)", u8"{1}（不存在）") \
  X(kRpNothing, "nothing to repair", u8"无需修复") \
  X(kRpNotRepairable, "not repairable: {1}", u8"无法修复：{1}") \
  X(kRpNoSuchFile, "no such file: nothing to repair", u8"没有这个文件：无需修复") \
  X(kRpReadOnly, "cannot be written (the file or its folder is read-only)", u8"不可写（文件或其所在文件夹是只读的）") \
  X(kRpMarker, "was left by an interrupted upgrade of an earlier build (its marker lies beside it): restore the " \
    "backup taken before the run, then run veltodb-upgrade", \
    u8"是旧版程序的一次升级中断后留下的（旁边有它的标记文件）：恢复升级运行之前做的备份，然后运行 veltodb-upgrade") \
  X(kRpStrayLog, "has a log beside it that is not its own ({1}), which opening the file would replay over its " \
    "rows: hand the folder to support", \
    u8"旁边有一个不属于它的日志文件（{1}），打开该文件会把它重放到它的行上：把这个文件夹交给技术支持") \
  X(kRpNewer, "at version {1}, newer than this tool's {2}: its repair belongs to the tool of the newer client", \
    u8"版本是 {1}，比本工具的 {2} 新：应使用新版客户端自带的工具来修复") \
  X(kRpCannotOpen, "cannot be opened for writing: {1}", u8"无法打开以写入：{1}") \
  X(kRpCannotCommit, "cannot commit: {1}", u8"无法提交：{1}") \
  X(kRpNoScratchFolder, "cannot make a temporary folder for a scratch copy", u8"无法为临时副本建立临时文件夹") \
  X(kRpNoScratch, "cannot make a scratch copy", u8"无法做临时副本") \
  X(kRpPagesProblems, "PRAGMA quick_check reports problems", u8"PRAGMA quick_check 报告有问题") \
  X(kRpItsPages, "its pages", u8"它的页") \
  X(kRpNothingChanged, "nothing was changed in it: {1}", u8"其中没有做任何改动：{1}") \
  X(kRpFailed, "failed: nothing was changed where a statement failed", u8"失败：语句失败的数据库没有做任何改动") \
  X(kRpNotCheckedAgain, "not checked again: another program held a database after the repair; look again with " \
    "veltodb-doctor status", \
    u8"未再次检查：修复后有数据库被其他程序占用；请用 veltodb-doctor status 再看一次") \
  X(kRpRepairedCopy, "repaired on a copy: the databases would verify", u8"已在副本上修复：数据库将能通过检查") \
  X(kRpRepaired, "repaired: the databases verify", u8"已修复：数据库通过检查") \
  X(kRpNotRepairableAct, "not repairable: {1}", u8"无法修复：{1}") \
  X(kRpCodeLine, "{1}: {2}", u8"{1}：{2}") \
  X(kRpCodeNothing, "{1}: {2}: nothing to repair", u8"{1}：{2}：无需修复") \
  X(kRpBackup, "backup:", u8"备份：") \
  X(kRpToRestore, "to restore:", u8"要恢复：") \
  X(kRpRan, "ran:", u8"已运行：") \
  X(kRpNotRepairableLabel, "not repairable:", u8"无法修复：") \
  X(kRpNow, "now:", u8"现在：") \
  X(kPair, "{1}, {2}", u8"{1}，{2}") \
  X(kMdFinding, "{1} {2}: {3}", u8"{1} {2}：{3}") \
  X(kMdVersionTable, "the version table the stage makes", u8"套利阶段所建的版本表") \
  X(kMdVersionRow, "the version row the stage adds", u8"套利阶段所加的版本行") \
  X(kMdStamp, "the version stamp: the schema is complete", u8"版本标记：结构已完整") \
  X(kMdLaterCopies, "{1}: the later exact copies", u8"{1}：后面完全相同的副本") \
  X(kMdRowAsLadder, "{1}: the ladder's insert no longer fits the table; the row as the ladder leaves it", \
    u8"{1}：升级步骤的插入语句已不适合这张表；按升级步骤最终留下的样子插入这一行") \
  X(kMdFailed, "failed: {1}", u8"失败：{1}") \
  X(kMdChangedRows, "changed {1} rows instead of {2}", u8"改动了 {1} 行，而不是 {2} 行") \
  X(kMdCannotReadReference, "cannot read the reference: {1}", u8"无法读取参照：{1}") \
  X(kMdCannotReadRows, "cannot read its rows: {1}", u8"无法读取它的行：{1}") \
  /* backup */ \
  X(kBkNoSuchFile, "no such file: nothing to back up", u8"没有这个文件：无需备份") \
  X(kBkExists, "exists already; a backup never overwrites", u8"已经存在；备份从不覆盖已有文件") \
  X(kBkNotToTheEnd, "its content cannot be read to the end", u8"它的内容无法完整读取") \
  X(kBkCannotWrite, "cannot write {1}", u8"无法写入 {1}") \
  X(kBkCannotName, "cannot name {1}: {2}", u8"无法命名为 {1}：{2}") \
  X(kBkCannotBeNamed, "cannot be named so: {1}", u8"无法这样命名：{1}") \
  X(kBkRemoved, "removed {1}, left by a backup stopped before it was complete", \
    u8"已删除 {1}，它是一次未完成就被中止的备份留下的") \
  X(kBkPruned, "removed {1}: upgrade and repair keep the {2} newest backups of {3} beside it", \
    u8"已删除 {1}：upgrade 和 repair 只保留最新的 {2} 个 {3} 备份在它旁边") \
  /* what is no backup */ \
  X(kBnNotABackupName, "its name is not a backup's, veltodb.dat.v<version>.<stamp>.bak or " \
    "NewArbitrage.dat.v<version>.<stamp>.bak: not a backup", \
    u8"它的名字不是备份的名字（应为 veltodb.dat.v<版本>.<时间>.bak 或 NewArbitrage.dat.v<版本>.<时间>.bak）：不是备份") \
  X(kBnJournal, "{1} beside it: a copy stopped before it was complete, not a backup", \
    u8"旁边有 {1}：这是一次未完成就被中止的复制，不是备份") \
  X(kBnNoIdentity, "no identity beside it ({1}): not a backup", u8"旁边没有身份文件（{1}）：不是备份") \
  X(kBnIdentityUnread, "its identity {1} does not read as one (empty, cut short or another file): not a backup", \
    u8"它的身份文件 {1} 无法读取（为空、不完整或是别的文件）：不是备份") \
  X(kBnIdentityOtherDatabase, "its identity {1} names {2}, its name {3}: not a backup", \
    u8"它的身份文件 {1} 写的是 {2}，而它的名字是 {3} 的：不是备份") \
  X(kBnIdentityOtherVersion, "its identity {1} records version {2}, its name {3}: not a backup", \
    u8"它的身份文件 {1} 记录的版本是 {2}，而它的名字是 {3}：不是备份") \
  X(kBnContentVersion, "its content is at version {1}, not {2} as its identity {3} records: not a backup", \
    u8"它的内容版本是 {1}，而不是 {2}（其身份文件 {3} 记录的版本）：不是备份") \
  X(kBnOtherTables, "it holds the tables of {1}, not of {2}: not a backup", \
    u8"它里面是 {1} 的表，不是 {2} 的表：不是备份") \
  /* restore */ \
  X(kRsRemoved, "removed {1}, left by a restore stopped before it was complete", \
    u8"已删除 {1}，它是一次未完成就被中止的恢复留下的") \
  X(kRsEmpty, "an empty file, not a backup", u8"是空文件，不是备份") \
  X(kRsIntegrity, "fails integrity_check: {1}", u8"没有通过 integrity_check：{1}") \
  X(kRsChangedIdentity, "its content is not the one its identity {1} records: it changed after it was taken", \
    u8"它的内容与其身份文件 {1} 记录的不同：备份之后被改动过") \
  X(kRsNewer, "at version {1}, newer than the backup's {2}: give --force to restore it all the same", \
    u8"版本是 {1}，比备份的 {2} 新：如仍要恢复，请加 --force") \
  X(kRsNone, "none", u8"无") \
  X(kRsCannotTell, "its content cannot be read to tell whether it changed after the backup was taken: give --force " \
    "to restore it all the same", \
    u8"无法读取它的内容，不能判断备份之后是否被改动过：如仍要恢复，请加 --force") \
  X(kRsChangedAfter, "changed after the backup was taken: give --force to restore it all the same", \
    u8"备份之后被改动过：如仍要恢复，请加 --force") \
  X(kRsSlipped, "restored, but another program wrote to the file it replaced in the moment before; those writes are " \
    "in {1}", \
    u8"已恢复，但就在恢复前一刻有其他程序写入了被替换的文件；那些写入保存在 {1}") \
  X(kRsCannotList, "cannot be listed to find {1}: {2}", u8"无法列出其中的文件来查找 {1}：{2}") \
  X(kRsSetNotOne, "the set is not one: {1} files match {2} in {3} ({4}); restore each alone, without --set", \
    u8"这组备份不唯一：有 {1} 个文件符合 {2}，位于 {3}（{4}）；请不加 --set 逐个恢复") \
  X(kRsSetMissing, "the set has no backup of {1}: no {2} in {3}, while {4} exists; restore this file alone, without " \
    "--set", \
    u8"这组备份里没有 {1} 的备份：没有 {2}（在 {3} 中查找），而 {4} 存在；请不加 --set 单独恢复这个文件") \
  X(kRsNotASetName, "its name is not that of a backup set's file, veltodb.dat.v<version>.<stamp>.bak or " \
    "NewArbitrage.dat.v<version>.<stamp>.bak", \
    u8"它的名字不是一组备份中的文件名，应为 veltodb.dat.v<版本>.<时间>.bak 或 NewArbitrage.dat.v<版本>.<时间>.bak") \
  X(kRsHalf, "; only half of the set is restored: {1} is restored from {2}, {3} is not", \
    u8"；这组备份只恢复了一半：{1} 已从 {2} 恢复，{3} 没有恢复") \
  X(kRsRestored, "restored {1} from {2}", u8"已恢复 {1}，来自 {2}") \
  X(kRsKept, "the file it replaced is kept as {1}", u8"被替换的文件保留为 {1}") \
  X(kRsKeptOther, "the file it replaced held another content than the backup (version {2}, the backup's {3}: " \
    "written since the backup was taken); what it held is kept only in {1}", \
    u8"被替换的文件与备份内容不同（版本 {2}，备份的是 {3}：备份之后被写入过）；它原有的内容只保存在 {1}") \
  X(kRsKeptUnread, "the file it replaced could not be read to tell what it held beyond the backup; it is kept as {1}", \
    u8"无法读取被替换的文件，不能判断它比备份多了什么；它保留为 {1}") \
  X(kRsNoPartner, "no backup of {1} in the set: {2} is absent and stays so", \
    u8"这组备份里没有 {1} 的备份：{2} 不存在，也保持不存在") \
  X(kRpCannotWriteIt, "cannot write it", u8"无法写入") \
  X(kRpCopyIntegrity, "the copy fails integrity_check: {1}", u8"副本没有通过 integrity_check：{1}") \
  X(kRpCannotWriteItWhy, "cannot write it: {1}", u8"无法写入：{1}") \
  X(kRpCopyNotAsRead, "the copy does not read as the database it was copied from", \
    u8"副本读出来与被复制的数据库不一致") \
  X(kRpSecondName, "; {1}, a second name of it, cannot be removed while it is open: remove it once it is closed", \
    u8"；{1} 是它的另一个名字，打开期间无法删除：请在它关闭后删除") \
  X(kRpCannotLock, "cannot be locked: {1}", u8"无法加锁：{1}") \
  X(kRpWrittenSince, "written by another program since it was checked: it is left as it is", \
    u8"检查之后被其他程序写入过：保持原样不动") \
  X(kRpCannotKeep, "cannot keep the current file: {1}", u8"无法保留当前文件：{1}") \
  X(kRpCannotReplace, "cannot be replaced: {1}", u8"无法替换：{1}") \
  X(kRpWrittenWhile, "written by another program while it was being replaced: nothing was restored; close that " \
    "program and try again", \
    u8"替换过程中被其他程序写入：没有恢复任何内容；请关闭该程序后重试") \
  X(kRpHeldCannotReplace, "{1}; cannot be replaced: {2}", u8"{1}；无法替换：{2}") \
  /* upgrade */ \
  X(kUpAbsent, "absent", u8"不存在") \
  X(kUpCannotRead, "cannot be read ({1})", u8"无法读取（{1}）") \
  X(kUpSide, "{1}, {2}", u8"{1}，{2}") \
  X(kUpAfterState, "as a complete run leaves it", u8"与完整升级运行后的状态一致") \
  X(kUpBeforeState, "as before the run", u8"与升级运行前一样") \
  X(kUpHeldState, "held by another program after the run: not read", u8"升级运行后被其他程序占用：未读取") \
  X(kUpNeitherState, "neither as before the run nor as a complete run leaves it", \
    u8"既不是升级运行前的样子，也不是完整升级运行后的样子") \
  X(kUpNotUpgraded, "not upgraded: {1}: {2}; {3}", u8"未升级：{1}：{2}；{3}") \
  X(kUpCurrent, "{1} is current", u8"{1} 已是最新") \
  X(kUpClashPutBack, "the run left {1} damaged ({2}) and it was put back from its backup {3}: a step finds what it " \
    "makes already there in another shape, so a new run would do the same", \
    u8"升级运行把 {1} 留成损坏状态（{2}），已从其备份 {3} 放回：某个步骤要建的对象已经以另一种结构存在，" \
    u8"再运行一次也会同样损坏") \
  X(kUpNotPutBack, "the run left {1} damaged ({2}) and its backup {3} could not be put back", \
    u8"升级运行把 {1} 留成损坏状态（{2}），其备份 {3} 未能放回") \
  X(kUpFolderTooLong, "no run can work in this folder: its path has {1} characters, and no shorter form of it " \
    "(8.3 names) is within the {2} that a program's working folder may have; nothing was changed", \
    u8"没有升级运行能在这个文件夹中进行：它的路径有 {1} 个字符，而且没有不超过程序工作文件夹所允许的 {2} 个字符的" \
    u8"较短形式（8.3 文件名）；没有做任何改动") \
  X(kUpFolderNotEntered, "no run can work in this folder ({1}); nothing was changed", \
    u8"没有升级运行能在这个文件夹中进行（{1}）；没有做任何改动") \
  X(kUpHeldAfter, "{1} is held by another program after the run and could not be read: the run may be complete", \
    u8"{1} 在升级运行后被其他程序占用，无法读取：这次升级运行可能已经完成") \
  X(kUpRestoredState, "{1} restored from its backup", u8"{1} 已从备份恢复") \
  X(kUpState, "{1} {2}", u8"{1} {2}") \
  X(kUpNothingPutBack, "{1}: nothing was put back; {2}", u8"{1}：没有放回任何内容；{2}") \
  X(kUpDamagedRestored, "the run damaged the databases ({1}): put back from the backup taken before it; a new run " \
    "would do the same", \
    u8"升级运行损坏了数据库（{1}）：已从运行前的备份放回；再运行一次也会同样损坏") \
  X(kUpDamagedLeft, "the run damaged {1} ({2}), but another program wrote to it too, before the run or after it: " \
    "it is left as it is, not put back", \
    u8"升级运行损坏了 {1}（{2}），但在运行前后还有其他程序写入了它：保持原样，没有放回") \
  X(kUpDamagedUnknown, "the run damaged {1} ({2}); in WAL mode a write of another program cannot be told from the " \
    "run's own: it is left as it is, not put back", \
    u8"升级运行损坏了 {1}（{2}）；预写日志（wal）模式下无法区分其他程序的写入与升级运行自己的写入：保持原样，没有放回") \
  X(kUpClashLeft, "the run left {1} damaged ({2}) and another program wrote to it too: it was not put back over " \
    "that write; {3} holds it as it was before the run", \
    u8"升级运行把 {1} 留成损坏状态（{2}），并且还有其他程序写入了它：没有用备份覆盖那次写入；{3} 保存着它运行前的样子") \
  X(kUpClashUnknown, "the run left {1} damaged ({2}); in WAL mode a write of another program cannot be told from " \
    "the run's own, so it was not put back; {3} holds it as it was before the run", \
    u8"升级运行把 {1} 留成损坏状态（{2}）；预写日志（wal）模式下无法区分其他程序的写入与升级运行自己的写入，" \
    u8"所以没有放回；{3} 保存着它运行前的样子") \
  X(kUpDamagedBefore, "upgraded, but damaged as before the run: {1}; {2}", u8"已升级，但仍像运行前一样损坏：{1}；{2}") \
  X(kUpNotFinished, "the run did not finish the upgrade: {1}; {2}", u8"升级运行没有完成升级：{1}；{2}") \
  X(kUpBefore, "before:", u8"运行前：") \
  X(kUpAfter, "after the run:", u8"运行后：") \
  X(kUpNewDamage, "new damage:", u8"新的损坏：") \
  X(kUpNone, "none", u8"无") \
  X(kUpBackup, "backup:", u8"备份：") \
  X(kUpBackupReused, "{1} (the newest backup beside it, of this same content: used again)", \
    u8"{1}（旁边最新的备份，内容与现在相同：再次使用）") \
  X(kUpNoBackup, "none (nothing to back up)", u8"无（没有可备份的）") \
  X(kUpRestored, "restored:", u8"已恢复：") \
  X(kUpRestoredKept, "yes; the file the run left is kept as {1}", u8"是；升级运行留下的文件保留为 {1}") \
  X(kUpNoArgument, "{1} (no argument)", u8"{1}（不带参数）") \
  X(kChildExited, "exited with status {1}", u8"以状态 {1} 退出") \
  X(kChildSignal, "killed by signal {1} ({2})", u8"被信号 {1}（{2}）终止") \
  X(kChildSignalNumber, "killed by signal {1}", u8"被信号 {1} 终止") \
  X(kChildException, "ended by exception {1}", u8"因异常 {1} 而终止") \
  X(kChildTimedOut, "still running at its time limit of {1} s: ended then", \
    u8"到了 {1} 秒的时间限制仍在运行：已在那时终止") \
  X(kChildTimedOutBy, "still running at its time limit of {1} s: ended then ({2})", \
    u8"到了 {1} 秒的时间限制仍在运行：已在那时终止（{2}）") \
  X(kChildUnknown, "cannot learn how it ended: {1}", u8"无法得知它是如何结束的：{1}") \
  X(kChildOddStatus, "ended in an unknown way (wait status {1})", u8"以未知的方式结束（等待状态 {1}）") \
  X(kChildNotStarted, "cannot be started: {1}", u8"无法启动：{1}") \
  X(kChildOwnFolder, "the program's own folder is unknown ({1})", u8"不知道本程序所在的文件夹（{1}）") \
  X(kChildFolder, "its working folder cannot be set ({1})", u8"无法设置它的工作文件夹（{1}）") \
  X(kChildNotThere, "no such file", u8"没有这个文件") \
  X(kChildNullDevice, "cannot open the null device ({1})", u8"无法打开空设备（{1}）") \
  X(kChildPipe, "no pipe ({1})", u8"无法建立管道（{1}）") \
  X(kUpRun, "Run: {1}: {2}", u8"运行：{1}：{2}") \
  X(kUpFailuresNone, "Failures of the run: none", u8"升级运行中的失败：无") \
  X(kUpFailures, "Failures of the run:", u8"升级运行中的失败：") \
  X(kUpRestoredYes, "Restored: yes", u8"已恢复：是") \
  X(kUpRestoredNo, "Restored: no", u8"已恢复：否") \
  /* plan */ \
  X(kPlNoConfig, "veltodb.dat does not exist: the run creates it", u8"veltodb.dat 不存在：升级运行会创建它") \
  X(kPlReadingVersion, "reading the stored version", u8"读取存储的版本") \
  X(kPlStampFails, "the stamp would fail: the run rolls back and the file stays as it is", \
    u8"版本标记会失败：升级运行回滚，文件保持原样") \
  X(kPlClash, "the run would leave {1} in another shape than its ladder makes: it is there already", \
    u8"升级运行后，{1} 会与升级步骤应建出的结构不同：它已经存在") \
  X(kPlNoArbitrage, "NewArbitrage.dat does not exist: the run leaves it alone", \
    u8"NewArbitrage.dat 不存在：升级运行不会碰它") \
  X(kPlArbitrageStage, "the arbitrage stage", u8"套利阶段") \
  X(kPlCannotCopy, "cannot be copied into memory to work out the arbitrage stage", \
    u8"无法复制到内存中来推算套利阶段") \
  X(kPlArposFails, "a statement on arpos would fail: the stored version would stay as it is", \
    u8"一条针对 arpos 的语句会失败：存储的版本保持不变") \
  X(kPlFromStored, "stored", u8"存储的版本") \
  X(kPlFromEmpty, "empty", u8"没有表的新文件") \
  X(kPlFromDefault, "default", u8"没有版本时的默认值") \
  X(kPlFromArgument, "argument", u8"升级参数") \
  X(kPlStoredVersion, "stored version {1}", u8"存储的版本 {1}") \
  X(kPlStartsAt, "the ladder starts at {1} ({2})", u8"升级步骤从 {1} 开始（{2}）") \
  X(kPlBegins, "the ladder's transaction begins", u8"升级步骤的事务开始") \
  X(kPlStampCommit, "the version stamp and the commit", u8"版本标记和提交") \
  X(kPlStampRolledBack, "the version stamp, which fails: the run is rolled back", \
    u8"版本标记，但会失败：升级运行回滚") \
  X(kPlScriptHead, "-- What veltodb-upgrade would send, in order", u8"-- veltodb-upgrade 将依次发送的内容") \
  X(kUpNothingToRun, "Nothing to run: the folder is current", u8"无需运行：该文件夹已是最新")
// clang-format on

// One row of the table.
struct Message {
  // The row's own index in the table, stored so that the order can be checked while compiling.
  // Lookups go by position and do not read it, so the order of the rows is what decides which text
  // an id gets.
  Msg id;
  // Made from the id by the preprocessor, so it follows a renamed id by itself: the row of kNo
  // holds "kNo". It isn't translated.
  const char* name;  // the id's name, for the tests' messages
  // The text with its placeholders still in it; Fill puts the arguments into a copy. It points at
  // a string literal, which lives as long as the program, so a Message owns nothing and may be
  // copied freely. A text isn't always one line: kHelpExamples and kHelpFooter hold line breaks.
  const char* english;
  // Points at a u8 literal. Up to C++17 such a literal is an array of const char and fits this
  // type; from C++20 on it is const char8_t and no longer converts, so a change of language
  // standard would touch this field and the whole list. Its length in bytes isn't its width on a
  // terminal: 无 is three bytes and two columns, which DisplayWidth works out.
  const char* chinese;  // UTF-8
};
extern const Message* const kMessages;
// The number of rows behind kMessages, and so the bound for a loop over them: valid indexes run
// from 0 to kMessageCount - 1.
extern const size_t kMessageCount;

// The language of this run's texts: English until set.
Language CurrentLanguage();
// Sets the language for the whole process, not for one thread or one report. It acts on texts made
// afterwards; a string already returned by Say keeps the language it was made in. Call it before
// the first text is made, or one report may mix the two. A Told is turned into words only when it
// is said, so one made before the call still comes out in the new language.
void SetLanguage(Language language);

// `id`'s text in the current language (or in `language`), its placeholders
// {1}, {2}, ... filled with `args` in order.
std::string Say(Msg id, std::initializer_list<std::string> args = {});
// Neither reads nor changes the run's language. Numbers have to be turned into strings by the
// caller. The count of arguments isn't checked: kStBytes without any gives "{1} bytes", with the
// placeholder left in view, while arguments beyond those the text names are dropped without a
// word.
std::string SayIn(Language language, Msg id, std::initializer_list<std::string> args = {});
// What `told` tells, in the current language (or in `language`).
std::string Say(const Told& told);
// Each nested part is said in the same `language`, so no caller has to translate the inner text
// first. kActFreeSpaceThen with the part kActRunUpgrade gives "free disk space, then run
// veltodb-upgrade" in English, and both halves in Chinese when kChinese is asked for. The value
// isn't changed, so one Told can be said in both languages.
std::string SayIn(Language language, const Told& told);
// The line a problem is reported in: "veltodb-doctor: FILE: REASON".
std::string ProblemLine(const Problem& problem);
// `id`'s English text, unfilled.
const char* English(Msg id);

// The text `pattern` with {1}..{9} replaced by `args` (a placeholder past
// the arguments stays as it is).
std::string Fill(const std::string& pattern, const std::vector<std::string>& args);

// The language a --lang value names ("zh" or "en"); false for any other.
bool LanguageNamed(const std::string& name, Language* language);

// The columns `utf8` takes on a terminal: two for a wide (Chinese) character.
size_t DisplayWidth(const std::string& utf8);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_MESSAGES_H
