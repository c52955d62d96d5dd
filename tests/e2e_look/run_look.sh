#!/usr/bin/env bash
# The look of play, through the game's window with real keys:
#   - the beams' patterns: on by default, off with -nopatterns, and P switches them in play;
#   - M shows "SOUND OFF" for a moment;
#   - F1 shows the help screen and the world waits: the win's timeline, which ends the game 10 s
#     after it is continued, stands still while the help shows, and runs on once a key closes it
#     (that key doing nothing else).
#   run_look.sh GAME TOOLS ROOT   (TOOLS: the build folder of shotgrab, shotcheck and golden_save)
set -uo pipefail
game=$1 tools=$2 root=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ZK_KEEP_GOING=1
source "$here/../lib/session.sh"
zk_session_init "$game" "$tools" "$root"
work=$ZK_WORK

blank=$work/blank.pgm
printf 'P5\n1024 768\n255\n' >"$blank" && head -c $((1024 * 768)) /dev/zero >>"$blank"

# Whether two shots agree: at most BUDGET pixels differ by more than 40 in a channel.
alike() {  # A B BUDGET
  "$tools/shotcheck" compare "$work/$1.ppm" "$blank" "$work/$2.ppm" 40 "$3" >/dev/null
}

continue_game() {  # SCENARIO [GAME ARGUMENTS...]
  rm -rf "$XDG_DATA_HOME"
  "$tools/golden_save" "$1" || {
    fail "golden_save $1 failed"
    exit 1
  }
  shift
  zk_start "$@" || exit 1
  zk_keys Return Return
  sleep 1
}

# ---- Patterns ------------------------------------------------------------------------------------
# A room of four beams (red, green, yellow, purple) and their emitters. The glows flicker from
# frame to frame, so "alike" allows a few thousand pixels; the patterns change far more.
continue_game colours -nopatterns
zk_shot plain
zk_stop

continue_game colours
zk_shot patterned
if alike plain patterned 20000; then
  fail "the beams look the same with and without -nopatterns"
else
  echo "ok   the default beams carry patterns that -nopatterns leaves out"
fi
zk_keys p
sleep 2  # past the notice
zk_shot switched_off
zk_check "P in play takes the patterns away" alike plain switched_off 4000
zk_keys p
sleep 2
zk_shot switched_on
zk_check "P again brings them back" alike patterned switched_on 4000
zk_stop

# ---- M says what it did --------------------------------------------------------------------------
# A room where nothing moves and no emitter is on. The notice stands over the top middle of the
# window (800 x 600 units: x 260 to 540, y 24 to 76).
# It shows for 1.5 s of frame time, which a slow machine may draw in few frames: the screen is
# watched from the key on.
continue_game sockets
zk_shot quiet
xdotool key m
if "$tools/shotgrab" changed "$GAME_WID" "$work/quiet.ppm" 333 31 358 66 2000 8 "$work/noticed.ppm"; then
  echo "ok   M showed a notice"
else
  fail "M showed no notice"
fi
sleep 2.5
zk_shot after_notice
zk_check "the notice went after a moment" alike quiet after_notice 100
zk_stop

# ---- The help screen holds the world -------------------------------------------------------------
# 12 s into the ending: the game ends by itself at 22 s of the win's timeline.
continue_game win
zk_keys F1
zk_shot help_1
sleep 12
zk_check "the game waits while the help shows" zk_alive
zk_shot help_2
zk_check "nothing moved behind the help screen" alike help_1 help_2 0
# Escape closes the help and does nothing else: were it to reach the game, the menu would show and
# the ending would wait for it, and the game would not end.
zk_keys Escape
if zk_wait_exit 25; then
  zk_check "the ending ran on to its end once the help closed (status $GAME_STATUS)" test "$GAME_STATUS" = 0
else
  fail "the game did not end after the help closed (the ending stood still)"
fi

zk_finish
