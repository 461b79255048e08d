#!/usr/bin/env bash
# Lint of the product code (src/, provider/, include/) and the tests:
# clang-format's check against .clang-format, then clang-tidy with the
# checks of .clang-tidy, every finding an error.  The Windows-only sources
# are formatted alike but not analysed here (they need the Windows headers).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh clang-format clang-tidy
mapfile -t sources < <(find src provider include -name '*.cpp' -o -name '*.h' | sort)
# The tests too: their code, their shared support and the fuzz targets (not
# the fixtures under tests/data).
mapfile -t tests < <(find tests -path tests/data -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print | sort)
clang-format --dry-run --Werror "${sources[@]}" "${tests[@]}"
echo "lint: clang-format: $((${#sources[@]} + ${#tests[@]})) files as .clang-format lays them out"

cmake -S . -B build-lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVU_BUILD_TESTS=ON >/dev/null
# The product's sources and the tests': the tests' shared code (the support
# folder, the fuzz targets' entry points) with every check, the test
# bodies without clang-analyzer's path-sensitive checks, which would double
# lint's time there (gtest's macros over and over) for findings made for
# product code.
mapfile -t units < <(printf '%s\n' "${sources[@]}" tests/*.cpp tests/support/*.cpp tests/fuzz/entries.cpp |
  grep '\.cpp$' | grep -v -e 'windows\.cpp$' -e '_windows\.cpp$')
# clang knows no execution character set but UTF-8: the statements' GBK
# bytes are the compiler's business, not the analysis's.
# One clang-tidy per core at a time; any finding fails the whole.
printf '%s\0' "${units[@]}" |
  xargs -0 -n 1 -P "$(nproc 2>/dev/null || echo 2)" sh -c '
    set -f
    case $0 in
      tests/support/* | tests/fuzz/*) checks= ;;
      tests/*) checks=--checks=-clang-analyzer-* ;;
      *) checks= ;;
    esac
    clang-tidy -p build-lint --quiet $checks --extra-arg=-fexec-charset=UTF-8 "$0" 2>/dev/null'

echo "lint: clang-tidy: ${#units[@]} files without a finding"
