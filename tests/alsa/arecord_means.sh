#!/usr/bin/env bash
# Records 4 s from the PCM "trevalon" (or PCM) with arecord through the given configuration alone
# and checks the file: 48000 Hz, 2 channels, 3-byte samples, 192000 frames, channel means at the
# simulated offsets (-1200 and 3400, or LEFT and RIGHT) within what the noise allows, and no sample
# beyond the noise.
#   arecord_means.sh CONFIG WORK_DIR [PCM LEFT RIGHT]
set -euo pipefail
config=$1 work=$2 pcm=${3:-trevalon} left=${4:--1200} right=${5:-3400}
rm -rf "$work" && mkdir -p "$work"
# The user's ALSA files stay out: the configuration replaces alsa.conf, which would load them.
ALSA_CONFIG_PATH="$config" HOME="$work" timeout 60 \
    arecord -q -D "$pcm" -r 48000 -c 2 -f S24_3LE -d 4 "$work/out.wav"
python3 - "$work/out.wav" "$left" "$right" <<'CHECK'
import sys, wave
w = wave.open(sys.argv[1])
offsets = (int(sys.argv[2]), int(sys.argv[3]))
assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (48000, 2, 3), w.getparams()
frames = w.getnframes()
assert frames == 192000, frames
data = w.readframes(frames)
samples = [int.from_bytes(data[i:i + 3], "little", signed=True) for i in range(0, len(data), 3)]
for channel, offset in enumerate(offsets):
    values = samples[channel::2]
    mean = sum(values) / frames
    # Noise of +-40, even: the mean of 192000 samples is within 0.2 of the offset (4 sigma).
    assert abs(mean - offset) < 0.2, (channel, mean)
    assert offset - 40 <= min(values) and max(values) <= offset + 40, (channel, min(values), max(values))
    assert min(values) < max(values), "no noise"
print("arecord: means", [sum(samples[c::2]) / frames for c in (0, 1)])
CHECK
