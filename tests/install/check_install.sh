#!/usr/bin/env bash
# The installed game and library, checked from a DESTDIR staging of the build tree:
#   check_install.sh STEP
#     stage       cmake --install with DESTDIR into $ZK_STAGE (prefix $ZK_PREFIX)
#     files       exactly the expected files, icon sizes, the library's soname and exported symbols,
#                 --help and --version of both programs
#     validate    desktop entry, AppStream metainfo and manual pages through their validators
#     consumers   a C program through pkg-config and a C++ one through find_package, both against
#                 the staging, decode a PNG of the conformance suite and print its size
#     game        the staged game, from a working directory without data2/, reaches the menu
#     no_data     with ZANDROKE2_DATA naming an empty directory the staged game exits 1 naming it;
#                 the override and the working directory's data2/ come before the installed pictures
#     deb         cpack builds the .deb; lintian finds no error; its files are the staged ones
# Settings come from the environment (see CMakeLists.txt): ZK_BUILD ZK_SOURCE ZK_STAGE ZK_PREFIX
# ZK_BINDIR ZK_LIBDIR ZK_INCLUDEDIR ZK_DATADIR ZK_MANDIR ZK_DOCDIR ZK_APP_ID ZK_VERSION ZK_TOOLS
# PNGSUITE_DIR.
set -uo pipefail
step=$1
root=$ZK_STAGE$ZK_PREFIX
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../lib/session.sh"
scratch=$(mktemp -d)
zk_at_exit 'rm -rf "$scratch"'

# Every file and link the install puts down, relative to the prefix.
expected_files() {
  local size lib=$ZK_LIBDIR
  printf '%s\n' "$ZK_BINDIR/zandroke2" "$ZK_BINDIR/vekimg" \
    "$ZK_DATADIR/zandroke2/data2/sprites.png" "$ZK_DATADIR/zandroke2/data2/extras.png" \
    "$ZK_DATADIR/zandroke2/data2/title.png" \
    "$ZK_DATADIR/zandroke2/data2/vyl_logo.png" \
    "$ZK_DATADIR/applications/$ZK_APP_ID.desktop" "$ZK_DATADIR/metainfo/$ZK_APP_ID.metainfo.xml" \
    "$ZK_MANDIR/man6/zandroke2.6.gz" "$ZK_MANDIR/man1/vekimg.1.gz" \
    "$ZK_DOCDIR/copyright" "$ZK_DOCDIR/changelog.gz" \
    "$lib/libvek_image.so" "$lib/libvek_image.so.0" "$lib/libvek_image.so.$ZK_VERSION" \
    "$lib/libvek_image.a" "$lib/pkgconfig/vek_image.pc" "$ZK_INCLUDEDIR/vek_image/vek_image.h" \
    "$lib/cmake/vek_image/vek_image-config.cmake" \
    "$lib/cmake/vek_image/vek_image-config-version.cmake" \
    "$lib/cmake/vek_image/vek_image-targets.cmake" \
    "$lib/cmake/vek_image/vek_image-targets-release.cmake"
  for size in 32 48 64 128 256; do
    echo "$ZK_DATADIR/icons/hicolor/${size}x$size/apps/$ZK_APP_ID.png"
  done
  for sound in step bump take put power door smash portal wand fire turn undo eat eat_last win \
    menu_move menu_choose; do
    echo "$ZK_DATADIR/zandroke2/data2/sfx_$sound.wav"
  done
}

step_stage() {
  rm -rf "$ZK_STAGE"
  DESTDIR=$ZK_STAGE cmake --install "$ZK_BUILD" --prefix "$ZK_PREFIX" >"$scratch/log" 2>&1 ||
    { cat "$scratch/log"; fail "cmake --install"; }
}

step_files() {
  (cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$scratch/got"
  expected_files | sort >"$scratch/want"
  diff -u "$scratch/want" "$scratch/got" || fail "the staged files are not the expected ones"
  local size lib=$root/$ZK_LIBDIR
  for size in 32 48 64 128 256; do
    local info
    info=$("$root/$ZK_BINDIR/vekimg" info "$root/$ZK_DATADIR/icons/hicolor/${size}x$size/apps/$ZK_APP_ID.png")
    [[ $info == "$size $size 4" ]] || fail "icon ${size}x$size is '$info'"
  done
  local soname
  soname=$(readelf -d "$lib/libvek_image.so.$ZK_VERSION" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname == libvek_image.so.0 ]] || fail "soname is '$soname'"
  [[ $(readlink "$lib/libvek_image.so.0") == "libvek_image.so.$ZK_VERSION" ]] || fail "so.0 link"
  # The shared library exports the functions the public header declares, and nothing else.
  grep -o '\bveki_[a-z0-9_]*(' "$root/$ZK_INCLUDEDIR/vek_image/vek_image.h" | tr -d '(' | sort -u \
    >"$scratch/api"
  [[ -s $scratch/api ]] || fail "no functions found in the header"
  nm -D --defined-only "$lib/libvek_image.so.0" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort -u \
    >"$scratch/exported"
  diff -u "$scratch/api" "$scratch/exported" || fail "the exported symbols are not the C API"
  # Named here as well, so that losing one from the header cannot pass unseen.
  local name
  for name in veki_load_16_path veki_load_16_stream veki_load_16_buffer veki_load_16_io \
    veki_is_16_bit_path veki_is_16_bit_buffer veki_is_16_bit_io; do
    grep -qx "$name" "$scratch/exported" || fail "$name is not exported"
  done
  nm -g --defined-only "$lib/libvek_image.a" | awk '$2 == "T" {print $3}' | sort -u >"$scratch/archive"
  comm -23 "$scratch/api" "$scratch/archive" | grep . && fail "the archive lacks the above"
  check_options
}

# --help and --version print on standard output and exit 0, wherever they stand among the game's
# arguments; vekimg takes them as its command.
check_options() {
  local game=$root/$ZK_BINDIR/zandroke2 vekimg=$root/$ZK_BINDIR/vekimg
  local -a cases=(
    "zandroke2 $ZK_VERSION@@$game --version"
    "zandroke2 $ZK_VERSION@@$game -window --version -full"
    "usage: zandroke2 [-window | -windowed] [-full | -fullscreen] [-nosound] [-nopatterns]@@$game --help"
    "usage: zandroke2 [-window | -windowed] [-full | -fullscreen] [-nosound] [-nopatterns]@@$game -fullscreen --help --version"
    "vekimg $ZK_VERSION@@$vekimg --version"
    "usage: vekimg info FILE | vekimg decode [--float | --16] [-c N] FILE OUT | vekimg frames [-c N] FILE OUT@@$vekimg --help"
  )
  local c want cmd out
  for c in "${cases[@]}"; do
    want=${c%%@@*} cmd=${c#*@@}
    # Without a display: an option that fell through to the game would fail to open a window.
    out=$(env -u DISPLAY $cmd 2>"$scratch/err") || fail "'$cmd' exit status $?"
    [[ ${out%%$'\n'*} == "$want" ]] || fail "'$cmd' printed '${out%%$'\n'*}', not '$want'"
    [[ ! -s $scratch/err ]] || fail "'$cmd' wrote to stderr: $(cat "$scratch/err")"
  done
  return 0
}

step_validate() {
  local out status
  out=$(desktop-file-validate "$root/$ZK_DATADIR/applications/$ZK_APP_ID.desktop" 2>&1)
  status=$?
  echo "$out"
  [[ $status -eq 0 ]] || fail "desktop-file-validate"
  # Exit status 3 stands for warnings alone; an error is an E: line.
  out=$(appstreamcli validate --no-net "$root/$ZK_DATADIR/metainfo/$ZK_APP_ID.metainfo.xml" 2>&1)
  status=$?
  echo "$out"
  [[ $status -eq 0 || $status -eq 3 ]] || fail "appstreamcli exit status $status"
  grep -q '^E:' <<<"$out" && fail "appstreamcli found errors"
  grep -q "<release version=\"$ZK_VERSION\"" "$root/$ZK_DATADIR/metainfo/$ZK_APP_ID.metainfo.xml" ||
    fail "the metainfo's release is not $ZK_VERSION"
  local page
  for page in man6/zandroke2.6.gz man1/vekimg.1.gz; do
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$root/$ZK_MANDIR/$page" 2>&1 >/dev/null)
    [[ -z $out ]] || fail "$page: $out"
  done
  return 0
}

step_consumers() {
  [[ -d $PNGSUITE_DIR ]] || { echo "no PNG suite at $PNGSUITE_DIR"; exit 77; }
  local png=$PNGSUITE_DIR/cdhn2c08.png want="32 8" got lib=$root/$ZK_LIBDIR
  export PKG_CONFIG_PATH=$lib/pkgconfig
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -o "$scratch/c_shared" "$here/consumer.c" \
    $(pkg-config --cflags --libs vek_image) || fail "C consumer through pkg-config"
  got=$(LD_LIBRARY_PATH=$lib "$scratch/c_shared" "$png") || fail "C consumer run"
  [[ $got == "$want" ]] || fail "C consumer printed '$got', not '$want'"
  readelf -d "$scratch/c_shared" | grep -q 'NEEDED.*libvek_image.so.0' || fail "not linked to so.0"
  # The archive with what pkg-config --static adds for it (the C++ runtime, libm).
  # shellcheck disable=SC2046
  cc -std=c99 -o "$scratch/c_static" "$here/consumer.c" $(pkg-config --cflags vek_image) \
    -L"$lib" -Wl,-Bstatic -lvek_image -Wl,-Bdynamic \
    $(pkg-config --static --libs-only-l vek_image | sed 's/-lvek_image//') ||
    fail "C consumer with the archive"
  got=$("$scratch/c_static" "$png") || fail "static C consumer run"
  [[ $got == "$want" ]] || fail "static C consumer printed '$got'"

  cmake -S "$here/consumer_cmake" -B "$scratch/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$root" >"$scratch/log" 2>&1 &&
    cmake --build "$scratch/cmake" >>"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "C++ consumer through find_package"; }
  local exe
  for exe in consumer consumer_static; do
    got=$("$scratch/cmake/$exe" "$png") || fail "$exe run"
    [[ $got == "$want" ]] || fail "$exe printed '$got', not '$want'"
  done
  readelf -d "$scratch/cmake/consumer" | grep -q 'NEEDED.*libvek_image.so.0' ||
    fail "vek_image::vek_image is not the shared library"
  echo "ok: both consumers print $want"
}

# The staged game in a session of its own: its save under $scratch/xdg, its output in $scratch.
staged_session() {
  zk_session_init "$root/$ZK_BINDIR/zandroke2" "$ZK_TOOLS" "$1" "$scratch"
}

step_game() {
  mkdir -p "$scratch/cwd"
  unset ZANDROKE2_DATA
  staged_session "$scratch/cwd"
  zk_start || fail "the staged game did not start"
  zk_past_intro
  zk_shot menu || fail "no screenshot"
  zk_stop
  # shotcheck black fails (status 1) unless every pixel is black.
  "$ZK_TOOLS/shotcheck" black "$scratch/menu.ppm" 0 0 1024 768 >/dev/null 2>&1
  [[ $? -eq 1 ]] || fail "the menu screenshot is black"
  if grep -q 'cannot' "$ZK_ERR"; then
    cat "$ZK_ERR"
    fail "the staged game missed a picture"
  fi
  [[ ! -e $scratch/cwd/data2 ]] || fail "data2 appeared in the working directory"
  echo "ok: the staged game reached the menu from $scratch/cwd"
}

# Starts the staged game in working directory $1 with ZANDROKE2_DATA=$2 (unset when empty) and
# expects it to end with status 1 and the one line $3 on standard error. The line comes first; then
# a message box waits for its OK, and is closed as a user would close it.
expect_failed_start() {
  local cwd=$1 data=$2 want=$3
  ZK_GAME_DIR=$cwd
  if [[ -n $data ]]; then export ZANDROKE2_DATA=$data; else unset ZANDROKE2_DATA; fi
  zk_launch
  zk_wait_exit 40 ZANDROKE2 || fail "the game is still running (stderr: $(cat "$ZK_ERR"))"
  [[ $GAME_STATUS -eq 1 ]] || fail "exit status $GAME_STATUS, not 1 (stderr: $(cat "$ZK_ERR"))"
  [[ $(cat "$ZK_ERR") == "$want" ]] || fail "stderr is '$(cat "$ZK_ERR")', not '$want'"
  echo "ok: $want"
}

step_no_data() {
  mkdir -p "$scratch/empty" "$scratch/cwd" "$scratch/bad" "$scratch/good/data2"
  staged_session "$scratch/cwd"
  # An atlas of the right size without alpha: found, then refused, so the line tells which was used.
  convert -size 128x128 xc:red PNG24:"$scratch/bad/sprites.png" || fail "convert"
  cp "$root/$ZK_DATADIR/zandroke2/data2/"*.png "$scratch/good/data2/"
  local shape="128 x 128 with 3 channels, not 128 x 128 with 4"
  # The override is the only place looked at, even with the installed pictures beside the program.
  expect_failed_start "$scratch/cwd" "$scratch/empty" \
    "zandroke2: cannot find sprites.png; looked in $scratch/empty (ZANDROKE2_DATA)"
  # ... and it wins over a good data2/ in the working directory.
  expect_failed_start "$scratch/good" "$scratch/bad" \
    "zandroke2: cannot load $scratch/bad/sprites.png: $shape"
  # Without it, the working directory's data2/ comes before the installed pictures.
  mkdir -p "$scratch/cwd2/data2"
  cp "$scratch/bad/sprites.png" "$scratch/cwd2/data2/"
  expect_failed_start "$scratch/cwd2" "" "zandroke2: cannot load data2/sprites.png: $shape"
}

step_deb() {
  local deb=$scratch/zandroke2_${ZK_VERSION}_amd64.deb
  (cd "$ZK_BUILD" && cpack -G DEB -B "$scratch" >"$scratch/log" 2>&1) ||
    { cat "$scratch/log"; fail "cpack"; }
  [[ -f $deb ]] || { ls "$scratch"; fail "no $(basename "$deb")"; }
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # Computed from the binaries: the C library and SDL at least, with versions.
  grep -q 'libc6 (>=' <<<"$depends" && grep -q 'libsdl2-2.0-0 (>=' <<<"$depends" ||
    fail "the dependencies were not computed"
  # The package lists directories too; compare the files and links only.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||; s|^'"${ZK_PREFIX#/}"'/||' | sort \
    >"$scratch/deb_files"
  (cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$scratch/staged"
  diff -u "$scratch/staged" "$scratch/deb_files" || fail "the package's files are not the staged ones"
  local out
  out=$(lintian --tag-display-limit 0 "$deb" 2>&1)
  echo "$out"
  grep -q '^E:' <<<"$out" && fail "lintian found errors"
  echo "ok: $(basename "$deb")"
}

"step_$step"
