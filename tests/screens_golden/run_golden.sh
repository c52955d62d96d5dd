#!/usr/bin/env bash
# The golden screenshots of every screen.
#   run_golden.sh check   GAME TOOLS ROOT                  compares each screen with goldens/
#   run_golden.sh capture GAME TOOLS ROOT OUTDIR [REFDIR]  only takes the shots (scripts/regen-goldens)
# TOOLS is the build folder holding shotgrab, shotcheck, golden_save and swap_hook.so.
#
# How much of a screen depends on timing decides how it is caught:
# - the intro is frozen at its first frame (the game stops itself before its second buffer swap), so
#   its picture is the same in every run, however slow the machine;
# - the menu and the credits draw a new random background every frame: their goldens are the median
#   of many frames, and their masks cover the background only, so the title picture and the texts
#   are compared strictly;
# - the play screens animate (walking crawler, glows, a message's period, the ending's fade): the
#   screen is grabbed again and again until it shows the golden moment, within a time limit that
#   leaves room for a loaded machine. Their masks cover what varies between frames of that moment.
# A capture with REFDIR waits for REFDIR's moment of each play screen, so that the runs of
# scripts/regen-goldens agree on what they show.
set -uo pipefail
mode=$1 game=$2 tools=$3 root=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
goldens=$here/goldens
ZK_KEEP_GOING=1
source "$here/../lib/session.sh"
ref=
if [[ $mode == capture ]]; then
  zk_session_init "$game" "$tools" "$root" "$5"
  ref=${6:-}
else
  zk_session_init "$game" "$tools" "$root"
fi
work=$ZK_WORK

# Per-pixel tolerance (of 255) and the number of pixels allowed past it, outside the mask.
tolerance=40
budget=1500
checked=()

# A screen unlike its golden: the failure, and the shot kept for a look.
miss() {  # NAME MESSAGE
  fail "$1: $2"
  if [[ -f $work/$1.ppm ]]; then
    local keep=${ZK_GOLDEN_FAILURES:-/tmp/zk-golden-failures}
    mkdir -p "$keep" && convert "$work/$1.ppm" "$keep/$1.png" && echo "     shot kept as $keep/$1.png"
  fi
}

golden_ppm() {  # NAME: the golden and its mask as PPM/PGM in the work folder; fails when missing
  if [[ ! -f $goldens/$1.png || ! -f $goldens/$1.mask.png ]]; then
    miss "$1" "no golden (run scripts/regen-goldens)"
    return 1
  fi
  convert "$goldens/$1.png" -alpha off "ppm:$work/$1.golden.ppm" &&
    convert "$goldens/$1.mask.png" -alpha off -colorspace gray "pgm:$work/$1.mask.pgm"
}

# Grabs the screen until it matches the golden NAME (check) for at most SECONDS.
match_golden() {  # NAME SECONDS
  local name=$1 out
  checked+=("$name")
  golden_ppm "$name" || return 1
  if out=$("$tools/shotgrab" match "$GAME_WID" "$work/$name.golden.ppm" "$work/$name.mask.pgm" \
      $tolerance $budget "$2" "$work/$name.ppm" 2>&1); then
    echo "ok   $name: $out"
  else
    miss "$name" "$out"
    return 1
  fi
}

# A play screen: in a capture the first run waits until nothing slides across the screen, later
# runs until the first run's picture is back; a check waits for the golden.
play_shot() {  # NAME SECONDS
  local name=$1
  if [[ $mode == check ]]; then
    match_golden "$name" "$2"
  elif [[ -n $ref ]]; then
    local blank=$work/_blank.pgm
    [[ -f $blank ]] || { printf 'P5\n1024 768\n255\n' >"$blank" && head -c $((1024 * 768)) /dev/zero >>"$blank"; }
    "$tools/shotgrab" match "$GAME_WID" "$ref/$name.ppm" "$blank" $tolerance 3000 "$2" "$work/$name.ppm" >/dev/null ||
      echo "capture: $name did not come back to the first run's picture" >&2
  else
    "$tools/shotgrab" still "$GAME_WID" "$2" "$work/$name.ppm" || echo "capture: $name never held still" >&2
  fi
}

# A title screen: a capture takes frames over 12 s (a whole cycle of the credits' highlight); a
# check waits for a frame in which no text is highlighted away from its golden look.
title_shot() {  # NAME
  if [[ $mode == check ]]; then
    match_golden "$1" 15
  else
    "$tools/shotgrab" sample "$GAME_WID" 26 0.45 "$work/$1"
  fi
}

prepare_save() {
  rm -rf "$XDG_DATA_HOME"
  "$tools/golden_save" "$1" || {
    fail "golden_save $1 failed"
    exit 1
  }
}

# ---- The intro: the first frame the game draws ------------------------------------------------------
rm -rf "$XDG_DATA_HOME"
zk_start_frozen 2 || exit 1
if [[ $mode == check ]]; then
  match_golden intro 0
else
  zk_shot intro
fi
zk_stop

# ---- No save: the menu of three items, the credits, the start room -----------------------------------
rm -rf "$XDG_DATA_HOME"
zk_start || exit 1
zk_past_intro
title_shot menu
zk_keys s Return
sleep 0.4
title_shot credits
zk_keys space w Return
sleep 0.8
play_shot start_room 30  # the crawler walks a round of 24 cells in 15 s
zk_stop

# ---- A save: the menu of five items with "CONTINUE GAME" selected -------------------------------------
prepare_save menu
zk_start || exit 1
zk_past_intro
title_shot menu_save
zk_stop

# ---- The states of play, each continued from its save (the first Return leaves the intro) ------------
continue_game() {  # SCENARIO [KEYS...]
  prepare_save "$1"
  shift
  zk_start || exit 1
  zk_keys Return Return "$@"
}
continue_game beams
sleep 0.6
play_shot beams_room 30
zk_stop

continue_game panel
sleep 0.6
play_shot panel 30
zk_stop

# F1 over the same room: the help screen, with the world standing still behind it.
continue_game panel F1
sleep 0.6
play_shot help 30
zk_stop

# One step down takes the wand: "CHECKPOINT" and "SAVED" rise across the whole window within 1.6 s of
# play (a different place every frame), then the screen settles.
continue_game checkpoint
if [[ $mode == check ]]; then
  checked+=(checkpoint_words)
  # "CHECKPOINT" spans x 60 to 540 of 800 units; the strip of pixels 77 to 261 holds its first letters
  # (about 1800 pixels each) whenever they are on screen, and nothing else that changes: the step
  # and the wand are further right, in room cells (2, 3) and (2, 4).
  if golden_ppm checkpoint; then
    zk_keys Down
    if "$tools/shotgrab" changed "$GAME_WID" "$work/checkpoint.golden.ppm" 77 0 185 768 1500 8 \
        "$work/checkpoint_words.ppm"; then
      echo "ok   checkpoint_words: the message crossed the window"
    else
      miss checkpoint_words "no frame with the message was seen"
    fi
  fi
else
  zk_keys Down
  sleep 2.5
fi
play_shot checkpoint 20
zk_stop

# The hungry crawler's picture shows while game_time_ms mod 15000 is below 2000: at the start of
# play, then every 7.5 s of play (the clock runs at twice real time during play). The crawler rests in
# room cell (2, 5), but it is drawn sliding in from the left for 158 of every 630 ms. The picture
# covers (40, 82) to (72, 98) of the room's 140 x 104 units; its right half, (53, 82) to (72, 98), is
# clear of the crawler: pixels 388, 605 to 526, 723 of the 1024 x 768 window.
continue_game feeding
if [[ $mode == capture && -z $ref ]]; then
  sleep 2.5
  "$tools/shotgrab" still "$GAME_WID" 5 "$work/_feeding_plain.ppm"
  convert -size 1024x768 xc:white -fill black -draw "rectangle 388,605 525,722" -depth 8 "pgm:$work/_feeding_rect.pgm"
  for _ in 1 2 3; do
    "$tools/shotgrab" changed "$GAME_WID" "$work/_feeding_plain.ppm" 388 605 138 118 300 30 "$work/_feeding_seen.ppm" ||
      break
    # A frame with the crawler at rest, taken while the picture still shows.
    "$tools/shotgrab" still "$GAME_WID" 1 "$work/feeding.ppm" &&
      ! "$tools/shotcheck" compare "$work/_feeding_plain.ppm" "$work/_feeding_rect.pgm" "$work/feeding.ppm" 40 300 \
        >/dev/null && break
    rm -f "$work/feeding.ppm"
    sleep 2
  done
  [[ -f $work/feeding.ppm ]] || echo "capture: the crawler's picture was not caught at rest" >&2
else
  play_shot feeding 35
fi
zk_stop

# A room of the map with a filled and an empty socket, a closed door and one opened; no crawler
# lives there, so nothing moves.
continue_game sockets
sleep 0.6
play_shot sockets_doors 30
zk_stop

# A room switched on by a block carried into its socket: its own emitters show red, green, yellow
# and purple beams (orange is in beams_room).
continue_game colours
sleep 0.6
play_shot beam_colours 30
zk_stop

# 12 s into the ending: the fade to white is under way; "YOU WIN" shows from 14 s, the zap count from
# 17 s, and the game ends at 22 s.
# The picture holds still from 14128 (white) to 17000, which may come soon after the keys when the
# intro ended before the first Return: a check watches from the start.
continue_game win
[[ $mode == capture && -z $ref ]] && sleep 3.5
play_shot win 25
zk_stop

[[ $mode == capture ]] && exit 0

for golden in "$goldens"/*.png; do
  [[ $golden == *.mask.png ]] && continue
  name=$(basename "$golden" .png)
  [[ " ${checked[*]} " == *" $name "* ]] || miss "$name" "a golden that no step of this script checks"
done
zk_finish
