#!/bin/bash
# One hour of 48 kHz stereo WAV resampled to 44.1 kHz into WAV through the whole pipeline
# ("aresample"), against `sox in.wav -r 44100 out.wav` in the same run. Targets: faster than
# sox, and at least 100 times real time.
source "$(dirname "$0")/e2e_common.sh"

command -v sox >/dev/null || { echo "skipped: sox is not installed"; exit 0; }

secs=${SECONDS_OF_AUDIO:-3600}
wav=$work/resample_in.wav
make_wav "$secs" "$wav"
warm "$wav"

ours() { zembra -i "$wav" -af aresample=44100 -c:a pcm_s16le "$work/out.wav"; rm -f "$work/out.wav"; }
theirs() { sox -V1 "$wav" -r 44100 "$work/sox.wav"; rm -f "$work/sox.wav"; }
t_ours=$(best_of 3 ours)
t_sox=$(best_of 3 theirs)

printf 'zembra: %.3f s (%.0fx real time)\n' "$t_ours" "$(echo "$secs / $t_ours" | bc -l)"
printf 'sox:    %.3f s (%.0fx real time)\n' "$t_sox" "$(echo "$secs / $t_sox" | bc -l)"
echo "sox/zembra time ratio: $(ratio "$t_sox" "$t_ours") (target above 1; real time target 100x)"
