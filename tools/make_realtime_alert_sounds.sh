#!/usr/bin/env bash
# Makes the terminal's own alert tones (apps/pos/assets/realtime/*.mp3) from sine waves with
# Debian's sox and lame: five alert sounds and the reject sound, mono, about a second each.
# Run it again only to change a tone; the mp3 files are committed.
set -euo pipefail

command -v sox >/dev/null && command -v lame >/dev/null || {
  echo "make_realtime_alert_sounds: needs the Debian packages sox and lame" >&2
  exit 1
}

out="$(cd "$(dirname "$0")/.." && pwd)/apps/pos/assets/realtime"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rate=22050

# note NAME SECONDS WAVE FREQUENCY: one note with a short attack and release.
note() {
  sox -n -r "$rate" -c 1 -b 16 "$work/$1.wav" synth "$2" "$3" "$4" fade q 0.01 "$2" 0.06 gain -4
}
# rest NAME SECONDS: silence between notes.
rest() {
  sox -n -r "$rate" -c 1 -b 16 "$work/$1.wav" trim 0 "$2"
}
# tone FILE PARTS...: the parts in order, encoded as a small mp3.
tone() {
  local file=$1
  shift
  local parts=()
  for part in "$@"; do parts+=("$work/$part.wav"); done
  sox "${parts[@]}" "$work/$file.wav"
  lame --quiet --noreplaygain -m m -b 48 "$work/$file.wav" "$out/$file.mp3"
}

# 1: a two-note chime, up a fifth.
note a1 0.16 sine 880; note a2 0.32 sine 1320
tone alert_1 a1 a2
# 2: three short beeps.
note b1 0.09 sine 1046; rest r1 0.07
tone alert_2 b1 r1 b1 r1 b1
# 3: a rising major arpeggio.
note c1 0.12 sine 523; note c2 0.12 sine 659; note c3 0.12 sine 784; note c4 0.3 sine 1046
tone alert_3 c1 c2 c3 c4
# 4: a soft bell, one plucked note that dies away.
note d1 0.7 pluck 660
tone alert_4 d1
# 5: a bright double ding, down a fourth.
note e1 0.18 sine 1568; rest r2 0.05; note e2 0.34 sine 1175
tone alert_5 e1 r2 e2
# Reject: two low falling notes.
note f1 0.18 square 392; rest r3 0.04; note f2 0.34 square 294
tone alert_reject f1 r3 f2

ls -l "$out"
