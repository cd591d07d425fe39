#!/usr/bin/env bash
# Installs what KLARON needs on Debian (run as root).
#   install-deps.sh            what building and running the program needs
#   install-deps.sh --package  that, and what cpack -G DEB needs
#   install-deps.sh --test     that, and what the tests, benchmarks and CI use
set -euo pipefail
packages=(
  cmake g++ make pkg-config        # the build
  libasound2-dev                   # the card's output on the host's sound device
  libncurses-dev                   # terminfo (libtinfo): what the terminal can show
)
package_tools=(dpkg-dev file)      # cpack -G DEB and its shared-library dependencies
if [[ "${1-}" == --package ]]; then
  packages+=("${package_tools[@]}")
elif [[ "${1-}" == --test ]]; then
  packages+=(
    "${package_tools[@]}"
    libgtest-dev                   # tests
    libbenchmark-dev               # bench/
    clang libclang-rt-dev          # the clang builds and the libFuzzer target
    sox libsox-fmt-all             # an independent VOC and WAV reader and writer for the tests
    ffmpeg                         # another, and the 16-bit VOC files it writes by default
    python3 time                   # bench/whole_program.sh, small_files.sh: inputs, peak memory (script: bsdutils, essential)
    lintian devscripts             # the package checked as Debian checks it; hardening-check
    bash-completion                # the completion tested with that package and without it
    console-data                   # the VGA's 8x16 font that docs/panel.png is drawn with
    pulseaudio pulseaudio-utils    # a real sound server for the playback tests (parec records it)
    libasound2-plugins             # ALSA's default device as a client of that server
    alsa-utils                     # aplay, against which bench/playback_cpu.sh measures
    stress-ng                      # the busy machine of the playback soak in .ci/run
  )
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--package | --test]" >&2
  exit 2
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
