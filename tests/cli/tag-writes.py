#!/usr/bin/python3
"""sonivane-tag over files tagged by the real taggers, checked with mutagen and mpg123.

    tag-writes.py NATIVE_BIN
    tag-writes.py --dialog HOSTSIM

With --dialog the same edits go through the plug-in's file information dialog instead: hostsim
(under wine, in a display) opens it on each file, sets every field and presses Save; the checks
are the same, but for the file's Unix mode, which the Windows build does not know.

A short MP3 from lame is tagged by mutagen (ID3v2.3 and 2.4; ISO-8859-1, UTF-16 and UTF-8
text; a 1 MB cover; TXXX ReplayGain, RVA2, PRIV, GEOB, a described comment, a frame no one
knows), eyeD3, id3v2, loudgain and lame itself, given APEv2 (mp3gain) and Lyrics3v2 blocks
before an ID3v1 tag, or given tags built here that the editor does not write (2.2,
unsynchronised, compressed). Each file gets every field set with Latin, Cyrillic, Greek, CJK
and U+1F3B5 text. Then, for a tag the editor writes: mutagen reads exactly that text in every field; every
other frame keeps its bytes and order; the audio and the tags at the end keep their bytes;
mpg123 decodes the same PCM; the file keeps its mode, and no temporary file stays. For a tag
it does not write (also one over 64 MB): its bytes stay, the exit status is 1 and the ID3v1 tag
still takes the text. A file the user may not write, or whose folder the user may not write
(run as nobody when root), stays as it was with "the file is read-only". A table of the results
closes the run.
Exit status 77 when a tool it needs is missing.
"""
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

try:
    from mutagen import id3
except ImportError:
    print("skipped: mutagen is not installed for /usr/bin/python3")
    sys.exit(77)

FIELDS = [  # sonivane-tag's name, the frame IDs that hold it, the text written
    ("title", ("TIT2",), "Caf\u00e9 del Mar"),
    ("artist", ("TPE1",), "\u041a\u0438\u043d\u043e"),
    ("album", ("TALB",), "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac"),
    ("albumartist", ("TPE2",), "\u6771\u4eac\u4e8b\u5909"),
    ("track", ("TRCK",), "7/12"),
    ("year", ("TYER", "TDRC"), "2024"),
    ("genre", ("TCON",), "Rock"),
    ("comment", ("COMM",), "Note \U0001F3B5 ok"),
]
FIELD_IDS = {frame_id for _, ids, _ in FIELDS for frame_id in ids}


# ---- Bytes of files ------------------------------------------------------------------------

def syncsafe(n):
    return bytes((n >> s) & 0x7F for s in (21, 14, 7, 0))


def unsyncsafe(b):
    return b[0] << 21 | b[1] << 14 | b[2] << 7 | b[3]


def tag_size(data):
    """The whole size of the ID3v2 tag at the start, 0 without one."""
    if data[:3] != b"ID3":
        return 0
    return 10 + unsyncsafe(data[6:10]) + (10 if data[3] == 4 and data[5] & 0x10 else 0)


def frames(data):
    """The frames of a 2.3 or 2.4 tag at the start: (id, whole frame bytes), in order."""
    end = tag_size(data)
    version, flags = data[3], data[5]
    at = 10
    if flags & 0x40:
        at += 4 + struct.unpack(">I", data[10:14])[0] if version == 3 else unsyncsafe(data[10:14])
    out = []
    while at + 10 <= end and data[at] != 0:
        size_bytes = data[at + 4:at + 8]
        size = unsyncsafe(size_bytes) if version == 4 else struct.unpack(">I", size_bytes)[0]
        out.append((data[at:at + 4].decode("latin-1"), data[at:at + 10 + size]))
        at += 10 + size
    return out


def comment_without_description(frame):
    body = frame[10:]
    encoding, rest = body[0], body[4:]
    if encoding in (1, 2):
        for i in range(0, len(rest) - 1, 2):
            if rest[i:i + 2] == b"\0\0":
                return rest[:i] in (b"", b"\xff\xfe", b"\xfe\xff")
        return False
    return rest[:1] == b"\0"


def other_frames(data):
    """The frames the editor does not own."""
    return [f for i, f in frames(data)
            if i not in FIELD_IDS or (i == "COMM" and not comment_without_description(f))]


def tail_start(data):
    """Where the tags at the end begin (APEv2, Lyrics3v2, ID3v1 peeled in any order)."""
    end = len(data)
    while True:
        if data[end - 32:end - 24] == b"APETAGEX":
            size, _, flags = struct.unpack("<III", data[end - 20:end - 8])
            end -= size + (32 if flags & 0x80000000 else 0)
        elif data[end - 9:end] == b"LYRICS200":
            end -= int(data[end - 15:end - 9]) + 15
        elif end >= 128 and data[end - 128:end - 125] == b"TAG":
            end -= 128
        else:
            return end


def describe(data):
    """The tags of a file in a few words: "2.3 (1049 KB) + 105 B tail + ID3v1"."""
    parts = []
    if tag_size(data):
        parts.append(f"2.{data[3]} ({tag_size(data)} B, {len(frames(data)) if data[3] > 2 else '?'}"
                     " frames)")
    tail = tail_start(data)
    v1 = id3v1(data) is not None
    if len(data) - tail - (128 if v1 else 0) > 0:
        parts.append(f"{len(data) - tail - (128 if v1 else 0)} B APEv2/Lyrics3")
    if v1:
        parts.append("ID3v1")
    return " + ".join(parts) or "none"


def id3v1(data):
    return data[-128:] if len(data) >= 128 and data[-128:-125] == b"TAG" else None


def apev2(items):
    body = b"".join(struct.pack("<II", len(v), 0) + k + b"\0" + v for k, v in items)
    def part(flags):
        return b"APETAGEX" + struct.pack("<IIII", 2000, len(body) + 32, len(items), flags) + bytes(8)
    return part(0xA0000000) + body + part(0x80000000)


def lyrics3():
    body = b"LYRICSBEGININD0000210EAL00012Sonivane Lyr"
    return body + b"%06d" % len(body) + b"LYRICS200"


def id3v1_block(title):
    return b"TAG" + title.ljust(30, b" ") + bytes(94) + b"\x0c"


def unsynchronise(b):
    out = bytearray()
    for i, c in enumerate(b):
        out.append(c)
        if c == 0xFF and (i + 1 == len(b) or b[i + 1] >= 0xE0 or b[i + 1] == 0):
            out.append(0)
    return bytes(out)


def raw_tag(version, frame_list, flags=0, padding=64):
    body = b""
    for frame_id, payload, frame_flags in frame_list:
        if version == 2:
            body += frame_id + len(payload).to_bytes(3, "big") + payload
        else:
            size = syncsafe(len(payload)) if version == 4 else len(payload).to_bytes(4, "big")
            body += frame_id + size + frame_flags.to_bytes(2, "big") + payload
    body += bytes(padding)
    if flags & 0x80 and version < 4:
        body = unsynchronise(body)
    return b"ID3" + bytes([version, 0, flags]) + syncsafe(len(body)) + body


def add_raw_frame(path, frame):
    """Puts a frame after the last one, in the padding that mutagen left."""
    data = open(path, "rb").read()
    end = tag_size(data)
    last = 10 + sum(len(f) for _, f in frames(data))
    assert data[3] == 3 and not data[5] & 0x40 and end - last >= len(frame)
    data = data[:last] + frame + data[last + len(frame):]
    open(path, "wb").write(data)


# ---- Running -------------------------------------------------------------------------------

def run(*args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def pcm_digest(path):
    return hashlib.md5(run("mpg123", "-q", "-s", path).stdout).hexdigest()


def mutagen_fields(path):
    tags = id3.ID3(path, translate=False)
    got = {}
    for name, ids, _ in FIELDS:
        found = [f for i in ids for f in tags.getall(i)]
        if name == "comment":
            found = [f for f in found if f.desc == ""]
        # A genre by number ("(17)") is kept when its name is what was written.
        got[name] = [str(t) for f in found for t in (f.genres if name == "genre" else f.text)]
    return got, tags.version


class Written:
    """What a write through the dialog came to, as sonivane-tag's exit status would say it."""

    def __init__(self, returncode, stderr):
        self.returncode = returncode
        self.stderr = stderr


def dialog_escape(text):
    """hostsim's --set text: ASCII, other characters spelled \\uXXXX or \\UXXXXXXXX."""
    out = []
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif ord(c) < 0x80:
            out.append(c)
        elif ord(c) < 0x10000:
            out.append("\\u%04X" % ord(c))
        else:
            out.append("\\U%08X" % ord(c))
    return "".join(out)


def status_after(out, action):
    """The dialog's status line as hostsim printed it after an action."""
    at = out.find("action=" + action + "\n")
    line = out.find("control=1011 text=", at) if at >= 0 else -1
    if line < 0:
        return "(no status after %s)" % action
    return out[line + len("control=1011 text="):out.find(" enabled=", line)]


def scripts_path(name):
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", name)


def own_wine_prefix(hostsim):
    """The environment of a wine prefix of this test's own, its server started. The plug-in
    finds an open dialog by its caption among the windows of one wine server: with a server of
    its own (and, from ctest, an X display of its own) this test's dialogs meet no other
    test's, and it runs beside them."""
    prefix = os.path.join(os.path.dirname(os.path.abspath(hostsim)), "..", "wineprefix-tag-writes")
    env = dict(os.environ, WINEPREFIX=os.path.abspath(prefix))
    for step in ("setup", "start"):
        result = run("bash", scripts_path("wine-prefix.sh"), step, env=env)
        if result.returncode != 0:
            sys.exit("wine-prefix.sh %s failed (%d):\n%s%s" % (
                step, result.returncode, result.stdout.decode("utf-8", "replace"),
                result.stderr.decode("utf-8", "replace")))
    return env


def dialog_writer(hostsim, env):
    wine_run = scripts_path("wine-run.sh")

    def write(path):
        windows = "Z:" + os.path.abspath(path).replace("/", "\\")
        sets = [a for name, _, text in FIELDS
                for a in ("--set", "%s=%s" % (name, dialog_escape(text)))]
        result = run("bash", wine_run, hostsim, "fileinfo", windows, *sets, "--press", "save",
                     env=env)
        out = result.stdout.decode("utf-8", "replace").replace("\r", "")
        opened, saved = status_after(out, "open"), status_after(out, "press save")
        if result.returncode != 0 or saved != "TAG Saved!":
            return Written(2, ("hostsim %d, status %r: %s" % (
                result.returncode, saved, result.stderr.decode("utf-8", "replace"))).encode())
        # A tag the editor does not write is shown read-only, and the status line says why.
        if opened.startswith("ID3v2 tag read-only: "):
            return Written(1, opened.encode())
        return Written(0, b"")
    return write


def main():
    for tool in ("lame", "sox", "mpg123"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return 77
    env = None
    if sys.argv[1] == "--dialog":
        hostsim = sys.argv[2]
        env = own_wine_prefix(hostsim)
        writer, tagger = dialog_writer(hostsim, env), None
    else:
        tagger = os.path.join(sys.argv[1], "sonivane-tag")
        if not os.access(tagger, os.X_OK):
            print(f"skipped: no sonivane-tag in {sys.argv[1]}")
            return 77
        args = [a for name, _, text in FIELDS for a in ("--set", f"{name}={text}")]
        writer = lambda path: run(tagger, *args, path)  # noqa: E731
    tmp = tempfile.mkdtemp(prefix="tag-writes-")
    try:
        return check_all(writer, tagger, tmp)
    finally:
        shutil.rmtree(tmp)
        if env is not None:
            run("bash", scripts_path("wine-prefix.sh"), "stop", env=env)


def make_files(tmp):
    """(kind, path, locked) for each file; kinds whose tool is missing are left out."""
    wav = os.path.join(tmp, "s.wav")
    run("sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3",
        "sine", "220-1760", "sine", "330", "vol", "0.5", check=True)
    base = os.path.join(tmp, "base.mp3")
    run("lame", "--quiet", "-b", "128", wav, base, check=True)
    cover = b"\xff\xd8\xff\xe0" + random.Random(1).randbytes(1 << 20)
    files = []

    def copy(kind, locked=False):
        path = os.path.join(tmp, kind + ".mp3")
        shutil.copy(base, path)
        files.append((kind, path, locked))
        return path

    def mutagen_tag(path, version, encoding, extra=(), padding=None):
        tags = id3.ID3()
        tags.add(id3.TIT2(encoding=encoding, text="Old title"))
        tags.add(id3.TPE1(encoding=encoding, text="Old artist"))
        tags.add(id3.TALB(encoding=encoding, text="Old album"))
        tags.add(id3.TCON(encoding=encoding, text="(13)"))
        tags.add(id3.COMM(encoding=encoding, lang="deu", desc="", text="old comment"))
        tags.add(id3.COMM(encoding=encoding, lang="eng", desc="NormInfo", text=" 0000 0001"))
        tags.add(id3.TXXX(encoding=encoding, desc="REPLAYGAIN_TRACK_GAIN", text="-6.48 dB"))
        tags.add(id3.TXXX(encoding=encoding, desc="foo", text="bar"))
        tags.add(id3.PRIV(owner="sonivane.test", data=b"\x00\xff\x01private"))
        tags.add(id3.GEOB(encoding=0, mime="application/octet-stream", filename="a.bin",
                          desc="blob", data=bytes(range(256))))
        for frame in extra:
            tags.add(frame)
        kw = {} if padding is None else {"padding": lambda info: padding}
        tags.save(path, v2_version=version, **kw)

    mutagen_tag(copy("mutagen 2.3 latin-1"), 3, 0)
    add_raw_frame(files[-1][1], b"XABC" + struct.pack(">IH", 5, 0) + b"hello")
    mutagen_tag(copy("mutagen 2.3 utf-16 + 1 MB cover"), 3, 1, extra=[
        id3.APIC(encoding=1, mime="image/jpeg", type=3, desc="front", data=cover)])
    mutagen_tag(copy("mutagen 2.4 utf-8 + RVA2"), 4, 3, extra=[
        id3.RVA2(desc="track", channel=1, gain=-6.5, peak=0.9),
        id3.TDRC(encoding=3, text="2001-02-03")])
    mutagen_tag(copy("mutagen 2.4 no padding + cover"), 4, 3, padding=0, extra=[
        id3.APIC(encoding=3, mime="image/png", type=0, desc="", data=cover[:300000])])
    if shutil.which("eyeD3"):
        path = copy("eyeD3 2.4")
        cover_path = os.path.join(tmp, "cover.jpg")
        open(cover_path, "wb").write(cover[:200000])
        run("eyeD3", "-Q", "--no-color", "-t", "E title", "-a", "E artist", "-A", "E album",
            "-n", "3", "-Y", "1999", "-G", "Jazz", "-c", "E comment",
            "--add-image", cover_path + ":FRONT_COVER", path, check=True)
    if shutil.which("id3v2"):
        path = copy("id3v2 cli 2.3 + id3v1")
        run("id3v2", "-t", "I title", "-a", "I artist", "-A", "I album", "-y", "1998", "-T", "4",
            "-g", "17", "-c", "I comment", path, check=True)
    if shutil.which("loudgain"):
        for version in ("3", "4"):
            path = copy(f"loudgain -I {version} -s e")
            run("loudgain", "-q", "-I", version, "-s", "e", path, check=True)
    lamed = os.path.join(tmp, "lame tags.mp3")
    run("lame", "--quiet", "-b", "128", "--add-id3v2", "--tt", "L title", "--ta", "L artist",
        "--tl", "L album", "--ty", "1997", "--tn", "5", "--tg", "Pop", "--tc", "L comment",
        wav, lamed, check=True)
    files.append(("lame --tt --ta", lamed, False))
    if shutil.which("mp3gain"):
        path = copy("mutagen 2.3 + mp3gain APEv2 + Lyrics3 + ID3v1")
        mutagen_tag(path, 3, 0)
        run("mp3gain", "-q", "-s", "a", path, check=True)
        data = open(path, "rb").read()
        open(path, "wb").write(data + lyrics3() + id3v1_block(b"V1 title"))
    path = copy("APEv2 + Lyrics3 + ID3v1, no ID3v2")
    data = open(path, "rb").read()
    open(path, "wb").write(data + apev2([(b"Title", b"ape")]) + lyrics3() + id3v1_block(b"x"))
    copy("no tags")
    text = [(b"TT2", b"\0old", 0), (b"TP1", b"\0old", 0)]
    path = copy("2.2 (built here)", locked=True)
    open(path, "wb").write(raw_tag(2, text) + open(path, "rb").read() + id3v1_block(b"v1"))
    path = copy("2.3 unsynchronised (built here)", locked=True)
    frames23 = [(b"TIT2", b"\0old", 0), (b"PRIV", b"x\0\xff\xe0\xff\x00", 0)]
    open(path, "wb").write(raw_tag(3, frames23, flags=0x80) + open(path, "rb").read())
    path = copy("2.4 compressed frame (built here)", locked=True)
    frames24 = [(b"TIT2", b"\0old", 0), (b"TPE1", b"\0\0\0\x05zzzzz", 0x0009)]
    open(path, "wb").write(raw_tag(4, frames24) + open(path, "rb").read())
    # A tag larger than the editor reads (64 MB: frames, then padding left sparse on disk).
    path = copy("2.3 tag over 64 MB (built here)", locked=True)
    audio = open(path, "rb").read()
    size = (64 << 20) + 1000
    head = raw_tag(3, [(b"TIT2", b"\0old", 0)], padding=0)
    with open(path, "wb") as out:
        out.write(b"ID3\3\0\0" + syncsafe(size - 10) + head[10:])
        out.truncate(size)
        out.seek(size)
        out.write(audio + id3v1_block(b"v1"))
    return files


def check_command_line(tagger, files):
    """The listing, --remove, and the exit statuses of wrong usage and of a missing file."""
    failures = []
    paths = {kind: path for kind, path, _ in files}
    cases = [
        ([], "mutagen 2.3 utf-16 + 1 MB cover", 0,
         ["title=Caf\u00e9 del Mar", "id3v2=2.3", "id3v1=no", "cover=image/jpeg 1048580"]),
        ([], "2.2 (built here)", 0, ["id3v2=2.2", "locked=ID3v2.2 tags are not written"]),
        ([], "2.3 tag over 64 MB (built here)", 0,
         ["title=old", "id3v2=2.3", "locked=tags over 64 MB are not written"]),
        (["--remove"], "mutagen 2.3 + mp3gain APEv2 + Lyrics3 + ID3v1", 0, []),
        ([], "mutagen 2.3 + mp3gain APEv2 + Lyrics3 + ID3v1", 0, ["title=", "id3v1=no"]),
        # The wipe first, then the one field set.
        (["--remove", "--set", "album=only"], "mutagen 2.3 latin-1", 0, []),
        ([], "mutagen 2.3 latin-1", 0, ["title=", "album=only", "comment=", "id3v1=no"]),
        (["--set", "nofield=x"], "no tags", 2, []),
        (["--set", "title"], "no tags", 2, []),
        ([], "/nonexistent/file.mp3", 3, []),
    ]
    for args, kind, status, lines in cases:
        path = paths.get(kind, kind)
        before = open(path, "rb").read() if os.path.exists(path) else b""
        result = run(tagger, *args, path)
        out = result.stdout.decode("utf-8").splitlines()
        what = f"sonivane-tag {' '.join(args)} <{kind}>"
        if result.returncode != status:
            failures.append(f"{what}: exit status {result.returncode}, not {status}")
        for line in lines:
            if line not in out:
                failures.append(f"{what}: no line {line!r} in {out}")
        if args == ["--remove"]:
            after = open(path, "rb").read()
            if other_frames(after) != other_frames(before):
                failures.append(f"{what}: the other frames differ")
            if after[tag_size(after):] != before[tag_size(before):len(before) - 128]:
                failures.append(f"{what}: more than the ID3v1 tag went from the end")
    print(f"command line: {len(cases)} cases, {len(failures)} failed")
    return failures


def check_permissions(tagger, tmp, source):
    """A file the user may not write, and a file in a folder the user may not write to (where
    the new file would go): nothing changes, no temporary file is made, the cause is named."""
    as_user = []
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            print("permissions: skipped (root, and no setpriv to drop to another user)")
            return []
        as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    failures = []
    os.chmod(tmp, 0o755)
    for name, file_mode, folder_mode in (("read-only file", 0o444, 0o777),
                                         ("read-only folder", 0o666, 0o555)):
        folder = os.path.join(tmp, name.replace(" ", "-"))
        os.mkdir(folder)
        path = os.path.join(folder, "song.mp3")
        shutil.copy(source, path)
        os.chmod(path, file_mode)
        os.chmod(folder, folder_mode)
        before = open(path, "rb").read()
        # A file without tags: the save writes a new file beside it.
        result = run(*as_user, tagger, "--set", "title=x", path)
        os.chmod(folder, 0o755)
        if result.returncode != 1 or b"the file is read-only" not in result.stderr:
            failures.append(f"{name}: exit status {result.returncode}, "
                            f"{result.stderr.decode().strip()!r}")
        if open(path, "rb").read() != before or os.listdir(folder) != ["song.mp3"]:
            failures.append(f"{name}: the folder changed")
    print(f"permissions: 2 cases, {len(failures)} failed")
    return failures


def check_all(writer, tagger, tmp):
    """Writes every field of every file with writer(path); tagger (None through the dialog) is
    sonivane-tag for the command-line cases."""
    files = make_files(tmp)
    failures = []
    rows = []
    for kind, path, locked in files:
        before = open(path, "rb").read()
        pcm = pcm_digest(path)
        os.chmod(path, 0o640)
        result = writer(path)
        after = open(path, "rb").read()
        problems = []

        def expect(ok, what):
            if not ok:
                problems.append(what)

        old_end, new_end = tag_size(before), tag_size(after)
        old_tail, new_tail = tail_start(before), tail_start(after)
        v1_before = id3v1(before)
        if locked:
            expect(result.returncode == 1, f"exit status {result.returncode}, not 1")
            expect(after[:old_end] == before[:old_end], "the locked ID3v2 tag changed")
            expect(b"not written" in result.stderr, "no warning with the lock's reason")
            how = "left (locked)"
        else:
            expect(result.returncode == 0,
                   f"exit status {result.returncode}: {result.stderr.decode().strip()}")
            got, version = mutagen_fields(path)
            for name, _, text in FIELDS:
                expect(got[name] == [text], f"{name}: mutagen reads {got[name]!r}")
            expect(version[1] == (before[3] if old_end else 3), f"version {version}")
            if old_end:
                kept, now = other_frames(before), other_frames(after)
                expect(kept == now, "the other frames differ: %s" % sorted(
                    {f[:4].decode("latin-1") for f in set(kept) ^ set(now)}))
            how = ("in place" if new_end == old_end else
                   f"new file, tag {old_end} -> {new_end} bytes")
        expect(after[new_end:new_tail] == before[old_end:old_tail], "the audio bytes differ")
        v1_after = id3v1(after)
        expect(after[new_tail:len(after) - (128 if v1_after else 0)] ==
               before[old_tail:len(before) - (128 if v1_before else 0)], "the tail tags differ")
        if v1_before is not None or not old_end:
            expect(v1_after is not None and v1_after[3:15] == b"Caf\xe9 del Mar",
                   "the ID3v1 tag does not hold the new title")
        else:
            expect(v1_after is None, "an ID3v1 tag was added beside an ID3v2 tag")
        expect(pcm_digest(path) == pcm, "mpg123 decodes other PCM")
        if tagger is not None:
            expect(os.stat(path).st_mode & 0o7777 == 0o640, "the file's mode changed")
        expect(not [n for n in os.listdir(os.path.dirname(path))
                    if "sonivane-" in n or (n.startswith("svt") and n.endswith(".tmp"))],
               "a temporary file was left")
        rows.append((kind, describe(before), how, "ok" if not problems else "FAIL"))
        for p in problems:
            failures.append(f"{kind}: {p}")

    if tagger is not None:
        failures += check_command_line(tagger, files)
        failures += check_permissions(tagger, tmp, os.path.join(tmp, "base.mp3"))
    widths = [max(len(r[i]) for r in rows) for i in range(3)]
    print(" | ".join(f"{t:<{w}}" for t, w in zip(("file", "tags before", "ID3v2 written"), widths))
          + " | checks")
    for row in rows:
        print(" | ".join(f"{t:<{w}}" for t, w in zip(row, widths)) + " | " + row[3])
    for f in failures:
        print("FAIL " + f)
    print(f"{sum(r[3] == 'ok' for r in rows)} of {len(rows)} files passed; "
          f"{len(failures)} failures in all")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
