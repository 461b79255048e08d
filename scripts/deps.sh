#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages, with any
# further packages named as arguments.
set -euo pipefail
pkgs=(cmake g++ make pkg-config libsqlite3-dev sqlite3 libgtest-dev googletest libbenchmark-dev libcli11-dev nlohmann-json3-dev "$@")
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
