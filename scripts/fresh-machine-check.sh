#!/usr/bin/env bash
# A maintainer's tool, not run by CI: times the README's run command and test command as a
# newcomer meets them, on a fresh minimal Debian bookworm with only git added.
#
#   sudo bash scripts/fresh-machine-check.sh [--apt-cache DIR] [BRANCH]
#
# Needs root on a Debian host with network access to its Debian mirror (the mirror is taken from
# debootstrap's default). It makes the minimal system once with debootstrap, adds what an
# installed Debian has and debootstrap leaves out (the updates and security suites, an /etc/hosts
# naming localhost), and keeps it without package lists or downloaded packages in
# build/fresh-machine/base (delete that folder for a new one). Then, for each command, on a new
# copy of it, it:
#   - clones BRANCH (default: the branch checked out here; only committed work is measured) into
#     /root/quindralotex;
#   - enters private mount and PID namespaces, bind-mounts the copy onto itself so that its root
#     is a mount point as on a real machine (the sweep tests need that to make their own
#     namespaces), mounts /proc, /dev and /sys, and chroots into it;
#   - runs the command there as root, with CI=true, no standard input and a clean environment:
#     first `bash scripts/run.sh` on a pseudo-terminal, answering the tool's prompt with `n`, then,
#     on another new copy, `bash scripts/test.sh`.
# Last, on a third new copy, it installs the Debian package that the test command made with
# `apt-get install ./quindralotex_<version>_amd64.deb`, as a user would, and runs
# `quindralotex --version` and `man -w quindralotex` (after adding man-db, which a minimal Debian
# lacks).
# Each copy starts with an empty package cache, so by default every package the command installs
# is downloaded, as on a new machine. --apt-cache DIR keeps the downloaded packages in DIR
# between runs instead: quicker to repeat, but then the figures leave the downloads out.
# It prints each command's time and when each of its steps began; the logs (each line stamped
# with the seconds since the command started) and the last copy stay in build/fresh-machine until
# the next run.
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

# measure NAME COMMAND [FILE]: runs COMMAND in the clone on a new copy of the base, logs to
# NAME.log. FILE, when given, is put into the clone's directory first.
measure() {
  local name=$1 command=$2 file=${3:-} root=$work/root
  rm -rf "$root"
  cp -a "$work/base" "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  git clone --quiet --branch "$branch" "$source_dir" "$root/root/quindralotex"
  [[ -z $file ]] || cp "$file" "$root/root/quindralotex/"
  echo "== $name: $command (log: $work/$name.log)"
  local start end status=0
  start=$(date +%s)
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
  ' measure "$root" "$apt_cache" "$command" </dev/null 2>&1 | stamp "$start" >"$work/$name.log" ||
    status=$?
  end=$(date +%s)
  tail -n 5 "$work/$name.log"
  echo "-- where the time went (seconds from the start):"
  grep -E '^ *[0-9]+ (== |n?Installing: )' "$work/$name.log" || true
  echo "== $name: exit status $status after $((end - start)) s"
  return "$status"
}

# stamp START: puts before each line the seconds since START, so the log shows each step's time.
stamp() {
  local line
  while IFS= read -r line || [[ -n $line ]]; do
    printf '%4d %s\n' $((EPOCHSECONDS - $1)) "$line"
  done
}

echo "== branch $branch at $(git -C "$source_dir" rev-parse --short "$branch")," \
  "package cache: ${apt_cache:-none, every package downloaded}"
# The tool asks for its key on the terminal: script gives it one, types n ahead and keeps what
# the tool showed, which must end with its answer to n.
failed=0
measure run 'printf n | script -qec "bash scripts/run.sh" /tmp/typescript &&
  grep -q ABORTING /tmp/typescript' || failed=1
measure test "bash scripts/test.sh" || failed=1
# The package that the test command made, installed on a machine that never built anything.
deb=$(compgen -G "$work/root/root/quindralotex/build/release/packages/quindralotex_*_amd64.deb" ||
  true)
if [[ -n $deb ]]; then
  cp "$deb" "$work/"
  measure package "export DEBIAN_FRONTEND=noninteractive && apt-get update -qq &&
    apt-get install -y -qq ./$(basename "$deb") &&
    quindralotex --version && apt-get install -y -qq --no-install-recommends man-db &&
    man -w quindralotex" "$work/$(basename "$deb")" || failed=1
else
  echo "== package: the test command made no Debian package" >&2
  failed=1
fi
exit "$failed"
