#!/usr/bin/env bash
# Installs the ALSA plugin's component into a staging prefix and checks it: the plugin under
# LIBDIR/alsa-lib, its configuration under share/alsa/alsa.conf.d naming the installed plugin, and
# arecord recording from "trevalon" through that configuration alone.
#   check_install.sh BUILD_DIR STAGE_DIR PLUGIN_DIR CONF_DIR
set -euo pipefail
build=$1 stage=$2 plugindir=$3 confdir=$4
rm -rf "$stage"
cmake --install "$build" --component trevalon_alsa --prefix "$stage/prefix" >/dev/null
prefix="$stage/prefix"
fail() { echo "alsa install check: $*" >&2; exit 1; }
plugin="$prefix/$plugindir/libasound_module_pcm_trevalon.so"
conf="$prefix/$confdir/50-trevalon.conf"
[ -f "$plugin" ] || fail "no $plugindir/libasound_module_pcm_trevalon.so"
nm -D --defined-only "$plugin" | grep ' _snd_pcm_trevalon_open$' >/dev/null || fail "the plugin exports no _snd_pcm_trevalon_open"
[ -f "$conf" ] || fail "no $confdir/50-trevalon.conf"
grep -qF "lib \"$plugin\"" "$conf" || fail "the configuration does not name the installed plugin: $(grep lib "$conf")"
grep -qF 'description "XMOS USB Audio (simulated Trevalon-200)"' "$conf" || fail "no product hint"
# The configuration names the installed plugin (above), so this records through it.
ALSA_CONFIG_PATH="$conf" HOME="$stage" timeout 60 \
    arecord -q -D trevalon -r 48000 -c 2 -f S32_LE -d 1 "$stage/out.wav" || fail "arecord through the installed configuration"
[ "$(stat -c %s "$stage/out.wav")" -eq $((44 + 48000 * 8)) ] || fail "the recording has $(stat -c %s "$stage/out.wav") bytes"
echo "alsa install check: passed"
