# The game as a process under X, for the save tests; sourced. Before sourcing, set game (the
# executable), data_home (its XDG_DATA_HOME), game_err (the file its standard error goes to) and a
# fail function. start_game sets pid and win, wait_exit sets status.

# Under the sanitizers a frame can take several times as long: keys go further apart, or two of
# them land in one frame and only the second counts.
gap=0.4
ldd "$game" 2>/dev/null | grep -q libasan && gap=1.2
pid=

# Starts the game and waits for its window. Extra arguments are put before the game: e.g. a ulimit
# wrapper.
start_game() {
  XDG_DATA_HOME=$data_home ASAN_OPTIONS=detect_leaks=0 "$@" "$game" -window 2>"$game_err" &
  pid=$!
  win=
  for _ in $(seq 200); do
    win=$(xdotool search --pid "$pid" --name '^ZANDROKE2$' 2>/dev/null | head -n 1)
    [[ -n $win ]] && break
    kill -0 "$pid" 2>/dev/null || fail "the game ended before its window appeared"
    sleep 0.1
  done
  [[ -n $win ]] || fail "no window titled ZANDROKE2"
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
  sleep 3  # the intro lasts 1.5 s of frame time
  # A slow start (sanitizers) can leave the intro showing still; a key there only leaves it, and in
  # the menu "x" does nothing, so after this the menu shows either way.
  xdotool key --clearmodifiers x
  sleep "$gap"
}

# Presses keys one by one, far enough apart that each lands in its own frame and after the 80 ms
# move lock of the one before.
keys() {
  local k
  for k in "$@"; do
    xdotool key --clearmodifiers "$k"
    sleep "$gap"
  done
}

alive() { kill -0 "$pid" 2>/dev/null; }

# Waits for the game to end on its own. (Not in a subshell: only this shell can wait for its child.)
wait_exit() {
  local _
  for _ in $(seq 150); do
    alive || break
    sleep 0.1
  done
  alive && fail "the game did not end"
  wait "$pid"
  status=$?
  pid=
}
