#!/usr/bin/env python3
"""Generates src/layer3/HuffmanTables.cpp from the Layer III Huffman code tables.

Usage: scripts/gen-huffman-tables.py ../shared/iso11172-3 > src/layer3/HuffmanTables.cpp
(the folder holding huffman-layer3.txt, ISO/IEC 11172-3 Table 3-B.7).
The output is committed; run this again only if the data file changes.

Each code table becomes a binary tree of signed 16-bit entries in depth-first order, 0-branch
first: an entry v >= 0 is a leaf (x * 16 + y for pairs, v * 8 + w * 4 + x * 2 + y for
quadruples); an entry v < 0 at index i is an inner node whose 0-branch is at i + 1 and whose
1-branch is at i + 1 + |v|. Before writing anything the script checks that every code table is
a complete prefix code (every inner node has both branches, so any bit string ends at a leaf),
that the trees have the sizes the decoder expects, and that decoding every code through the
array gives back its value after exactly hlen bits. It exits with an error otherwise.

Each big-value code table also becomes a lookup table of unsigned 16-bit entries for the
table-driven decoder: a first level indexed by the next FIRST_LEVEL_BITS bits (fewer when the
longest code is shorter), and below it sub-levels for the codes longer than a level. An entry is
either a leaf, taken | value << 6 | escape << 14, or a link, 0x8000 | levelBits << 12 | offset,
to a sub-level of 2^levelBits entries at `offset` entries from the table's start, after the
level's index bits are consumed. A leaf's `taken` (bits 0-5, which a 64-bit shift reads as its
count) is the code's length still unread on entering the level, plus its sign bits, one for each
nonzero value, which follow the code; escape is set where the table has linbits (16 and 24) and
a value is 15: then the linbits come between the values and their signs, and `taken` is the
code alone. The script checks that every entry is filled and that every code, whatever bits
follow it, looks up to its value after hlen bits.

The count1 tables instead have a lookup by the next 10 bits, which hold a quadruple's code (at
most 6 bits) and its sign bits (one for each value 1, at most 4): entry = bits taken |
(vwxy << 4 | the sign bits) << 6, each sign bit in the place of its value (1: negative, 0 where
the value is 0). It is built by walking the tree, so it reads what the tree walk and the sign
reads read.
"""
import sys
from pathlib import Path

# Tree sizes in entries (2 x leaves - 1) by table.
EXPECTED_SIZES = {
    1: 7, 2: 17, 3: 17, 5: 31, 6: 31, 7: 71, 8: 71, 9: 71, 10: 127, 11: 127, 12: 127,
    13: 511, 15: 511, 16: 511, 24: 511, "A": 31, "B": 31,
}
LONGEST_CODE = 19  # table 13
# Lookup levels: the first indexed by up to 10 bits (2 KiB a table), sub-levels by up to 7 (the
# link's 3-bit field); offsets of sub-levels fit the link's 12 bits.
FIRST_LEVEL_BITS = 10
SUB_LEVEL_BITS = 7
LINK = 0x8000
# linbits by table_select (ISO/IEC 11172-3 Table 3-B.7).
EXPECTED_LINBITS = [0] * 16 + [1, 2, 3, 4, 6, 8, 10, 13] + [4, 5, 6, 7, 8, 9, 11, 13]


def fail(message):
    sys.exit(f"gen-huffman-tables: {message}")


def read_data(path):
    linbits = {}
    tables = {}
    current = None
    for number, raw in enumerate(path.read_text().splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        f = line.split()
        if f[0] == "linbits":
            linbits[int(f[1])] = (int(f[2]), int(f[3]))
        elif f[0] == "table":
            current = int(f[1])
            tables[current] = {"entries": int(f[7]), "codes": []}
        elif f[0] == "count1":
            current = f[1]
            tables[current] = {"entries": int(f[3]), "codes": []}
        elif f[0] == "end":
            current = None
        elif current is None:
            fail(f"line {number}: record outside a table: {line}")
        elif isinstance(current, int):
            x, y, hlen, code = int(f[0]), int(f[1]), int(f[2]), f[3]
            if hlen != len(code) or set(code) - {"0", "1"}:
                fail(f"table {current}, line {number}: bad code {line}")
            tables[current]["codes"].append((x * 16 + y, code))
        else:
            v, w, x, y, hlen, code = [int(a) for a in f[:5]] + [f[5]]
            if hlen != len(code) or set(code) - {"0", "1"}:
                fail(f"count1 {current}, line {number}: bad code {line}")
            tables[current]["codes"].append((v * 8 + w * 4 + x * 2 + y, code))
    for key, table in tables.items():
        if len(table["codes"]) != table["entries"]:
            fail(f"table {key}: {len(table['codes'])} codes, {table['entries']} announced")
        if len({value for value, _ in table["codes"]}) != table["entries"]:
            fail(f"table {key}: a value is coded twice")
    return linbits, tables


def build_tree(key, codes):
    """The depth-first array of a complete prefix code."""
    trie = {}
    for value, code in codes:
        node = trie
        for bit in code[:-1]:
            node = node.setdefault(bit, {})
            if not isinstance(node, dict):
                fail(f"table {key}: a code is a prefix of another")
        if code[-1] in node:
            fail(f"table {key}: code {code} is a prefix of another or doubled")
        node[code[-1]] = value

    out = []

    def emit(node):
        if not isinstance(node, dict):
            out.append(node)
            return
        if set(node) != {"0", "1"}:
            fail(f"table {key}: incomplete code (an inner node lacks a branch)")
        at = len(out)
        out.append(None)
        emit(node["0"])
        out[at] = -(len(out) - at - 1)
        emit(node["1"])

    emit(trie)
    return out


def walk(tree, bits):
    """Decodes one code as the decoder does; returns (value, bits used)."""
    i, used = 0, 0
    while tree[i] < 0:
        if used >= len(bits):
            return None, used
        step = -tree[i] if bits[used] == "1" else 0
        i += 1 + step
        used += 1
        if i >= len(tree):
            fail("walk left the tree")
    return tree[i], used


def check_tree(key, tree, codes):
    if len(tree) != EXPECTED_SIZES[key]:
        fail(f"table {key}: tree of {len(tree)} entries, expected {EXPECTED_SIZES[key]}")
    if len(tree) > 32767:
        fail(f"table {key}: too large for 16-bit offsets")
    for i, v in enumerate(tree):
        # Both branches of every inner node lie inside the array.
        if v < 0 and not (i + 1 < len(tree) and i + 1 - v < len(tree)):
            fail(f"table {key}: entry {i} points outside the tree")
        if v >= 0 and v > 255:
            fail(f"table {key}: leaf {v} out of range")
    for value, code in codes:
        got, used = walk(tree, code)
        if got != value or used != len(code):
            fail(f"table {key}: code {code} decodes to {got} after {used} bits, expected {value}")
    if max(len(code) for _, code in codes) > LONGEST_CODE:
        fail(f"table {key}: a code is longer than {LONGEST_CODE} bits")


def escapes(key):
    """Whether the table's values of 15 are escapes: the tables with linbits."""
    return key in (16, 24)


def sign_bits(value):
    return (value >> 4 != 0) + (value & 15 != 0)


def leaf(key, value, length):
    escape = escapes(key) and (value >> 4 == 15 or value & 15 == 15)
    taken = length + (0 if escape else sign_bits(value))
    return taken | value << 6 | escape << 14


def build_lookup(key, codes):
    """The multi-level lookup table of a complete prefix code: (entries, first-level bits)."""
    entries = []

    def level(codes, bits):
        at = len(entries)
        entries.extend([None] * (1 << bits))
        longer = {}
        for value, code in codes:
            if len(code) <= bits:
                free = bits - len(code)
                first = int(code, 2) << free
                for index in range(first, first + (1 << free)):
                    if entries[at + index] is not None:
                        fail(f"table {key}: lookup entry filled twice")
                    entries[at + index] = leaf(key, value, len(code))
            else:
                longer.setdefault(int(code[:bits], 2), []).append((value, code[bits:]))
        for index, rest in sorted(longer.items()):
            if entries[at + index] is not None:
                fail(f"table {key}: a code is a prefix of another")
            sub_bits = min(max(len(code) for _, code in rest), SUB_LEVEL_BITS)
            sub = level(rest, sub_bits)
            if sub >= 1 << 12:
                fail(f"table {key}: sub-level offset {sub} does not fit 12 bits")
            entries[at + index] = LINK | sub_bits << 12 | sub
        return at

    first_bits = min(max(len(code) for _, code in codes), FIRST_LEVEL_BITS)
    level(codes, first_bits)
    if None in entries:
        fail(f"table {key}: incomplete code (a lookup entry is empty)")
    return entries, first_bits


def look_up(key, entries, first_bits, bits):
    """Decodes one code as the table-driven decoder does; returns (value, code bits used)."""
    at, width, used = 0, first_bits, 0
    while True:
        index = int(bits[used:used + width].ljust(width, "0"), 2)
        entry = entries[at + index]
        if not entry & LINK:
            value = entry >> 6 & 0xFF
            escape = entry >> 14 & 1
            if escape != (escapes(key) and (value >> 4 == 15 or value & 15 == 15)):
                fail("a leaf's escape bit does not match its value")
            return value, used + (entry & 0x3F) - (0 if escape else sign_bits(value))
        used += width
        at, width = entry & 0xFFF, entry >> 12 & 7


def check_lookup(key, entries, first_bits, codes):
    for value, code in codes:
        for tail in ("0" * LONGEST_CODE, "1" * LONGEST_CODE, "01" * LONGEST_CODE):
            got, used = look_up(key, entries, first_bits, code + tail)
            if got != value or used != len(code):
                fail(f"table {key}: code {code} looks up to {got} after {used} bits, "
                     f"expected {value}")


def build_quads(tree):
    """The count1 lookup by 10 bits: code and sign bits at once."""
    entries = []
    for index in range(1 << 10):
        bits = format(index, "010b")
        q, used = walk(tree, bits)
        signs = 0
        for mask in (8, 4, 2, 1):
            if q & mask:
                if bits[used] == "1":
                    signs |= mask
                used += 1
        entries.append(used | (q << 4 | signs) << 6)
    return entries


def format_array(name, values, comment, ctype="int16_t", form=str, per_line=None):
    lines = [f"// {comment}", f"const {ctype} {name}[{len(values)}] = {{"]
    per_line = per_line or (16 if ctype == "int16_t" else 12)
    for start in range(0, len(values), per_line):
        lines.append("    " + ", ".join(form(v) for v in values[start:start + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 2:
        fail("usage: gen-huffman-tables.py <folder holding huffman-layer3.txt>")
    linbits, tables = read_data(Path(sys.argv[1]) / "huffman-layer3.txt")
    if set(tables) != set(EXPECTED_SIZES):
        fail(f"tables found {sorted(map(str, tables))}, expected {sorted(map(str, EXPECTED_SIZES))}")
    if sorted(linbits) != list(range(32)):
        fail("linbits lines for table_select 0..31 expected")
    for select in range(32):
        code_table, bits = linbits[select]
        if bits != EXPECTED_LINBITS[select]:
            fail(f"table_select {select}: linbits {bits}, expected {EXPECTED_LINBITS[select]}")
        if code_table > 0 and code_table not in tables:
            fail(f"table_select {select}: no code table {code_table}")

    trees = {}
    lookups = {}
    for key in EXPECTED_SIZES:
        trees[key] = build_tree(key, tables[key]["codes"])
        check_tree(key, trees[key], tables[key]["codes"])
        if isinstance(key, int):
            lookups[key] = build_lookup(key, tables[key]["codes"])
            check_lookup(key, *lookups[key], tables[key]["codes"])
    if trees[1] != [-5, -3, -1, 17, 1, 16, 0]:
        fail(f"table 1 tree is {trees[1]}")
    for value, code in tables["B"]["codes"]:
        if int(code, 2) != 15 - value:
            fail("count1 table B: a code is not the complement of vwxy")

    out = [
        "// Generated by scripts/gen-huffman-tables.py from huffman-layer3.txt; do not edit.",
        "// The Layer III Huffman code tables (ISO/IEC 11172-3 Table 3-B.7) as depth-first trees",
        "// and as lookup tables.",
        '#include "layer3/HuffmanTables.h"',
        "",
        "namespace {",
        "",
        "// Tables 0, 4 and 14: every pair is (0, 0) and no bit is read.",
        "const int16_t kTreeZero[1] = {0};",
        "const uint16_t kLookupZero[1] = {0};",
    ]
    for key in EXPECTED_SIZES:
        if isinstance(key, int):
            suffix, what = f"{key}", f"Huffman code table {key}"
        else:
            suffix, what = f"Count1{key}", f"count1 (quadruple) table {key}"
        out += ["", format_array(f"kTree{suffix}", trees[key], f"Table 3-B.7, {what}.")]
        if key in lookups:
            entries, first_bits = lookups[key]
            out += ["", format_array(f"kLookup{suffix}", entries,
                                     f"Table 3-B.7, {what}: lookup, first level {first_bits} bits.",
                                     "uint16_t", lambda v: f"0x{v:04X}")]
    out += ["", "}  // namespace", "", "const HuffmanTable kBigValueTables[32] = {"]

    def row(bits, suffix, key):
        if key is None:
            return f"{{{bits}, kTreeZero, 1, kLookupZero, 0}}"
        if key not in lookups:
            return f"{{{bits}, kTree{suffix}, {len(trees[key])}, nullptr, 0}}"
        return (f"{{{bits}, kTree{suffix}, {len(trees[key])}, kLookup{suffix}, "
                f"{lookups[key][1]}}}")

    for select in range(32):
        code_table, bits = linbits[select]
        key = code_table if code_table > 0 else None
        out.append(f"    {row(bits, code_table, key)},  // table_select {select}")
    out += ["};", "", "const HuffmanTable kCount1Tables[2] = {"]
    for key in ("A", "B"):
        out.append(f"    {row(0, 'Count1' + key, key)},  // count1 table {key}")
    out += ["};", ""]
    out += ["// Table 3-B.7, count1 tables A and B: quadruples and signs by the next 10 bits.",
            f"const uint16_t kCount1Quads[2][{1 << 10}] = {{"]
    for key in ("A", "B"):
        body = format_array("x", build_quads(trees[key]), "", "uint16_t",
                            lambda v: f"0x{v:04X}", 11).splitlines()[2:-1]
        out += [f"    {{  // table {key}"] + ["    " + line for line in body] + ["    },"]
    out += ["};", ""]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
