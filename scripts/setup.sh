#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then
# configures and builds. Quick when nothing changed.
#   scripts/setup.sh <build-dir> [extra cmake arguments...]
# KELTA_JOBS sets the number of parallel build jobs (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$root/build"}
shift || true

mapfile -t wanted < <(grep -v '^\s*#' "$root/scripts/packages.txt" | sed '/^\s*$/d')
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# One compiler cache for every clone of the project on this machine: paths in
# the tree are taken relative to its root and the compile folder is left out
# of the key, so a fresh clone compiles only what differs.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# Room for both builds (sanitized tests and the workbench) of a few clones,
# so that one clone's build does not push out what the next one needs.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-12G}
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build_dir" -G Ninja "${launcher[@]}" "$@"
else
  cmake "$build_dir" "$@" >/dev/null
fi
cmake --build "$build_dir" --parallel "${KELTA_JOBS:-$(nproc)}"
