#!/usr/bin/env bash
# Builds the tool and the link benchmark with the bench preset and runs the benchmark; every
# argument goes to it (--help lists them). Run by hand, never by CI. Needs root, or unprivileged
# user namespaces with access to /dev/net/tun. Run as root on Debian, it installs what the build
# is missing; curl is measured when it is installed, and is not installed for it.
set -euo pipefail
cd "$(dirname "$0")/../.."

. scripts/packages.sh
require_packages tool bench

cmake --preset bench >/dev/null
cmake --build --preset bench --target quindralotex_link_bench >/dev/null
exec ./build/bench/bench/link/quindralotex_link_bench "$@"
