#!/usr/bin/env bash
# End to end: plays the game through its window with real key presses and checks the screenshots
# with rules that do not depend on the pictures.
#   run_e2e.sh GAME TOOLS ROOT   (TOOLS: the build folder of shotgrab, shotcheck and golden_save)
# Screenshots of every step are left in $ZK_E2E_SHOTS (default /tmp/zk-e2e-shots) for a look.
set -uo pipefail
game=$1 tools=$2 root=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ZK_KEEP_GOING=1
source "$here/../lib/session.sh"
zk_session_init "$game" "$tools" "$root"
work=$ZK_WORK
shots=${ZK_E2E_SHOTS:-/tmp/zk-e2e-shots}
mkdir -p "$shots"

keep() { convert "$work/$1.ppm" "$shots/$1.png"; }

# The picture is 800 x 600 units for the panel and 140 x 104 for the room, shown in 1024 x 768
# pixels. px X Y converts panel units to pixels, truncated inward by the caller's margins.
px() { echo $(($1 * 1024 / 800)); }
py() { echo $(($1 * 768 / 600)); }

# ---- Intro, menu, a new game ----------------------------------------------------------------------
rm -rf "$XDG_DATA_HOME"
zk_start --shot intro || exit 1
keep intro
zk_past_intro
zk_shot menu && keep menu
zk_keys Return  # "START NEW GAME" is selected without a save
sleep 1
zk_shot start && keep start

# The panel right of the room is black except its frame and texts: three strips where nothing is
# written (between the blocks line and "/ABILITIES/", under the map, right of the map).
zk_check "panel gap above the abilities is black" \
  "$tools/shotcheck" black "$work/start.ppm" $(px 598) $(py 201) $(( $(px 797) - $(px 598) )) $(( $(py 224) - $(py 201) ))
zk_check "panel below the map is black" \
  "$tools/shotcheck" black "$work/start.ppm" $(px 598) $(py 588) $(( $(px 797) - $(px 598) )) $(( $(py 597) - $(py 588) ))
zk_check "panel right of the map is black" \
  "$tools/shotcheck" black "$work/start.ppm" $(px 784) $(py 419) $(( $(px 797) - $(px 784) )) $(( $(py 585) - $(py 419) ))
# The frame's left line is white somewhere (it is not all black).
"$tools/shotcheck" black "$work/start.ppm" $(px 595) 10 2 700 >/dev/null && fail "the panel frame is missing"

# ---- A move: the player's sprite leaves its cell and appears in the next one ------------------------
# The start cell is (12, 20), room cell (0, 2); a step down goes to (0, 3). Room cell (s, r) covers
# 16 s + 4 to 16 s + 20 units across and down; compare 110-pixel squares inside both cells.
cell_x=$(( (16 * 0 + 4) * 1024 / 140 + 4 ))
cell_y2=$(( (16 * 2 + 4) * 768 / 104 + 4 ))
cell_y3=$(( (16 * 3 + 4) * 768 / 104 + 4 ))
zk_keys s
sleep 0.8
zk_shot moved && keep moved
zk_check "the player's sprite moved one cell down" \
  "$tools/shotcheck" moved "$work/start.ppm" "$work/moved.ppm" $cell_x $cell_y2 $cell_x $cell_y3 110

# ---- A room change and its undo -------------------------------------------------------------------
# From (12, 21): right, down, then right five times along row 22 into room (3, 3).
zk_keys d s d d d d d d
sleep 1
zk_shot other_room && keep other_room
zk_keys BackSpace
sleep 1
zk_shot undone && keep undone
# Whole-room comparisons: the room entered looks unlike the start room; after the undo the start
# room is back (only the player, the crawler and the animation differ).
blank=$work/blank.pgm
printf 'P5\n1024 768\n255\n' >"$blank" && head -c $((1024 * 768)) /dev/zero >>"$blank"
room_budget=$((1024 * 768 / 8))
if "$tools/shotcheck" compare "$work/start.ppm" "$blank" "$work/other_room.ppm" 40 $room_budget >/dev/null; then
  fail "the view did not change to another room"
else
  echo "ok   the view changed to another room"
fi
zk_check "Backspace brought the start room back" \
  "$tools/shotcheck" compare "$work/start.ppm" "$blank" "$work/undone.ppm" 40 $room_budget

# ---- The letterbox ----------------------------------------------------------------------------------
xdotool windowsize "$GAME_WID" 1280 768
sleep 1.5
zk_shot wide && keep wide
zk_check "bar left of a 1280 x 768 picture is black" "$tools/shotcheck" black "$work/wide.ppm" 0 0 128 768
zk_check "bar right of a 1280 x 768 picture is black" "$tools/shotcheck" black "$work/wide.ppm" 1152 0 128 768
xdotool windowsize "$GAME_WID" 1024 900
sleep 1.5
zk_shot tall && keep tall
zk_check "bar above a 1024 x 900 picture is black" "$tools/shotcheck" black "$work/tall.ppm" 0 0 1024 66
zk_check "bar below a 1024 x 900 picture is black" "$tools/shotcheck" black "$work/tall.ppm" 0 834 1024 66
zk_stop

# ---- The win sequence: from a prepared save, it ends the process with status 0 and saves nothing --
# The save is 20 s into the ending, so the end comes 2 s after the keys: its moment is what is under
# test here, not the wait for it.
rm -rf "$XDG_DATA_HOME"
"$tools/golden_save" ending || exit 1
cp "$ZK_SAVE" "$work/save.before"
zk_start || exit 1
zk_keys Return Return  # leave the intro, "CONTINUE GAME"
sleep 0.5
zk_shot win && keep win
zk_wait_exit 40
zk_check "the win sequence ends the game with status 0" test "$GAME_STATUS" = 0
zk_check "the win sequence writes no save file" cmp "$work/save.before" "$ZK_SAVE"
zk_check "no temporary save file is left" test -z "$(ls -A "$(dirname "$ZK_SAVE")" | grep -v '^save.dat$')"

echo "screenshots in $shots"
zk_finish
