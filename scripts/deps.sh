#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages, with any
# further packages named as arguments.  SQLite itself is compiled from its
# amalgamation (cmake/sqlite.cmake), which npm fetches: npm comes with
# Node.js, and Debian's npm is installed only where there is none.  The
# sqlite3 shell is for the demo, the benchmarks and the release checks;
# strace injects faults into the real programs in the tests; libssl-dev
# gives the doctor libcrypto's SHA-256; python3-jsonschema validates the
# doctor's JSON against its schemas.
set -euo pipefail
pkgs=(cmake g++ make ccache sqlite3 strace libgtest-dev googletest libbenchmark-dev libcli11-dev nlohmann-json3-dev libssl-dev python3-jsonschema "$@")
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
