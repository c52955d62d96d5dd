# Shared by scripts/play, scripts/test and scripts/fuzz: find the repository, install what is missing.
# shellcheck shell=bash
ZK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What building and playing needs.
ZK_PLAY_PACKAGES=(cmake ninja-build g++ pkg-config libsdl2-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri)
# What the tests, benchmarks and fuzzers need on top.
ZK_TEST_PACKAGES=(libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick x11-utils libx11-dev
                  xfonts-base
                  libpng-dev libspng-dev libdeflate-dev zlib1g-dev clang libclang-rt-14-dev
                  dpkg-dev file lintian desktop-file-utils appstream man-db binutils
                  libgif-dev libjpeg62-turbo-dev)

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

# Configures and builds one build tree: zk_build DIR [cmake options...]. The options are applied to
# an existing tree as well, so a tree made before an option was added still gets it.
zk_build() {
  local dir=$1; shift
  cmake -S "$ZK_ROOT" -B "$dir" -G Ninja "$@" >/dev/null || return 1
  cmake --build "$dir" || return 1
}
