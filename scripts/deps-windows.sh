#!/usr/bin/env bash
# Installs what the Windows cross build needs, from Debian's packages: the
# MinGW-w64 compiler (POSIX-threads flavour) and, with --wine, Wine to run
# the Windows tests.  npm (to fetch SQLite's amalgamation) comes with
# Node.js; Debian's npm is installed only where there is none.
set -euo pipefail
pkgs=(cmake make g++-mingw-w64-x86-64-posix)
[ "${1:-}" = "--wine" ] && pkgs+=(wine wine64)
command -v npm >/dev/null 2>&1 || pkgs+=(npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
