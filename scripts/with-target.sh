#!/usr/bin/env bash
# Runs a program with the simulated target controller beside it, so that a
# machine without serial hardware has a target to connect to:
#   scripts/with-target.sh <bin-dir> <program> [arguments...]
# Starts <bin-dir>/targetsim on a pseudo-terminal, linked under the stable
# name "kelta-target" in the user's runtime folder ($XDG_RUNTIME_DIR, else a
# private folder ${TMPDIR:-/tmp}/kelta-<uid> with mode 0700), names that link in
# KELTA_SIM_TARGET for the program (the device dialog offers it), and stops
# the simulator when the program ends, whether it exits or crashes. The
# simulated bootloader's own key file beside the simulator
# (targetsim_bootloader_keys.ini) goes to the simulator and is named to the
# program in KELTA_SIM_BOOT_KEYS, so that a program load into the simulator
# works from the window; the program uses it for the simulator's device only,
# never for a real target. The
# simulator ends when its input closes; the program holds that input too, so
# the simulator lives exactly as long as this script or the program does.
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 <bin-dir> <program> [arguments...]" >&2
  exit 2
fi
bin_dir=$1
shift

runtime_folder() {
  local folder=${XDG_RUNTIME_DIR:-}
  if [[ -n $folder && -d $folder && -w $folder && -O $folder ]]; then
    echo "$folder"
    return
  fi
  folder="${TMPDIR:-/tmp}/kelta-$(id -u)"
  mkdir -p -m 0700 "$folder"
  # Only a folder of this user that nobody else can enter: another user must
  # not be able to put a link of his own where the workbench looks.
  if [[ -L $folder || ! -d $folder || ! -O $folder ]]; then
    echo "with-target: $folder is not a private folder of this user" >&2
    return 1
  fi
  chmod 0700 "$folder"
  echo "$folder"
}

folder=$(runtime_folder)
link="$folder/kelta-target"
sim_args=(--link "$link")
keys="$(cd "$bin_dir" && pwd)/targetsim_bootloader_keys.ini"
if [[ -f $keys ]]; then
  sim_args+=(--boot-keys "$keys")
else
  keys=
fi

# The simulator's input is descriptor 9 of this script (and of the program);
# its first output line, "DEVICE <path>", comes back through a private pipe.
answer="$folder/.kelta-target.$$"
rm -f "$answer"
mkfifo -m 0600 "$answer"
exec 8<>"$answer"
rm -f "$answer"
exec 9> >(exec "$bin_dir/targetsim" "${sim_args[@]}" >&8 8>&-)
sim_pid=$!

stop_sim() {
  exec 9>&- 8<&- 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$sim_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -TERM "$sim_pid" 2>/dev/null || true
}
trap stop_sim EXIT

if ! IFS= read -r -t 10 line <&8 || [[ $line != DEVICE\ * ]]; then
  echo "with-target: the simulated target did not start" >&2
  exit 1
fi
echo "with-target: simulated target on ${line#DEVICE }, linked as $link (KELTA_SIM_TARGET)" >&2

set +e
KELTA_SIM_TARGET="$link" KELTA_SIM_BOOT_KEYS="$keys" "$@" 8<&-
status=$?
set -e
exit "$status"
