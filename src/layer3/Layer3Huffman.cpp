// Layer III Huffman decoding (part 3 of a granule's main data): ISO/IEC 11172-3 2.4.2.7
// (big_values, regions, count1) and 2.4.3.4.4, with the code tables of Table 3-B.7.
//
// Bounds for any side information: big_values is limited to 288 pairs (576 lines); a region
// boundary beyond the last long boundary is 576; count1 quadruples start only below line 576
// and store only the lines below 576; table_select (5 bits) and count1table_select (1 bit) index
// tables of 32 and 2; the trees are complete, so every walk ends at a leaf inside its array.
//
// Two forms read the same bits to the same lines, both through a bit cursor over the main data:
// the plain one walks the trees a bit at a time; the table-driven one (any path but
// CodePath::Plain) works on the cursor's window, made exact for the most bits the next step may
// take (kPairBits, kEscapedLineBits, kQuadBits), and looks a code up several bits at a time, a
// quadruple together with its signs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "layer3/BandTables.h"
#include "layer3/HuffmanTables.h"
#include "layer3/Layer3Stages.h"
#include "layer3/Layer3Tables.h"

namespace layer3 {

// One granule and channel's Huffman-coded part of the main data, from the cursor's position to
// bit `end`: the big values (pairs, region 0 below r1, region 1 below r2, region 2 up to bigEnd),
// then count1 quadruples. The lines are written as signed powers (+-|v|^(4/3), from the tables;
// +0 for a zero line).
struct SpectrumJob {
    const GranuleInfo& g;
    uint32_t r1, r2, bigEnd, end;
    const BitCursor& in;
    float* power;
    uint32_t* bigValuesEnd;  // the bit position after the big values
    uint32_t* count1End;     // after the last count1 quadruple read (past `end` if it overran)
    const Layer3Tables& tables;
};

}  // namespace layer3

namespace {

using layer3::SpectrumJob;

constexpr uint32_t kLines = 576;

// By nonzero * 2 + sign bit: the sign a line gets.
constexpr float kSignOf[4] = {0.0f, 0.0f, 1.0f, -1.0f};

struct Lines {
    float* power;  // the signed power of each line
    const float* pow43;
    const float (*pairPower)[2];
};

// A count1 quadruple's four lines (values of 0 or 1: their powers are their signs) by vwxy << 4
// | its sign bits as kCount1Quads has them.
struct QuadLines {
    float power[256][4];
};

constexpr QuadLines MakeQuadLines() {
    QuadLines t{};
    for (uint32_t q = 0; q < 16; ++q)
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t one = (q >> (3 - k)) & 1;
            for (uint32_t s = 0; s < 16; ++s)
                t.power[q << 4 | s][k] = kSignOf[one * 2 + ((s >> (3 - k)) & 1)];
        }
    return t;
}

constexpr QuadLines kQuadLines = MakeQuadLines();

// On i686 the decoding loops are functions of their own, each with all seven registers for its
// few live values, instead of parts of one large frame that keeps its cursor in memory. Each
// loop has a second form for the AVX2 path, compiled for BMI2: its shifts take their counts from
// any register, and a shift by a count in bits 0-5 of a table entry needs no mask.
#if defined(__x86_64__)
#define SV_OWN_FRAME
#else
#define SV_OWN_FRAME __attribute__((noinline))
#endif
#define SV_BMI2 __attribute__((target("bmi2")))

// The most bits a step takes: a pair's code with its two signs (the longest code, table 13's,
// has 19 bits), a line's escape with its sign, a count1 quadruple with its signs.
constexpr uint32_t kPairBits = 19 + 2;
constexpr uint32_t kEscapedLineBits = 13 + 1;
constexpr uint32_t kQuadBits = 10;
static_assert(kPairBits <= BitCursor::kExact && 2 * kEscapedLineBits <= BitCursor::kExact);
// Quadruples decoded on one refill while the granule's end is far: four on x86-64, three on i686.
constexpr uint32_t kQuadRun =
    BitCursor::kExact >= 4 * kQuadBits ? 4 : BitCursor::kExact / kQuadBits;

// One line of a pair whose value may be an escape: linbits after a 15, then the sign. (An
// escaped value is at most 15 + 2^13 - 1, inside the power table.)
inline void EscapedLine(uint32_t value, uint32_t linbits, BitCursor& in, float* power,
                        const float* pow43) {
    if (value == 15) {
        value += uint32_t(in.Top(linbits));
        in.Skip(linbits);
    }
    const uint32_t one = value != 0;
    *power = pow43[value] * kSignOf[one * 2 + uint32_t(in.Top(1))];
    in.Skip(one);
}

// The pairs that start at lines i, i + 2, ... below `stop`, through one table. The cursor is
// worked on as a copy, so that it stays in registers across the stores to the lines, and only
// its moving fields are written back: on i686 a copy of the whole cursor is made with a vector
// register, which costs the frame a realigned stack and a general register. The loop keeps the
// window from its position on (`ahead`): a step is a lookup by its top bits and a shift by the
// bits the entry says it takes, code and signs together.
template <bool kEscapes>
[[gnu::always_inline]] inline void PairsOf(const HuffmanTable& table, BitCursor& cursor,
                                           Lines out, uint32_t i, uint32_t stop) {
    constexpr uint32_t kTop = BitCursor::kWordBits;
    BitCursor in = cursor;
    const uint16_t* lookup = table.lookup;
    const uint32_t firstBits = table.lookupBits;
    const uint32_t linbits = table.linbits;
    float* power = out.power;
    const float* pow43 = out.pow43;
    const float(*pairPower)[2] = out.pairPower;
    BitCursor::Word ahead = in.Ahead(kPairBits);
    for (; i < stop; i += 2) {
        in.Ensure(kPairBits, ahead);
        uint32_t width = firstBits;
        uint32_t entry = lookup[ahead >> (kTop - width)];
        while (entry & kLookupLink) {
            in.Skip(width);
            ahead <<= width;
            width = (entry >> 12) & 7;
            entry = lookup[(entry & 0xFFF) + uint32_t(ahead >> (kTop - width))];
        }
        const uint32_t taken = entry & 63;
        if (kEscapes && (entry & kLookupEscape)) {
            // A 15: the code alone was counted; each line's linbits come before its sign.
            in.Skip(taken);
            in.Ensure(2 * kEscapedLineBits);  // both lines' escapes and signs
            EscapedLine((entry >> 10) & 15, linbits, in, power + i, pow43);
            EscapedLine((entry >> 6) & 15, linbits, in, power + i + 1, pow43);
            ahead = in.Ahead(kPairBits);
            continue;
        }
        // Both lines' signed powers at once, by the value and the last two bits taken (the sign
        // bits end them).
        const uint32_t last = uint32_t(ahead >> (kTop - taken)) & 3;
        std::memcpy(power + i, pairPower[((entry >> 6) & 0xFF) << 2 | last], sizeof pairPower[0]);
        ahead <<= entry & (kTop - 1);  // taken < kTop: the entry's higher bits are not counted
        in.Skip(taken);
    }
    cursor.Continue(in);
}

template <bool kEscapes>
SV_OWN_FRAME void DecodePairs(const HuffmanTable& table, BitCursor& cursor, Lines out,
                              uint32_t i, uint32_t stop) {
    PairsOf<kEscapes>(table, cursor, out, i, stop);
}

template <bool kEscapes>
SV_OWN_FRAME SV_BMI2 void DecodePairsBmi2(const HuffmanTable& table, BitCursor& cursor,
                                          Lines out, uint32_t i, uint32_t stop) {
    PairsOf<kEscapes>(table, cursor, out, i, stop);
}

// The count1 quadruple at line i with its sign bits (kQuadBits at most, which the caller ensures),
// from the window `ahead` of the caller's (see DecodePairs); only `lines` of its four lines are
// kept.
[[gnu::always_inline]] inline void DecodeQuad(const uint16_t* quads, BitCursor& in,
                                              BitCursor::Word& ahead, Lines out, uint32_t i,
                                              uint32_t lines) {
    const uint32_t entry = quads[ahead >> (BitCursor::kWordBits - kQuadBits)];
    ahead <<= entry & (BitCursor::kWordBits - 1);  // bits 4 and 5 are 0
    in.Skip(entry & 15);
    const float* power = kQuadLines.power[entry >> 6];
    if (lines == 4) {
        std::memcpy(out.power + i, power, sizeof kQuadLines.power[0]);
        return;
    }
    for (uint32_t k = 0; k < lines; ++k) out.power[i + k] = power[k];
}

// Count1 quadruples from line *line while bits of the granule remain; *line becomes the first
// line not decoded (the caller takes the position from the granule's end). Big values end on an
// even line, so a quadruple either fits below line 576 or is the one started at line 574.
[[gnu::always_inline]] inline void QuadsOf(const uint16_t* quads, BitCursor in, Lines out,
                                           uint32_t end, uint32_t* line, uint32_t* count1End) {
    uint32_t i = *line;
    BitCursor::Word ahead = in.Ahead(kQuadBits);
    // kQuadRun at a time while more than their bits remain before the end: none of them can
    // reach it, so the end is looked at once for the run.
    while (int32_t(end - in.Position()) > int32_t(kQuadRun * kQuadBits) &&
           i + 4 * kQuadRun <= kLines) {
        in.Ensure(kQuadRun * kQuadBits, ahead);
        for (uint32_t k = 0; k < kQuadRun; ++k, i += 4) DecodeQuad(quads, in, ahead, out, i, 4);
    }
    uint32_t lastStart = i;
    for (;;) {
        in.Ensure(kQuadBits, ahead);
        if (i + 4 > kLines) {
            if (i < kLines) {
                lastStart = i;
                DecodeQuad(quads, in, ahead, out, i, kLines - i);
                i += 4;
            }
            break;
        }
        lastStart = i;
        DecodeQuad(quads, in, ahead, out, i, 4);
        i += 4;
        if (int32_t(in.Position() - end) >= 0) break;
    }
    // A quadruple that ran past the granule's end is given up.
    *line = int32_t(in.Position() - end) > 0 ? lastStart : i;
    *count1End = in.Position();
}

SV_OWN_FRAME void DecodeQuads(const uint16_t* quads, BitCursor in, Lines out, uint32_t end,
                              uint32_t* line, uint32_t* count1End) {
    QuadsOf(quads, in, out, end, line, count1End);
}

SV_OWN_FRAME SV_BMI2 void DecodeQuadsBmi2(const uint16_t* quads, BitCursor in, Lines out,
                                          uint32_t end, uint32_t* line, uint32_t* count1End) {
    QuadsOf(quads, in, out, end, line, count1End);
}

// The table-driven form of the big values and count1 parts: the same lines, the same bits and
// the same end as the tree walks. Returns the first line not decoded.
template <bool kBmi2>
[[gnu::always_inline]] inline uint32_t LookupOf(const SpectrumJob& job) {
    const GranuleInfo& g = job.g;
    const uint32_t end = job.end;
    const Lines out{job.power, job.tables.pow43, job.tables.pairPower};
    const uint32_t end0 = job.r1 < job.bigEnd ? job.r1 : job.bigEnd;
    const uint32_t end1 = job.r2 < job.bigEnd ? job.r2 : job.bigEnd;
    const uint32_t regionEnd[3] = {end0, end1 > end0 ? end1 : end0, job.bigEnd};
    BitCursor in = job.in;

    // A pair starting at line i, regionEnd[r - 1] <= i < regionEnd[r], uses region r's table.
    uint32_t i = 0;
    for (uint32_t r = 0; r < 3; ++r) {
        if (i >= regionEnd[r]) continue;
        const uint32_t next = i + ((regionEnd[r] - i + 1) & ~1u);  // after the region's pairs
        const HuffmanTable& table = kBigValueTables[g.table_select[r] & 31];
        if (table.lookupBits == 0) {
            // Tables 0, 4 and 14: (0, 0) pairs without a bit.
            std::memset(out.power + i, 0, (next - i) * sizeof *out.power);
        } else if (table.linbits > 0) {
            if constexpr (kBmi2)
                DecodePairsBmi2<true>(table, in, out, i, next);
            else
                DecodePairs<true>(table, in, out, i, next);
        } else {
            if constexpr (kBmi2)
                DecodePairsBmi2<false>(table, in, out, i, next);
            else
                DecodePairs<false>(table, in, out, i, next);
        }
        i = next;
    }

    *job.bigValuesEnd = in.Position();
    const uint16_t* quads = kCount1Quads[g.count1table_select & 1];
    if constexpr (kBmi2)
        DecodeQuadsBmi2(quads, in, out, end, &i, job.count1End);
    else
        DecodeQuads(quads, in, out, end, &i, job.count1End);
    return i;
}

uint32_t DecodeByLookup(const SpectrumJob& job) { return LookupOf<false>(job); }

SV_BMI2 uint32_t DecodeByLookupBmi2(const SpectrumJob& job) { return LookupOf<true>(job); }

// The bit-serial form: the tree walks, a cursor call a bit. Returns the first line not
// decoded.
uint32_t DecodeByTrees(const SpectrumJob& job) {
    const GranuleInfo& g = job.g;
    const uint32_t r1 = job.r1, r2 = job.r2, bigEnd = job.bigEnd, end = job.end;
    BitCursor in = job.in;
    float* power = job.power;
    const float* pow43 = job.tables.pow43;
    uint32_t i = 0;
    while (i < bigEnd) {
        const HuffmanTable& table =
            kBigValueTables[g.table_select[i < r1 ? 0 : i < r2 ? 1 : 2] & 31];
        uint32_t node = 0;
        while (table.tree[node] < 0)
            node += 1 + (in.GetBit() ? uint32_t(-table.tree[node]) : 0u);
        const uint32_t leaf = uint32_t(table.tree[node]);
        uint32_t values[2] = {leaf >> 4, leaf & 15};
        for (uint32_t k = 0; k < 2; ++k, ++i) {
            uint32_t v = values[k];
            if (v == 15 && table.linbits > 0) v += in.Get(table.linbits);
            power[i] = v == 0 ? 0.0f : in.GetBit() ? -pow43[v] : pow43[v];
        }
    }

    *job.bigValuesEnd = in.Position();
    // Count1: quadruples of magnitude 0 or 1 while bits of the granule remain; at least one.
    const int16_t* tree = kCount1Tables[g.count1table_select & 1].tree;
    uint32_t lastStart = i;
    while (i < kLines) {
        lastStart = i;
        uint32_t node = 0;
        while (tree[node] < 0) node += 1 + (in.GetBit() ? uint32_t(-tree[node]) : 0u);
        const uint32_t q = uint32_t(tree[node]);
        for (uint32_t mask = 8; mask != 0; mask >>= 1, ++i) {
            // A quadruple started at line 574 codes two values more than there are lines: their
            // sign bits are read as coded, their values have no line to go to.
            const bool one = (q & mask) != 0;
            const float s = one ? (in.GetBit() ? -1.0f : 1.0f) : 0.0f;
            if (i < kLines) power[i] = s;  // a value of 0 or 1: its power is its sign
        }
        if (int32_t(in.Position() - end) >= 0) break;
    }
    // A quadruple that ran past the granule's end is given up.
    if (int32_t(in.Position() - end) > 0) i = lastStart;
    *job.count1End = in.Position();
    return i;
}

}  // namespace

namespace layer3 {

// Table-driven decoding on every path but the plain one; compiled for BMI2 on the AVX2 path,
// which requires it.
SpectrumKernel SpectrumKernelFor(CodePath path) {
    return path == CodePath::Plain  ? DecodeByTrees
           : path == CodePath::Avx2 ? DecodeByLookupBmi2
                                    : DecodeByLookup;
}

uint32_t MagnitudeOf(float power) {
    const float* pow43 = Layer3Tables::Get().pow43;
    const float* end = pow43 + sizeof Layer3Tables::pow43 / sizeof *pow43;
    return uint32_t(std::lower_bound(pow43, end, std::fabs(power)) - pow43);
}

void DecodeSpectrum(const Kernels& kernels, const BitCursor& in, uint32_t end,
                    const GranuleInfo& g, const FrameLayout& frame, ChannelLines& lines,
                    uint32_t* bigValuesEnd, uint32_t* count1End) {
    uint32_t unused = 0, unusedEnd = 0;
    const uint16_t* longBounds = LongBoundaries(frame.set);
    const Layer3Tables& tables = Layer3Tables::Get();

    // Where region 1 starts for short blocks: 36 lines (long band 8) for MPEG-1 short and mixed
    // blocks alike, long band 6 for MPEG-2/2.5.
    const bool shortBlock = g.window_switching_flag == 1 && g.block_type == 2;
    uint32_t r1, r2;
    if (shortBlock) {
        r1 = !frame.mpeg1 ? longBounds[6] : longBounds[8];
        r2 = kLines;
    } else {
        const uint32_t b1 = g.region0_count + 1;
        const uint32_t b2 = g.region0_count + g.region1_count + 2;
        r1 = b1 < 23 ? longBounds[b1] : kLines;
        r2 = b2 < 23 ? longBounds[b2] : kLines;
    }

    // Big values: pairs through the region's table (region 0 below r1, region 1 below r2,
    // region 2 above), escapes after a 15, then the sign; then count1 quadruples.
    const uint32_t bigEnd = g.big_values < kLines / 2 ? 2 * g.big_values : kLines;
    uint32_t i = kernels.spectrum(
        SpectrumJob{g, r1, r2, bigEnd, end, in, lines.quantPower,
                    bigValuesEnd != nullptr ? bigValuesEnd : &unused,
                    count1End != nullptr ? count1End : &unusedEnd, tables});
    if (i > kLines) i = kLines;  // a quadruple started at line 574
    lines.codedLines = i;
    std::memset(lines.quantPower + i, 0, (kLines - i) * sizeof lines.quantPower[0]);
}

}  // namespace layer3
