#!/usr/bin/env bash
# Builds the tool and the link benchmark with the bench preset and runs the benchmark; every
# argument goes to it (--help lists them). Run by hand, never by CI. Needs root, or unprivileged
# user namespaces with access to /dev/net/tun. Run as root on Debian, it installs what the build
# is missing; curl is measured when it is installed, and is not installed for it.
set -euo pipefail
cd "$(dirname "$0")/../.."

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
[[ -e /usr/include/benchmark/benchmark.h ]] || missing+=(libbenchmark-dev)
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

cmake --preset bench >/dev/null
cmake --build --preset bench --target quindralotex_link_bench >/dev/null
exec ./build/bench/bench/link/quindralotex_link_bench "$@"
