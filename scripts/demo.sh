#!/usr/bin/env bash
# Builds the tool and runs it with the argument 0 on a new, empty demo
# client folder (demo/ by default), as a client update would.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVU_BUILD_TESTS=OFF
cmake --build build-demo -j"$(nproc 2>/dev/null || echo 2)" --target veltodb-upgrade veltodb
folder=${1:-demo}
rm -rf "$folder"
cmake --install build-demo --prefix "$folder"
cd "$folder"
status=0
./veltodb-upgrade 0 || status=$?
echo
echo "exit status $status; tables in $folder/veltodb.dat:"
sqlite3 veltodb.dat "select name from sqlite_master where type='table' order by name;" | tr '\n' ' '
echo
