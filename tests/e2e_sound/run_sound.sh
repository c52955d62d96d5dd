#!/usr/bin/env bash
# The game's sound, end to end: SDL's disk audio driver writes what the game mixes to a file, in real
# time, so the file's length at a moment says how much had been played by then. Keys go in through
# XTEST; between two moments the recording must hold sound (a block taken, a door opened) or be
# silent (nothing happening, -nosound, muted).
#   run_sound.sh GAME TOOLS FIXTURE ROOT   (TOOLS: the build folder of shotgrab)
set -uo pipefail
game=$1 tools=$2 fixture=$3 root=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ZK_KEEP_GOING=1
source "$here/../lib/session.sh"
zk_session_init "$game" "$tools" "$root"
work=$ZK_WORK
rec=$work/played.raw

pass() { echo "ok   $*"; }
# Keys 300 ms apart: quick enough for the moments measured below.
press() { ZK_KEY_GAP_MS=300 zk_keys "$@"; }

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
  press "$@"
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
  [[ $# -gt 0 ]] && press "$@"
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
zk_start || exit 1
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
press m
quiet "muted, walking through the door is silent" a a
key_sound "unmuted, a step back is heard" m d
zk_stop
[[ -s $ZK_ERR ]] && fail "the game wrote on standard error: $(cat "$ZK_ERR")"

# ---- -nosound opens no audio device at all ----------------------------------------------------------
rm -f "$rec"
zk_start -nosound || exit 1
press Return Return
sleep 0.5
press x a a s a
sleep 0.5
[[ -e $rec ]] && fail "-nosound opened the audio device (a recording of $(mark) bytes)" ||
  pass "-nosound opened no audio device"
zk_stop
[[ -s $ZK_ERR ]] && fail "-nosound: the game wrote on standard error: $(cat "$ZK_ERR")"

# ---- No usable audio device: the game plays on, silent, after one line at most ---------------------
no_device() {  # DESCRIPTION WANT_LINES: the environment is set by the caller
  local what=$1 want=$2 lines
  zk_start || return
  press Return Return x a
  sleep 0.5
  if zk_alive; then pass "$what: the game runs"; else fail "$what: the game ended"; fi
  zk_stop
  lines=$(wc -l <"$ZK_ERR")
  if [[ $lines -eq $want ]] && { [[ $want -eq 0 ]] || grep -q '^zandroke2: no sound: ' "$ZK_ERR"; }; then
    pass "$what: $lines line(s) on standard error${want:+ $(head -1 "$ZK_ERR")}"
  else
    fail "$what: standard error was: $(cat "$ZK_ERR")"
  fi
}
SDL_AUDIODRIVER=dummy no_device "the dummy driver" 0
SDL_AUDIODRIVER=no-such-driver no_device "an audio driver that does not exist" 1
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/missing/dir/out.raw \
  no_device "a device that fails to open" 1

zk_finish
