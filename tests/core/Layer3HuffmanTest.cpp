// Layer III Huffman decoding (ISO/IEC 11172-3 2.4.2.7, 2.4.3.4.4, Table 3-B.7). The trees and
// lookup tables are checked against the code table data file; then DecodeSpectrum reads
// hand-written granules of main data, with the codes copied from Table 3-B.7, on the plain path
// (tree walks) and the fast one (lookups); last, the two forms decode random main data under
// random side information and must agree line for line and bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FrameBuilder.h"
#include "Layer3StageRecords.h"
#include "layer3/HuffmanTables.h"
#include "layer3/Layer3Tables.h"
#include "platform/CodePath.h"

namespace {

// "0101 1" -> the bits, spaces ignored.
std::vector<uint8_t> BytesOf(const std::string& bits) {
    BitWriter writer;
    for (char c : bits)
        if (c == '0' || c == '1') writer.Put(c == '1' ? 1 : 0, 1);
    std::vector<uint8_t> bytes = writer.Bytes();
    if (bytes.empty()) bytes.push_back(0);
    return bytes;
}

uint32_t BitCount(const std::string& bits) {
    uint32_t n = 0;
    for (char c : bits) n += (c == '0' || c == '1') ? 1 : 0;
    return n;
}

// The stages' records laid out by a frame header with `data` as their main data, running the
// kernels of `path`.
struct MainData {
    MainData(const FrameFields& fields, const std::vector<uint8_t>& data, CodePath path)
        : stages(fields) {
        stages->SetMainData(data);
        stages->SetCodePath(path);
    }
    MainData(const FrameFields& fields, const std::string& bits, CodePath path)
        : MainData(fields, BytesOf(bits), path) {}
    Layer3Stages stages;
};

// Walks a tree as the decoder does; `used` counts the bits taken.
int WalkTree(const HuffmanTable& table, const std::string& code, size_t* used) {
    uint32_t node = 0;
    *used = 0;
    while (table.tree[node] < 0) {
        if (*used == code.size()) return -1;  // the code ended at an inner node
        node += 1 + (code[*used] == '1' ? uint32_t(-table.tree[node]) : 0u);
        ++*used;
        if (node >= table.size) return -2;
    }
    return table.tree[node];
}

// Looks a code up at the start of `bits` as the table-driven decoder does (bits past the end of
// the string read as 0); `used` counts the bits the code takes.
int LookUpCode(const HuffmanTable& table, const std::string& bits, size_t* used) {
    uint32_t at = 0, width = table.lookupBits;
    *used = 0;
    for (int level = 0; level < 4; ++level) {
        uint32_t index = 0;
        for (uint32_t k = 0; k < width; ++k)
            index = index * 2 + (*used + k < bits.size() && bits[*used + k] == '1' ? 1 : 0);
        const uint32_t entry = table.lookup[at + index];
        if (!(entry & kLookupLink)) {
            // The bits taken are the code's, then one sign bit a nonzero value's, except where
            // a 15 is an escape: then the code's alone.
            const uint32_t x = (entry >> 10) & 15, y = (entry >> 6) & 15;
            const bool escape = table.linbits > 0 && (x == 15 || y == 15);
            EXPECT_EQ(escape, (entry & kLookupEscape) != 0)
                << "the escape bit of leaf " << std::hex << entry;
            *used += (entry & 63) - (escape ? 0 : (x != 0) + (y != 0));
            return int((entry >> 6) & 0xFF);
        }
        *used += width;
        at = entry & 0xFFF;
        width = (entry >> 12) & 7;
    }
    return -1;  // deeper than any code
}

TEST(Layer3HuffmanTables, EveryBranchStaysInsideItsTreeAndEveryLeafIsAValue) {
    std::vector<std::pair<std::string, const HuffmanTable*>> all;
    for (int t = 0; t < 32; ++t) all.push_back({"table_select " + std::to_string(t), &kBigValueTables[t]});
    all.push_back({"count1 A", &kCount1Tables[0]});
    all.push_back({"count1 B", &kCount1Tables[1]});
    for (const auto& [name, table] : all) {
        uint32_t leaves = 0;
        for (uint32_t i = 0; i < table->size; ++i) {
            const int v = table->tree[i];
            if (v >= 0) {
                ++leaves;
                EXPECT_LE(v, name.rfind("count1", 0) == 0 ? 15 : 255) << name << " entry " << i;
            } else {
                EXPECT_LT(i + 1 - v, table->size) << name << ": 1-branch of entry " << i;
            }
        }
        // A full binary tree: leaves = inner nodes + 1.
        EXPECT_EQ(table->size, 2 * leaves - 1) << name;
    }
    // Sizes and linbits by table_select.
    const uint32_t sizes[32] = {1,   7,   17,  17,  1,   31,  31,  71,  71,  71,  127,
                                127, 127, 511, 1,   511, 511, 511, 511, 511, 511, 511,
                                511, 511, 511, 511, 511, 511, 511, 511, 511, 511};
    const uint32_t linbits[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
    for (int t = 0; t < 32; ++t) {
        EXPECT_EQ(sizes[t], kBigValueTables[t].size) << "tree size of table_select " << t;
        EXPECT_EQ(linbits[t], kBigValueTables[t].linbits) << "linbits of table_select " << t;
    }
    EXPECT_EQ(kBigValueTables[16].tree, kBigValueTables[23].tree) << "16-23 share one tree";
    EXPECT_EQ(kBigValueTables[24].tree, kBigValueTables[31].tree) << "24-31 share one tree";
    const std::vector<int> table1(kBigValueTables[1].tree, kBigValueTables[1].tree + 7);
    EXPECT_EQ((std::vector<int>{-5, -3, -1, 17, 1, 16, 0}), table1);
}

// Every code of Table 3-B.7, as the data file gives it, decodes through its tree to its value
// after exactly hlen bits, and looks up to the same whatever bits follow it; a count1 code with
// its sign bits looks up to its value, its signs and its length.
TEST(Layer3HuffmanTables, EveryCodeOfTheDataFileDecodesToItsValue) {
    const std::string path = SONIVANE_SOURCE_DIR "/../shared/iso11172-3/huffman-layer3.txt";
    std::ifstream file(path);
    if (!file) GTEST_SKIP() << "no code table data at " << path;
    std::map<std::string, uint32_t> checked;
    const HuffmanTable* table = nullptr;
    std::string name;
    bool quadruples = false;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string first;
        if (!(in >> first) || first[0] == '#') continue;
        if (first == "linbits") {
            int select, codeTable;
            uint32_t bits;
            in >> select >> codeTable >> bits;
            ASSERT_TRUE(select >= 0 && select < 32) << line;
            EXPECT_EQ(bits, kBigValueTables[select].linbits) << line;
            if (codeTable > 0)
                EXPECT_EQ(kBigValueTables[codeTable].tree, kBigValueTables[select].tree) << line;
            else
                EXPECT_EQ(0, kBigValueTables[select].tree[0]) << "no-bit table expected: " << line;
        } else if (first == "table") {
            int n;
            in >> n;
            ASSERT_TRUE(n > 0 && n < 32) << line;
            table = &kBigValueTables[n], name = line, quadruples = false;
        } else if (first == "count1") {
            std::string which;
            in >> which;
            table = &kCount1Tables[which == "B" ? 1 : 0], name = line, quadruples = true;
        } else if (first == "end") {
            table = nullptr;
        } else {
            ASSERT_NE(nullptr, table) << "record outside a table: " << line;
            std::istringstream record(line);
            int value = 0, part, count = quadruples ? 4 : 2;
            for (int k = 0; k < count; ++k) {
                record >> part;
                value = quadruples ? value * 2 + part : value * 16 + part;
            }
            size_t hlen, used;
            std::string code;
            record >> hlen >> code;
            EXPECT_EQ(value, WalkTree(*table, code, &used)) << name << ": code " << code;
            EXPECT_EQ(hlen, used) << name << ": code " << code << " should take " << hlen << " bits";
            if (!quadruples) {
                for (const std::string tail : {"", "1111111111111111111", "0101010101010101010"}) {
                    EXPECT_EQ(value, LookUpCode(*table, code + tail, &used))
                        << name << ": lookup of " << code << " then " << tail;
                    EXPECT_EQ(hlen, used) << name << ": lookup of " << code << " then " << tail;
                }
            } else {
                // Sign bits 0, 1, 0, 1 for the values 1 in order; what follows does not count.
                std::string signs;
                uint32_t signMask = 0;
                for (uint32_t mask = 8; mask != 0; mask >>= 1)
                    if (value & mask) {
                        signMask |= signs.size() % 2 ? mask : 0;
                        signs += signs.size() % 2 ? '1' : '0';
                    }
                const std::string bits = (code + signs + "1111111111").substr(0, 10);
                const uint32_t entry =
                    kCount1Quads[table == &kCount1Tables[1]][std::stoi(bits, nullptr, 2)];
                EXPECT_EQ(hlen + signs.size(), entry & 63) << name << ": bits of " << bits;
                EXPECT_EQ(uint32_t(value), (entry >> 10) & 15) << name << ": value of " << bits;
                EXPECT_EQ(signMask, (entry >> 6) & 15) << name << ": signs of " << bits;
            }
            ++checked[name];
        }
    }
    EXPECT_EQ(17u, checked.size()) << "15 big-value tables and 2 count1 tables expected";
    uint32_t codes = 0;
    for (const auto& entry : checked) codes += entry.second;
    EXPECT_EQ(4u + 9 + 9 + 16 + 16 + 3 * 36 + 3 * 64 + 4 * 256 + 2 * 16, codes);
}

FrameFields Mpeg1() { return FrameFields{0, 3, 9, 0, false, 0, 1}; }  // 44.1 kHz, 128 kbit/s

// One granule (granule 0, channel 0) after three bits that stand for its scalefactors.
struct SpectrumCase {
    const char* name;
    uint32_t tableSelect[3];
    uint32_t bigValues;
    uint32_t count1Table;
    uint32_t region0, region1;
    uint32_t blockType;  // window_switching_flag is set for 2 (short; region1 at 36)
    std::string bits;    // the Huffman part of the granule
    int32_t overrun;     // part2_3_length is the scalefactor bits + bits + overrun
    std::string after;   // bits that follow the granule
    std::vector<std::pair<uint32_t, int32_t>> values;  // (line, value) of every nonzero line
};

void PrintTo(const SpectrumCase& c, std::ostream* os) { *os << c.name; }

const char kScalefactorBits[] = "101";

class Layer3Spectrum : public testing::TestWithParam<SpectrumCase> {};

// The two forms of Huffman decoding: the tree walks (the plain path) and the lookups (any other).
std::vector<CodePath> HuffmanPaths() {
    std::vector<CodePath> paths{CodePath::Plain};
    if (BestCodePath() != CodePath::Plain) paths.push_back(CodePath::Sse2);
    return paths;
}

TEST_P(Layer3Spectrum, DecodesTheLinesUpToTheGranuleEnd) {
    const SpectrumCase& c = GetParam();
    const uint32_t part2 = BitCount(kScalefactorBits);
    for (CodePath path : HuffmanPaths()) {
        SCOPED_TRACE(CodePathName(path));
        MainData data(Mpeg1(), std::string(kScalefactorBits) + c.bits + c.after, path);
        StageRecords& d = *data.stages;
        GranuleInfo& g = d.side.granules[0][0];
        g.part2_3_length = uint32_t(int32_t(part2 + BitCount(c.bits)) + c.overrun);
        g.big_values = c.bigValues;
        for (int r = 0; r < 3; ++r) g.table_select[r] = c.tableSelect[r];
        g.count1table_select = c.count1Table;
        g.region0_count = c.region0;
        g.region1_count = c.region1;
        g.window_switching_flag = c.blockType == 2 ? 1 : 0;
        g.block_type = c.blockType;
        // Stale values everywhere; the other channel must keep them.
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (uint32_t i = 0; i < 576; ++i) d.lines[ch].quantPower[i] = 7.0f;
        // The scalefactors take the first bits: the granule ends at 0 + part2_3_length.
        d.DecodeSpectrum(d.MainDataAt(part2), 0, 0, 0);

        std::map<uint32_t, int32_t> expected(c.values.begin(), c.values.end());
        for (uint32_t i = 0; i < 576; ++i) {
            const int32_t want = expected.count(i) ? expected[i] : 0;
            // The signed power, sign |v|^(4/3), as the table rounds it to float; +0 for a zero.
            const float power = float(std::pow(double(std::abs(want)), 4.0 / 3.0));
            const float got = d.lines[0].quantPower[i];
            EXPECT_EQ(want < 0 ? -power : power, got) << "signed power, line " << i;
            EXPECT_FALSE(want == 0 && std::signbit(got)) << "-0 at line " << i;
            EXPECT_EQ(uint32_t(std::abs(want)), layer3::MagnitudeOf(got)) << "line " << i;
            if (want != 0) {
                EXPECT_LT(i, d.lines[0].codedLines) << "coded lines end before " << i;
            }
            EXPECT_EQ(7.0f, d.lines[1].quantPower[i]) << "channel 1 power written at line " << i;
        }
    }
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += s;
    return out;
}

// Codes from Table 3-B.7. Table 1: (0,0) 1, (1,0) 01, (0,1) 001, (1,1) 000. Count1 A: 0000 1,
// 1000 0111, 0101 000101, 1111 000001; B: the complement of vwxy.
const SpectrumCase kSpectrumCases[] = {
    {"NothingCoded", {1, 1, 1}, 0, 0, 7, 7, 0, "", 0, "0111 0", {}},
    {"Table1AllFourCodes", {1, 1, 1}, 4, 0, 7, 7, 0, "1  01 0  001 1  000 1 0", 0, "",
     {{2, 1}, {5, -1}, {6, -1}, {7, 1}}},
    // region0_count 0: lines 0-3 (long band 0) are region 0, coded by table 0 with no bits.
    {"Table0ReadsNoBits", {0, 1, 1}, 3, 0, 0, 7, 0, "001 1", 0, "", {{5, -1}}},
    {"Table15FifteenHasNoEscape", {15, 15, 15}, 2, 0, 7, 7, 0, "0000000000000 0 1  1100 0", 0, "",
     {{0, 15}, {1, -15}, {3, 1}}},
    // Table 16, linbits 1: escape of x, sign of x, escape of y, sign of y.
    {"Table16EscapesOneBit", {16, 16, 16}, 2, 0, 7, 7, 0, "00000011 1 0 0 1  0101 1", 0, "",
     {{0, 16}, {1, -15}, {3, -1}}},
    {"Table23LargestEscape", {23, 23, 23}, 1, 0, 7, 7, 0, "000001100 1111111111111 1", 0, "",
     {{0, -8206}}},
    {"Table24EscapesFourBits", {24, 24, 24}, 1, 0, 7, 7, 0, "0010100 1010 0 1", 0, "",
     {{0, 25}, {1, -1}}},
    {"Table31SignOfXBeforeEscapeOfY", {31, 31, 31}, 1, 0, 7, 7, 0, "00101010 1 0000000000101 0", 0,
     "", {{0, -1}, {1, 20}}},
    // region0_count 15 + region1_count 7 + 2 lies beyond the 22 long bands: region 1 runs to
    // 576. Lines 162/163 (band 16 on) are region 1.
    {"Region2BeyondTheLastBandIs576", {0, 1, 0}, 82, 0, 15, 7, 0, "000 0 1", 0, "",
     {{162, 1}, {163, -1}}},
    // Short blocks: region 1 starts at line 36.
    {"ShortBlockRegion1At36", {0, 1, 0}, 19, 0, 8, 12, 2, "000 1 1", 0, "", {{36, -1}, {37, -1}}},
    {"Count1TableA", {0, 0, 0}, 0, 0, 7, 7, 0, "0111 1  000101 0 1  1", 0, "0111 0",
     {{0, -1}, {5, 1}, {7, -1}}},
    {"Count1TableB", {0, 0, 0}, 0, 1, 7, 7, 0, "0111 1  1010 0 1  1111", 0, "0111 0",
     {{0, -1}, {5, 1}, {7, -1}}},
    // The granule ends inside the second quadruple: it is given up.
    {"Count1OverrunGivesUpTheQuadruple", {0, 0, 0}, 0, 0, 7, 7, 0, "0111 0  000001 1111", -7, "",
     {{0, 1}}},
    // The granule ends inside the big values: they are kept, the count1 after them is not.
    {"BigValuesOverrunKeepsThemAndNoCount1", {1, 1, 1}, 2, 0, 7, 7, 0, "000 1 0  000 0 0", -2,
     "0111 0", {{0, -1}, {1, 1}, {2, 1}, {3, 1}}},
    // (1,1,1,1) with four sign bits, ending exactly at the granule's end.
    {"Count1QuadrupleOfOnes", {0, 0, 0}, 0, 1, 7, 7, 0, "0111 0  1111  0000 0000", 0, "",
     {{0, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}}},
    // big_values 300 is taken as 288: 287 pairs (0,0), then (1,1) on lines 574/575. The ten
    // bits left in the granule are skipped, not decoded as pairs or quadruples past line 575.
    {"BigValuesAbove288Limited", {1, 1, 1}, 300, 0, 7, 7, 0, Repeat("1", 287) + "000 0 1", 10,
     "0111 0 0111 0", {{574, 1}, {575, -1}}},
    // big_values 287: the count1 quadruple at line 574 keeps its first two values only.
    {"Count1AtLine574StopsAt575", {1, 1, 1}, 287, 0, 7, 7, 0,
     Repeat("1", 287) + "000001 0 1 1 1", 0, "0111 0", {{574, 1}, {575, -1}}},
};

INSTANTIATE_TEST_SUITE_P(Layer3, Layer3Spectrum, testing::ValuesIn(kSpectrumCases),
                         [](const testing::TestParamInfo<SpectrumCase>& c) {
                             return std::string(c.param.name);
                         });

// Region 1 of a short block starts, by version and rate: in MPEG-1 at line 36 (long band 8),
// mixed blocks alike; in MPEG-2/2.5 at long band 6.
TEST(Layer3Spectrum, SwitchLineAndShortRegion1Start) {
    struct Case {
        FrameFields fields;
        uint32_t blockType, mixed, switchLine;
    };
    const Case cases[] = {
        {Mpeg1(), 2, 0, 36},
        {Mpeg1(), 2, 1, 36},
        {FrameFields{1, 3, 9, 0, false, 0, 1}, 2, 1, 36},       // 22.05 kHz
        {FrameFields{2, 3, 6, 2, false, 0, 1}, 2, 0, 72},       // 8 kHz
    };
    for (CodePath path : HuffmanPaths()) {
        SCOPED_TRACE(CodePathName(path));
        for (const Case& c : cases) {
            const uint32_t pairs = c.switchLine / 2 + 1;
            // Region 0 with table 0 (no bits), then (1,1) with table 1 at the switch line.
            MainData data(c.fields, "000 0 1", path);
            StageRecords& d = *data.stages;
            GranuleInfo& g = d.side.granules[0][0];
            g = GranuleInfo{};
            g.part2_3_length = 5;
            g.big_values = pairs;
            g.window_switching_flag = c.blockType == 2 ? 1 : 0;
            g.block_type = c.blockType;
            g.mixed_block_flag = c.mixed;
            g.table_select[0] = 0;
            g.table_select[1] = 1;
            g.region0_count = c.blockType == 2 && c.mixed == 0 ? 8 : 7;
            g.region1_count = 20 - g.region0_count;
            d.DecodeSpectrum(d.MainDataAt(0), 0, 0, 0);
            const std::string what =
                "version " + std::to_string(c.fields.version) + ", rate " +
                std::to_string(c.fields.rateIndex) + ", block type " +
                std::to_string(c.blockType) + ", mixed " + std::to_string(c.mixed);
            EXPECT_EQ(1.0f, d.lines[0].quantPower[c.switchLine]) << what
                                                                  << ": region 1 starts there";
            EXPECT_EQ(-1.0f, d.lines[0].quantPower[c.switchLine + 1]) << what;
            EXPECT_EQ(0.0f, d.lines[0].quantPower[c.switchLine - 1]) << what;
        }
    }
}

// Damaged side information: every field at the largest value its bit width allows, over bits
// that look random. The channel's 576 lines hold values a Huffman table can give, the other
// channel is not touched.
TEST(Layer3Spectrum, LargestSideInfoValuesStayInBounds) {
    std::string noise;
    uint32_t state = 12345;
    for (int k = 0; k < 3000; ++k) {
        state = state * 1103515245u + 12345u;
        noise += (state >> 16) & 1 ? '1' : '0';
    }
    struct Case {
        uint32_t part2_3_length, bigValues, tableSelect, region0, region1, blockType, mixed;
    };
    const Case cases[] = {
        {4095, 511, 31, 15, 7, 0, 0}, {4095, 511, 23, 15, 7, 2, 1}, {0, 511, 13, 15, 7, 0, 0},
        {4095, 0, 0, 15, 7, 1, 0},    {2000, 289, 24, 0, 0, 3, 0},  {4095, 511, 15, 8, 12, 2, 0},
    };
    for (CodePath path : HuffmanPaths()) {
        SCOPED_TRACE(CodePathName(path));
        for (const FrameFields& fields : {Mpeg1(), FrameFields{2, 3, 6, 2, false, 0, 1}}) {
            for (const Case& c : cases) {
                MainData data(fields, noise.substr(0, 8 * 380), path);
                StageRecords& d = *data.stages;
                GranuleInfo& g = d.side.granules[1][0];
                g = GranuleInfo{};
                g.part2_3_length = c.part2_3_length;
                g.big_values = c.bigValues;
                g.table_select[0] = g.table_select[1] = g.table_select[2] = c.tableSelect;
                g.region0_count = c.region0;
                g.region1_count = c.region1;
                g.window_switching_flag = c.blockType != 0 ? 1 : 0;
                g.block_type = c.blockType;
                g.mixed_block_flag = c.mixed;
                g.count1table_select = 1;
                g.scalefac_compress = 15;
                for (uint32_t i = 0; i < 576; ++i) d.lines[1].quantPower[i] = 7.0f;
                BitCursor in = d.MainDataAt(0);
                d.ReadScalefactors(in, 0, 1);
                d.DecodeSpectrum(in, 0, 0, 1);
                const std::string what = "version " + std::to_string(fields.version) +
                                         ", big_values " + std::to_string(c.bigValues) +
                                         ", table " + std::to_string(c.tableSelect);
                ASSERT_LE(d.lines[0].codedLines, 576u) << what;
                for (uint32_t i = 0; i < 576; ++i) {
                    // A table's power, of a value a Huffman table can give.
                    const float power = d.lines[0].quantPower[i];
                    const uint32_t m = layer3::MagnitudeOf(power);
                    ASSERT_LE(m, 8206u) << what << ", line " << i;
                    ASSERT_EQ(std::fabs(power), Layer3Tables::Get().pow43[m])
                        << what << ", line " << i;
                    uint32_t bits = 0;
                    std::memcpy(&bits, &power, sizeof bits);
                    if (i >= d.lines[0].codedLines) {
                        ASSERT_EQ(0u, bits) << what << ", line " << i;
                    }
                    ASSERT_EQ(7.0f, d.lines[1].quantPower[i])
                        << what << ": channel 1 written at line " << i;
                }
            }
        }
    }
}

// The lookups against the tree walks: two sets of records, one on each path, over the same main
// data
// (stretches of random bits of four densities, so that short codes, long codes and escapes all
// come up), decode granules with random side information under every table_select and
// count1table_select. Positions run from the start of the data to past its last byte (where the
// bits are zeros) and far beyond it, as far as past a whole reservoir; big_values takes its
// edges (287 puts a quadruple at line 574, 288 and more are limited, up to 511). Lines of both
// channels, flags and signs must agree bit for bit.
// xorshift32: the same sequence on every platform.
struct XorShift {
    uint32_t state;
    uint32_t operator()() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// MPEG-1 32 kHz, MPEG-2 16 kHz, MPEG-2.5 8 kHz at their highest bitrates: large frames.
const FrameFields kLargeFrames[] = {FrameFields{0, 3, 14, 2, false, 0, 0},
                                    FrameFields{1, 3, 14, 2, false, 0, 0},
                                    FrameFields{2, 3, 14, 2, false, 0, 0}};

// Main data for a frame of `fields`: stretches of random bits of four densities, so that short
// codes, long codes and escapes all come up.
std::vector<uint8_t> NoiseFor(const FrameFields& fields, XorShift& next) {
    const size_t size = BuildFrame(fields).size() - 4;
    std::vector<uint8_t> data(size);
    for (size_t k = 0; k < size; ++k) {
        const uint32_t a = next(), b = next(), c = next();
        switch (k * 4 / size) {
            case 0: data[k] = uint8_t(a); break;           // half ones
            case 1: data[k] = uint8_t(a | b); break;       // three quarters ones
            case 2: data[k] = uint8_t(a & b); break;       // a quarter ones
            default: data[k] = uint8_t(a & b & c); break;  // an eighth ones
        }
    }
    return data;
}

// Random side information of a granule's part 3 for case n (table_select n % 32 in region 0,
// count1 table by n / 32) and where its Huffman data starts, up to 400 bits past the `heldBits`
// of data and, one case in 24, past a whole reservoir.
struct RandomPart3 {
    GranuleInfo g{};
    uint32_t start;
    RandomPart3(XorShift& next, uint32_t n, uint32_t heldBits) {
        g.table_select[0] = n % 32;
        g.table_select[1] = next() % 32;
        g.table_select[2] = next() % 32;
        g.count1table_select = (n / 32) % 2;
        const uint32_t bigValues[] = {0, 1, 286, 287, 288, 289, 511};
        g.big_values = next() % 3 == 0 ? bigValues[next() % 7] : next() % 512;
        g.part2_3_length = next() % 8 == 0 ? next() % 64 : next() % 4096;
        g.region0_count = next() % 16;
        g.region1_count = next() % 8;
        g.window_switching_flag = next() % 3 == 0 ? 1 : 0;
        g.block_type = g.window_switching_flag ? next() % 4 : 0;
        g.mixed_block_flag = next() % 2;
        start = next() % (heldBits + 400);
        if (n % 24 == 5) start = 4096 * 8 + next() % 300;  // past a whole reservoir
    }
};

TEST(Layer3Spectrum, LookupsDecodeAsTheTreeWalks) {
    if (BestCodePath() == CodePath::Plain)
        GTEST_SKIP() << "this processor runs the plain path only";
    XorShift next{20240611u};
    struct Seen {
        uint32_t escapes = 0, quadAt574 = 0, pastTheData = 0, farBeyond = 0;
    } seen;
    for (const FrameFields& fields : kLargeFrames) {
        const std::vector<uint8_t> data = NoiseFor(fields, next);
        MainData plainData(fields, data, CodePath::Plain);
        MainData fastData(fields, data, CodePath::Sse2);
        StageRecords& plain = *plainData.stages;
        StageRecords& fast = *fastData.stages;
        const uint32_t heldBits = uint32_t(data.size() * 8);
        for (uint32_t n = 0; n < 32 * 2 * 24; ++n) {
            const uint32_t ch = next() & 1, gr = next() & 1;
            const RandomPart3 random(next, n, heldBits);
            const GranuleInfo& g = random.g;
            const uint32_t start = random.start;
            seen.pastTheData += start < heldBits && start + g.part2_3_length > heldBits;
            seen.farBeyond += start >= 4096 * 8;

            for (StageRecords* d : {&plain, &fast}) {
                d->side.granules[gr][ch] = g;
                uint32_t stale = n;
                for (uint32_t c = 0; c < 2; ++c)
                    for (uint32_t i = 0; i < 576; ++i) {
                        stale = stale * 1103515245u + 12345u;
                        d->lines[c].quantPower[i] = float(int32_t(stale >> 28) - 8);
                    }
                d->DecodeSpectrum(d->MainDataAt(start), start, ch, gr);
            }

            const std::string what = "version " + std::to_string(fields.version) + ", case " +
                                     std::to_string(n) + ", table_select " +
                                     std::to_string(g.table_select[0]) + "/" +
                                     std::to_string(g.table_select[1]) + "/" +
                                     std::to_string(g.table_select[2]) + ", count1 table " +
                                     std::to_string(g.count1table_select) + ", big_values " +
                                     std::to_string(g.big_values) + ", from bit " +
                                     std::to_string(start) + ", length " +
                                     std::to_string(g.part2_3_length);
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < 576; ++i) {
                    ASSERT_EQ(0, std::memcmp(&plain.lines[c].quantPower[i],
                                             &fast.lines[c].quantPower[i], 4))
                        << what << ": power, channel " << c << ", line " << i;
                }

            bool escape = false;
            ASSERT_EQ(plain.lines[ch].codedLines, fast.lines[ch].codedLines) << what;
            for (uint32_t i = 0; i < 576; ++i)
                escape = escape || std::fabs(plain.lines[ch].quantPower[i]) > 40.0f;  // 15^(4/3)
            seen.escapes += escape;
            // With big_values 287 line 575 can only come from a quadruple started at 574.
            seen.quadAt574 += g.big_values == 287 && plain.lines[ch].quantPower[575] != 0.0f;
        }
    }
    // The cases above must have reached what they are for.
    EXPECT_GT(seen.escapes, 50u) << "escapes after a 15";
    EXPECT_GT(seen.quadAt574, 5u) << "quadruples started at line 574";
    EXPECT_GT(seen.pastTheData, 50u) << "granules running past the bytes held";
    EXPECT_GT(seen.farBeyond, 20u) << "granules past a whole reservoir";
}

// Two granules decoded at once (side by side on x86-64) decode as each does alone, on every
// path: the lines, where they end, and the bit positions the concealment reads. The pairs of
// random granules run out of their big values and quadruples at different lines and bits.
TEST(Layer3Spectrum, TwoAtOnceDecodeAsEachAlone) {
    XorShift next{19930301u};
    for (CodePath path : HuffmanPaths()) {
        SCOPED_TRACE(CodePathName(path));
#if defined(__x86_64__)
        if (path != CodePath::Plain) {
            ASSERT_NE(nullptr, layer3::KernelsFor(path).spectra) << "side by side on x86-64";
        }
#endif
        for (const FrameFields& fields : kLargeFrames) {
            const std::vector<uint8_t> data = NoiseFor(fields, next);
            MainData aloneData(fields, data, path), twoData(fields, data, path);
            StageRecords& alone = *aloneData.stages;
            StageRecords& two = *twoData.stages;
            const uint32_t heldBits = uint32_t(data.size() * 8);
            for (uint32_t n = 0; n < 32 * 2 * 8; ++n) {
                const RandomPart3 first(next, n, heldBits), second(next, n + 7, heldBits);
                const RandomPart3* granule[2] = {&first, &second};
                uint32_t bigValuesEnd[2] = {}, count1End[2] = {};
                for (uint32_t ch = 0; ch < 2; ++ch) {
                    const RandomPart3& r = *granule[ch];
                    layer3::DecodeSpectrum(alone.kernels, alone.MainDataAt(r.start),
                                           r.start + r.g.part2_3_length, r.g, alone.frame,
                                           alone.lines[ch], &bigValuesEnd[ch], &count1End[ch]);
                }
                layer3::SpectrumRequest request[2] = {
                    {two.MainDataAt(first.start), first.start + first.g.part2_3_length,
                     &first.g, &two.lines[0], 0, 0},
                    {two.MainDataAt(second.start), second.start + second.g.part2_3_length,
                     &second.g, &two.lines[1], 0, 0}};
                layer3::DecodeSpectra(two.kernels, two.frame, request[0], request[1]);
                const std::string what = "version " + std::to_string(fields.version) +
                                         ", case " + std::to_string(n);
                for (uint32_t ch = 0; ch < 2; ++ch) {
                    ASSERT_EQ(0, std::memcmp(alone.lines[ch].quantPower, two.lines[ch].quantPower,
                                             sizeof two.lines[ch].quantPower))
                        << what << ", channel " << ch;
                    ASSERT_EQ(alone.lines[ch].codedLines, two.lines[ch].codedLines) << what;
                    ASSERT_EQ(bigValuesEnd[ch], request[ch].bigValuesEnd) << what;
                    ASSERT_EQ(count1End[ch], request[ch].count1End) << what;
                }
            }
        }
    }
}

}  // namespace
