#!/usr/bin/env bash
# What the full-screen panel costs: the whole program on a 256 MiB flat file, once with the
# panel (a pseudo-terminal of 80x25 with 256 colours) and once in plain mode on the same
# kind of terminal, best of five runs each. Prints both times, their ratio and the bytes
# each run sent to the terminal.
#
#   bench/panel_overhead.sh [path/to/klaron] [work directory]
set -euo pipefail

klaron=$(realpath "${1:-build/klaron}")
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"

# 2 MiB of hiss (sample values 125 to 131) and 2 MiB of loud noise, repeated to 256 MiB.
if [[ ! -f bench.snd || $(stat -c %s bench.snd) -ne 268435456 ]]; then
    head -c 2097152 /dev/urandom | tr '\000-\377' '\175-\203' > hiss.part
    head -c 2097152 /dev/urandom > noise.part
    cat hiss.part noise.part > tile.part
    for _ in $(seq 64); do cat tile.part; done > bench.snd
    rm -f hiss.part noise.part tile.part
fi

# Runs klaron with the given mode option on a fresh 80x25 pseudo-terminal; prints
# "seconds bytes".
run() {
    local mode=$1
    rm -f out.snd terminal.log
    local start end
    start=$(date +%s.%N)
    script -qfe -c "stty cols 80 rows 25; TERM=xterm-256color '$klaron' bench.snd out.snd /o /nopause $mode" \
        terminal.log < /dev/null > /dev/null
    end=$(date +%s.%N)
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') $(stat -c %s terminal.log)"
}

# The machine is shared, so the two modes take turns and each keeps its best time.
rounds=${ROUNDS:-5}
plainTime="" panelTime=""
for _ in $(seq "$rounds"); do
    read -r seconds plainBytes < <(run /nofancy)
    plainTime=$(awk -v a="$seconds" -v b="${plainTime:-1e9}" 'BEGIN { print (a < b ? a : b) }')
    read -r seconds panelBytes < <(run /fancy)
    panelTime=$(awk -v a="$seconds" -v b="${panelTime:-1e9}" 'BEGIN { print (a < b ? a : b) }')
done
rm -f out.snd terminal.log

printf 'plain mode:       %6.3f s, %9d bytes to the terminal\n' "$plainTime" "$plainBytes"
printf 'full-screen mode: %6.3f s, %9d bytes to the terminal\n' "$panelTime" "$panelBytes"
awk -v a="$panelTime" -v b="$plainTime" 'BEGIN { printf "time ratio full-screen / plain: %.3f (limit 1.100)\n", a / b }'
