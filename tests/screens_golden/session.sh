# Shared by the screenshot and end-to-end tests: start the game under the X display with a private
# save location, send keys through XTEST, take screenshots of its window.
# shellcheck shell=bash
#   zk_session_init GAME TOOLS ROOT WORKDIR
#       TOOLS: the build folder of shotgrab, shotcheck and golden_save; ROOT: where data2/ lives
#   zk_start [SHOT]                     starts the game, waits for its first frame (GAME_PID,
#                                       GAME_WID); SHOT names a screenshot taken 0.3 s after it
#   zk_start_frozen N                   starts the game so that it stops itself before its Nth
#                                       buffer swap, and waits until it has: the window holds frame
#                                       N - 1, drawn after exactly N - 2 earlier frames
#   zk_keys KEY...                      xdotool key names, 700 ms apart (each in its own frame,
#                                       even when a loaded machine stretches a frame)
#   zk_shot NAME                        WORKDIR/NAME.ppm of the game window
#   zk_stop                             ends the game with SIGTERM (the game then writes nothing)
#   zk_wait_exit SECONDS                waits for the game to end by itself; sets GAME_STATUS

zk_session_init() {
  ZK_GAME=$1
  ZK_TOOLS=$2
  ZK_ROOT=$3
  ZK_WORK=$4
  mkdir -p "$ZK_WORK/xdg"
  export XDG_DATA_HOME=$ZK_WORK/xdg
  export HOME=$ZK_WORK
  export LIBGL_ALWAYS_SOFTWARE=1
  # The test machines have no sound card: SDL's dummy audio driver keeps the game's "no sound"
  # line out of what the checks read on standard error.
  export SDL_AUDIODRIVER=dummy
  ZK_SAVE=$XDG_DATA_HOME/Zandroke2/save.dat
  if [[ -z ${DISPLAY:-} ]]; then
    echo "no X display (DISPLAY is not set)" >&2
    exit 1
  fi
}

# The window of the game process GAME_PID, polled until it appears (GAME_WID).
zk_find_window() {
  GAME_WID=
  local i
  for i in $(seq 400); do
    GAME_WID=$(xdotool search --pid "$GAME_PID" --name '^ZANDROKE2$' 2>/dev/null | head -1)
    [[ -n $GAME_WID ]] && return 0
    kill -0 "$GAME_PID" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}

zk_start_frozen() {
  local i state= attempt
  for attempt in 1 2; do
    # The preloaded library precedes the sanitizer runtime, which would otherwise refuse to start.
    (cd "$ZK_ROOT" && LD_PRELOAD=$ZK_TOOLS/freeze_at_swap.so ZK_FREEZE_BEFORE_SWAP=$1 \
      ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 exec "$ZK_GAME" -window >"$ZK_WORK/game.log" 2>&1) &
    GAME_PID=$!
    for i in $(seq 1200); do
      state=$(awk '{print $3}' "/proc/$GAME_PID/stat" 2>/dev/null)
      [[ $state == T || -z $state || $state == Z ]] && break
      sleep 0.05
    done
    [[ $state != T && $attempt == 1 ]] && zk_display_refused && continue
    break
  done
  if [[ $state != T ]]; then
    echo "the game did not reach swap $1 (state ${state:-gone}); its output:" >&2
    cat "$ZK_WORK/game.log" >&2
    return 1
  fi
  zk_find_window || { echo "the frozen game's window was not found" >&2; return 1; }
}

# Whether the game just ended because it could not reach the X server: on a loaded machine a
# connection is now and then refused; that is no fault of the game (the entry tests cover start-up
# without a display), so the start is tried once more.
zk_display_refused() {
  ! kill -0 "$GAME_PID" 2>/dev/null && grep -q 'no display' "$ZK_WORK/game.log" && {
    wait "$GAME_PID" 2>/dev/null
    echo "the game could not reach the X server; starting it again" >&2
    sleep 1
  }
}

zk_start() {
  # The game tears nothing down on exit, so leak checking would only report that.
  local first_shot=() attempt
  [[ $# -gt 0 ]] && first_shot=("$ZK_WORK/$1.ppm" 0.3)
  for attempt in 1 2; do
    (cd "$ZK_ROOT" && ASAN_OPTIONS=detect_leaks=0 exec "$ZK_GAME" -window >"$ZK_WORK/game.log" 2>&1) &
    GAME_PID=$!
    zk_find_window && break
    [[ $attempt == 1 ]] && zk_display_refused && continue
    echo "the game's window did not appear; its output:" >&2
    cat "$ZK_WORK/game.log" >&2
    return 1
  done
  xdotool windowfocus --sync "$GAME_WID" 2>/dev/null || xdotool windowfocus "$GAME_WID"
  # Keys sent before the main loop runs would arrive in one event drain, where only the last one
  # counts: wait for the first drawn frame.
  if ! "$ZK_TOOLS/shotgrab" wait-draw "$GAME_WID" 30 "${first_shot[@]}"; then
    echo "the game drew nothing" >&2
    return 1
  fi
}

zk_keys() {
  # One process for all keys: starting a process can take longer than a frame on a busy machine.
  xdotool key --delay 700 "$@"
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
  local i
  for i in $(seq $(($1 * 10))); do
    kill -0 "$GAME_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$GAME_PID" 2>/dev/null; then
    GAME_STATUS=timeout
    zk_stop
    return
  fi
  wait "$GAME_PID"
  GAME_STATUS=$?
  GAME_PID=
}
