# The SQLite the provider is built on: the system's libsqlite3 (Debian's
# libsqlite3-dev), found through pkg-config.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
add_library(vu_sqlite3 INTERFACE)
target_link_libraries(vu_sqlite3 INTERFACE PkgConfig::SQLITE3)
