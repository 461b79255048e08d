# The release archives, made by CPack in a release build (VU_RELEASE; run
# scripts/release.sh, which builds both and puts them into out/release/):
#   veltodb-upgrade-<version>-win64.zip          (from the MinGW-w64 build)
#   veltodb-upgrade-<version>-linux-x86_64.tar.gz
# (<version> the project's, "-modified" after it when the sources differ
# from their commit: VU_RELEASE_VERSION, as the programs name themselves)
# each holding one folder of that name with the two programs, the provider
# veltodb.dll, README.txt for users and README.zh-CN.txt, the same in
# Simplified Chinese (Windows line breaks in the zip), and
# SHA256SUMS of those files.  The archive itself is rewritten by
# cmake/normalize_archive.py so that its bytes depend on its files only:
# members in name order (CPack takes the staging folder's listing order,
# which depends on the file system), fixed modes, every time stamp the
# commit's date.

# On Linux both programs find their libraries beside them first.
if(NOT WIN32)
  set_target_properties(veltodb-doctor PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  target_link_options(veltodb-doctor PRIVATE -Wl,--enable-new-dtags)
endif()

# The READMEs are written in every build (build/packaging/), so that the
# new-step drill reads what a release would carry; the archives are made
# by release builds only.
if(WIN32)
  set(VU_RELEASE_PLATFORM win64)
  set(CPACK_GENERATOR ZIP)
  set(VU_README_NEWLINES CRLF)
  set(VU_EXE ".exe")
  set(VU_RUN "veltodb-upgrade.exe")
  set(VU_README_FILES [=[  veltodb-upgrade.exe   the upgrade tool
  veltodb.dll           its database library (SQLite built in)
  veltodb-doctor.exe    looks at and checks the client's database files
  README.txt            this text
  README.zh-CN.txt      this text in Simplified Chinese
  support.md            for support: by symptom, what to run and what to do
  support.zh-CN.md      the same in Simplified Chinese
  updater-contract.md   for an updater: exit statuses, verdict and action codes, JSON
  updater-contract.zh-CN.md  the same in Simplified Chinese
  SHA256SUMS            the SHA-256 checksum of each of these files]=])
  set(VU_README_FILES_ZH [=[  veltodb-upgrade.exe   升级程序
  veltodb.dll           它的数据库库（内置 SQLite）
  veltodb-doctor.exe    查看并检查客户端的数据库文件
  README.txt            本说明的英文版
  README.zh-CN.txt      本说明
  support.md            技术支持指南的英文版
  support.zh-CN.md      技术支持指南：按症状说明运行什么、怎么处理
  updater-contract.md   更新程序约定的英文版
  updater-contract.zh-CN.md  更新程序约定：退出码、结论代码、处理办法代码和 JSON
  SHA256SUMS            以上每个文件的 SHA-256 校验值]=])
  set(VU_README_LOADING_ZH [=[veltodb-upgrade.exe 只从自己所在的文件夹、按完整路径加载 veltodb.dll，
从不到别处查找：不在当前文件夹，不在 PATH，也不在 Windows 系统文件夹。两个
程序都能在 64 位 Windows 7 SP1 及以后的版本上运行。]=])
  set(VU_README_CHECK_ZH [=[在本文件夹的命令提示符中运行：

     certutil -hashfile veltodb-upgrade.exe SHA256

并与对应的行比较。每个文件的“属性”（“详细信息”选项卡）显示其版本
@VU_RELEASE_VERSION@ 和产品名称 veltodb-upgrade。]=])
  set(VU_README_LOADING [=[veltodb-upgrade.exe loads veltodb.dll only from its own folder, by its
full path there; it never looks elsewhere: not in the current folder, not
in PATH, not in the Windows system folder. Both programs run on Windows 7
SP1 and later, 64-bit.]=])
  set(VU_README_CHECK [=[In a command prompt in this folder:

     certutil -hashfile veltodb-upgrade.exe SHA256

and compare with its line. Each file's Properties (Details tab) show its
version, @VU_RELEASE_VERSION@, and product name veltodb-upgrade.]=])
else()
  set(VU_RELEASE_PLATFORM linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ)
  set(VU_README_NEWLINES UNIX)
  set(VU_EXE "")
  set(VU_RUN "./veltodb-upgrade")
  set(VU_README_FILES [=[  veltodb-upgrade       the upgrade tool
  veltodb.dll           its database library (SQLite built in)
  veltodb-doctor        looks at and checks the client's database files
  README.txt            this text
  README.zh-CN.txt      this text in Simplified Chinese
  support.md            for support: by symptom, what to run and what to do
  support.zh-CN.md      the same in Simplified Chinese
  updater-contract.md   for an updater: exit statuses, verdict and action codes, JSON
  updater-contract.zh-CN.md  the same in Simplified Chinese
  SHA256SUMS            the SHA-256 checksum of each of these files]=])
  set(VU_README_FILES_ZH [=[  veltodb-upgrade       升级程序
  veltodb.dll           它的数据库库（内置 SQLite）
  veltodb-doctor        查看并检查客户端的数据库文件
  README.txt            本说明的英文版
  README.zh-CN.txt      本说明
  support.md            技术支持指南的英文版
  support.zh-CN.md      技术支持指南：按症状说明运行什么、怎么处理
  updater-contract.md   更新程序约定的英文版
  updater-contract.zh-CN.md  更新程序约定：退出码、结论代码、处理办法代码和 JSON
  SHA256SUMS            以上每个文件的 SHA-256 校验值]=])
  set(VU_README_LOADING_ZH [=[veltodb-upgrade 只从自己所在的文件夹、按完整路径加载 veltodb.dll，从不
到别处查找：不在当前文件夹，不在 LD_LIBRARY_PATH，也不在系统的库文件夹。
SQLite 内置在 veltodb.dll 和 veltodb-doctor 中，运行时不加载任何 SQLite 库。
两个程序都需要系统的 C++ 运行库。]=])
  set(VU_README_CHECK_ZH [=[在本文件夹中运行：

     sha256sum -c SHA256SUMS]=])
  set(VU_README_LOADING [=[veltodb-upgrade loads veltodb.dll only from its own folder, by its full
path there; it never looks elsewhere: not in the current folder, not in
LD_LIBRARY_PATH, not in the system's library folders. SQLite is built into
veltodb.dll and veltodb-doctor; no SQLite library is loaded at run time.
Both programs need the system's C++ runtime.]=])
  set(VU_README_CHECK [=[In this folder:

     sha256sum -c SHA256SUMS]=])
endif()
# The README for users: the platform's texts above filled in, then every
# line break the platform's own.
string(CONFIGURE "${VU_README_CHECK}" VU_README_CHECK @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/README.txt.in)
file(READ ${PROJECT_SOURCE_DIR}/packaging/README.txt.in readme)
string(CONFIGURE "${readme}" readme @ONLY)
if(VU_README_NEWLINES STREQUAL "CRLF")
  string(REPLACE "\n" "\r\n" readme "${readme}")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/packaging/README.txt "${readme}")
# The same in Simplified Chinese: UTF-8 with a byte order mark, which
# Notepad shows right on any Windows, a Chinese one included.
string(CONFIGURE "${VU_README_CHECK_ZH}" VU_README_CHECK_ZH @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/README.zh-CN.txt.in)
file(READ ${PROJECT_SOURCE_DIR}/packaging/README.zh-CN.txt.in readme_zh)
string(CONFIGURE "${readme_zh}" readme_zh @ONLY)
if(VU_README_NEWLINES STREQUAL "CRLF")
  string(REPLACE "\n" "\r\n" readme_zh "${readme_zh}")
endif()
string(ASCII 239 187 191 bom)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/README.zh-CN.txt "${bom}${readme_zh}")
# The documents for support and for an updater's author, in both languages
# (docs/), with the platform's line breaks; the Chinese ones with a byte
# order mark, as the Chinese README.
set(VU_SHIPPED_DOCUMENTS docs/support.md docs/support.zh-CN.md docs/updater-contract.md docs/updater-contract.zh-CN.md)
set(VU_SHIPPED_DOCUMENT_FILES "")
foreach(doc IN LISTS VU_SHIPPED_DOCUMENTS)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${doc})
  file(READ ${PROJECT_SOURCE_DIR}/${doc} text)
  if(VU_README_NEWLINES STREQUAL "CRLF")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  get_filename_component(name ${doc} NAME)
  if(name MATCHES "zh-CN")
    set(text "${bom}${text}")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/${name} "${text}")
  list(APPEND VU_SHIPPED_DOCUMENT_FILES ${CMAKE_BINARY_DIR}/packaging/${name})
endforeach()

if(NOT VU_RELEASE)
  return()
endif()

# The commit's date for the archive's time stamps, unless SOURCE_DATE_EPOCH
# says otherwise when CPack runs.
find_package(Git QUIET)
set(epoch "")
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  set(epoch 0)
endif()
find_program(VU_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VU_PYTHON3 NAMES python3 REQUIRED)

set(CPACK_PACKAGE_NAME "veltodb-upgrade")
set(CPACK_PACKAGE_VERSION "${VU_RELEASE_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "veltodb-upgrade-${VU_RELEASE_VERSION}-${VU_RELEASE_PLATFORM}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/release_stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/release_archive.cmake)
set(CPACK_VU_README ${CMAKE_BINARY_DIR}/packaging/README.txt ${CMAKE_BINARY_DIR}/packaging/README.zh-CN.txt
                    ${VU_SHIPPED_DOCUMENT_FILES})
set(CPACK_VU_SOURCE_DATE_EPOCH ${epoch})
set(CPACK_VU_PYTHON3 ${VU_PYTHON3})
set(CPACK_VU_NORMALIZE ${PROJECT_SOURCE_DIR}/cmake/normalize_archive.py)
include(CPack)
