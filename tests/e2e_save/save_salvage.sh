#!/usr/bin/env bash
# The game as a process under X with damaged, unreadable, linked and unwritable saves: a save never
# costs the player more than the damage itself. One case per run:
#   cut_checkpoint     a file that ends inside the checkpoint, wand taken: the state loads, the restore
#                      is not offered, and the game's next save loads again whole
#   zero_undo_record   a zeroed undo record is dropped (with the older ones), so Backspace never wipes
#                      the rooms it would have written
#   impossible_values  a win timer running with fewer than 30 fed no longer ends the program
#   bad_old_record     one bad old record, or one bit in an unused checkpoint, drops only that
#   unreadable         a FIFO at the save path neither hangs the start nor is replaced; what cannot even
#                      be moved aside is never saved over
#   symlink            saving through a link replaces its target, the link stays
#   leftovers          stale temporary files go at start; a file size limit fails the save cleanly
#   failed_save        a failed SAVE AND QUIT shows a message box and stays on the menu; a failed save
#                      on closing the window shows it and exits with status 1
# Usage: save_salvage.sh CASE <zandroke2> <wm_close> <save_fixture>; runs where data2/ is.
set -uo pipefail
case_name=$1
game=$2
wm_close=$3
fixture=$4
: "${DISPLAY:?needs an X display}"
export LIBGL_ALWAYS_SOFTWARE=1
# The test machines have no sound card: SDL's dummy audio driver keeps the game's "no sound" line
# out of what these checks read on standard error.
export SDL_AUDIODRIVER=dummy
# A file size limit must meet the save, not the GL shader cache.
export MESA_SHADER_CACHE_DISABLE=true MESA_GLSL_CACHE_DISABLE=true

work=$(mktemp -d "${TMPDIR:-/tmp}/zk_e2e_salvage_XXXXXX")
data_home=$work/data
dir=$data_home/Zandroke2
save=$dir/save.dat
game_err=$work/err
mkdir -p "$dir"
# The ids of the game's "not saved" message boxes. (SDL gives them no class, and xdotool's name
# search does not see them; xwininfo does.)
boxes() { xwininfo -root -tree 2>/dev/null | grep 'not saved":' | awk '{print $1}'; }
cleanup() {
  local b
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
  for b in $(boxes); do "$wm_close" "$b" 2>/dev/null; done  # a box a killed game left up
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*" >&2
  [[ -f $work/err ]] && sed 's/^/  game: /' "$work/err" >&2
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/game_session.sh"

# Waits for the game's "not saved" message box, checks it stays up, then dismisses it as a window
# manager's close button would.
dismiss_box() {
  local box= _
  for _ in $(seq 100); do
    box=$(boxes | head -n 1)
    [[ -n $box ]] && break
    sleep 0.1
  done
  [[ -n $box ]] || fail "no message box about the failed save"
  sleep 0.5
  alive || fail "the game ended while its message box was up"
  "$wm_close" "$box" || fail "could not close the message box"
  for _ in $(seq 50); do
    if [[ -z $(boxes) ]]; then
      alive && { xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win" 2>/dev/null; }
      return 0
    fi
    sleep 0.1
  done
  fail "the message box did not go"
}

lines() { grep -c . "$work/err"; }
# The file's layout, as the game names it (save_state_at, state_progress, progress_saved_x, ...).
eval "$("$fixture" layout)" || fail "no layout from the fixture"
state_at() { echo $((save_state_at + state_progress + $1)); }  # progress field of the current state
saved_cell() { od -An -tu1 -j "$(state_at $progress_saved_x)" -N 3 "$1" | tr -s ' ' | sed 's/^ //; s/ $//'; }
has_wand_byte() { od -An -tu1 -j "$(state_at $progress_has_wand)" -N 1 "$1" | tr -d ' '; }
size_of() { stat -c %s "$1"; }
# Byte offset of field at of undo record n (1-based) in a save file.
undo_at() { echo $((save_records_at + ($1 - 1) * save_record_size + $2)); }
# Writes one byte (decimal) at an offset of a file, in place.
poke() { printf "$(printf '\\%03o' "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# The game's own save must load whole: every record it wrote passes the rules.
loads_whole() { "$fixture" check "$1" >"$work/check" || fail "the game wrote a save it would not load: $(head -n 1 "$work/check")"; }
only_files() {
  local want=$1 have
  have=$(ls -A "$dir" | sort | tr '\n' ' ')
  [[ $have == "$want" ]] || fail "files beside the save: '$have', want '$want'"
}
# Whether two files hold the same n bytes from offset at on.
same_tail() { cmp -s <(tail -c +$(($3 + 1)) "$1" | head -c "$4") <(tail -c +$(($3 + 1)) "$2" | head -c "$4"); }
quit_from_play() { keys Escape Up Return; }  # the menu opens on CONTINUE; up wraps to SAVE AND QUIT

case $case_name in
cut_checkpoint)
  "$fixture" wand "$work/full" >/dev/null || fail "fixture"
  head -c $((save_checkpoint_at + 1000)) "$work/full" >"$save"
  cp "$save" "$work/orig"
  start_game
  [[ $(lines) == 1 ]] || fail "want one line on stderr"
  grep -q "wand checkpoint cut short" "$work/err" || fail "the line does not say the checkpoint was cut"
  cmp -s "$save.bad" "$work/orig" || fail "the damaged file was not kept byte for byte as save.dat.bad"
  keys Return                            # CONTINUE: the state with the wand loaded
  quit_from_play
  wait_exit
  [[ $status == 0 ]] || fail "SAVE AND QUIT ended with status $status"
  loads_whole "$save"
  [[ $(has_wand_byte "$save") == 1 ]] || fail "the wand was lost"
  [[ $(saved_cell "$save") == "18 20 1" ]] || fail "saved cell $(saved_cell "$save"), want 18 20 1"
  # The next start takes it without a word; the restore is not offered: down from CONTINUE skips it
  # and lands on START NEW GAME (a restore of the empty checkpoint would stand the player at 0 0 0).
  start_game
  [[ $(lines) == 0 ]] || fail "the game's own save was complained about"
  keys Down Return
  quit_from_play
  wait_exit
  [[ $(saved_cell "$save") == "12 20 0" ]] || fail "down, return did not start a new game: $(saved_cell "$save")"
  only_files "save.dat save.dat.bad "
  ;;
zero_undo_record)
  "$fixture" history "$save" >/dev/null || fail "fixture"
  dd if=/dev/zero of="$save" bs=1 seek="$(undo_at 2 0)" count=$save_record_size conv=notrunc status=none
  cp "$save" "$work/orig"
  start_game
  [[ $(lines) == 1 ]] || fail "want one line on stderr"
  grep -q "undo record 2: an emitter is missing" "$work/err" || fail "the line does not name record 2 and why"
  grep -q "with the 1 older one" "$work/err" || fail "the line does not say the older record goes too"
  cmp -s "$save.bad" "$work/orig" || fail "the damaged file was not kept as save.dat.bad"
  keys Return BackSpace BackSpace BackSpace # one record to undo; the zeroed one never comes off
  quit_from_play
  wait_exit
  [[ $status == 0 ]] || fail "SAVE AND QUIT ended with status $status"
  loads_whole "$save"
  [[ $(size_of "$save") == "$save_records_at" ]] || fail "the history is $(size_of "$save") bytes, want none left"
  # Record 1 was the step from (17, 22) into room (3, 3): undoing it puts the player back there.
  [[ $(saved_cell "$save") == "17 22 0" ]] || fail "after Backspace the player is at $(saved_cell "$save")"
  ;;
impossible_values)
  "$fixture" history "$save" >/dev/null || fail "fixture"
  cp "$save" "$work/good"
  poke "$save" "$(state_at $((progress_win_timer + 1)))" 128 # the win timer's top bit in the current state, 5 of 30 fed at most
  start_game
  alive || fail "the game ended at the start"
  grep -q "current state: win timer running with fewer than 30 fed" "$work/err" || fail "no line about the win timer"
  [[ -e $save.bad && ! -e $save ]] || fail "the damaged file was not moved aside"
  keys Return d a                   # START NEW GAME is selected: play a little
  alive || fail "the game ended in play"
  quit_from_play
  wait_exit
  [[ $status == 0 ]] || fail "SAVE AND QUIT ended with status $status"
  loads_whole "$save"
  # The same bit in the newest undo record: that record and the older ones go, the state stays.
  cp "$work/good" "$save"
  poke "$save" "$(undo_at 1 $((undo_progress + progress_win_timer + 1)))" 128
  start_game
  grep -q "undo record 1: win timer running" "$work/err" || fail "no line about record 1"
  keys Return BackSpace d           # CONTINUE, then Backspace: nothing left to undo
  alive || fail "Backspace ended the game"
  quit_from_play
  wait_exit
  [[ $status == 0 ]] || fail "SAVE AND QUIT ended with status $status"
  loads_whole "$save"
  ;;
bad_old_record)
  "$fixture" history "$save" >/dev/null || fail "fixture"
  cp "$save" "$work/good"
  poke "$save" "$(undo_at 3 "$undo_room_x")" 4 # the oldest record's room column
  cp "$save" "$work/orig"
  start_game
  grep -q "undo record 3: room column out of range, dropped)" "$work/err" || fail "no line about record 3"
  cmp -s "$save.bad" "$work/orig" || fail "the damaged file was not kept as save.dat.bad"
  keys Return
  quit_from_play
  wait_exit
  loads_whole "$save"
  [[ $(size_of "$save") == "$(undo_at 3 0)" ]] || fail "save is $(size_of "$save") bytes, want the two newer records"
  # The crawler walks while the game is shown, so the state's objects move on; the rest must not.
  same_tail "$save" "$work/good" "$save_checkpoint_at" $((save_records_at - save_checkpoint_at + 2 * save_record_size)) || fail "the checkpoint or the newer records changed"
  [[ $(saved_cell "$save") == $(saved_cell "$work/good") ]] || fail "the player moved"
  # One bit in a checkpoint that was never taken (all zero, no wand): only the checkpoint goes.
  rm -f "$save.bad"
  cp "$work/good" "$save"
  poke "$save" $((save_checkpoint_at + state_terrain + 700)) 16
  start_game
  grep -q "wand checkpoint: terrain off the map, dropped" "$work/err" || fail "no line about the checkpoint"
  keys Return
  quit_from_play
  wait_exit
  loads_whole "$save"
  [[ $(size_of "$save") == $(size_of "$work/good") ]] || fail "the history was not kept"
  same_tail "$save" "$work/good" "$save_checkpoint_at" $((save_records_at - save_checkpoint_at + 3 * save_record_size)) || fail "the history was not kept"
  [[ $(saved_cell "$save") == $(saved_cell "$work/good") ]] || fail "the player moved"
  ;;
unreadable)
  mkfifo "$save"
  start_game # must not hang on the FIFO
  grep -q "cannot be read (not a regular file); moved to $save.bad" "$work/err" || fail "no line about the FIFO"
  [[ -p $save.bad ]] || fail "the FIFO was not moved aside"
  keys Return
  quit_from_play
  wait_exit
  [[ $status == 0 ]] || fail "SAVE AND QUIT ended with status $status"
  [[ -f $save && ! -L $save ]] || fail "no new save file"
  loads_whole "$save"
  # A FIFO that cannot be moved aside (every .bad name taken) is left alone and never replaced.
  rm -f "$dir"/*
  mkfifo "$save"
  touch "$save.bad" && for i in $(seq 999); do : >"$save.$i.bad"; done
  start_game
  grep -q "left alone" "$work/err" || fail "no line saying the FIFO is left alone"
  keys Return
  quit_from_play
  dismiss_box
  alive || fail "the failed SAVE AND QUIT ended the game"
  [[ -p $save ]] || fail "the FIFO was replaced"
  "$wm_close" "$win"
  dismiss_box
  wait_exit
  [[ $status == 1 ]] || fail "closing the window with a failed save ended with status $status, want 1"
  [[ -p $save ]] || fail "the FIFO was replaced on closing"
  ;;
symlink)
  mkdir -p "$work/synced"
  "$fixture" history "$work/synced/real.dat" >/dev/null || fail "fixture"
  ln -s ../../synced/real.dat "$save"
  start_game
  [[ $(lines) == 0 ]] || fail "the linked save was complained about"
  keys Return Left                  # CONTINUE: from (18, 22) one step left
  quit_from_play
  wait_exit
  [[ $status == 0 ]] || fail "SAVE AND QUIT ended with status $status"
  [[ -L $save ]] || fail "the link was replaced by a plain file"
  [[ $(saved_cell "$work/synced/real.dat") == "17 22 0" ]] || fail "the link's target was not updated"
  only_files "save.dat "
  [[ $(ls -A "$work/synced") == real.dat ]] || fail "files left beside the target: $(ls -A "$work/synced")"
  ;;
leftovers)
  "$fixture" history "$save" >/dev/null || fail "fixture"
  cp "$save" "$work/good"
  sh -c 'exit 0' &
  dead=$!
  wait "$dead"
  head -c 3000000 /dev/zero >"$save.tmp.$dead"
  : >"$save.tmp.1" # pid 1 is alive: its file may be being written
  start_game
  [[ ! -e $save.tmp.$dead ]] || fail "the stale temporary file of a gone process was not removed"
  [[ -e $save.tmp.1 ]] || fail "the temporary file of a live process was removed"
  keys Return Left
  quit_from_play
  wait_exit
  rm -f "$save.tmp.1"
  # A file size limit below the save's size: the save fails cleanly, it does not kill the game.
  cp "$save" "$work/before"
  start_game sh -c 'ulimit -f 4 && exec "$0" "$@"'
  keys Return Left
  quit_from_play
  dismiss_box
  alive || fail "the game was ended by the size limit"
  grep -q "File too large" "$work/err" || fail "the reason is not the size limit"
  "$wm_close" "$win"
  dismiss_box
  wait_exit
  [[ $status == 1 ]] || fail "closing with a failed save ended with status $status, want 1"
  cmp -s "$save" "$work/before" || fail "the previous save was touched"
  only_files "save.dat "
  ;;
failed_save)
  rmdir "$dir" && : >"$dir" # the save's directory is a plain file: nothing can be written there
  start_game
  keys Return Left
  quit_from_play
  dismiss_box
  alive || fail "the failed SAVE AND QUIT ended the game"
  grep -q "cannot save the game to $save (cannot create a temporary file beside it: Not a directory)" "$work/err" ||
    fail "no line naming the file and the reason"
  # The player makes room and tries again: the menu still has SAVE AND QUIT selected.
  rm -f "$dir" && mkdir "$dir"
  keys Return
  wait_exit
  [[ $status == 0 ]] || fail "the second SAVE AND QUIT ended with status $status"
  loads_whole "$save"
  [[ $(saved_cell "$save") == "12 20 0" ]] || fail "the session's game was not saved: $(saved_cell "$save")"
  # Closing the window when the save fails: the box, then status 1.
  rm -rf "$dir" && : >"$dir"
  start_game
  keys Return
  "$wm_close" "$win"
  dismiss_box
  wait_exit
  [[ $status == 1 ]] || fail "closing with a failed save ended with status $status, want 1"
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "ok"
