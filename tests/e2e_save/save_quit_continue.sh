#!/usr/bin/env bash
# The game as a process under X, driven with real key presses: start a new game, walk through two
# room changes, "SAVE AND QUIT"; start again, "CONTINUE GAME" is selected and continues on the same
# cell; closing the window through the window manager's close request saves; SIGTERM does not.
# Usage: save_quit_continue.sh <zandroke2> <wm_close> <save_fixture>; runs in the directory holding
# data2/.
set -uo pipefail
game=$1
wm_close=$2
fixture=$3
: "${DISPLAY:?needs an X display}"
export LIBGL_ALWAYS_SOFTWARE=1
# The test machines have no sound card: SDL's dummy audio driver keeps the game's "no sound" line
# out of what these checks read on standard error.
export SDL_AUDIODRIVER=dummy

data_home=$(mktemp -d "${TMPDIR:-/tmp}/zk_e2e_save_XXXXXX")
save=$data_home/Zandroke2/save.dat
game_err=$data_home/game.err
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$data_home"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [[ -f $game_err ]] && sed 's/^/  game: /' "$game_err" >&2
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/game_session.sh"

size_of() { stat -c %s "$1"; }
# The file's layout, as the game names it (save_state_at, state_progress, progress_saved_x, ...).
eval "$("$fixture" layout)" || fail "no layout from the fixture"
# The player's cell and plane as saved: saved_x, saved_y, saved_plane of the current state.
saved_cell() {
  od -An -tu1 -j $((save_state_at + state_progress + progress_saved_x)) -N 3 "$1" | tr -s ' ' | sed 's/^ //; s/ $//'
}
# A file with the state, the checkpoint and n undo records.
size_with_records() { echo $((save_records_at + $1 * save_record_size)); }

# ---- First run: no save file, "START NEW GAME" is selected ----
start_game
# From the start (12, 20) of plane 0: right, down twice onto the arrow row, right four times, then
# one more right into room (3, 3) and left back into room (2, 3): two room changes, two undo records.
keys Return Right Down Down Right Right Right Right Right Left
keys Escape Up Return                   # menu on "CONTINUE GAME"; up wraps to "SAVE AND QUIT"
wait_exit
[[ $status == 0 ]] || fail "SAVE AND QUIT ended with status $status"
[[ -f $save ]] || fail "no save file at $save"
[[ $(size_of "$save") == $(size_with_records 2) ]] || fail "save file is $(size_of "$save") bytes, want $(size_with_records 2)"
[[ $(saved_cell "$save") == "17 22 0" ]] || fail "saved cell $(saved_cell "$save"), want 17 22 0"
[[ $(stat -c %a "$data_home/Zandroke2") == 700 ]] || fail "the save directory is not mode 0700"

# ---- Second run: "CONTINUE GAME" is selected and continues on the same cell ----
start_game
keys Return Left                        # a new game would stand at (12, 20), where left is a wall
keys Escape Up Return
wait_exit
[[ $status == 0 ]] || fail "second SAVE AND QUIT ended with status $status"
[[ $(size_of "$save") == $(size_with_records 2) ]] || fail "history lost: $(size_of "$save") bytes"
[[ $(saved_cell "$save") == "16 22 0" ]] || fail "continued to $(saved_cell "$save"), want 16 22 0"

# ---- Third run: the window manager's close request saves ----
start_game
keys Return Left
"$wm_close" "$win" || fail "wm_close failed"
wait_exit
[[ $status == 0 ]] || fail "closing the window ended with status $status"
[[ $(saved_cell "$save") == "15 22 0" ]] || fail "close saved $(saved_cell "$save"), want 15 22 0"

# ---- Fourth run: SIGTERM ends the game without saving ----
before=$(md5sum < "$save")
start_game
keys Return Left
kill -TERM "$pid"
wait_exit
[[ $(md5sum < "$save") == "$before" ]] || fail "SIGTERM wrote the save file"
ls "$data_home/Zandroke2" | grep -qv '^save.dat$' && fail "stray files: $(ls "$data_home/Zandroke2")"
echo "ok"
