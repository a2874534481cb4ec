#!/usr/bin/env bash
# Makes, once, MP3 files shaped like a user's collection in DIR (a marker records that they are
# complete): the same 3 s of lame-encoded audio bare, with an ID3v2 tag (UTF-16 text and a cover
# of 1 MB or 2 MB), with ISO-8859-1 text, with both an ID3v1 and an ID3v2 tag, and with an ID3v2.4
# tag of Cyrillic, Greek and CJK text and a real front cover (PNG, written by mutagen). lame and
# sox are deterministic, so the audio frames of every file are the same.
#   make-tagged-files.sh DIR
set -euo pipefail
dir="$1"
mkdir -p "$dir"
# Two trees' tests may ask at once: one makes the files, the other waits and finds them made.
exec 9>"$dir/.lock"
flock 9
[ -f "$dir/.ready-2" ] && exit 0
sox -R -n -r 44100 -c 2 -b 16 "$dir/signal.wav" synth 3 sine 220-660 sine 330 vol 0.5 2>/dev/null
# A cover picture: a JPEG's first and last bytes around 2^doublings kilobytes that look like
# frame syncs every kilobyte.
cover() {
  { printf '\xff\xfb\x90\x64'; head -c 1020 /dev/zero | tr '\0' 'U'; } >"$dir/block"
  for _ in $(seq 1 "$1"); do
    cat "$dir/block" "$dir/block" >"$dir/block2"
    mv "$dir/block2" "$dir/block"
  done
  { printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00'; cat "$dir/block"; printf '\xff\xd9'; } >"$2"
  rm -f "$dir/block"
}
cover 10 "$dir/cover-1mb.jpg"
cover 11 "$dir/cover-2mb.jpg"
fields=(--tt "Cover Title" --ta "Cover Artist" --tl "Cover Album" --ty 2021 --tc "Comment text"
        --tg Jazz)
lame --quiet -b 128 "$dir/signal.wav" "$dir/plain.mp3"
lame --quiet -b 128 --id3v2-only --id3v2-utf16 "${fields[@]}" --ti "$dir/cover-1mb.jpg" \
  "$dir/signal.wav" "$dir/cover-1mb.mp3"
lame --quiet -b 128 --id3v2-only --id3v2-utf16 "${fields[@]}" --ti "$dir/cover-2mb.jpg" \
  "$dir/signal.wav" "$dir/cover-2mb.mp3"
lame --quiet -b 128 --id3v2-only --id3v2-latin1 --tt "Título" --ta "Ærtist" "$dir/signal.wav" \
  "$dir/latin1.mp3"
lame --quiet -b 128 --add-id3v2 --tt "Both Title" --ta "Both Artist" "$dir/signal.wav" \
  "$dir/both-tags.mp3"
lame --quiet -b 128 "$dir/signal.wav" "$dir/unicode-cover.mp3"
# A cover with a picture on it: a gradient behind a disc.
convert -size 240x240 gradient:'#20407f-#e0a030' -fill '#f4f0e8' -draw 'circle 120,120 120,40' \
  -fill '#202020' -draw 'circle 120,120 120,100' "$dir/cover.png"
/usr/bin/python3 - "$dir/unicode-cover.mp3" "$dir/cover.png" <<'PY'
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TPE2, TRCK, TDRC, TCON, COMM, APIC
tags = ID3()
tags.add(TIT2(encoding=3, text="Песня о море"))
tags.add(TPE1(encoding=3, text="Αρτίστας"))
tags.add(TALB(encoding=3, text="音楽の旅"))
tags.add(TPE2(encoding=3, text="Ensemble"))
tags.add(TRCK(encoding=3, text="3/12"))
tags.add(TDRC(encoding=3, text="2024"))
tags.add(TCON(encoding=3, text="Chanson"))
tags.add(COMM(encoding=3, lang="eng", desc="", text="Note \U0001F3B5"))
tags.add(APIC(encoding=0, mime="image/png", type=3, desc="", data=open(sys.argv[2], "rb").read()))
tags.save(sys.argv[1], v2_version=4)
PY
rm -f "$dir/signal.wav" "$dir"/cover-*.jpg "$dir/cover.png"
touch "$dir/.ready-2"
