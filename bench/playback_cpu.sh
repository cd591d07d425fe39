#!/usr/bin/env bash
# What playing costs the processor, against a plain player: KLARON playing a 10-second
# file and `aplay` playing the same samples, both through ALSA's default device, one after
# the other, on each sound server a desktop has (started here, as this user, each with a
# null sink): PulseAudio; PipeWire through its own ALSA plugin; PipeWire's pulse server
# through ALSA's pulse plugin. Then KLARON on its silent sink. Prints the CPU seconds of
# each, KLARON's share of one core and the ratio to aplay on each server.
# PipeWire's ALSA plugin is looked for where scripts/install-deps.sh --test unpacks it.
#
#   bench/playback_cpu.sh [--runs N] [path/to/klaron]
#
# --runs: rounds on each server (1 unless told), KLARON first in odd rounds and aplay
# first in even ones; the medians are printed, and the median of the rounds' ratios. A
# single round's ratio swings by a third on a machine that is doing anything else.
set -euo pipefail

runs=1
if [[ ${1:-} == --runs ]]; then
    runs=$2
    shift 2
fi
klaron=$(realpath "${1:-build/klaron}")
work=$(mktemp -d)
servers=()
cleanup() {
    local pid
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# Ten seconds of a 440 Hz tone, 8-bit: as a voice file and as a WAV file, both at the rate
# the voice file's time constant gives (211: 1000000 / 45 = 22222 Hz), which is what KLARON
# asks the device for. At another rate (22050) aplay would be measured on another
# resampling: PipeWire's plugin converts in the client, and 22222 to 48000 Hz costs it
# several times what 22050 does.
sox -n -r 22222 -b 8 -e unsigned-integer -c 1 tone.wav synth 10 sine 440 vol 0.5
sox tone.wav tone.voc

# Prints "cpu-seconds wall-seconds" of one command
# (getrusage through wait4: microseconds, where time(1) gives hundredths).
measure() {
    python3 - "$@" <<'PY'
import os, subprocess, sys, time
start = time.monotonic()
child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
if status != 0:
    sys.exit("%s failed" % sys.argv[1])
print("%.4f %.2f" % (usage.ru_utime + usage.ru_stime, time.monotonic() - start))
PY
}

# KLARON and aplay, through whatever ALSA's default is in the environment given, in
# turn for each round.
compare() {  # name, then NAME=value entries
    local name=$1 round rounds=""
    shift
    for ((round = 0; round < runs; ++round)); do
        local klaron_run aplay_run
        if ((round % 2 == 0)); then
            klaron_run=$(export "$@" KLARON_AUDIO=device; measure "$klaron" tone.voc /nopr /playi /nofancy)
            aplay_run=$(export "$@"; measure aplay -q tone.wav)
        else
            aplay_run=$(export "$@"; measure aplay -q tone.wav)
            klaron_run=$(export "$@" KLARON_AUDIO=device; measure "$klaron" tone.voc /nopr /playi /nofancy)
        fi
        rounds+="$klaron_run $aplay_run"$'\n'
    done
    python3 - "$name" <<PY
import statistics, sys
rounds = [list(map(float, line.split())) for line in """$rounds""".split("\\n") if line.strip()]
k, kw, a, aw = (statistics.median(r[i] for r in rounds) for i in range(4))
ratio = statistics.median(r[0] / r[2] for r in rounds if r[2] > 0)
each = " ".join("%.2f" % (r[0] / r[2]) for r in rounds if r[2] > 0)
print("10 s of sound through %s (null sink), median of %d:" % (sys.argv[1], len(rounds)))
print("  klaron  %.4f s CPU in %.2f s  (%.2f%% of one core; target at most 1%%)" % (k, kw, 100 * k / kw))
print("  aplay   %.4f s CPU in %.2f s  (%.2f%% of one core)" % (a, aw, 100 * a / aw))
print("  ratio klaron/aplay: %.2f  (target at most 1.5)%s" % (ratio, "; each round: " + each if len(rounds) > 1 else ""))
PY
}

# --- PulseAudio ---------------------------------------------------------------------------
mkdir -p pulse/runtime pulse/home
chmod 700 pulse/runtime
cat > pulse/server.pa <<PA
load-module module-null-sink sink_name=heard
set-default-sink heard
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/runtime/native
PA
printf 'pcm.!default { type pulse server "unix:%s" }\nctl.!default { type pulse server "unix:%s" }\n' \
    "$work/pulse/runtime/native" "$work/pulse/runtime/native" > pulse/home/.asoundrc
HOME=$work/pulse/home XDG_RUNTIME_DIR=$work/pulse/runtime PULSE_RUNTIME_PATH=$work/pulse/runtime \
    pulseaudio -n -F pulse/server.pa --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
    2> pulse/server.log &
servers+=($!)
for _ in $(seq 150); do [[ -S pulse/runtime/native ]] && break; sleep 0.1; done
[[ -S pulse/runtime/native ]] || { echo "pulseaudio did not start:"; cat pulse/server.log; exit 1; }
compare PulseAudio HOME="$work/pulse/home" PULSE_SERVER="unix:$work/pulse/runtime/native"
kill "${servers[0]}"; wait "${servers[0]}" 2>/dev/null || true
servers=()

# --- PipeWire -----------------------------------------------------------------------------
# The same headless set-up as the tests' (tests/platform/audio_server.cpp says why).
plugins=$(find "${KLARON_PIPEWIRE_ALSA:-/usr/local/lib/klaron-tests/pipewire-alsa}" /usr/lib \
    -name libasound_module_pcm_pipewire.so -printf '%h\n' 2>/dev/null | head -1)
if [[ -z $plugins ]] || ! command -v pipewire wireplumber > /dev/null; then
    echo "PipeWire: not measured (pipewire, wireplumber or PipeWire's ALSA plugin is missing;"
    echo "          scripts/install-deps.sh --test installs them)"
else
    mkdir -p pw/runtime pw/home pw/config/wireplumber/main.lua.d
    chmod 700 pw/runtime
    cat > pw/pipewire.conf <<'CONF'
context.properties = { core.daemon = true core.name = pipewire-0 support.dbus = false
                       default.clock.rate = 48000 default.clock.allowed-rates = [ 48000 ] }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native } { name = libpipewire-module-access }
    { name = libpipewire-module-profiler } { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory } { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device } { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory } { name = libpipewire-module-session-manager }
    { name = libpipewire-module-protocol-pulse args = { server.address = [ "unix:native" ] } }
]
context.objects = [
    { factory = spa-node-factory args = { factory.name = support.node.driver node.name = Dummy-Driver
                                          node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = spa-node-factory args = { factory.name = support.node.driver node.name = Freewheel-Driver
                                          priority.driver = 19000 node.group = pipewire.freewheel node.freewheel = true } }
    { factory = adapter args = { factory.name = support.null-audio-sink node.name = heard
                                 media.class = Audio/Sink audio.position = [ MONO ] } }
]
CONF
    cat > pw/config/wireplumber/main.lua.d/51-headless.lua <<'LUA'
default_access.properties["enable-flatpak-portal"] = false
alsa_monitor.enabled = false
libcamera_monitor.enabled = false
v4l2_monitor.enabled = false
LUA
    printf 'pcm_type.pipewire { lib "%s/libasound_module_pcm_pipewire.so" }\npcm.!default { type pipewire }\n' \
        "$plugins" > pw/asound-pipewire.conf
    python3 - "$work/pw/asound-pipewire.conf" > pw/alsa.conf <<'PY'
import sys
text = open("/usr/share/alsa/alsa.conf").read()
start = text.index("@hooks [")
end = text.index("\n]\n", start) + 3
sys.stdout.write(text[:start] + '@hooks [ { func load files [ "%s" ] errors false } ]\n' % sys.argv[1] + text[end:])
PY
    printf 'pcm.!default { type pulse server "unix:%s" }\n' "$work/pw/runtime/pulse/native" > pw/home/.asoundrc
    export XDG_RUNTIME_DIR=$work/pw/runtime PIPEWIRE_RUNTIME_DIR=$work/pw/runtime XDG_CONFIG_HOME=$work/pw/config
    HOME=$work/pw/home pipewire -c "$work/pw/pipewire.conf" 2> pw/server.log &
    servers+=($!)
    for _ in $(seq 150); do [[ -S pw/runtime/pulse/native ]] && break; sleep 0.1; done
    [[ -S pw/runtime/pulse/native ]] || { echo "pipewire did not start:"; cat pw/server.log; exit 1; }
    HOME=$work/pw/home wireplumber 2> pw/session.log &
    servers+=($!)
    sox -n -r 22050 -b 8 -e unsigned-integer -c 1 short.wav synth 0.1 sine 440 vol 0
    for _ in $(seq 20); do
        ALSA_CONFIG_PATH=$work/pw/alsa.conf timeout 5 aplay -q short.wav 2> /dev/null && break
        sleep 0.2
    done
    compare "PipeWire, its own ALSA plugin" HOME="$work/pw/config" ALSA_CONFIG_PATH="$work/pw/alsa.conf"
    compare "PipeWire, ALSA's pulse plugin into its pulse server" HOME="$work/pw/home" \
        PULSE_SERVER="unix:$work/pw/runtime/pulse/native"
fi

read -r silent_cpu silent_wall < <(KLARON_AUDIO=silent measure "$klaron" tone.voc /nopr /playi /nofancy)
awk -v s="$silent_cpu" -v sw="$silent_wall" 'BEGIN {
    printf "The same file on the silent sink:\n"
    printf "  klaron  %.4f s CPU in %.2f s  (%.2f%% of one core; target at most 1%%)\n", s, sw, 100 * s / sw
}'
