#!/usr/bin/env bash
# Installs what the Windows cross build needs besides the usual build
# packages (scripts/deps.sh), from Debian's packages: the MinGW-w64 compiler
# (POSIX-threads flavour), python3-pefile (the checks read the Windows files'
# resources and imports back with it) and, with --wine, Wine to run the
# Windows tests.  npm (to fetch SQLite's amalgamation) comes with Node.js;
# Debian's npm is installed only where there is none.
set -euo pipefail
pkgs=(g++-mingw-w64-x86-64-posix python3-pefile)
[ "${1:-}" = "--wine" ] && pkgs+=(wine wine64)
command -v npm >/dev/null 2>&1 || pkgs+=(npm)
exec "$(dirname "$0")/deps.sh" "${pkgs[@]}"
