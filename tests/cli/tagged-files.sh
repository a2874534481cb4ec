#!/usr/bin/env bash
# lame-made files with tags (scripts/make-tagged-files.sh, in build/tagged): each plays as the
# bare stream, sample for sample and with its length, and --info shows its tag's text: the
# ID3v2 tag's (UTF-16 or ISO-8859-1, behind a cover of 1 or 2 MB) when there is no ID3v1 tag, the
# ID3v1 tag's when there are both.
# Usage: tagged-files.sh NATIVE_BIN_DIR TAGGED_DIR
source "$(dirname "$0")/lib.sh"
bin="$1"
dir="$2"
require_native "$bin"
[ -f "$dir/.ready-2" ] || skip "no tagged files in $dir (the tagged_files test makes them)"
decode="$bin/sonivane-decode"

"$decode" -o "$tmp/plain.raw" "$dir/plain.mp3" >/dev/null || fail "plain.mp3 does not decode"
plain_length="$("$decode" --info "$dir/plain.mp3" | sed -n 's/^length_ms=//p')"

# file, then the --info lines it must print
while IFS='|' read -r file title artist album year comment genre; do
  out="$("$decode" --info "$dir/$file")" || { fail "$file: --info failed"; continue; }
  for line in "title=$title" "artist=$artist" "album=$album" "year=$year" "comment=$comment" \
              "genre=$genre" "length_ms=$plain_length" "format=MPEG1 Layer3 Stereo 44100Hz" \
              "bitrate=128kb/s"; do
    grep -qxF -- "$line" <<<"$out" && pass || fail "$file: no line '$line' in:"$'\n'"$out"
  done
  "$decode" -o "$tmp/tagged.raw" "$dir/$file" >/dev/null
  cmp -s "$tmp/plain.raw" "$tmp/tagged.raw" && pass || fail "$file: PCM differs from plain.mp3's"
done <<'CASES'
cover-1mb.mp3|Cover Title|Cover Artist|Cover Album|2021|Comment text|Jazz
cover-2mb.mp3|Cover Title|Cover Artist|Cover Album|2021|Comment text|Jazz
latin1.mp3|Título|Ærtist||||
both-tags.mp3|Both Title|Both Artist||||
plain.mp3||||||
CASES
finish
