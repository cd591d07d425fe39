#!/usr/bin/env bash
# Makes demo/speech.voc: a few seconds of synthetic speech over a low background hiss, as
# an 8-bit mono Creative Voice File of 11025 samples a second. The hiss stays within about
# ten steps of the zero line, inside the default band, so the pauses between the words
# are what the default settings take out.
#
# Needs espeak-ng and sox (Debian packages espeak-ng, sox). Not run by the build:
#   demo/make-demo.sh
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

text="Listen to the quiet between the words. \
The hiss there is gone in the clean copy."

espeak-ng -v en-us -s 140 -g 6 -w "$work/voice.wav" "$text"
# Down to the sample rate of the file, peaks at -3 dB, half a second of quiet either side.
sox "$work/voice.wav" -r 11025 -c 1 "$work/voice-11k.wav" gain -n -3 pad 0.5 0.5
seconds=$(soxi -D "$work/voice-11k.wav")
# White noise at 5% of full scale: about 6 steps of an 8-bit sample.
sox -R -n -r 11025 -c 1 "$work/hiss.wav" synth "$seconds" whitenoise vol 0.05
# Mixed at full volume each, no dither (it would add a hiss of its own), 8-bit unsigned.
sox -R -m -v 1 "$work/voice-11k.wav" -v 1 "$work/hiss.wav" -D -b 8 -e unsigned-integer -c 1 speech.voc
ls -l speech.voc
