#!/usr/bin/env bash
# One run of the whole program in an empty folder and in a folder of 20,000 other files:
# the DOS names it resolves must not cost a listing of the folder at every call, so the
# two figures should be the same within noise. Plain mode, no playback, a small 8-bit WAV
# input cleaned into a new output, the median of many runs taken in turn in each folder.
#
#   bench/folder_size.sh [path/to/klaron] [files] [runs]
#
# Needs python3.
set -euo pipefail

klaron=$(realpath "${1:-build/klaron}")
files=${2:-20000}
runs=${3:-31}
work=$(mktemp -d "${TMPDIR:-/tmp}/klaron-folder-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty" "$work/full"

python3 - "$work" "$files" <<'PY'
import os, random, struct, sys
work, files = sys.argv[1], int(sys.argv[2])
random.seed(1)
data = bytes(random.randint(118, 138) for _ in range(8000))
fmt = struct.pack("<HHIIHH", 1, 1, 8000, 8000, 1, 8)
wav = b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE"
wav += b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
for folder in ("empty", "full"):
    with open(os.path.join(work, folder, "song.wav"), "wb") as f:
        f.write(wav)
for n in range(files):
    open(os.path.join(work, "full", "take%05d.wav" % n), "wb").close()
PY

# Milliseconds of one run in the folder given, the output removed afterwards.
run_ms() {
    local start end
    start=$(date +%s%N)
    (cd "$1" && "$klaron" song.wav clean.wav /noplay /nofancy /nopause < /dev/null > /dev/null)
    end=$(date +%s%N)
    rm -f "$1/clean.wav"
    echo $(((end - start) / 1000))
}

empty=() full=()
run_ms "$work/empty" > /dev/null  # the program and its libraries in the page cache
for ((i = 0; i < runs; i++)); do
    empty+=("$(run_ms "$work/empty")")
    full+=("$(run_ms "$work/full")")
done

median_ms() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {printf "%.2f", a[int((NR + 1) / 2)] / 1000}'; }
printf 'one run, median of %d:  empty folder %s ms   folder of %d files %s ms\n' \
    "$runs" "$(median_ms "${empty[@]}")" "$files" "$(median_ms "${full[@]}")"
