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
"""
import sys
from pathlib import Path

# Tree sizes in entries (2 x leaves - 1) by table.
EXPECTED_SIZES = {
    1: 7, 2: 17, 3: 17, 5: 31, 6: 31, 7: 71, 8: 71, 9: 71, 10: 127, 11: 127, 12: 127,
    13: 511, 15: 511, 16: 511, 24: 511, "A": 31, "B": 31,
}
LONGEST_CODE = 19  # table 13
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


def format_array(name, values, comment):
    lines = [f"// {comment}", f"const int16_t {name}[{len(values)}] = {{"]
    for start in range(0, len(values), 16):
        lines.append("    " + ", ".join(str(v) for v in values[start:start + 16]) + ",")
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
    for key in EXPECTED_SIZES:
        trees[key] = build_tree(key, tables[key]["codes"])
        check_tree(key, trees[key], tables[key]["codes"])
    if trees[1] != [-5, -3, -1, 17, 1, 16, 0]:
        fail(f"table 1 tree is {trees[1]}")
    for value, code in tables["B"]["codes"]:
        if int(code, 2) != 15 - value:
            fail("count1 table B: a code is not the complement of vwxy")

    out = [
        "// Generated by scripts/gen-huffman-tables.py from huffman-layer3.txt; do not edit.",
        "// The Layer III Huffman code tables (ISO/IEC 11172-3 Table 3-B.7) as depth-first trees.",
        '#include "layer3/HuffmanTables.h"',
        "",
        "namespace {",
        "",
        "// Tables 0, 4 and 14: every pair is (0, 0) and no bit is read.",
        "const int16_t kTreeZero[1] = {0};",
    ]
    for key in EXPECTED_SIZES:
        if isinstance(key, int):
            name, comment = f"kTree{key}", f"Table 3-B.7, Huffman code table {key}."
        else:
            name, comment = f"kTreeCount1{key}", f"Table 3-B.7, count1 (quadruple) table {key}."
        out += ["", format_array(name, trees[key], comment)]
    out += ["", "}  // namespace", "", "const HuffmanTable kBigValueTables[32] = {"]
    for select in range(32):
        code_table, bits = linbits[select]
        if code_table <= 0:
            name, size = "kTreeZero", 1
        else:
            name, size = f"kTree{code_table}", len(trees[code_table])
        out.append(f"    {{{bits}, {name}, {size}}},  // table_select {select}")
    out += ["};", "", "const HuffmanTable kCount1Tables[2] = {"]
    for key in ("A", "B"):
        out.append(f"    {{0, kTreeCount1{key}, {len(trees[key])}}},  // count1 table {key}")
    out += ["};", ""]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
