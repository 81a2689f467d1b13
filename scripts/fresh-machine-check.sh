#!/usr/bin/env bash
# A maintainer's tool, not run by CI: runs the README's build commands as a newcomer meets them,
# as root on a fresh minimal Debian bookworm with only git added, and installs the package there.
#
#   sudo bash scripts/fresh-machine-check.sh [--apt-cache DIR] [BRANCH]
#
# Needs root on a Debian host that reaches its Debian mirror (debootstrap's default). It makes
# the minimal system once with debootstrap, adds what an installed Debian has and debootstrap
# leaves out (the updates and security suites, an /etc/hosts naming localhost), and keeps it
# without package lists or downloaded packages in build/fresh-machine/base (delete that folder
# for a new one). BRANCH (default: the branch checked out here) is what is checked: only
# committed work, its README.md included. Then:
#   1. on a new copy of the base, with BRANCH cloned into /root/quindralotex, it runs every
#      command in a fenced block under "## Build and run" in that README.md, in order, each
#      exactly as written, as root, in the clone, with CI=true, a clean environment and no
#      standard input. There each command gets a pseudo-terminal with the key n typed ahead, and
#      when the tool asked for its key there, it must have answered ABORTING.;
#   2. on another new copy, the same for every fenced command under "## Build and test", without
#      a terminal;
#   3. on a third new copy, which has no ca-certificates, it installs the Debian package that
#      step 2 made with `apt-get install ./quindralotex_<version>_amd64.deb`, as a user would,
#      checks that ca-certificates came with it as a dependency, and runs
#      `quindralotex --version` and `man -w quindralotex` (after adding man-db, which a minimal
#      Debian lacks).
# Each command runs in private mount and PID namespaces, chrooted into the copy, which is
# bind-mounted onto itself so that its root is a mount point as on a real machine (the sweep
# tests need that to make their own namespaces), with /proc, /dev and /sys mounted.
# Every apt-get that it runs, on the host and in the copies (scripts/packages.sh's apt_get), waits
# up to 10 minutes for another apt that holds a lock, such as unattended-upgrades on the host or
# another check that shares the --apt-cache directory, rather than failing at once.
# It fails when any command fails. Each copy starts with an empty package cache, so every
# package a command installs is downloaded, as on a new machine; --apt-cache DIR keeps the
# downloaded packages in DIR between runs instead: quicker to repeat, but then the times leave the
# downloads out. It prints each command's time and when each of its steps began; the logs (each
# line stamped with the seconds since its command started) and the last copy stay in
# build/fresh-machine until the next run.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$source_dir/build/fresh-machine

apt_cache=
branch=
while (($#)); do
  case $1 in
  --apt-cache)
    apt_cache=$(mkdir -p "$2/partial" && cd "$2" && pwd)
    shift 2
    ;;
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d'
    exit 0
    ;;
  *)
    branch=$1
    shift
    ;;
  esac
done
branch=${branch:-$(git -C "$source_dir" symbolic-ref --short HEAD)}

if [[ $(id -u) -ne 0 ]]; then
  echo "Run this as root: it makes a chroot and mounts inside private namespaces." >&2
  exit 1
fi
. "$source_dir/scripts/packages.sh"
require_packages fresh_machine

# readme_commands HEADING: the commands in the fenced blocks of the README's section HEADING, one
# a line, in order, from the branch's committed README.md.
readme_commands() {
  git -C "$source_dir" show "$branch:README.md" | awk -v heading="## $1" '
    $0 == heading { inside = 1; next }
    inside && /^## / { exit }
    inside && /^```/ { fenced = !fenced; next }
    inside && fenced && NF { print }
  '
}

mkdir -p "$work"
if [[ ! -d $work/base ]]; then
  echo "== making a minimal Debian bookworm with git in $work/base"
  rm -rf "$work/base.tmp"
  if ! debootstrap --variant=minbase --include=git bookworm "$work/base.tmp" \
    >"$work/debootstrap.log" 2>&1; then
    cat "$work/debootstrap.log"
    exit 1
  fi
  # The updates and security suites, as an installed Debian has them.
  read -r _ mirror _ <"$work/base.tmp/etc/apt/sources.list"
  cat >"$work/base.tmp/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $mirror-security bookworm-security main
SOURCES
  # debootstrap writes no /etc/hosts; an installed Debian has one that names localhost.
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
    >"$work/base.tmp/etc/hosts"
  find "$work/base.tmp/var/cache/apt/archives" -name '*.deb' -delete
  find "$work/base.tmp/var/lib/apt/lists" -maxdepth 1 -type f -delete
  mv "$work/base.tmp" "$work/base"
fi
root=$work/root

# new_root [FILE]: a new copy of the base in $root, with the branch cloned into
# /root/quindralotex and FILE, when given, put beside the clone's files.
new_root() {
  rm -rf "$root"
  cp -a "$work/base" "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  git clone --quiet --branch "$branch" "$source_dir" "$root/root/quindralotex"
  [[ -z ${1:-} ]] || cp "$1" "$root/root/quindralotex/"
}

# in_root COMMAND: runs COMMAND with bash in the clone inside the copy, as root, in private mount
# and PID namespaces, with a clean environment and no standard input.
in_root() {
  # shellcheck disable=SC2016 # the inner script expands its own arguments
  unshare --mount --pid --fork --propagation private -- bash -euc '
    root=$1 apt_cache=$2 command=$3
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    [[ -z $apt_cache ]] || mount --bind "$apt_cache" "$root/var/cache/apt/archives"
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 CI=true \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      bash -c "cd /root/quindralotex && $command"
  ' in_root "$root" "$apt_cache" "$1" </dev/null
}

# on_terminal COMMAND: COMMAND on a pseudo-terminal with the key n typed ahead, its screen kept;
# when the tool asked for its key there, it must have taken the n and declined.
on_terminal() {
  local quoted
  printf -v quoted '%q' "$1"
  echo "printf n | script -qec $quoted /tmp/screen; status=\$?
    if grep -q 'Continue?' /tmp/screen && ! grep -q ABORTING /tmp/screen; then
      echo 'the tool asked for its key but did not take the n' >&2; exit 1; fi
    exit \$status"
}

# run_step LOG LABEL COMMAND: runs COMMAND (as in_root gives it) and appends what it prints,
# stamped, to LOG; prints the step's result and time.
run_step() {
  local log=$1 label=$2 command=$3 start status=0
  start=$EPOCHSECONDS
  echo "== $label" | stamp "$start" >>"$log"
  in_root "$command" 2>&1 | stamp "$start" >>"$log" || status=$?
  echo "   exit status $status after $((EPOCHSECONDS - start)) s: $label"
  if ((status != 0)); then
    tail -n 20 "$log" | sed 's/^/   | /'
  fi
  return "$status"
}

# stamp START: puts before each line the seconds since START, so the log shows each step's time.
stamp() {
  local line
  while IFS= read -r line || [[ -n $line ]]; do
    printf '%4d %s\n' $((EPOCHSECONDS - $1)) "$line"
  done
}

# check_section NAME HEADING: every fenced command under HEADING, in order, on a new copy; the
# commands of "Build and run" on a pseudo-terminal. Stops at the first that fails.
check_section() {
  local name=$1 heading=$2 log=$work/$1.log command start
  local -a commands
  mapfile -t commands < <(readme_commands "$heading")
  if ((${#commands[@]} == 0)); then
    echo "== $name: README.md has no fenced command under \"## $heading\"" >&2
    return 1
  fi
  : >"$log"
  new_root
  echo "== $name: the ${#commands[@]} commands under \"## $heading\" (log: $log)"
  start=$EPOCHSECONDS
  for command in "${commands[@]}"; do
    if [[ $heading == "Build and run" ]]; then
      run_step "$log" "$command" "$(on_terminal "$command")" || return 1
    else
      run_step "$log" "$command" "$command" || return 1
    fi
  done
  echo "-- where the time went (seconds from the start of each command):"
  grep -E '^ *[0-9]+ (== |n?Installing: )' "$log" || true
  echo "== $name: all ${#commands[@]} passed in $((EPOCHSECONDS - start)) s"
}

echo "== branch $branch at $(git -C "$source_dir" rev-parse --short "$branch")," \
  "package cache: ${apt_cache:-none, every package downloaded}"
failed=0
check_section run "Build and run" || failed=1
check_section test "Build and test" || failed=1

# The package that the test commands made, installed on a machine that never built anything and
# has no trust store: ca-certificates must come as one of its dependencies.
deb=$(compgen -G "$root/root/quindralotex/build/release/packages/quindralotex_*_amd64.deb" || true)
if [[ -n $deb ]]; then
  cp "$deb" "$work/"
  deb=$work/$(basename "$deb")
  log=$work/package.log
  : >"$log"
  new_root "$deb"
  echo "== package: $(basename "$deb") on a new copy (log: $log)"
  start=$EPOCHSECONDS
  run_step "$log" "no trust store before the package" \
    "! dpkg -s ca-certificates >/dev/null 2>&1" &&
    run_step "$log" "apt-get install ./$(basename "$deb")" \
      "export DEBIAN_FRONTEND=noninteractive && . scripts/packages.sh && apt_get update -qq &&
      apt_get install -y ./$(basename "$deb")" &&
    run_step "$log" "ca-certificates came with it" \
      "dpkg -s ca-certificates | grep -E '^(Package|Status|Version):' &&
      test -s /etc/ssl/certs/ca-certificates.crt" &&
    run_step "$log" "quindralotex --version" "quindralotex --version" &&
    run_step "$log" "man -w quindralotex" "export DEBIAN_FRONTEND=noninteractive &&
      . scripts/packages.sh && apt_get install -y -qq --no-install-recommends man-db >/dev/null &&
      man -w quindralotex" ||
    failed=1
  grep -A 2 'NEW packages' "$log" || true
  grep -E 'Status:|Version:|quindralotex [0-9]|man1/' "$log" || true
  echo "== package: done in $((EPOCHSECONDS - start)) s"
else
  echo "== package: the test commands made no Debian package" >&2
  failed=1
fi
exit "$failed"
