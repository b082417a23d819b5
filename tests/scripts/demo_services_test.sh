#!/usr/bin/env bash
# scripts/demo-services against the built double and print listener, with no terminal: a second
# start (the terminal started again) reuses both and keeps the terminal's folder; listeners that
# died come back on the same tickets folder and number on; a double that died, or --fresh,
# starts anew with an empty terminal folder; a pid file naming someone else's process neither
# reuses nor stops it; stop ends both.
#   demo_services_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
export QUORVANE_RUN_BUILD_DIR=$build_dir QUORVANE_RUN_STATE_DIR=$work/demo
state=$QUORVANE_RUN_STATE_DIR
stranger=
cleanup() {
  "$source_dir/scripts/demo-services" stop >/dev/null 2>&1 || true
  [ -z "$stranger" ] || kill "$stranger" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
services() { "$source_dir/scripts/demo-services" "$@" >>"$work/out.log" 2>&1 || fail "demo-services $*: $(cat "$work/out.log")"; }
pid_of() { cat "$state/$1.pid"; }
alive() { readlink "/proc/$1/exe" >/dev/null 2>&1; }
tickets() { sed -n 's/^tickets=//p' "$state/session"; }

# Three ports nothing listens on, below the ephemeral range: a port in it can be taken by any
# other test's outgoing connection between this check and the double's listen.
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range || ephemeral_low=32768
span=$((ephemeral_low - 20000))
[ "$span" -gt 1000 ] || span=10000
ports=()
while [ ${#ports[@]} -lt 3 ]; do
  p=$((20000 + RANDOM % span))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && [[ " ${ports[*]} " != *" $p "* ]]; then
    ports+=("$p")
  fi
done
export QUORVANE_DOUBLE_PORT=${ports[0]} QUORVANE_KITCHEN_PORT=${ports[1]}
export QUORVANE_RECEIPT_PORT=${ports[2]}

# Sends one kitchen job and waits until the listener has kept it as `file`.
print_job() {
  printf '\x1b@%s\n' "$1" >"/dev/tcp/127.0.0.1/$QUORVANE_KITCHEN_PORT"
  for _ in $(seq 1 100); do
    [ -f "$2" ] && return 0
    sleep 0.1
  done
  fail "no $2; tickets: $(ls "$(dirname "$2")")"
}

services start
double=$(pid_of double)
printers=$(pid_of printers)
first_tickets=$(tickets)
alive "$double" || fail "no double"
alive "$printers" || fail "no print listeners"
(exec 3<>"/dev/tcp/127.0.0.1/$QUORVANE_DOUBLE_PORT") 2>/dev/null || fail "the double does not answer"
grep -q "pairing code PAIR-" "$state/double.log" || fail "no pairing code: $(cat "$state/double.log")"
mkdir -p "$state/terminal/data" && echo paired >"$state/terminal/data/pairing"
print_job one "$first_tickets/kitchen-001.bin"

# The terminal started again: the same double, listeners, tickets folder and terminal folder.
services start
[ "$(pid_of double)" = "$double" ] || fail "the double was not reused"
[ "$(pid_of printers)" = "$printers" ] || fail "the print listeners were not reused"
[ "$(tickets)" = "$first_tickets" ] || fail "another tickets folder"
[ -f "$state/terminal/data/pairing" ] || fail "the terminal's folder was emptied"

# Listeners that died come back on the same folder and number on.
kill -KILL "$printers"
services start
[ "$(pid_of double)" = "$double" ] || fail "the double was not reused after the listeners died"
[ "$(pid_of printers)" != "$printers" ] || fail "the print listeners were not started again"
alive "$(pid_of printers)" || fail "no print listeners after their restart"
[ "$(tickets)" = "$first_tickets" ] || fail "another tickets folder after the listeners' restart"
printers=$(pid_of printers)
print_job two "$first_tickets/kitchen-002.bin"
[ "$(cat "$first_tickets/kitchen-001.txt")" = "one" ] ||
  fail "the first ticket was overwritten: $(cat "$first_tickets/kitchen-001.txt")"

# A double that died takes its orders with it: everything starts anew, the terminal unpaired.
kill -KILL "$double"
services start
[ "$(pid_of double)" != "$double" ] || fail "no new double"
alive "$(pid_of double)" || fail "the new double does not run"
alive "$printers" && fail "the old listeners still run"
[ "$(tickets)" != "$first_tickets" ] || fail "the new double prints into the old tickets folder"
[ ! -e "$state/terminal/data/pairing" ] || fail "the terminal's folder was kept for a new double"
[ -f "$first_tickets/kitchen-002.bin" ] || fail "the earlier tickets were removed"
print_job three "$(tickets)/kitchen-001.bin"

# --fresh while everything runs.
double=$(pid_of double)
printers=$(pid_of printers)
echo paired >"$state/terminal/pairing"
services start --fresh
[ "$(pid_of double)" != "$double" ] || fail "--fresh kept the double"
! alive "$double" || fail "--fresh left the old double running"
[ "$(pid_of printers)" != "$printers" ] || fail "--fresh kept the listeners"
! alive "$printers" || fail "--fresh left the old listeners running"
[ ! -e "$state/terminal/pairing" ] || fail "--fresh kept the terminal's folder"

# A pid file that names another program's process: that process is neither reused nor stopped.
sleep 300 &
stranger=$!
double=$(pid_of double)
services stop
echo "$stranger" >"$state/double.pid"
services start
alive "$stranger" || fail "another program's process was stopped"
[ "$(pid_of double)" != "$stranger" ] || fail "another program's process was taken for the double"
alive "$(pid_of double)" || fail "no double beside the stranger"

# Stop ends both and forgets them.
double=$(pid_of double)
printers=$(pid_of printers)
services stop
! alive "$double" || fail "the double still runs"
! alive "$printers" || fail "the listeners still run"
[ ! -e "$state/double.pid" ] || fail "the double's pid file is left"
[ ! -e "$state/printers.pid" ] || fail "the listeners' pid file is left"
services status
grep -q "no service double runs" "$work/out.log" || fail "status: $(cat "$work/out.log")"
echo "demo services: started, reused, restarted and stopped as expected"
