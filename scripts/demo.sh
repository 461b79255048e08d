#!/usr/bin/env bash
# Builds and installs the programs into a new, empty demo client folder
# (demo/ by default, or the folder given), runs the upgrade there with the
# argument 0, as a client update would, then shows what veltodb-doctor says
# of the folder.
#
# Exits non-zero when the build or the install fails, when the upgrade
# exits non-zero, or when veltodb-doctor finds the folder not as a full run
# leaves it (its own exit status).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$root/demo}
case "$folder" in
  /*) ;;
  *) folder=$PWD/$folder ;;
esac

# The folder is replaced: only an empty one or an earlier demo folder.
if [ -e "$folder" ] && [ -n "$(ls -A "$folder" 2>/dev/null)" ] && [ ! -e "$folder/veltodb-upgrade" ]; then
  echo "demo.sh: $folder holds files but no earlier demo: give a new or empty folder" >&2
  exit 2
fi

cd "$root"
scripts/deps.sh
# The build folder: build-demo, or VU_DEMO_BUILD (CI builds the demo in the
# folder the tests are then built in, so that they reuse it).
builddir=${VU_DEMO_BUILD:-build-demo}
cmake -S . -B "$builddir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVU_DEBUG_INFO=lines -DVU_BUILD_TESTS=OFF -DVU_BUILD_BENCH=OFF
# Everything the project builds without tests and benchmarks: the two
# programs and the provider, all of which the install below copies.
cmake --build "$builddir" -j"$(nproc 2>/dev/null || echo 2)"
rm -rf "$folder"
cmake --install "$builddir" --prefix "$folder"

cd "$folder"
echo
echo "\$ ./veltodb-upgrade 0"
upgrade=0
./veltodb-upgrade 0 || upgrade=$?
echo
echo "[exit $upgrade]"
echo
echo "\$ ./veltodb-doctor status"
doctor=0
./veltodb-doctor status || doctor=$?
echo "[exit $doctor]"
echo
echo "The demo client folder: $folder"
[ "$upgrade" -eq 0 ] || exit "$upgrade"
exit "$doctor"
