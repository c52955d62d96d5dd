#!/usr/bin/env bash
# The game's sound, end to end: SDL's disk audio driver writes what the game mixes to a file, in real
# time, so the file's length at a moment says how much had been played by then. Keys go in through
# XTEST; between two moments the recording must hold sound (a block taken, a door opened) or be
# silent (nothing happening, -nosound, muted).
#   run_sound.sh GAME TOOLS FIXTURE ROOT   (TOOLS: the build folder of shotgrab)
set -uo pipefail
game=$1 tools=$2 fixture=$3 root=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../screens_golden/session.sh"
work=$(mktemp -d)
trap '[[ -n ${GAME_PID:-} ]] && kill -TERM $GAME_PID 2>/dev/null; rm -rf "$work"' EXIT
zk_session_init "$game" "$tools" "$root" "$work"
rec=$work/played.raw

failures=0
pass() { echo "ok   $*"; }
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# Starts the game with these arguments and waits for its first frame (as zk_start does).
start() {
  (cd "$root" && ASAN_OPTIONS=detect_leaks=0 exec "$game" -window "$@" >"$work/game.log" 2>&1) &
  GAME_PID=$!
  zk_find_window || { fail "the game's window did not appear: $(cat "$work/game.log")"; return 1; }
  xdotool windowfocus --sync "$GAME_WID" 2>/dev/null || xdotool windowfocus "$GAME_WID"
  "$tools/shotgrab" wait-draw "$GAME_WID" 30 || { fail "the game drew nothing"; return 1; }
}

# Bytes recorded so far: the driver writes 44100 frames of 4 bytes (16-bit stereo) each second.
mark() { stat -c %s "$rec" 2>/dev/null || echo 0; }
# Largest sample between two marks.
peak() { "$fixture" peak "$rec" "$1" "$2"; }
# A sample above 1/100 of full scale is sound; the mixer's silence is exactly 0.
audible() { [[ $(peak "$1" "$2") -gt 327 ]]; }

key_sound() {  # DESCRIPTION KEYS...: the keys must be heard within 0.8 s
  local what=$1 from to
  shift
  from=$(mark)
  xdotool key --delay 300 "$@"
  sleep 0.8
  to=$(mark)
  if [[ $to -le $from ]]; then
    fail "$what: nothing was recorded ($from to $to bytes)"
  elif audible "$from" "$to"; then
    pass "$what: peak $(peak "$from" "$to")"
  else
    fail "$what: silence (bytes $from to $to)"
  fi
}

quiet() {  # DESCRIPTION [KEYS...]: nothing may be heard for 1 s after the keys
  local what=$1 from to
  shift
  from=$(mark)
  [[ $# -gt 0 ]] && xdotool key --delay 300 "$@"
  sleep 1
  to=$(mark)
  if [[ $to -le $from ]]; then
    fail "$what: nothing was recorded ($from to $to bytes)"
  elif audible "$from" "$to"; then
    fail "$what: sound, peak $(peak "$from" "$to")"
  else
    pass "$what"
  fi
}

# ---- A short play with sound -----------------------------------------------------------------------
mkdir -p "$(dirname "$ZK_SAVE")"
"$fixture" save "$ZK_SAVE" >"$work/keys" || exit 1
read -r take_key door_keys <"$work/keys"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$rec
start || exit 1
quiet "the intro is silent"
sleep 1  # the intro ends by itself after 1.5 s, on the menu: "CONTINUE GAME" is selected
quiet "the menu, untouched, is silent"
key_sound "choosing CONTINUE GAME" Return
sleep 0.5
quiet "standing still in play is silent"
key_sound "taking a block" "$take_key"
steps=$(sed 's/./& /g' <<<"${door_keys%?}")
# shellcheck disable=SC2086  # one key per letter
key_sound "walking" $steps
sleep 0.5
quiet "waiting by the door is silent"
key_sound "opening the door" "${door_keys: -1}"
xdotool key m
sleep 0.3
quiet "muted, walking through the door is silent" a a
key_sound "unmuted, a step back is heard" m d
zk_stop
[[ -s $work/game.log ]] && fail "the game wrote on standard error: $(cat "$work/game.log")"

# ---- -nosound opens no audio device at all ----------------------------------------------------------
rm -f "$rec"
start -nosound || exit 1
xdotool key --delay 300 Return Return
sleep 0.5
xdotool key --delay 300 x a a s a
sleep 0.5
[[ -e $rec ]] && fail "-nosound opened the audio device (a recording of $(mark) bytes)" ||
  pass "-nosound opened no audio device"
zk_stop
[[ -s $work/game.log ]] && fail "-nosound: the game wrote on standard error: $(cat "$work/game.log")"

# ---- No usable audio device: the game plays on, silent, after one line at most ---------------------
no_device() {  # DESCRIPTION WANT_LINES: the environment is set by the caller
  local what=$1 want=$2 lines
  start || return
  xdotool key --delay 300 Return Return x a
  sleep 0.5
  if kill -0 "$GAME_PID" 2>/dev/null; then pass "$what: the game runs"; else fail "$what: the game ended"; fi
  zk_stop
  lines=$(wc -l <"$work/game.log")
  if [[ $lines -eq $want ]] && { [[ $want -eq 0 ]] || grep -q '^zandroke2: no sound: ' "$work/game.log"; }; then
    pass "$what: $lines line(s) on standard error${want:+ $(head -1 "$work/game.log")}"
  else
    fail "$what: standard error was: $(cat "$work/game.log")"
  fi
}
SDL_AUDIODRIVER=dummy no_device "the dummy driver" 0
SDL_AUDIODRIVER=no-such-driver no_device "an audio driver that does not exist" 1
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/missing/dir/out.raw \
  no_device "a device that fails to open" 1

[[ $failures -eq 0 ]]
