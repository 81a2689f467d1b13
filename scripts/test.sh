#!/usr/bin/env bash
# Builds Quindralotex and runs the whole test suite: the unit and end-to-end tests with warnings
# as errors, all of them again under AddressSanitizer and UndefinedBehaviorSanitizer, and a short
# fuzzing run. Installs what is missing when run as root on Debian; otherwise names it.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
need_command() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need_file() { compgen -G "$1" >/dev/null || missing+=("$2"); }

need_command cmake cmake
need_command ninja ninja-build
need_command g++ g++
need_command clang++ clang
need_command python3 python3
need_command clang-format clang-format
need_file "/usr/include/gtest/gtest.h" libgtest-dev
need_file "/usr/include/gmock/gmock.h" libgmock-dev
need_file "/usr/include/benchmark/benchmark.h" libbenchmark-dev
need_file "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" libclang-rt-dev

if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
  else
    echo "Missing: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

echo "== style: no trailing blanks, no CR LF in tracked sources"
bad_lines=$(git ls-files -z -- '*.cpp' '*.h' '*.txt' '*.cmake' '*.sh' '*.md' '*.json' '.ci/*' |
  xargs -0 -r grep -n -I -E $'[ \t]+$|\r$' -- || true)
if [[ -n $bad_lines ]]; then
  echo "$bad_lines"
  echo "trailing blanks or CR LF line ends above" >&2
  exit 1
fi

echo "== style: clang-format"
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror

echo "== build and test, warnings as errors"
cmake --preset ci
cmake --build --preset ci
ctest --preset ci

echo "== all tests again under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize

echo "== benchmarks build (they are run by hand, see the README)"
cmake --preset bench
cmake --build --preset bench

echo "== fuzzing the page interpretation for a bounded time"
cmake --preset fuzz
cmake --build --preset fuzz
corpus=build/fuzz/corpus
mkdir -p "$corpus"
cp tests/fuzz/corpus/* "$corpus"/
./build/fuzz/tests/fuzz/interpret_geo_page_fuzz -max_total_time="${FUZZ_SECONDS:-30}" -timeout=10 \
  -dict=tests/fuzz/geo_page.dict -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
