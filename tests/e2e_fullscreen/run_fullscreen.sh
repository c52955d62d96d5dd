#!/usr/bin/env bash
# Full screen at a keypress: under a window manager (openbox, which honours the desktop's full-screen
# requests), F11 and Alt+Return switch the game between its window and the whole screen and back;
# in full screen the 4:3 picture sits between black bars, and the window gets its size back. The
# last switch is remembered by the next start.
#   run_fullscreen.sh GAME TOOLS ROOT   (TOOLS: the build folder of shotgrab and shotcheck)
set -uo pipefail
game=$1 tools=$2 root=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ZK_KEEP_GOING=1
source "$here/../lib/session.sh"
zk_session_init "$game" "$tools" "$root"
work=$ZK_WORK
wm_pid=
zk_at_exit '[[ -n $wm_pid ]] && kill $wm_pid 2>/dev/null'

read -r screen_w screen_h < <(xwininfo -root | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w, h}')

# Whether a window manager runs: it names its check window on the root, and that window exists (a
# manager that went away leaves the name behind).
wm_running() {
  local id
  id=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ {print $NF}')
  [[ -n $id ]] && xwininfo -id "$id" >/dev/null 2>&1
}

# A window manager of our own for this test, gone again at its end.
if wm_running; then
  echo "a window manager already runs on $DISPLAY; using it"
else
  openbox --sm-disable >"$work/wm.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do
    wm_running && break
    sleep 0.1
  done
  wm_running || {
    fail "openbox did not start: $(cat "$work/wm.log")"
    exit 1
  }
fi

size() { xwininfo -id "$GAME_WID" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}'; }

# Waits (up to 15 s: a large software-GL frame is slow) for the window to take WANT.
expect_size() {  # WHAT WANT
  local got end=$((SECONDS + 15))
  while :; do
    got=$(size)
    [[ $got == "$2" ]] && { echo "ok   $1: $got"; return 0; }
    [[ $SECONDS -ge $end ]] && break
    sleep 0.2
  done
  fail "$1: the window is $got, not $2"
  return 1
}

# In full screen the picture is 4:3 in the middle, black bars left and right (the screen is wider).
expect_bars() {  # WHAT
  local inner=$((screen_h * 4 / 3)) bar end=$((SECONDS + 15))
  bar=$(((screen_w - inner) / 2))
  # The first frames at the new size may still be on their way: look again until the bars are black.
  while :; do
    zk_shot "full" || { fail "$1: no screenshot"; return; }
    if "$tools/shotcheck" black "$work/full.ppm" 0 0 "$bar" "$screen_h" >/dev/null &&
      "$tools/shotcheck" black "$work/full.ppm" $((bar + inner)) 0 "$bar" "$screen_h" >/dev/null; then
      echo "ok   $1: black bars of $bar pixels"
      break
    fi
    [[ $SECONDS -ge $end ]] && { fail "$1: the bars beside the picture are not black"; break; }
    sleep 0.5
  done
  if "$tools/shotcheck" black "$work/full.ppm" "$bar" 0 "$inner" "$screen_h" >/dev/null; then
    fail "$1: no picture between the bars"
  fi
}

zk_start || exit 1
expect_size "the game starts in its window" 1024x768
for toggle in F11 alt+Return; do
  zk_keys "$toggle"
  expect_size "$toggle goes full screen" "${screen_w}x$screen_h" && expect_bars "$toggle, full screen"
  sleep 0.5
  zk_keys "$toggle"
  expect_size "$toggle again brings the window back at its size" 1024x768
  sleep 0.5
done
# The keys reached no screen: the game is still on its intro or menu, running.
zk_alive || fail "the game ended"

# Each switch is remembered: the last one brought the window back; a switch to full screen is
# written at once, and the next start without -window comes up in full screen.
setting() { grep -x "fullscreen=$1" "$ZK_SETTINGS" >/dev/null && echo "ok   $2" || fail "$2: the settings file says $(paste -sd' ' "$ZK_SETTINGS" 2>&1)"; }
setting 0 "the window is remembered"
sleep 0.5
zk_keys F11
expect_size "F11 goes full screen" "${screen_w}x$screen_h"
setting 1 "full screen is remembered"
zk_stop
ZK_WINDOWED=0 zk_start || exit 1
expect_size "the next start is in full screen" "${screen_w}x$screen_h"
zk_keys F11
expect_size "F11 brings the window back" 1024x768
setting 0 "the window is remembered again"
zk_stop
zk_finish
