# Shared by scripts/play, scripts/test, scripts/regen-goldens, scripts/fuzz and .ci/run: find the
# repository, install what is missing, build a tree, give the tests a display.
# shellcheck shell=bash
ZK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What building and playing needs.
ZK_PLAY_PACKAGES=(cmake ninja-build g++ pkg-config libsdl2-dev libsdl2-mixer-dev libgl-dev
                  libglu1-mesa-dev libgl1-mesa-dri)
# What the tests, benchmarks and fuzzers need on top.
ZK_TEST_PACKAGES=(libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick x11-utils libx11-dev
                  xfonts-base openbox
                  libpng-dev libspng-dev libdeflate-dev zlib1g-dev clang libclang-rt-14-dev
                  dpkg-dev file lintian desktop-file-utils appstream man-db binutils
                  libgif-dev libjpeg62-turbo-dev clang-format python3 python3-pil)

# Installs the named Debian packages that are not installed yet; does nothing (and needs no network)
# when all are there.
zk_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures one build tree: zk_configure DIR [cmake options...]. The options are applied to an
# existing tree as well, so a tree made before an option was added still gets it.
zk_configure() {
  local dir=$1; shift
  cmake -S "$ZK_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

# Configures one build tree as zk_configure does, then builds all of it:
# zk_build DIR [cmake options...].
zk_build() {
  zk_configure "$@" || return 1
  cmake --build "$1" || return 1
}

# Gives the window, drawing and game tests a private X display when there is none: starts Xvfb on a
# free display number, exports DISPLAY, and stops the server when the calling script exits (the
# caller's own EXIT trap, if it needs one, must come later and kill $ZK_XVFB_PID itself).
# -noreset: by default the server resets whenever its last client leaves and refuses connections for
# a moment, which a game starting right then would take for a missing display.
zk_start_xvfb() {
  [[ -n ${DISPLAY:-} ]] && return 0
  local n _
  # A number whose files are absent can still be taken: X servers also listen on an abstract socket,
  # which a server in another root (a chroot, a container sharing the network) holds without any file
  # here. Such a start ends at once ("server already active"), so each number is tried until a
  # server of ours is up and has made its socket.
  for n in $(seq 90 130); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    ZK_XVFB_PID=$!
    for _ in $(seq 50); do
      [[ -e /tmp/.X11-unix/X$n ]] && kill -0 $ZK_XVFB_PID 2>/dev/null && break
      kill -0 $ZK_XVFB_PID 2>/dev/null || break
      sleep 0.1
    done
    if [[ -e /tmp/.X11-unix/X$n ]] && kill -0 $ZK_XVFB_PID 2>/dev/null; then
      trap 'kill $ZK_XVFB_PID 2>/dev/null' EXIT
      export DISPLAY=":$n"
      return 0
    fi
    kill $ZK_XVFB_PID 2>/dev/null
    wait $ZK_XVFB_PID 2>/dev/null
  done
  echo "could not start Xvfb on any display from :90 to :130" >&2
  return 1
}

# Fails (status 1, the files and lines on stderr) when a tracked C or C++ file is not as clang-format
# would write it.
zk_check_format() {
  (cd "$ZK_ROOT" && git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
    xargs -0 -r clang-format --dry-run --Werror)
}
