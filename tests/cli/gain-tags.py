#!/usr/bin/env python3
"""Writes ReplayGain tags around an MPEG audio file, in the forms scanners and taggers use.

    gain-tags.py IN OUT [--id3 2|3|4] [--txxx KEY=VALUE]... [--rva2 ID=DB:PEAK]...
                        [--ape KEY=VALUE]...

--txxx adds a user text frame (TXX in ID3v2.2, TXXX in 2.3 and 2.4, Latin-1); --rva2 an
ID3v2.4 relative volume frame with the master channel's adjustment in dB and its peak as a
fraction of full scale (16 bits); the ID3v2 tag goes before the audio. --ape adds an item to an
APEv2 tag (with header and footer) after the audio. A tag that IN already has stays.
"""
import argparse
import struct


def syncsafe(n):
    return bytes((n >> s) & 0x7F for s in (21, 14, 7, 0))


def id3_frame(version, frame_id, body):
    if version == 2:
        return frame_id + len(body).to_bytes(3, "big") + body
    size = syncsafe(len(body)) if version == 4 else len(body).to_bytes(4, "big")
    return frame_id + size + b"\0\0" + body


def txxx(version, key, value):
    body = b"\0" + key.encode("latin-1") + b"\0" + value.encode("latin-1")
    return id3_frame(version, b"TXX" if version == 2 else b"TXXX", body)


def rva2(identification, db, peak):
    adjustment = struct.pack(">h", round(db * 512))
    peak_value = min(round(peak * 32768), 0xFFFF)
    body = identification.encode("latin-1") + b"\0" + b"\1" + adjustment + b"\x10"
    return id3_frame(4, b"RVA2", body + peak_value.to_bytes(2, "big"))


def ape_tag(items):
    body = b""
    for key, value in items:
        data = value.encode("utf-8")
        body += struct.pack("<II", len(data), 0) + key.encode("ascii") + b"\0" + data
    def part(flags):
        return b"APETAGEX" + struct.pack("<IIII", 2000, len(body) + 32, len(items), flags) + bytes(8)
    return part(0xA0000000) + body + part(0x80000000)


def pair(text):
    key, _, value = text.partition("=")
    return key, value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--id3", type=int, default=3, choices=(2, 3, 4))
    parser.add_argument("--txxx", action="append", default=[], type=pair)
    parser.add_argument("--rva2", action="append", default=[], type=pair)
    parser.add_argument("--ape", action="append", default=[], type=pair)
    args = parser.parse_args()

    frames = b"".join(txxx(args.id3, k, v) for k, v in args.txxx)
    for identification, value in args.rva2:
        db, _, peak = value.partition(":")
        frames += rva2(identification, float(db), float(peak))
    audio = open(args.input, "rb").read()
    head = b"ID3" + bytes((args.id3, 0, 0)) + syncsafe(len(frames)) + frames if frames else b""
    tail = ape_tag(args.ape) if args.ape else b""
    open(args.output, "wb").write(head + audio + tail)


if __name__ == "__main__":
    main()
