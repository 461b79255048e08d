#!/usr/bin/env bash
# Installs what the Windows cross build needs besides the usual build
# packages (scripts/deps.sh, npm included), from Debian's packages: the
# MinGW-w64 compiler (POSIX-threads flavour), python3-pefile (the checks read
# the Windows files' resources and imports back with it) and, with --wine,
# Wine to run the Windows tests and glibc's locale sources (locales), from
# which the tests make the Chinese locale they run one test under.
set -euo pipefail
pkgs=(g++-mingw-w64-x86-64-posix python3-pefile)
[ "${1:-}" = "--wine" ] && pkgs+=(wine wine64 locales)
exec "$(dirname "$0")/deps.sh" "${pkgs[@]}"
