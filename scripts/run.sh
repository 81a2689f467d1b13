#!/usr/bin/env bash
# Builds the tool alone (no tests, so no GoogleTest) and starts it in the caller's directory,
# where it writes CLcitylist.csv. Installs what the build and the run need (the trust store among
# them) when run as root on Debian, otherwise names it (the list is in scripts/packages.sh).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

. "$source_dir/scripts/packages.sh"
require_packages tool

(cd "$source_dir" && cmake --preset release >/dev/null && cmake --build --preset release)
# The tool takes its one key from the terminal this script was started on.
exec "$source_dir/build/release/quindralotex"
