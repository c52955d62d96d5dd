#!/usr/bin/env bash
# The save as the running game shows it: what only a process can show (what it writes on its
# standard error, its message boxes, its exit status, the keys of a real session). What a save file
# holds, how a damaged one is salvaged and where a failed save leaves the files is for the save
# tests in tests/save, which load and save in-process. One case per run:
#   quit_continue_close  a new game, two room changes, "SAVE AND QUIT"; started again, "CONTINUE GAME"
#                        is selected and goes on from the same cell; the window manager's close
#                        request saves; so does SIGTERM during play, and the next start continues
#                        from where play was
#   signals              SIGINT and SIGHUP during play save as SIGTERM does, each ending with
#                        status 0; SIGTERM at the menu with no game in progress writes nothing
#   new_game_asks        with a game in progress "START NEW GAME" asks first: one Return leaves the
#                        game as it was, a second one starts the new game
#   damaged_file         a damaged save makes one line on standard error at the start, and the game
#                        runs on (a win timer running with fewer than 30 fed no longer ends it)
#   failed_save          a failed SAVE AND QUIT shows a message box, says why on standard error and
#                        stays on the menu, where trying again once the cause is gone ends with
#                        status 0; a failed save on closing the window shows the box, then status 1
#   size_limit           a file size limit fails the save with the same box and status, and the
#                        game is not killed by it
# Usage: run_save.sh CASE <zandroke2> <tools> <wm_close> <save_fixture>; runs where data2/ is
# (tools: the build folder of shotgrab).
set -uo pipefail
ZK_CASE=$1
game=$2
tools=$3
ZK_WM_CLOSE=$4
fixture=$5
source "$(dirname "${BASH_SOURCE[0]}")/../lib/session.sh"
zk_session_init "$game" "$tools" "$PWD"
# A file size limit must meet the save, not the GL shader cache.
export MESA_SHADER_CACHE_DISABLE=true MESA_GLSL_CACHE_DISABLE=true
save=$ZK_SAVE
dir=$(dirname "$save")
box="ZANDROKE2: the game was not saved"

# Starts the game and shows the menu. A slow start (sanitizers) can leave the intro showing still;
# a key there only leaves it, and in the menu "x" does nothing, so after this the menu shows either
# way. Arguments go to zk_start.
start_game() {
  zk_start "$@"
  zk_past_intro
  zk_keys x
}
wait_exit() { zk_wait_exit 30 || fail "the game did not end"; }
quit_from_play() { zk_keys Escape Up Return; }  # the menu opens on CONTINUE; up wraps to SAVE AND QUIT
lines() { grep -c . "$ZK_ERR"; }
size_of() { stat -c %s "$1"; }

# The file's layout, as the game names it (save_state_at, state_progress, progress_saved_x, ...).
eval "$("$fixture" layout)" || fail "no layout from the fixture"
state_at() { echo $((save_state_at + state_progress + $1)); }  # progress field of the current state
# The player's cell and plane as saved: saved_x, saved_y, saved_plane of the current state.
saved_cell() { od -An -tu1 -j "$(state_at $progress_saved_x)" -N 3 "$1" | tr -s ' ' | sed 's/^ //; s/ $//'; }
# A file with the state, the checkpoint and n undo records.
size_with_records() { echo $((save_records_at + $1 * save_record_size)); }
# Writes one byte (decimal) at an offset of a file, in place.
poke() { printf "$(printf '\\%03o' "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

case $ZK_CASE in
quit_continue_close)
  # ---- First run: no save file, "START NEW GAME" is selected ----
  start_game
  # From the start (12, 20) of plane 0: right, down twice onto the arrow row, right four times, then
  # one more right into room (3, 3) and left back into room (2, 3): two room changes, two undo
  # records.
  zk_keys Return Right Down Down Right Right Right Right Right Left
  quit_from_play
  wait_exit
  [[ $GAME_STATUS == 0 ]] || fail "SAVE AND QUIT ended with status $GAME_STATUS"
  [[ -f $save ]] || fail "no save file at $save"
  [[ $(size_of "$save") == $(size_with_records 2) ]] ||
    fail "save file is $(size_of "$save") bytes, want $(size_with_records 2)"
  [[ $(saved_cell "$save") == "17 22 0" ]] || fail "saved cell $(saved_cell "$save"), want 17 22 0"
  [[ $(stat -c %a "$dir") == 700 ]] || fail "the save directory is not mode 0700"

  # ---- Second run: "CONTINUE GAME" is selected and continues on the same cell ----
  start_game
  zk_keys Return Left # a new game would stand at (12, 20), where left is a wall
  quit_from_play
  wait_exit
  [[ $GAME_STATUS == 0 ]] || fail "second SAVE AND QUIT ended with status $GAME_STATUS"
  [[ $(size_of "$save") == $(size_with_records 2) ]] || fail "history lost: $(size_of "$save") bytes"
  [[ $(saved_cell "$save") == "16 22 0" ]] || fail "continued to $(saved_cell "$save"), want 16 22 0"

  # ---- Third run: the window manager's close request saves ----
  start_game
  zk_keys Return Left
  "$ZK_WM_CLOSE" "$GAME_WID" || fail "wm_close failed"
  wait_exit
  [[ $GAME_STATUS == 0 ]] || fail "closing the window ended with status $GAME_STATUS"
  [[ $(saved_cell "$save") == "15 22 0" ]] || fail "close saved $(saved_cell "$save"), want 15 22 0"

  # ---- Fourth run: SIGTERM during play saves, as a logout would send it ----
  start_game
  zk_keys Return Left
  kill -TERM "$GAME_PID"
  wait_exit
  [[ $GAME_STATUS == 0 ]] || fail "SIGTERM ended the game with status $GAME_STATUS"
  [[ $(saved_cell "$save") == "14 22 0" ]] || fail "SIGTERM saved $(saved_cell "$save"), want 14 22 0"
  [[ $(size_of "$save") == $(size_with_records 2) ]] || fail "SIGTERM lost the history"
  ls "$dir" | grep -qv '^save.dat$' && fail "stray files: $(ls "$dir")"

  # ---- Fifth run: play continues from there ----
  start_game
  zk_keys Return Left
  quit_from_play
  wait_exit
  [[ $(saved_cell "$save") == "13 22 0" ]] || fail "continued to $(saved_cell "$save"), want 13 22 0"
  ;;
signals)
  # At the menu with no game in progress there is nothing to save: no file appears.
  start_game
  kill -TERM "$GAME_PID"
  wait_exit
  [[ $GAME_STATUS == 0 ]] || fail "SIGTERM at the menu ended the game with status $GAME_STATUS"
  [[ ! -e $save ]] || fail "SIGTERM at the menu without a game wrote $save"
  # From the start (12, 20) one step right, then under the next signal one step back left.
  want=("13 20 0" "12 20 0")
  keys=(Right Left)
  i=0
  for sig in INT HUP; do
    start_game
    zk_keys Return "${keys[i]}"
    kill -"$sig" "$GAME_PID"
    wait_exit
    [[ $GAME_STATUS == 0 ]] || fail "SIG$sig ended the game with status $GAME_STATUS"
    [[ $(saved_cell "$save") == "${want[i]}" ]] ||
      fail "SIG$sig saved $(saved_cell "$save"), want ${want[i]}"
    i=$((i + 1))
  done
  ;;
new_game_asks)
  mkdir -p "$dir"
  "$fixture" history "$save" >/dev/null || fail "fixture"
  before=$(saved_cell "$save")
  [[ $before != "12 20 0" ]] || fail "the fixture stands where a new game starts"
  # The menu opens on CONTINUE GAME; up goes through SAVE AND QUIT and CREDITS to START NEW GAME.
  # One Return there asks; the window's close then saves the game as it was.
  start_game
  zk_keys Up Up Up Return
  zk_alive || fail "the game ended"
  "$ZK_WM_CLOSE" "$GAME_WID" || fail "wm_close failed"
  wait_exit
  [[ $(saved_cell "$save") == "$before" ]] || fail "one Return started a new game: $(saved_cell "$save")"
  # A second Return in a row starts it: one step right from the new game's start.
  start_game
  zk_keys Up Up Up Return Return Right
  "$ZK_WM_CLOSE" "$GAME_WID" || fail "wm_close failed"
  wait_exit
  [[ $(saved_cell "$save") == "13 20 0" ]] || fail "the new game was not started: $(saved_cell "$save")"
  ;;
damaged_file)
  mkdir -p "$dir"
  "$fixture" history "$save" >/dev/null || fail "fixture"
  poke "$save" "$(state_at $((progress_win_timer + 1)))" 128 # the win timer's top bit, 5 of 30 fed at most
  start_game
  zk_alive || fail "the game ended at the start"
  [[ $(lines) == 1 ]] || fail "want one line on standard error"
  grep -q "^zandroke2: save file $save is damaged (current state: win timer running with fewer than 30 fed)" \
    "$ZK_ERR" || fail "the line does not name the file, the part and the reason"
  zk_keys Return d a # START NEW GAME is selected: play a little
  zk_alive || fail "the game ended in play"
  quit_from_play
  wait_exit
  [[ $GAME_STATUS == 0 ]] || fail "SAVE AND QUIT ended with status $GAME_STATUS"
  ;;
failed_save)
  mkdir -p "$(dirname "$dir")"
  : >"$dir" # the save's directory is a plain file: nothing can be written there
  start_game
  zk_keys Return Left
  quit_from_play
  zk_dismiss_box "$box"
  zk_alive || fail "the failed SAVE AND QUIT ended the game"
  grep -q "cannot save the game to $save (cannot create a temporary file beside it: Not a directory)" "$ZK_ERR" ||
    fail "no line naming the file and the reason"
  # The player makes room and tries again: the menu still has SAVE AND QUIT selected.
  rm -f "$dir" && mkdir "$dir"
  zk_keys Return
  wait_exit
  [[ $GAME_STATUS == 0 ]] || fail "the second SAVE AND QUIT ended with status $GAME_STATUS"
  [[ $(saved_cell "$save") == "12 20 0" ]] || fail "the session's game was not saved: $(saved_cell "$save")"
  # Closing the window when the save fails: the box, then status 1.
  rm -rf "$dir" && : >"$dir"
  start_game
  zk_keys Return
  "$ZK_WM_CLOSE" "$GAME_WID"
  zk_dismiss_box "$box"
  wait_exit
  [[ $GAME_STATUS == 1 ]] || fail "closing with a failed save ended with status $GAME_STATUS, want 1"
  ;;
size_limit)
  mkdir -p "$dir"
  "$fixture" history "$save" >/dev/null || fail "fixture"
  # A limit of 4 KB, below the save's size: writing it sends SIGXFSZ, which ends a process that
  # does not see to it.
  start_game --before 'ulimit -f 4'
  zk_keys Return Left
  quit_from_play
  zk_dismiss_box "$box"
  zk_alive || fail "the game was ended by the size limit"
  grep -q "File too large" "$ZK_ERR" || fail "the reason is not the size limit"
  "$ZK_WM_CLOSE" "$GAME_WID"
  zk_dismiss_box "$box"
  wait_exit
  [[ $GAME_STATUS == 1 ]] || fail "closing with a failed save ended with status $GAME_STATUS, want 1"
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "ok"
