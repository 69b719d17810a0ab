#!/usr/bin/env bash
# The plugin refuses fields it cannot serve when the PCM is opened, naming the field, instead of
# recording for ever (a rate of 1 Hz) or clipping the signal it was asked for. Each case is one
# PCM definition beside the plugin's type; arecord must fail at once and say which field.
#   plugin_refusals.sh TYPE_CONF WORK_DIR
set -uo pipefail
type_conf=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# name|field|definition
cases=(
    "rate of one hertz|rates|rates [ 1 ]"
    "rate above the device's|rates|rates [ 48000 384000 ]"
    "offset beyond 24 bits|offsets|offsets [ 8388608 0 ]"
    "offset whose noise clips|offsets|offsets [ 8388600 0 ] noise 40"
    "one offset|offsets|offsets [ 5 ]"
    "negative seed|seed|seed -1"
    "seed beyond 32 bits|seed|seed 4294967296"
    "negative noise|noise|noise -3"
    "unknown format|formats|formats [ \"S16_LE\" ]"
    "busy as a word|busy|busy maybe"
    "card beyond ALSA's|card|card 32"
    "empty lock path|lock|lock \"\""
    "unit 0|unit|unit 0"
    "unit beyond a station's|unit|unit 9"
    "empty port|port|port \"\""
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name field definition <<<"$entry"
    conf="$work/case.conf"
    printf 'pcm.refused {\n\ttype trevalon\n\t%s\n}\n' "$definition" >"$conf"
    if ALSA_CONFIG_PATH="$type_conf:$conf" HOME="$work" timeout 20 \
        arecord -q -D refused -r 48000 -c 2 -f S24_3LE -d 1 "$work/out.wav" 2>"$work/err"; then
        fail "$name: recorded"
    elif ! grep -q "Invalid value for $field" "$work/err"; then
        fail "$name: the refusal does not name $field: $(cat "$work/err")"
    fi
done
# The same harness records from a definition the plugin can serve.
printf 'pcm.served {\n\ttype trevalon\n\trates [ 4000 48000 ]\n\toffsets [ -8388568 8388567 ] noise 40\n}\n' >"$work/good.conf"
ALSA_CONFIG_PATH="$type_conf:$work/good.conf" HOME="$work" timeout 20 \
    arecord -q -D served -r 48000 -c 2 -f S24_3LE -d 1 "$work/out.wav" || fail "a servable definition did not record"
[ "$failures" -eq 0 ] && echo "plugin refusals: passed"
exit $((failures > 0))
