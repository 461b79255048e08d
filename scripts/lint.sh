#!/usr/bin/env bash
# Lint of the product code (src/, provider/, include/): clang-format's check
# against .clang-format, then clang-tidy with the checks of .clang-tidy,
# every finding an error.  The Windows-only sources are formatted alike but
# not analysed here (they need the Windows headers).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh clang-format clang-tidy
mapfile -t sources < <(find src provider include -name '*.cpp' -o -name '*.h' | sort)
clang-format --dry-run --Werror "${sources[@]}"
echo "lint: clang-format: ${#sources[@]} files as .clang-format lays them out"

cmake -S . -B build-lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVU_BUILD_TESTS=OFF >/dev/null
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' | grep -v -e 'windows\.cpp$' -e '_windows\.cpp$')
# clang knows no execution character set but UTF-8: the statements' GBK
# bytes are the compiler's business, not the analysis's.
# One clang-tidy per core at a time; any finding fails the whole.
printf '%s\0' "${units[@]}" |
  xargs -0 -n 1 -P "$(nproc 2>/dev/null || echo 2)" sh -c \
    'clang-tidy -p build-lint --quiet --extra-arg=-fexec-charset=UTF-8 "$0" 2>/dev/null'

echo "lint: clang-tidy: ${#units[@]} files without a finding"
