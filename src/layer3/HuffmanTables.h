// The Layer III Huffman code tables (ISO/IEC 11172-3 Table 3-B.7) as binary trees, generated
// into HuffmanTables.cpp by scripts/gen-huffman-tables.py.
//
// A tree is an array of signed 16-bit entries in depth-first order, 0-branch first. An entry
// v >= 0 is a leaf: x * 16 + y for the big-value tables, v * 8 + w * 4 + x * 2 + y for the
// count1 tables. An entry v < 0 at index i is an inner node: after a 0 bit the walk goes on at
// i + 1, after a 1 bit at i + 1 + |v|. A tree whose first entry is a leaf yields it without a
// bit. Every tree is a complete prefix code, so any bit string leads to a leaf inside the array.
#pragma once

#include <cstdint>

struct HuffmanTable {
    uint32_t linbits;     // escape bits after a value of 15 (0: 15 is an ordinary value)
    const int16_t* tree;
    uint32_t size;        // entries of the tree
};

// By table_select 0..31; 0, 4 and 14 give (0, 0) without reading, 16-23 share table 16's tree
// and 24-31 table 24's.
extern const HuffmanTable kBigValueTables[32];
// By count1table_select: table A, table B.
extern const HuffmanTable kCount1Tables[2];
