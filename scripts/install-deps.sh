#!/usr/bin/env bash
# Installs what KLARON needs on Debian. As root it installs directly; as any other user it
# asks sudo for the package installs (and says so).
#   install-deps.sh            what building and running the program needs
#   install-deps.sh --package  that, and what cpack -G DEB needs
#   install-deps.sh --test     that, and what the tests, benchmarks and CI use
set -euo pipefail
# Runs a command as root: directly when root, else through sudo, saying so first.
as_root() {
  if ((EUID == 0)); then
    "$@"
    return
  fi
  if ! command -v sudo > /dev/null; then
    echo "install-deps.sh: needs root for: $*; there is no sudo here: run it as root" >&2
    exit 1
  fi
  echo "install-deps.sh: with sudo: $*" >&2
  sudo "$@"
}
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
    pipewire pipewire-bin wireplumber  # the other one: PipeWire, its session manager, pw-record
    libasound2-plugins             # ALSA's default device as a client of that server
    alsa-utils                     # aplay, against which bench/playback_cpu.sh measures
    stress-ng                      # the busy machine of the playback soak in .ci/run
    acl                            # getfacl/setfacl: the ACL a replaced file keeps
    strace                         # holds a run at one system call to show what another user sees then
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
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# PipeWire's ALSA plugin, for the tests' PipeWire route: pipewire-alsa cannot be installed
# beside pulseaudio (it conflicts or removes it), so it is unpacked into a folder of its own,
# where tests/platform/audio_server.cpp looks for it.
if [[ "${1-}" == --test ]]; then
  folder=/usr/local/lib/klaron-tests/pipewire-alsa
  if ! find "$folder" -name libasound_module_pcm_pipewire.so 2> /dev/null | grep -q .; then
    download=$(mktemp -d)
    chmod 755 "$download"  # apt's download user writes here
    fetch() { (cd "$download" && apt-get download -q pipewire-alsa 2>&1 | grep -v '^W: Download is performed unsandboxed'; true); }
    fetch
    if ! compgen -G "$download/pipewire-alsa_*.deb" > /dev/null; then  # package lists never fetched
      as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
      fetch
    fi
    as_root mkdir -p "$folder"
    as_root dpkg -x "$download"/pipewire-alsa_*.deb "$folder"
    rm -rf "$download"
  fi
fi
