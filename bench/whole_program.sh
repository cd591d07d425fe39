#!/usr/bin/env bash
# The whole program on big files, page cache warm, plain mode, no playback: its wall time
# against dd copying the same file through a 32 KB buffer (the floor for any program that
# reads and writes that way) and through a 1 MB one, against cp, and its peak memory;
# then plain mode on a terminal (a pseudo-terminal from script) against the same run
# with its output redirected.
#
#   bench/whole_program.sh [--large] [--mib N] [--runs N] [--dir D] [path/to/klaron]
#
# --large: 2 GiB files instead of 256 MiB (--mib sets any size). --runs: rounds
# (11 unless told; 5 with --large). --dir: where the files go, a tmpfs (/dev/shm unless
# TMPDIR is one), so that no disk takes part.
#
# Four kinds of file, one after another, each removed before the next is made: a flat
# file with a 32-byte header, a Creative Voice File of the longest blocks a block header
# can give (16 MiB - 1), one of 256 blocks, and an 8-bit WAV file. Each round runs
# KLARON and every reference once, in an order turned by one each round, so that other
# load on the machine falls on all of them alike; a ratio is taken within each round,
# and the median of the rounds' ratios is printed. The wall-time ratios are followed by
# the processor-time ratio to dd bs=32k (user and system time of each run), which load
# from other programs on a shared machine disturbs least.
# Needs python3, /usr/bin/time (Debian package "time") and script (bsdutils).
set -euo pipefail

mib=256 runs="" dir="" klaron=build/klaron
while (($#)); do
    case $1 in
    --large) mib=2048 ;;
    --mib) mib=$2; shift ;;
    --runs) runs=$2; shift ;;
    --dir) dir=$2; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) klaron=$1 ;;
    esac
    shift
done
[[ -n $runs ]] || runs=$((mib > 1024 ? 5 : 11))
klaron=$(realpath "$klaron")
if [[ -z $dir ]]; then
    dir=/dev/shm
    [[ -n ${TMPDIR:-} && $(stat -f -c %T "$TMPDIR") == tmpfs ]] && dir=$TMPDIR
fi
work=$(mktemp -d "$dir/klaron-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fs=$(stat -f -c %T .)

# Speech-like data: stretches of hiss inside the default band, now and then a burst of
# signal. One MiB of it, repeated.
make_input() {
    python3 - "$1" "$mib" <<'EOF'
import random, struct, sys
kind, mib = sys.argv[1], int(sys.argv[2])
random.seed(1)
unit = bytearray()
while len(unit) < 1 << 20:
    unit += bytes(random.randint(118, 138) for _ in range(random.randint(500, 5000)))
    unit += bytes(random.randint(0, 255) for _ in range(random.randint(20, 400)))
unit = bytes(unit[:1 << 20])
size = mib << 20

def samples(f, count):  # count bytes of the repeated unit
    while count > 0:
        piece = unit[:count]
        f.write(piece)
        count -= len(piece)

def voc(f, block):  # one type-1 block, then type-2 blocks, all of block bytes at most
    f.write(b"Creative Voice File\x1a" + struct.pack("<HHH", 26, 0x010A, 0x1129))
    left, first = size - 27, True
    while left > 4:
        body = min(block, left - 4)
        if first:
            f.write(struct.pack("<I", 1 | body << 8) + bytes([166, 0]))
            samples(f, body - 2)
        else:
            f.write(struct.pack("<I", 2 | body << 8))
            samples(f, body)
        left -= 4 + body
        first = False
    f.write(b"\0")

with open(kind, "wb") as f:
    if kind == "flat.snd":
        f.write(bytes(32))
        samples(f, size - 32)
    elif kind == "long.voc":
        voc(f, (1 << 24) - 1)
    elif kind == "blocks.voc":
        voc(f, -(-(size - 27) // 256) - 4)
    else:
        data = size - 44
        f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 1, 11025, 11025, 1, 8) + b"data" + struct.pack("<I", data))
        samples(f, data)
EOF
}

# Wall time and processor time (user and system, the run's own) in seconds of one run,
# its output removed first. The processor time is what other load on a shared machine
# disturbs least.
timed() {
    local output=$1
    shift
    rm -f "$output"
    python3 -c '
import os, sys, time
start = time.perf_counter()
pid = os.posix_spawnp(sys.argv[1], sys.argv[1:], os.environ,
                      file_actions=[(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
_, status, usage = os.wait4(pid, 0)
wall = time.perf_counter() - start
if status != 0:
    sys.exit("failed: " + " ".join(sys.argv[1:]))
print(f"{wall:.4f} {usage.ru_utime + usage.ru_stime:.4f}")' "$@" || exit 1
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# Peak resident memory in KiB of one run.
peak() {
    local output=$1
    shift
    rm -f "$output"
    /usr/bin/time -f '%M' -o peak.txt "$@" > /dev/null
    cat peak.txt
}

echo "files of $mib MiB on $fs ($dir), $runs rounds, medians; ratios are KLARON's time over the other's"
printf '%-11s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n' file "klaron s" "dd32k s" "dd1M s" "cp s" \
    "/dd32k" "/dd1M" "/cp" "cpu/dd32k" "peak KiB"
for input in flat.snd long.voc blocks.voc sound.wav; do
    make_input "$input"
    out=out.${input##*.}
    sync  # no writeback of the new file during the runs
    cat "$input" > /dev/null  # warm the cache
    commands=(
        "$klaron $input $out /nofancy /noplay /over"
        "dd if=$input of=$out bs=32768 status=none"
        "dd if=$input of=$out bs=1M status=none"
        "cp $input $out"
    )
    declare -a times=("" "" "" "") ratios=("" "" "" "")
    cpu_ratios=""
    for ((i = 0; i < runs; i++)); do
        declare -a round=() cpu=()
        for ((j = 0; j < 4; j++)); do
            c=$(((i + j) % 4))
            # shellcheck disable=SC2086
            read -r round[c] cpu[c] <<< "$(timed "$out" ${commands[c]})"
        done
        for c in 0 1 2 3; do
            times[c]+=" ${round[c]}"
            ratios[c]+=" $(ratio "${round[0]}" "${round[c]}")"
        done
        cpu_ratios+=" $(ratio "${cpu[0]}" "${cpu[1]}")"
    done
    # shellcheck disable=SC2086
    m=$(peak "$out" ${commands[0]})
    printf '%-11s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n' "$input" \
        "$(median <<< "${times[0]}")" "$(median <<< "${times[1]}")" "$(median <<< "${times[2]}")" \
        "$(median <<< "${times[3]}")" "$(median <<< "${ratios[1]}")" "$(median <<< "${ratios[2]}")" \
        "$(median <<< "${ratios[3]}")" "$(median <<< "$cpu_ratios")" "$m"
    [[ $input == flat.snd ]] || rm -f "$input"
done

# Plain mode on a terminal: script gives the program a pseudo-terminal and copies what
# it sends to /dev/null; the redirected run goes through script too, so both pay for it.
on_terminal="TERM=xterm $klaron flat.snd out.snd /nofancy /noplay /over"
t="" r="" q=""
for ((i = 0; i < runs; i++)); do
    if ((i % 2)); then
        read -r b _ <<< "$(timed out.snd script -qec "$on_terminal > /dev/null" /dev/null)"
        read -r a _ <<< "$(timed out.snd script -qec "$on_terminal" /dev/null)"
    else
        read -r a _ <<< "$(timed out.snd script -qec "$on_terminal" /dev/null)"
        read -r b _ <<< "$(timed out.snd script -qec "$on_terminal > /dev/null" /dev/null)"
    fi
    t+=" $a" r+=" $b" q+=" $(ratio "$a" "$b")"
done
rm -f flat.snd out.snd
printf '\n%-26s %9s %12s %9s\n' "plain mode, flat file" "terminal s" "redirected s" ratio
printf '%-26s %9s %12s %9s\n' "" "$(median <<< "$t")" "$(median <<< "$r")" "$(median <<< "$q")"
