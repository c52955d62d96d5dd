# The game as a process under the X display, for the tests that play it: start it with a private
# save location, send keys through XTEST, take screenshots of its window, close its message boxes,
# wait for it to end, and report what failed. Sourced; sourcing sets the EXIT trap, which ends a
# game still running, closes the message boxes it left up and removes a temporary work folder.
# shellcheck shell=bash
#
#   zk_session_init GAME TOOLS GAME_DIR [WORK]
#       GAME: the executable; TOOLS: the build folder of shotgrab, shotcheck and swap_hook.so (which
#       every start preloads); GAME_DIR: the working directory the game starts in (where data2/
#       lives; may be changed between starts); WORK: the folder for screenshots and the game's
#       output, by default a temporary one removed at exit.
#       Exports XDG_DATA_HOME, XDG_CONFIG_HOME and HOME inside WORK, software GL and SDL's dummy audio driver (the
#       test machines have no sound card, and the game's "no sound" line would reach its standard
#       error); sets ZK_SAVE (where the game keeps its save), ZK_SETTINGS (its settings file) and
#       ZK_ERR (its standard error).
#   zk_launch [--before CODE] [ARG...]  starts the game in a window with these arguments (GAME_PID)
#                                       and waits for nothing; CODE runs in the game's shell just
#                                       before it, e.g. 'ulimit -f 4'. The game gets -window
#                                       unless ZK_WINDOWED=0, and -nopause unless ZK_PAUSE=1: the
#                                       tests move the focus around (zk_focus, message boxes) and
#                                       would otherwise find the menu where they left play
#   zk_start [--shot NAME] [--before CODE] [ARG...]
#                                       zk_launch, then waits for the window (GAME_WID), focuses it
#                                       and waits for the first drawn frame; NAME is a screenshot
#                                       taken 0.3 s after it
#   zk_start_frozen N                   starts the game so that it stops itself before its Nth
#                                       buffer swap, and waits until it has: the window holds frame
#                                       N - 1, drawn after exactly N - 2 earlier frames
#   zk_past_intro                       waits until the intro has given way to the menu by itself
#   zk_keys KEY...                      xdotool key names, one at a time: each waits ZK_KEY_GAP_MS
#                                       (default 700) and until the game has taken it
#   zk_shot NAME                        WORK/NAME.ppm of the game window
#   zk_alive                            whether the game still runs
#   zk_stop                             ends the game with SIGTERM; a game in progress is saved
#                                       first, as on closing the window
#   zk_wait_exit SECONDS [BOX_TITLE]    waits for the game to end by itself and sets GAME_STATUS;
#                                       meanwhile closes every message box titled BOX_TITLE, as a
#                                       user would. Past SECONDS: GAME_STATUS=timeout, the game is
#                                       stopped and the status is 1
#   zk_boxes [TITLE]                    the ids of the game's message boxes (of that title)
#   zk_dismiss_box [TITLE]              waits for a message box, checks that it stays up while the
#                                       game runs on, and closes it as a window manager would
#   fail MESSAGE                        reports a failure; see below
#   zk_check DESCRIPTION COMMAND...     "ok" when COMMAND succeeds, else fail with its output
#   zk_finish                           exits 0 when nothing failed, else 1
#   zk_at_exit CODE                     runs CODE at exit, after the game is gone
#
# A test either ends at its first failure (the default: fail prints the game's standard error and
# exits 1) or, with ZK_KEEP_GOING=1, reports every failed check and ends with zk_finish. ZK_CASE,
# when set, names the case in each failure. Message boxes are closed through ZK_WM_CLOSE, the path
# of the wm_close tool, which a test that meets them sets.

ZK_KEEP_GOING=${ZK_KEEP_GOING:-0}
ZK_FAILURES=0
ZK_KEY_GAP_MS=${ZK_KEY_GAP_MS:-700}
ZK_PAUSE=${ZK_PAUSE:-0}
ZK_WINDOWED=${ZK_WINDOWED:-1}
ZK_AT_EXIT=()
ZK_TEMP_WORK=
GAME_PID=
GAME_WID=

fail() {
  echo "FAIL${ZK_CASE:+ ($ZK_CASE)} $*"
  if ((ZK_KEEP_GOING)); then
    ZK_FAILURES=$((ZK_FAILURES + 1))
    return 1
  fi
  if [[ -s ${ZK_ERR:-} ]]; then
    echo "the game's standard error:"
    sed 's/^/  /' "$ZK_ERR"
  fi
  exit 1
}

zk_check() {
  local what=$1 out
  shift
  if out=$("$@" 2>&1); then
    echo "ok   $what${out:+: $out}"
  else
    fail "$what${out:+: $out}"
  fi
}

zk_finish() {
  exit $((ZK_FAILURES > 0))
}

zk_at_exit() {
  ZK_AT_EXIT+=("$1")
}

zk_cleanup() {
  local b code
  if [[ -n $GAME_PID ]]; then
    kill -KILL "$GAME_PID" 2>/dev/null
    wait "$GAME_PID" 2>/dev/null
  fi
  if [[ -n ${ZK_WM_CLOSE:-} ]]; then
    for b in $(zk_boxes); do "$ZK_WM_CLOSE" "$b" 2>/dev/null; done
  fi
  for code in "${ZK_AT_EXIT[@]}"; do eval "$code"; done
  [[ -n $ZK_TEMP_WORK ]] && rm -rf "$ZK_TEMP_WORK"
}
trap zk_cleanup EXIT

zk_session_init() {
  ZK_GAME=$1
  ZK_TOOLS=$2
  ZK_GAME_DIR=$3
  if [[ -n ${4:-} ]]; then
    ZK_WORK=$4
    mkdir -p "$ZK_WORK"
  else
    ZK_WORK=$(mktemp -d "${TMPDIR:-/tmp}/zk_session_XXXXXX")
    ZK_TEMP_WORK=$ZK_WORK
  fi
  [[ -n ${DISPLAY:-} ]] || fail "no X display (DISPLAY is not set)"
  mkdir -p "$ZK_WORK/xdg"
  export XDG_DATA_HOME=$ZK_WORK/xdg
  export HOME=$ZK_WORK
  # The user's own settings (full screen, ...) must not reach a test, nor a test's reach them.
  export XDG_CONFIG_HOME=$ZK_WORK/config
  ZK_SETTINGS=$XDG_CONFIG_HOME/Zandroke2/settings
  export LIBGL_ALWAYS_SOFTWARE=1
  export SDL_AUDIODRIVER=dummy
  ZK_SAVE=$XDG_DATA_HOME/Zandroke2/save.dat
  ZK_ERR=$ZK_WORK/game.err
}

zk_launch() {
  local before=:
  if [[ ${1:-} == --before ]]; then
    before=$2
    shift 2
  fi
  rm -f "$ZK_WORK/swaps"
  # The game tears nothing down on exit, so leak checking would only report that. The preloaded
  # frame counter precedes the sanitizer runtime, which would otherwise refuse to start.
  (cd "$ZK_GAME_DIR" && eval "$before" &&
    LD_PRELOAD=$ZK_TOOLS/swap_hook.so ZK_SWAP_COUNT_FILE=$ZK_WORK/swaps \
      ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 exec "$ZK_GAME" $(zk_game_options) "$@" \
      >"$ZK_WORK/game.out" 2>"$ZK_ERR") &
  GAME_PID=$!
}

# The options every start gets: -window unless ZK_WINDOWED=0 (a remembered full screen would
# otherwise decide), -nopause unless ZK_PAUSE=1.
zk_game_options() {
  ((ZK_WINDOWED)) && echo -window
  ((ZK_PAUSE)) || echo -nopause
}

# The number of frames the game has shown.
zk_swaps() {
  local n=0
  [[ -s $ZK_WORK/swaps ]] && read -r n <"$ZK_WORK/swaps"
  echo $((10#${n:-0}))
}

zk_alive() {
  [[ -n $GAME_PID ]] && kill -0 "$GAME_PID" 2>/dev/null
}

# The window of the game process GAME_PID, polled until it appears (GAME_WID).
zk_find_window() {
  GAME_WID=
  local _
  for _ in $(seq 400); do
    GAME_WID=$(xdotool search --pid "$GAME_PID" --name '^ZANDROKE2$' 2>/dev/null | head -1)
    [[ -n $GAME_WID ]] && return 0
    zk_alive || break
    sleep 0.05
  done
  return 1
}

# Whether the game just ended because it could not reach the X server: on a loaded machine a
# connection is now and then refused; that is no fault of the game (the entry tests cover start-up
# without a display), so the start is tried once more.
zk_display_refused() {
  ! zk_alive && grep -q 'no display' "$ZK_ERR" && {
    wait "$GAME_PID" 2>/dev/null
    echo "the game could not reach the X server; starting it again" >&2
    sleep 1
  }
}

# Focuses the game's window once it can take the focus. Under a window manager the map request goes
# to the manager, so for a moment after the window exists it is not viewable yet, and X refuses to
# focus an unviewable window (BadMatch from SetInputFocus); a manager that has just started takes
# longest. So: wait until the window is viewable, then ask, and ask again while X refuses.
zk_focus() {
  local _
  for _ in $(seq 200); do
    xwininfo -id "$GAME_WID" 2>/dev/null | grep -q 'Map State: IsViewable' && break
    zk_alive || break
    sleep 0.05
  done
  for _ in $(seq 50); do
    timeout 5 xdotool windowfocus --sync "$GAME_WID" 2>/dev/null && return 0
    zk_alive || break
    sleep 0.1
  done
  fail "the game's window could not be focused: $(xwininfo -id "$GAME_WID" 2>&1 | grep 'Map State')"
  return 1
}

zk_start() {
  local first_shot=() attempt
  if [[ ${1:-} == --shot ]]; then
    first_shot=("$ZK_WORK/$2.ppm" 0.3)
    shift 2
  fi
  for attempt in 1 2; do
    zk_launch "$@"
    zk_find_window && break
    [[ $attempt == 1 ]] && zk_display_refused && continue
    fail "the game's window did not appear; its standard error: $(cat "$ZK_ERR")"
    return 1
  done
  zk_focus || return 1
  # Keys sent before the main loop runs would arrive in one event drain, where only the last one
  # counts: wait for the first drawn frame.
  "$ZK_TOOLS/shotgrab" wait-draw "$GAME_WID" 30 "${first_shot[@]}" || {
    fail "the game drew nothing"
    return 1
  }
}

zk_start_frozen() {
  local _ state='' attempt
  for attempt in 1 2; do
    (cd "$ZK_GAME_DIR" && LD_PRELOAD=$ZK_TOOLS/swap_hook.so ZK_FREEZE_BEFORE_SWAP=$1 \
      ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 exec "$ZK_GAME" $(zk_game_options) \
      >"$ZK_WORK/game.out" 2>"$ZK_ERR") &
    GAME_PID=$!
    for _ in $(seq 1200); do
      state=$(awk '{print $3}' "/proc/$GAME_PID/stat" 2>/dev/null)
      [[ $state == T || -z $state || $state == Z ]] && break
      sleep 0.05
    done
    [[ $state != T && $attempt == 1 ]] && zk_display_refused && continue
    break
  done
  if [[ $state != T ]]; then
    fail "the game did not reach swap $1 (state ${state:-gone}); its standard error: $(cat "$ZK_ERR")"
    return 1
  fi
  zk_find_window || {
    fail "the frozen game's window was not found"
    return 1
  }
}

# The intro lasts 1.5 s of frame time.
zk_past_intro() {
  sleep 3
}

# The game keeps one pending key, which the world takes in the first frame that begins after it
# came (once the 80 ms move lock of a step is over): a second key before then would replace it,
# and on a loaded machine a frame can outlast any fixed gap. So each key waits for the gap and for
# two more frames (the one drawn when it came, and the one that took it), unless the game ends or
# shows a message box first (a box holds the frames), or 10 s pass.
zk_keys() {
  local k seen end
  for k in "$@"; do
    seen=$(zk_swaps)
    xdotool key --delay "$ZK_KEY_GAP_MS" "$k"
    end=$((SECONDS + 10))
    while (($(zk_swaps) < seen + 2 && SECONDS < end)) && zk_alive; do
      [[ -n $(zk_boxes) ]] && break
      sleep 0.05
    done
  done
}

zk_shot() {
  "$ZK_TOOLS/shotgrab" grab "$GAME_WID" "$ZK_WORK/$1.ppm"
}

zk_stop() {
  kill -TERM "$GAME_PID" 2>/dev/null
  kill -CONT "$GAME_PID" 2>/dev/null  # a frozen game acts on the SIGTERM once it runs again
  wait "$GAME_PID" 2>/dev/null
  GAME_PID=
}

zk_wait_exit() {
  local limit=$1 title=${2:-} b _
  for _ in $(seq $((limit * 10))); do
    zk_alive || break
    if [[ -n $title ]]; then
      for b in $(zk_boxes "$title"); do "$ZK_WM_CLOSE" "$b" 2>/dev/null; done
    fi
    sleep 0.1
  done
  if zk_alive; then
    GAME_STATUS=timeout
    zk_stop
    return 1
  fi
  wait "$GAME_PID"
  GAME_STATUS=$?
  GAME_PID=
}

# SDL's message boxes carry no class, which tells them from the game's window of the same name, and
# xdotool's name search does not see them; the window tree does. SDL shows a box from a child
# process, which outlives a game that is killed.
zk_boxes() {
  local title=${1:-[^\"]*}
  xwininfo -root -tree 2>/dev/null | grep -E "\"$title\": \(\)" | awk '{print $1}'
}

zk_dismiss_box() {
  local title=${1:-} box='' _
  for _ in $(seq 200); do
    box=$(zk_boxes "$title" | head -n 1)
    [[ -n $box ]] && break
    sleep 0.1
  done
  [[ -n $box ]] || {
    fail "no message box${title:+ titled \"$title\"}"
    return 1
  }
  sleep 0.5
  zk_alive || {
    fail "the game ended while its message box was up"
    return 1
  }
  "$ZK_WM_CLOSE" "$box" || {
    fail "could not close the message box"
    return 1
  }
  for _ in $(seq 100); do
    if [[ -z $(zk_boxes "$title") ]]; then
      if zk_alive; then
        xdotool windowfocus --sync "$GAME_WID" 2>/dev/null || xdotool windowfocus "$GAME_WID" 2>/dev/null
      fi
      return 0
    fi
    sleep 0.1
  done
  fail "the message box did not go"
}
