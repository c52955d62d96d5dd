#!/usr/bin/env bash
# The golden screenshots of every screen.
#   run_golden.sh check   GAME TOOLS ROOT          compares each shot with goldens/
#   run_golden.sh capture GAME TOOLS ROOT OUTDIR   only takes the shots (for scripts/regen-goldens)
# TOOLS is the build folder holding shotgrab, shotcheck and golden_save.
# A golden is compared only outside its mask: the pixels that varied between the runs the golden was
# made from (the menu's random background, glows, pulsing texts, moving words). Those vary because
# the frames a run draws before a shot depend on timing, and with them the rand() sequence and every
# animation clock.
set -uo pipefail
mode=$1 game=$2 tools=$3 root=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/session.sh"
if [[ $mode == capture ]]; then
  work=$5
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
zk_session_init "$game" "$tools" "$root" "$work"
trap '[[ -n ${GAME_PID:-} ]] && kill -TERM $GAME_PID 2>/dev/null' EXIT

prepare_save() {
  rm -rf "$XDG_DATA_HOME"
  "$tools/golden_save" "$1" || { echo "golden_save $1 failed" >&2; exit 1; }
}

# No save: the intro, the menu of three items, the credits, the start room.
rm -rf "$XDG_DATA_HOME"
# On a busy machine the intro can be over before a key would reach it, so let it end by itself.
zk_start intro || exit 1
sleep 3
zk_shot menu
zk_keys s Return
sleep 0.4
zk_shot credits
zk_keys space w Return
sleep 0.8
zk_shot start_room
zk_stop

# A save: the menu of five items with "CONTINUE GAME" selected.
prepare_save menu
zk_start || exit 1
sleep 3
zk_shot menu_save
zk_stop

# The states of play, each continued from its save (the first Return leaves the intro).
play_shot() {  # SCENARIO SHOT SECONDS [KEYS...]
  local scenario=$1 shot=$2 wait=$3
  shift 3
  prepare_save "$scenario"
  zk_start || exit 1
  zk_keys Return Return "$@"
  sleep "$wait"
  zk_shot "$shot"
  zk_stop
}
play_shot beams beams_room 0.6
play_shot panel panel 0.6
play_shot checkpoint checkpoint 0.3 Down

prepare_save win
zk_start || exit 1
zk_keys Return Return
sleep 4
zk_shot win
zk_stop

[[ $mode == capture ]] && exit 0

# Per-pixel tolerance (of 255) and the number of pixels allowed past it, outside the mask.
tolerance=40
budget=1500
status=0
compgen -G "$here/goldens/*.mask.png" >/dev/null || { echo "FAIL no goldens (run scripts/regen-goldens)"; exit 1; }
for golden in "$here"/goldens/*.png; do
  [[ $golden == *.mask.png ]] && continue
  name=$(basename "$golden" .png)
  if [[ ! -f $work/$name.ppm ]]; then
    echo "FAIL $name: no screenshot taken"
    status=1
    continue
  fi
  convert "$golden" -alpha off "ppm:$work/$name.golden.ppm"
  convert "$here/goldens/$name.mask.png" -alpha off -colorspace gray "pgm:$work/$name.mask.pgm"
  tol=$tolerance allowed=$budget
  # Behind the title screens 17 random pieces of the atlas change every frame; three runs cannot
  # show every pixel they may reach, so the unmasked part (title picture, texts) gets more room.
  case $name in intro | menu* | credits) tol=60 allowed=60000 ;; esac
  if result=$("$tools/shotcheck" compare "$work/$name.golden.ppm" "$work/$name.mask.pgm" "$work/$name.ppm" \
      $tol $allowed); then
    echo "ok   $name: $result"
  else
    echo "FAIL $name: $result"
    keep=${ZK_GOLDEN_FAILURES:-/tmp/zk-golden-failures}
    mkdir -p "$keep" && convert "$work/$name.ppm" "$keep/$name.png" && echo "     shot kept as $keep/$name.png"
    status=1
  fi
done
exit $status
