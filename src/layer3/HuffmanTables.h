// The Layer III Huffman code tables (ISO/IEC 11172-3 Table 3-B.7) as binary trees, generated
// into HuffmanTables.cpp by scripts/gen-huffman-tables.py.
//
// A tree is an array of signed 16-bit entries in depth-first order, 0-branch first. An entry
// v >= 0 is a leaf: x * 16 + y for the big-value tables, v * 8 + w * 4 + x * 2 + y for the
// count1 tables. An entry v < 0 at index i is an inner node: after a 0 bit the walk goes on at
// i + 1, after a 1 bit at i + 1 + |v|. A tree whose first entry is a leaf yields it without a
// bit. Every tree is a complete prefix code, so any bit string leads to a leaf inside the array.
//
// The big-value codes as lookup tables, for the table-driven decoder: the next `lookupBits` bits
// index the first level (zero bits for tables 0, 4 and 14, whose one entry is the leaf 0). An
// entry without kLookupLink is a leaf: in bits 0-5 how many bits it takes from the level's index
// bits on, its code's and then its sign bits (one for each nonzero value), the value x * 16 + y
// in bits 6-13, and kLookupEscape where a value is 15 in a table with linbits: there the linbits
// come between the values and their signs, and bits 0-5 count the code alone. An entry with
// kLookupLink is a link: the level's index bits are all taken, and the next (e >> 12) & 7 bits
// index the level at (e & 0xFFF) entries from the table's start. Every entry of every level is
// filled, so any bit string leads to a leaf. The count1 tables have none (a null lookup):
// kCount1Quads decodes a quadruple together with its signs.
#pragma once

#include <cstdint>

struct HuffmanTable {
    uint32_t linbits;     // escape bits after a value of 15 (0: 15 is an ordinary value)
    const int16_t* tree;
    uint32_t size;        // entries of the tree
    const uint16_t* lookup;
    uint32_t lookupBits;  // index bits of the lookup's first level, 0 to 10
};

constexpr uint16_t kLookupLink = 0x8000;
constexpr uint16_t kLookupEscape = 0x4000;

// By table_select 0..31; 0, 4 and 14 give (0, 0) without reading, 16-23 share table 16's tree
// and 24-31 table 24's.
extern const HuffmanTable kBigValueTables[32];
// By count1table_select: table A, table B.
extern const HuffmanTable kCount1Tables[2];
// By count1table_select and the next 10 bits (a quadruple's code, at most 6 bits, then its sign
// bits, at most 4): bits taken | (vwxy << 4 | the sign bits) << 6, each sign bit in the place of
// its value (1: negative; 0 where the value is 0).
extern const uint16_t kCount1Quads[2][1024];
