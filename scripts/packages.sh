# shellcheck shell=bash
# The Debian packages the scripts need, in groups, and the one check that installs them.
# Sourced by scripts/run.sh, scripts/test.sh and scripts/fresh-machine-check.sh:
#
#   . scripts/packages.sh
#   require_packages tool tests fuzz
#
# Each group is a function packages_NAME that names a package and how to tell it is there: a
# command on PATH (need_command) or a file (need_file, a glob). A new group is one more function.
# Run as root where apt-get exists, whatever is missing is installed (one apt-get update, then one
# apt-get install, each waiting for another apt's lock: apt_get); otherwise the missing packages
# are named and the calling script stops.

# Building the tool alone and running it: what scripts/run.sh needs. The trust store is no build
# need, but without it a run verifies no certificate once the host has moved to HTTPS, and a
# minimal Debian has none.
packages_tool() {
  need_command cmake cmake
  need_command ninja ninja-build
  need_command g++ g++
  need_file "/usr/include/openssl/ssl.h" libssl-dev
  need_file "/etc/ssl/certs/ca-certificates.crt" ca-certificates
}

# The unit, end-to-end and sweep tests and the style checks.
packages_tests() {
  need_command git git
  need_command clang-format clang-format
  need_command python3 python3
  need_file "/usr/include/gtest/gtest.h" libgtest-dev
  need_file "/usr/include/gmock/gmock.h" libgmock-dev
  # The system's trust store, which the HTTPS tests extend with their own CA.
  need_file "/etc/ssl/certs/ca-certificates.crt" ca-certificates
  # A real HTTP proxy for one sweep, which the test starts itself inside its private network.
  need_command tinyproxy tinyproxy
}

# The benchmarks (built by the test command, run by hand).
packages_bench() {
  need_file "/usr/include/benchmark/benchmark.h" libbenchmark-dev
  # The link benchmark's TLS run: OpenSSL for its host, CA and minimal client, and the system's
  # trust store, which it extends with its CA.
  need_file "/usr/include/openssl/ssl.h" libssl-dev
  need_file "/etc/ssl/certs/ca-certificates.crt" ca-certificates
}

# The libFuzzer target: clang and its fuzzer runtime.
packages_fuzz() {
  need_command clang++ clang
  need_file "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" libclang-rt-dev
}

# The Windows build: the MinGW-w64 cross compiler, GoogleTest's sources to build for it, and Wine
# to run its tests.
packages_windows() {
  need_command x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
  need_file "/usr/src/googletest/CMakeLists.txt" googletest
  need_command wine wine
  need_file "/usr/lib/wine/wine64" wine64
}

# The packages and their checks: dpkg-shlibdeps (which needs file) for the Debian package's
# dependencies, lintian, groff for the manual as text in the Windows zip, groff and mandoc to lint
# the manual page.
packages_packaging() {
  need_command dpkg-shlibdeps dpkg-dev
  need_command file file
  need_command lintian lintian
  need_command groff groff-base
  need_command mandoc mandoc
}

# scripts/fresh-machine-check.sh, a maintainer's tool: a minimal Debian in a private namespace.
packages_fresh_machine() {
  need_command debootstrap debootstrap
  need_command unshare util-linux
}

missing_packages=()
need_command() { command -v "$1" >/dev/null 2>&1 || add_missing_package "$2"; }
need_file() { compgen -G "$1" >/dev/null || add_missing_package "$2"; }
add_missing_package() {
  local known
  for known in "${missing_packages[@]}"; do
    [[ $known == "$1" ]] && return
  done
  missing_packages+=("$1")
}

# apt_get ARGUMENT...: apt-get ARGUMENT..., waiting up to 10 minutes for another apt or dpkg
# (unattended-upgrades, another install, another check that shares the package cache) to let go
# of its lock rather than failing at once. apt-get waits for dpkg's locks itself
# (DPkg::Lock::Timeout), but not for the locks of the package lists and of the downloaded
# packages, which `apt-get update` and an install's download take: a run refused one of those is
# made again every 5 s. Those are fcntl locks, which flock(1) does not see, and a look with
# fuser(1) before apt-get would race with the other apt: so what is waited on is apt-get's own
# refusal, its messages read in English.
apt_get() {
  local deadline=$((SECONDS + 600)) status errors waiting=false
  while true; do
    status=0
    { errors=$(LC_ALL=C apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1 >&3 3>&-); } 3>&1 ||
      status=$?
    if ((status != 0)) && ((SECONDS < deadline)) && grep -q '^E: Could not get lock' <<<"$errors"
    then
      $waiting || grep -m 1 '^E: Could not get lock' <<<"$errors" | sed 's/^E: /Waiting: /' >&2
      waiting=true
      sleep 5
      continue
    fi
    [[ -z $errors ]] || printf '%s\n' "$errors" >&2
    return "$status"
  done
}

# require_packages GROUP...: returns when every package of the groups is there; exits otherwise.
require_packages() {
  local group
  missing_packages=()
  for group in "$@"; do
    "packages_$group"
  done
  ((${#missing_packages[@]})) || return 0

  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing: ${missing_packages[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing_packages[@]}" </dev/null
    return 0
  fi
  echo "Missing Debian packages: ${missing_packages[*]}" >&2
  if command -v apt-get >/dev/null 2>&1; then
    echo "Install them with: sudo apt-get install ${missing_packages[*]}" >&2
  else
    echo "Install them, or their equivalents on this system, and run this again." >&2
  fi
  exit 1
}
