#!/usr/bin/env bash
# Builds Quindralotex and runs the whole test suite: the unit and end-to-end tests with warnings
# as errors, all of them again under AddressSanitizer and UndefinedBehaviorSanitizer, a short
# fuzzing run, the Windows build with its unit tests and the end-to-end tests under Wine, and the
# Debian package (checked by lintian) and the Windows zip. Installs what is missing when run as
# root on Debian, otherwise names it (the list is in scripts/packages.sh).
#
#   bash scripts/test.sh           the whole check, as CI runs it
#   bash scripts/test.sh --quick   the loop while changing code: the warnings-as-errors build and
#                                  every test but those labelled slow, with only the packages
#                                  that needs
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case "${1:-}" in
  "") ;;
  --quick) quick=true ;;
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d'
    exit 0
    ;;
  *)
    echo "usage: bash scripts/test.sh [--quick]" >&2
    exit 64
    ;;
esac

. scripts/packages.sh
if $quick; then
  require_packages tool tests
  cmake --preset ci
  cmake --build --preset ci
  exec ctest --preset ci -LE slow
fi
require_packages tool tests bench fuzz windows packaging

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

echo "== benchmarks build (they are run by hand, see doc/benchmarks.md)"
cmake --preset bench
cmake --build --preset bench

echo "== fuzzing the page interpretation and the reading of an answer's framing, each for a bounded time"
cmake --preset fuzz
cmake --build --preset fuzz
# fuzz TARGET SEED_DIRECTORY DICTIONARY SECONDS: crash and timeout inputs land in build/, and a
# failing run shows its whole log, so that a fault found on CI can be read from CI's output and
# replayed from the named file.
fuzz() {
  local target=$1 seeds=$2 dict=$3 seconds=$4
  local corpus=build/fuzz/corpus-$target artifacts=build/fuzz/artifacts-$target
  local fuzz_log=build/fuzz/$target.log
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  cp "$seeds"/* "$corpus"/
  if ./build/fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="$artifacts/" -dict="$dict" -print_final_stats=1 "$corpus" >"$fuzz_log" 2>&1; then
    tail -n 12 "$fuzz_log"
  else
    local status=$?
    cat "$fuzz_log"
    echo "fuzzing $target failed with status $status; inputs it saved:" >&2
    ls -l "$artifacts" >&2
    exit 1
  fi
}
fuzz interpret_geo_page_fuzz tests/fuzz/corpus tests/fuzz/geo_page.dict "${FUZZ_SECONDS:-30}"
fuzz answer_framing_fuzz tests/fuzz/framing_corpus tests/fuzz/answer_framing.dict \
  "${FRAMING_FUZZ_SECONDS:-15}"

echo "== Windows: one static .exe, its unit tests under Wine, the end-to-end tests against it"
cmake --preset windows
cmake --build --preset windows
# Only DLLs that every Windows has: the C++ runtime and the threads library are linked in;
# Secur32 brings Schannel, Crypt32 the chain engine that judges certificates.
imports=$(x86_64-w64-mingw32-objdump -p build/windows/quindralotex.exe | awk '/DLL Name:/ {print $3}')
echo "quindralotex.exe imports:" $imports
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ws2_32.dll | secur32.dll | crypt32.dll) ;;
    *)
      echo "quindralotex.exe needs $dll, which Windows does not bring" >&2
      exit 1
      ;;
  esac
done
ctest --preset windows
cmake --preset windows-e2e
cmake --build --preset windows-e2e
ctest --preset windows-e2e

echo "== packages: the manual page, the Debian package under lintian, the Windows zip"
cmake --workflow --preset deb
# groff ends with 0 whatever it warns about, so its warnings are what it is judged by.
groff_warnings=$(groff -man -ww -z build/release/quindralotex.1 2>&1)
if [[ -n $groff_warnings ]]; then
  echo "$groff_warnings"
  echo "groff warns about the manual page" >&2
  exit 1
fi
mandoc -T lint build/release/quindralotex.1
deb=build/release/packages/quindralotex_$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' \
  build/release/CMakeCache.txt)_amd64.deb
# The tags that lintian may show are named and explained in doc/packaging.md.
lintian --fail-on error,warning "$deb"
# The tool loads libssl itself and verifies against the system's trust store: dpkg-shlibdeps
# sees neither, so the package must name both.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libssl3 ca-certificates; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || {
    echo "the Debian package does not depend on $package" >&2
    exit 1
  }
done
# The packaged tool answers --version; installing the package is the fresh-machine check's.
unpacked=build/release/packages/unpacked
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
"$unpacked/usr/bin/quindralotex" --version
cmake --workflow --preset windows-zip
zip_listing=$(cmake -E tar tf build/windows-release/packages/quindralotex-*-win64.zip)
echo "$zip_listing"
for file in quindralotex.exe README.txt LICENSE.txt quindralotex.txt; do
  grep -q "/$file\$" <<<"$zip_listing" || {
    echo "the Windows zip lacks $file" >&2
    exit 1
  }
done
# Its README is the text for Windows users, not README.md's: lines ending in CR LF, the sections
# a user needs, none of the Linux commands, and no file named that the zip does not hold (no
# Markdown link, no path into the source tree, every document it names one of the zip's own).
zip_files=build/windows-release/packages/unpacked
rm -rf "$zip_files"
mkdir -p "$zip_files"
(cd "$zip_files" && cmake -E tar xf ../quindralotex-*-win64.zip)
readme_txt=$(compgen -G "$zip_files/*/README.txt")
zip_readme_fault() {
  echo "the Windows zip's README.txt $1" >&2
  exit 1
}
! grep -q -v $'\r$' "$readme_txt" || zip_readme_fault "has lines that do not end in CR LF"
for heading in "Starting it from Explorer" "A weekly run with Task Scheduler" "Exit codes"; do
  grep -q "^$heading"$'\r$' "$readme_txt" || zip_readme_fault "lacks the section \"$heading\""
done
! grep -n -E 'apt-get|crontab|sudo|pidof|\bkill\b|man quindralotex' "$readme_txt" ||
  zip_readme_fault "speaks of Linux commands (above)"
! grep -n -E '\]\(|(^|[^[:alnum:]])(doc|scripts|src|tests|packaging|cmake|bench)/' "$readme_txt" ||
  zip_readme_fault "links into the source tree (above)"
while read -r named; do
  grep -q "/$named\$" <<<"$zip_listing" || zip_readme_fault "names $named, which the zip does not hold"
done < <(grep -o -E '[[:alnum:]_.-]+\.(txt|md|html|pdf)\b' "$readme_txt" | sort -u)
