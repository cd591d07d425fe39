#!/usr/bin/env bash
# What playing costs the processor, against a plain player: KLARON playing a 10-second
# file and `aplay` playing the same samples, both through ALSA's default device to the
# same PulseAudio server (started here, as this user, with a null sink), in one run; then
# KLARON on its silent sink. Prints the CPU seconds of each, KLARON's share of one core
# and the ratio to aplay.
#
#   bench/playback_cpu.sh [path/to/klaron]
set -euo pipefail

klaron=$(realpath "${1:-build/klaron}")
work=$(mktemp -d)
server=
cleanup() {
    [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p runtime home
chmod 700 runtime

cat > server.pa <<PA
load-module module-null-sink sink_name=heard
set-default-sink heard
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/runtime/native
PA
printf 'pcm.!default { type pulse server "unix:%s" }\nctl.!default { type pulse server "unix:%s" }\n' \
    "$work/runtime/native" "$work/runtime/native" > home/.asoundrc
HOME=$work/home XDG_RUNTIME_DIR=$work/runtime PULSE_RUNTIME_PATH=$work/runtime \
    pulseaudio -n -F server.pa --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
    2> server.log &
server=$!
for _ in $(seq 150); do [[ -S runtime/native ]] && break; sleep 0.1; done
[[ -S runtime/native ]] || { echo "pulseaudio did not start:"; cat server.log; exit 1; }

# Ten seconds of a 440 Hz tone at 22050 Hz, 8-bit: as a voice file and as a WAV file.
sox -n -r 22050 -b 8 -e unsigned-integer -c 1 tone.wav synth 10 sine 440 vol 0.5
sox tone.wav tone.voc

export HOME=$work/home PULSE_SERVER=unix:$work/runtime/native
# Prints "cpu-seconds wall-seconds" of one command.
# (getrusage through wait4: microseconds, where time(1) gives hundredths).
measure() {
    python3 - "$@" <<'PY'
import os, subprocess, sys, time
start = time.monotonic()
child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, _, usage = os.wait4(child.pid, 0)
print("%.4f %.2f" % (usage.ru_utime + usage.ru_stime, time.monotonic() - start))
PY
}
read -r klaron_cpu klaron_wall < <(KLARON_AUDIO=device measure "$klaron" tone.voc /nopr /playi /nofancy)
read -r aplay_cpu aplay_wall < <(measure aplay -q tone.wav)
read -r silent_cpu silent_wall < <(KLARON_AUDIO=silent measure "$klaron" tone.voc /nopr /playi /nofancy)

awk -v k="$klaron_cpu" -v kw="$klaron_wall" -v a="$aplay_cpu" -v aw="$aplay_wall" \
    -v s="$silent_cpu" -v sw="$silent_wall" 'BEGIN {
    printf "10 s of sound through PulseAudio (null sink):\n"
    printf "  klaron  %.4f s CPU in %.2f s  (%.2f%% of one core)\n", k, kw, 100 * k / kw
    printf "  aplay   %.4f s CPU in %.2f s  (%.2f%% of one core)\n", a, aw, 100 * a / aw
    printf "  ratio klaron/aplay: %.2f  (target at most 3)\n", (a > 0 ? k / a : 0)
    printf "The same file on the silent sink:\n"
    printf "  klaron  %.4f s CPU in %.2f s  (%.2f%% of one core; target at most 1%%)\n", s, sw, 100 * s / sw
}'
