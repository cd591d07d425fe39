#!/usr/bin/env bash
# Many small files, one process each, as a batch over a game's folder runs it: the time
# per file of KLARON (plain mode, no playback), of cp and of SoX's compand used as a
# noise gate, each over the same 500 VOC files of 2 to 20 KB, in a folder of those 500
# and in a folder where they lie among 5,000 entries. Page cache warm, on a tmpfs.
#
#   bench/small_files.sh [--runs N] [--dir D] [path/to/klaron]
#
# Each round runs the three loops in an order turned by one each round; the medians of
# the rounds' times and of their ratios are printed.
# Needs python3 and sox.
set -euo pipefail

runs=5 dir="" klaron=build/klaron
while (($#)); do
    case $1 in
    --runs) runs=$2; shift ;;
    --dir) dir=$2; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) klaron=$1 ;;
    esac
    shift
done
klaron=$(realpath "$klaron")
if [[ -z $dir ]]; then
    dir=/dev/shm
    [[ -n ${TMPDIR:-} && $(stat -f -c %T "$TMPDIR") == tmpfs ]] && dir=$TMPDIR
fi
command -v sox > /dev/null || { echo "skipped: sox is not installed" >&2; exit 77; }
work=$(mktemp -d "$dir/klaron-small-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# 500 VOC files of one sound block each, 2 to 20 KB of speech-like samples at 11,111 Hz,
# in "few/" alone and in "many/" among 4,500 other small files.
python3 - <<'EOF'
import os, random, struct
random.seed(1)
os.makedirs("few"); os.makedirs("many")
for i in range(500):
    n = random.randint(2000, 20000)
    samples = bytearray()
    while len(samples) < n:
        samples += bytes(random.randint(118, 138) for _ in range(random.randint(200, 2000)))
        samples += bytes(random.randint(0, 255) for _ in range(random.randint(20, 300)))
    body = bytes([166, 0]) + bytes(samples[:n])
    data = (b"Creative Voice File\x1a" + struct.pack("<HHH", 26, 0x010A, 0x1129) +
            struct.pack("<I", 1 | len(body) << 8) + body + b"\0")
    for folder in ("few", "many"):
        with open(f"{folder}/s{i:03d}.voc", "wb") as f:
            f.write(data)
for i in range(4500):
    with open(f"many/other{i:04d}.dat", "wb") as f:
        f.write(b"x" * 64)
EOF

# One loop over the 500 files of a folder, every output into out/; its wall time.
loop() {
    local folder=$1 tool=$2 start
    rm -rf out && mkdir out
    start=$EPOCHREALTIME
    case $tool in
    klaron) for f in "$folder"/s*.voc; do "$klaron" "$f" "out/${f##*/}" /nofancy /noplay /over > /dev/null || return; done ;;
    cp) for f in "$folder"/s*.voc; do cp "$f" "out/${f##*/}" || return; done ;;
    sox) for f in "$folder"/s*.voc; do sox -q -D "$f" "out/${f##*/}" compand 0.01,0.05 -inf,-40.1,-inf,-40,-40 0 -90 0.05 || return; done ;;
    esac
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }'
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms_per_file() { awk -v t="$1" 'BEGIN { printf "%.2f", t * 1000 / 500 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

cat few/*.voc many/* > /dev/null  # warm the cache
echo "500 VOC files of 2-20 KB, one process each, on $(stat -f -c %T .), $runs rounds, medians"
printf '%-14s %11s %11s %11s %9s %9s\n' folder "klaron ms" "cp ms" "sox ms" "/cp" "/sox"
tools=(klaron cp sox)
for folder in few many; do
    declare -a times=("" "" "") vs_cp="" vs_sox=""
    for ((i = 0; i < runs; i++)); do
        declare -a round=()
        for ((j = 0; j < 3; j++)); do
            t=$(((i + j) % 3))
            round[t]=$(loop "$folder" "${tools[t]}")
        done
        for t in 0 1 2; do times[t]+=" ${round[t]}"; done
        vs_cp+=" $(ratio "${round[0]}" "${round[1]}")"
        vs_sox+=" $(ratio "${round[0]}" "${round[2]}")"
    done
    label=$([[ $folder == few ]] && echo "500 entries" || echo "5,000 entries")
    printf '%-14s %11s %11s %11s %9s %9s\n' "$label" \
        "$(ms_per_file "$(median <<< "${times[0]}")")" "$(ms_per_file "$(median <<< "${times[1]}")")" \
        "$(ms_per_file "$(median <<< "${times[2]}")")" "$(median <<< "$vs_cp")" "$(median <<< "$vs_sox")"
done
