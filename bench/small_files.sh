#!/usr/bin/env bash
# Many small files, one process each, as a batch over a game's folder runs it: the time
# per file, wall and processor, of KLARON (plain mode, no playback), of cp and of SoX's
# compand used as a noise gate, each over the same 500 VOC files of 2 to 20 KB, in a
# folder of those 500 and in a folder where they lie among 5,000 entries. Page cache
# warm, on a tmpfs.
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

# One loop over the 500 files of a folder, every output into out/.
run_loop() {
    local folder=$1 tool=$2
    case $tool in
    klaron) for f in "$folder"/s*.voc; do "$klaron" "$f" "out/${f##*/}" /nofancy /noplay /over > /dev/null || return; done ;;
    cp) for f in "$folder"/s*.voc; do cp "$f" "out/${f##*/}" || return; done ;;
    sox) for f in "$folder"/s*.voc; do sox -q -D "$f" "out/${f##*/}" compand 0.01,0.05 -inf,-40.1,-inf,-40,-40 0 -90 0.05 || return; done ;;
    esac
}

# Its wall time and its processor time (user and system, the processes it started
# included), in seconds: on a machine busy with other work the second is the steadier.
loop() {
    local took TIMEFORMAT='%3R %3U %3S'
    rm -rf out && mkdir out
    took=$({ time run_loop "$1" "$2" > /dev/null; } 2>&1) || { echo "failed: $2 in $1" >&2; exit 1; }
    awk '{ printf "%.4f %.4f", $1, $2 + $3 }' <<< "$took"
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms_per_file() { awk -v t="$1" 'BEGIN { printf "%.2f", t * 1000 / 500 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

cat few/*.voc many/* > /dev/null  # warm the cache
echo "500 VOC files of 2-20 KB, one process each, on $(stat -f -c %T .), $runs rounds, medians"
echo "per file: wall time, then processor time (user + system); ratios are KLARON's over the other's"
printf '%-14s %9s %9s %9s %7s %7s %9s %9s %9s %7s %7s\n' folder "klaron ms" "cp ms" "sox ms" "/cp" "/sox" \
    "cpu ms" "cp cpu" "sox cpu" "/cp" "/sox"
tools=(klaron cp sox)
for folder in few many; do
    declare -a times=("" "" "") cpus=("" "" "")
    vs_cp="" vs_sox="" cpu_cp="" cpu_sox=""
    for ((i = 0; i < runs; i++)); do
        declare -a wall=() cpu=()
        for ((j = 0; j < 3; j++)); do
            t=$(((i + j) % 3))
            read -r "wall[t]" "cpu[t]" <<< "$(loop "$folder" "${tools[t]}")"
        done
        for t in 0 1 2; do
            times[t]+=" ${wall[t]}"
            cpus[t]+=" ${cpu[t]}"
        done
        vs_cp+=" $(ratio "${wall[0]}" "${wall[1]}")"
        vs_sox+=" $(ratio "${wall[0]}" "${wall[2]}")"
        cpu_cp+=" $(ratio "${cpu[0]}" "${cpu[1]}")"
        cpu_sox+=" $(ratio "${cpu[0]}" "${cpu[2]}")"
    done
    label=$([[ $folder == few ]] && echo "500 entries" || echo "5,000 entries")
    printf '%-14s %9s %9s %9s %7s %7s %9s %9s %9s %7s %7s\n' "$label" \
        "$(ms_per_file "$(median <<< "${times[0]}")")" "$(ms_per_file "$(median <<< "${times[1]}")")" \
        "$(ms_per_file "$(median <<< "${times[2]}")")" "$(median <<< "$vs_cp")" "$(median <<< "$vs_sox")" \
        "$(ms_per_file "$(median <<< "${cpus[0]}")")" "$(ms_per_file "$(median <<< "${cpus[1]}")")" \
        "$(ms_per_file "$(median <<< "${cpus[2]}")")" "$(median <<< "$cpu_cp")" "$(median <<< "$cpu_sox")"
done
