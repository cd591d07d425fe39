#!/usr/bin/env bash
# Installs what building, testing and benchmarking KLARON needs on Debian (run as root).
set -euo pipefail
packages=(
  cmake g++ make pkg-config        # the build
  libgtest-dev libgmock-dev        # tests
  libbenchmark-dev                 # bench/
  libasound2-dev                   # the card's output on the host's sound device
  clang libclang-rt-14-dev         # the libFuzzer target
  sox libsox-fmt-all               # an independent VOC reader for the tests
  tmux                             # terminal tests
  time                             # peak memory in bench/whole_program.sh
  pulseaudio pulseaudio-utils      # a real sound server for the playback tests (parec records it)
  libasound2-plugins               # ALSA's default device as a client of that server
  alsa-utils python3               # aplay and the CPU figures of bench/playback_cpu.sh
  stress-ng                        # the busy machine of the playback soak in .ci/run
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
