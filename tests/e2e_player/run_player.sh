#!/usr/bin/env bash
# What the running game keeps for its player, through real sessions. One case per run:
#   settings          M and P are written to the settings file at once and read back by the next
#                     start; an empty XDG_CONFIG_HOME means ~/.config; -window and -nopatterns on
#                     the command line are not written back over what the file remembers
#   damaged_settings  a damaged settings file costs one line on standard error and nothing else:
#                     its good lines count, its unknown lines are kept and its damaged ones replaced
#                     at the next write; a directory in its place is survived too
#   pause             another window taking the focus during play brings up the menu with
#                     "CONTINUE GAME" chosen, so the keys that follow move nobody until Return
#                     continues; with -nopause the same keys play on
# Usage: run_player.sh CASE <zandroke2> <tools> <wm_close> <save_fixture>; runs where data2/ is.
set -uo pipefail
ZK_CASE=$1
game=$2
tools=$3
ZK_WM_CLOSE=$4
fixture=$5
source "$(dirname "${BASH_SOURCE[0]}")/../lib/session.sh"
zk_session_init "$game" "$tools" "$PWD"
settings=$ZK_SETTINGS
save=$ZK_SAVE

# The menu after the intro, as in the save tests ("x" only leaves an intro still showing).
start_game() {
  zk_start "$@"
  zk_past_intro
  zk_keys x
}
wait_exit() { zk_wait_exit 30 || fail "the game did not end"; }
lines() { grep -c . "$ZK_ERR"; }
# The settings file as one line, its lines joined by '|'.
file_says() { paste -sd'|' "$1"; }
expect_file() {  # FILE WANT WHAT
  [[ -f $1 ]] || fail "$3: no settings file at $1"
  [[ $(file_says "$1") == "$2" ]] || fail "$3: the settings file says '$(file_says "$1")', want '$2'"
  echo "ok   $3"
}

# eval "$("$fixture" layout)" gives the save's offsets; the player's saved cell is read from them.
eval "$("$fixture" layout)" || fail "no layout from the fixture"
saved_cell() {
  od -An -tu1 -j $((save_state_at + state_progress + progress_saved_x)) -N 3 "$save" |
    tr -s ' ' | sed 's/^ //; s/ $//'
}

case $ZK_CASE in
settings)
  [[ ! -e $settings ]] || fail "a settings file before the first start"
  start_game
  [[ ! -e $settings ]] || fail "the start wrote the settings file"
  zk_keys m
  expect_file "$settings" "fullscreen=0|mute=1|beam_patterns=1" "M is written at once"
  ls "$(dirname "$settings")" | grep -qv '^settings$' && fail "stray files: $(ls "$(dirname "$settings")")"
  zk_stop
  # Read back: the next start is muted, so M now unmutes. P in play is written too.
  start_game
  zk_keys m
  expect_file "$settings" "fullscreen=0|mute=0|beam_patterns=1" "the next start read mute=1 back"
  zk_keys Return p
  expect_file "$settings" "fullscreen=0|mute=0|beam_patterns=0" "P is written at once"
  zk_stop
  [[ $(lines) == 0 ]] || fail "standard error: $(cat "$ZK_ERR")"

  # An empty XDG_CONFIG_HOME means ~/.config.
  home_settings=$HOME/.config/Zandroke2/settings
  XDG_CONFIG_HOME='' start_game
  zk_keys m
  expect_file "$home_settings" "fullscreen=0|mute=1|beam_patterns=1" "an empty XDG_CONFIG_HOME is ~/.config"
  zk_stop

  # Full screen and patterns remembered, but this run asked for a window (the sessions start with
  # -window) and no patterns: neither is a change of the player's, and M writes both back as they were.
  printf 'fullscreen=1\nmute=0\nbeam_patterns=1\n' >"$settings"
  start_game -nopatterns
  zk_keys m
  expect_file "$settings" "fullscreen=1|mute=1|beam_patterns=1" "-window and -nopatterns are not written back"
  zk_stop
  ;;
damaged_settings)
  mkdir -p "$(dirname "$settings")"
  printf 'fullscreen=yes\nvolume=7\ngarbage\nmute=1\n' >"$settings"
  start_game
  zk_alive || fail "the game ended at the start"
  [[ $(lines) == 1 ]] || fail "want one line on standard error, have: $(cat "$ZK_ERR")"
  grep -q "^zandroke2: settings file $settings is damaged (line 1 \"fullscreen=yes\": the value is not 0 or 1, and 1 more)" \
    "$ZK_ERR" || fail "the line does not name the file and the damage: $(cat "$ZK_ERR")"
  # mute=1 was read: M unmutes. The unknown line stays, the damaged ones give way.
  zk_keys m
  expect_file "$settings" "fullscreen=0|mute=0|beam_patterns=1|volume=7" "the rewrite"
  zk_keys Return Right  # and the game plays on
  zk_alive || fail "the game ended in play"
  zk_stop

  # Something that cannot be read where the file should be: one line at the start, one for the
  # write that fails, and the game runs on.
  rm -f "$settings" && mkdir "$settings"
  start_game
  zk_alive || fail "the game ended at the start"
  grep -q "^zandroke2: cannot read the settings file $settings (not a regular file); using the defaults$" \
    "$ZK_ERR" || fail "no line for the unreadable file: $(cat "$ZK_ERR")"
  zk_keys m
  zk_alive || fail "the game ended when the settings could not be written"
  [[ $(lines) == 2 ]] || fail "want two lines on standard error, have: $(cat "$ZK_ERR")"
  zk_stop
  ;;
pause)
  # Another client's window, mapped and given the focus as a window manager would on a click.
  other() {
    xmessage -title zk_other -geometry 200x80+0+0 "another window" &
    other_pid=$!
    zk_at_exit "kill $other_pid 2>/dev/null"
    local id='' _
    for _ in $(seq 100); do
      id=$(xdotool search --name '^zk_other$' 2>/dev/null | head -1)
      [[ -n $id ]] && xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable' && break
      sleep 0.1
    done
    [[ -n $id ]] || fail "the other window did not appear"
    xdotool windowfocus --sync "$id" || fail "could not focus the other window"
    sleep 0.5
  }
  # In play from the start (12, 20): the focus goes elsewhere and comes back, then Right and
  # Return. Paused, Right does nothing in the menu and Return continues: the game is saved where
  # it was. Playing on, Right steps and Return does nothing in play.
  for mode in pause nopause; do
    rm -rf "$XDG_DATA_HOME"
    if [[ $mode == pause ]]; then
      ZK_PAUSE=1 start_game
    else
      ZK_PAUSE=1 start_game -nopause
    fi
    zk_keys Return
    other
    kill "$other_pid" 2>/dev/null
    wait "$other_pid" 2>/dev/null
    zk_focus
    zk_keys Right Return
    "$ZK_WM_CLOSE" "$GAME_WID" || fail "wm_close failed"
    wait_exit
    if [[ $mode == pause ]]; then
      [[ $(saved_cell) == "12 20 0" ]] || fail "the focus went and play went on: $(saved_cell)"
    else
      [[ $(saved_cell) == "13 20 0" ]] || fail "-nopause: play did not go on: $(saved_cell)"
    fi
    echo "ok   $mode"
  done
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "ok"
