#!/usr/bin/env bash
# The whole program on big files, page cache warm, plain mode, no playback: its wall time
# against dd copying the same file through a 32 KB buffer (the floor for any program that
# reads and writes that way) and against cp, and its peak memory.
#
#   bench/whole_program.sh [path/to/klaron] [MiB]
#
# Makes a file with a 32-byte header, a Creative Voice File of 1 MiB blocks and an 8-bit
# WAV file, all of the given size (256 MiB unless told), in a scratch directory that is
# removed afterwards.
# Needs python3 and /usr/bin/time (Debian package "time").
set -euo pipefail

klaron=$(realpath "${1:-build/klaron}")
mib=${2:-256}
runs=7
work=$(mktemp -d "${TMPDIR:-/tmp}/klaron-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Speech-like data: stretches of hiss inside the default band, now and then a burst of
# signal. One MiB of it, repeated.
python3 - "$mib" <<'EOF'
import random, struct, sys
mib = int(sys.argv[1])
random.seed(1)
unit = bytearray()
while len(unit) < 1 << 20:
    unit += bytes(random.randint(118, 138) for _ in range(random.randint(500, 5000)))
    unit += bytes(random.randint(0, 255) for _ in range(random.randint(20, 400)))
unit = bytes(unit[:1 << 20])

with open("flat.snd", "wb") as f:
    f.write(bytes(32))
    for _ in range(mib):
        f.write(unit)
    f.truncate(mib << 20)

with open("blocks.voc", "wb") as f:
    f.write(b"Creative Voice File\x1a" + struct.pack("<HHH", 26, 0x010A, 0x1129))
    body = len(unit)
    for i in range(mib):
        if i == 0:
            f.write(struct.pack("<I", 1 | body << 8) + bytes([166, 0]) + unit[:body - 2])
        else:
            f.write(struct.pack("<I", 2 | body << 8) + unit)
    f.write(b"\0")

with open("sound.wav", "wb") as f:
    data = (mib << 20) - 44
    f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 11025, 11025, 1, 8) + b"data" + struct.pack("<I", data))
    for _ in range(mib):
        f.write(unit)
    f.truncate(mib << 20)
EOF

# Wall time in seconds of one run, its output removed first.
timed() {
    local output=$1; shift
    rm -f "$output"
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}

lesser() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

# Peak resident memory in KiB of one run.
peak() {
    local output=$1; shift
    rm -f "$output"
    /usr/bin/time -f '%M' -o peak.txt "$@" > /dev/null
    cat peak.txt
}

sync  # no writeback of the new files during the runs
printf '%-12s %10s %10s %10s %10s %10s %10s %14s\n' file MiB "klaron s" "dd s" "cp s" "vs dd" "vs cp" "peak KiB"
for input in flat.snd blocks.voc sound.wav; do
    out=out.${input##*.}
    cat "$input" > /dev/null  # warm the cache
    size=$(($(stat -c %s "$input") >> 20))
    # The three take turns, so that other load on the machine falls on all of them alike;
    # the best of the runs counts.
    k="" d="" c=""
    for ((i = 0; i < runs; i++)); do
        k=$(lesser "$(timed "$out" "$klaron" "$input" "$out" /nofancy /noplay /over)" "$k")
        d=$(lesser "$(timed "$out" dd if="$input" of="$out" bs=32768 status=none)" "$d")
        c=$(lesser "$(timed "$out" cp "$input" "$out")" "$c")
    done
    m=$(peak "$out" "$klaron" "$input" "$out" /nofancy /noplay /over)
    awk -v f="$input" -v s="$size" -v k="$k" -v d="$d" -v c="$c" -v m="$m" \
        'BEGIN { printf "%-12s %10d %10s %10s %10s %10.2f %10.2f %14s\n", f, s, k, d, c, k / d, k / c, m }'
done
