#!/usr/bin/env python3
"""Generates src/decoder/Layer12Tables.cpp from the standard's Layer I/II data.

Usage: scripts/gen-layer12-tables.py ../shared/iso11172-3
(the folder holding layer2-allocation.txt and layer12-scalefactors.txt).
The output is committed; run this again only if the data files change.
"""
import sys
from pathlib import Path

# The allocation tables in the decoder's order (tableIndex 0 to 4).
TABLE_IDS = ["a", "b", "c", "d", "lsf"]

# Rows of quantization classes by allocation code, and where each is first found in the data.
# Every subband of every table must be a prefix of the row the decoder picks for it (checked
# below), so a row serves all tables that share it.
ROWS = [
    ("kRowLowRate", "c", 0),
    ("kRowA", "a", 0),
    ("kRowB", "a", 3),
    ("kRowC", "a", 11),
    ("kRowD", "a", 23),
    ("kRowLsf", "lsf", 0),
]

# MPEG-1 Layer II bitrates in kbit/s by bitrate index (ISO/IEC 11172-3 2.4.2.3); 0 is free
# format and 15 forbidden, neither reaches the decoder.
LAYER2_KBPS = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0]


def read_records(path):
    for line in path.read_text().splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            yield line.split()


def read_allocation(path):
    tables, classes = {}, []
    current = None
    for fields in read_records(path):
        if fields[0] == "alloc":
            current = fields[1]
            tables[current] = {"sblimit": int(fields[-1]), "subbands": []}
        elif fields[0] == "end":
            current = None
        elif fields[0] == "class":
            steps, c, d, grouping, per_word, bits = fields[1:7]
            classes.append((int(steps), c, d, grouping == "yes", int(per_word), int(bits)))
        else:
            sb, nbal = int(fields[0]), int(fields[1])
            steps = [int(v) for v in fields[2:]]
            if sb != len(tables[current]["subbands"]) or len(steps) != (1 << nbal) - 1:
                sys.exit(f"table {current}: bad subband line {fields}")
            tables[current]["subbands"].append((nbal, steps))
    for tid in TABLE_IDS:
        if len(tables[tid]["subbands"]) != tables[tid]["sblimit"]:
            sys.exit(f"table {tid}: sblimit does not match its subbands")
    if len(classes) != 17:
        sys.exit("expected the 17 classes of Table 3-B.4")
    return tables, classes


def table_selection():
    """AllocTableIndex[rate][one channel?][bitrate index], by bitrate per channel."""
    out = []
    for rate in (44100, 48000, 32000):
        per_rate = []
        for mono in (0, 1):
            row = []
            for index, kbps in enumerate(LAYER2_KBPS):
                if index in (0, 15):
                    row.append(0)
                    continue
                per_channel = kbps if mono else kbps // 2
                if per_channel <= 48:
                    row.append(3 if rate == 32000 else 2)
                elif per_channel <= 80 or rate == 48000:
                    row.append(0)
                else:
                    row.append(1)
            per_rate.append(row)
        out.append(per_rate)
    return out


def row_layouts(tables, rows):
    """Which row each subband 0..31 reads its classes from, in the decoder's three layouts."""
    names = [name for name, _, _ in rows]

    def row_of(steps):
        found = [i for i, (_, r) in enumerate(rows_steps) if r[: len(steps)] == steps]
        if len(found) != 1:
            sys.exit(f"step list {steps} fits {len(found)} rows")
        return found[0]

    rows_steps = [(n, tables[t]["subbands"][sb][1]) for n, t, sb in rows]
    layouts = []
    for tid in ("d", "b", "lsf"):  # low-rate MPEG-1, high-rate MPEG-1, MPEG-2 and 2.5
        layout = [row_of(steps) for _, steps in tables[tid]["subbands"]]
        layout += [layout[-1]] * (32 - len(layout))
        layouts.append(layout)
    # The rows the decoder picks must serve every table that uses the layout.
    for tid, layout in (("a", 1), ("b", 1), ("c", 0), ("d", 0), ("lsf", 2)):
        for sb, (_, steps) in enumerate(tables[tid]["subbands"]):
            row = rows_steps[layouts[layout][sb]][1]
            if row[: len(steps)] != steps:
                sys.exit(f"table {tid} subband {sb} does not fit row {names[layouts[layout][sb]]}")
    return layouts


def row32(values):
    """A C initializer of 32 numbers over two lines."""
    text = [", ".join(str(v) for v in values[half : half + 16]) for half in (0, 16)]
    return ["    {" + text[0] + ",", "     " + text[1] + "},"]


def main() -> None:
    folder = Path(sys.argv[1])
    tables, classes = read_allocation(folder / "layer2-allocation.txt")
    scalefactors = {int(i): v for i, v in read_records(folder / "layer12-scalefactors.txt")}
    if sorted(scalefactors) != list(range(63)):
        sys.exit("expected the scalefactors of indices 0 to 62")

    class_of = {steps: i for i, (steps, *_rest) in enumerate(classes)}
    for _, _, _, grouped, per_word, _bits in classes:
        if per_word != (3 if grouped else 1):
            sys.exit("grouped classes carry three samples per codeword, the others one")
    layouts = row_layouts(tables, ROWS)

    out = [
        "// Generated by scripts/gen-layer12-tables.py from the standard's data; do not edit.",
        '#include "decoder/Layer12Tables.h"',
        "",
        "// ISO/IEC 11172-3 Annex B, Table 3-B.1: scalefactors; entry 63 (no valid index) is -1.0.",
        "const float kLayer12ScaleFactors[64] = {",
    ]
    for row in range(0, 63, 4):
        out.append(
            "    " + ", ".join(scalefactors[i] + "f" for i in range(row, min(row + 4, 63))) + ","
        )
    out += ["    -1.0f,", "};", ""]

    out.append("// ISO/IEC 11172-3 Annex B, Table 3-B.4: Layer II classes of quantization.")
    out.append("const Layer2Class kLayer2Classes[17] = {")
    for steps, c, d, grouped, _, bits in classes:
        out.append(
            f"    {{{steps}, {bits}, {'true' if grouped else 'false'}, {c}f, {d}f}},"
        )
    out += ["};", ""]

    out.append(
        "// ISO/IEC 11172-3 Tables 3-B.2a-d, ISO/IEC 13818-3 Table B.1: sblimit."
    )
    out.append(
        "const uint32_t kLayer2SbLimit[5] = {"
        + ", ".join(str(tables[t]["sblimit"]) for t in TABLE_IDS)
        + "};"
    )
    out.append("")
    out.append(
        "// ISO/IEC 11172-3 Tables 3-B.2a-d, ISO/IEC 13818-3 Table B.1: nbal."
    )
    out.append("const uint8_t kLayer2AllocBits[5][32] = {")
    for tid in TABLE_IDS:
        nbal = [n for n, _ in tables[tid]["subbands"]]
        nbal += [0] * (32 - len(nbal))
        out += row32(nbal)
    out += ["};", ""]

    out.append(
        "// ISO/IEC 11172-3 Table 3-B.2 captions: table by rate, kbit/s per channel."
    )
    out.append("const uint8_t kLayer2AllocTableIndex[3][2][16] = {")
    for per_rate in table_selection():
        out.append("    {")
        for row in per_rate:
            out.append("        {" + ", ".join(str(v) for v in row) + "},")
        out.append("    },")
    out += ["};", ""]

    out.append(
        "// ISO/IEC 11172-3 Tables 3-B.2a-d, ISO/IEC 13818-3 Table B.1: 1 + class, by code."
    )
    out.append("const uint8_t kLayer2ClassRows[6][16] = {")
    for name, tid, sb in ROWS:
        steps = tables[tid]["subbands"][sb][1]
        entries = [0] + [class_of[s] + 1 for s in steps]
        entries += [0] * (16 - len(entries))
        out.append("    {" + ", ".join(str(e) for e in entries) + "},  // " + name)
    out += ["};", ""]

    out.append(
        "// ISO/IEC 11172-3 Tables 3-B.2a-d, ISO/IEC 13818-3 Table B.1: row by subband."
    )
    out.append("const uint8_t kLayer2SubbandRows[3][32] = {")
    for layout in layouts:
        out += row32(layout)
    out.append("};")

    target = Path(__file__).resolve().parent.parent / "src" / "decoder" / "Layer12Tables.cpp"
    target.write_text("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
