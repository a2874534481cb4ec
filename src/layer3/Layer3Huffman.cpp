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

// On i686 the decoding loops of one granule and channel are functions of their own, each with
// all seven registers for its few live values, instead of parts of one large frame that keeps
// its cursor in memory. On x86-64, two granules or channels are decoded side by side: each
// step's serial chain (a lookup, then a shift by what it took) is a load's latency long, and the
// other's steps fill it. Every loop has a second form for the AVX2 path, compiled for BMI2: its
// shifts take their counts from any register, and a shift by a count in bits 0-5 of a table
// entry needs no mask.
#if defined(__x86_64__)
#define SV_OWN_FRAME
constexpr bool kSideBySide = true;
#else
#define SV_OWN_FRAME __attribute__((noinline))
constexpr bool kSideBySide = false;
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

// One line of a pair whose value may be an escape: linbits after a 15, then the sign, from the
// window `ahead` of the caller's (see PairRun; the caller ensures 2 * kEscapedLineBits). (An
// escaped value is at most 15 + 2^13 - 1, inside the power table; tables with escapes have
// linbits.)
inline void EscapedLine(uint32_t value, uint32_t linbits, BitCursor& in, BitCursor::Word& ahead,
                        float* power, const float* pow43) {
    constexpr uint32_t kTop = BitCursor::kWordBits;
    if (value == 15) {
        value += uint32_t(ahead >> (kTop - linbits));
        ahead <<= linbits;
        in.Skip(linbits);
    }
    const uint32_t one = value != 0;
    *power = pow43[value] * kSignOf[one * 2 + uint32_t(ahead >> (kTop - 1))];
    ahead <<= one;
    in.Skip(one);
}

// A run of pairs through one table, under way: the cursor (worked on as a copy, so that it stays
// in registers across the stores to the lines), the window from its position on, the table and
// the lines [i, stop) still to decode. A step is a lookup by the window's top bits and a shift by
// the bits the entry says it takes, code and signs together.
struct PairRun {
    BitCursor in;
    BitCursor::Word ahead;
    const uint16_t* lookup;
    uint32_t firstBits;
    uint32_t linbits;
    uint32_t i;
    uint32_t stop;
};

// The pair at line run.i.
[[gnu::always_inline]] inline void PairStep(PairRun& run, const Lines& out) {
    constexpr uint32_t kTop = BitCursor::kWordBits;
    run.in.Ensure(kPairBits, run.ahead);
    uint32_t width = run.firstBits;
    uint32_t entry = run.lookup[run.ahead >> (kTop - width)];
    while (entry & kLookupLink) {
        run.in.Skip(width);
        run.ahead <<= width;
        width = (entry >> 12) & 7;
        entry = run.lookup[(entry & 0xFFF) + uint32_t(run.ahead >> (kTop - width))];
    }
    const uint32_t taken = entry & 63;
    float* const power = out.power + run.i;
    run.i += 2;
    if (entry & kLookupEscape) {
        // A 15 of a table with linbits: the code alone was counted; each line's linbits come
        // before its sign.
        run.in.Skip(taken);
        run.ahead <<= taken;
        run.in.Ensure(2 * kEscapedLineBits, run.ahead);  // both lines' escapes and signs
        EscapedLine((entry >> 10) & 15, run.linbits, run.in, run.ahead, power, out.pow43);
        EscapedLine((entry >> 6) & 15, run.linbits, run.in, run.ahead, power + 1, out.pow43);
        return;
    }
    // Both lines' signed powers at once, by the value and the last two bits taken (the sign bits
    // end them).
    const uint32_t last = uint32_t(run.ahead >> (kTop - taken)) & 3;
    std::memcpy(power, out.pairPower[((entry >> 6) & 0xFF) << 2 | last], sizeof out.pairPower[0]);
    run.ahead <<= entry & (kTop - 1);  // taken < kTop: the entry's higher bits are not counted
    run.in.Skip(taken);
}

// The rest of a run on its own.
SV_OWN_FRAME void DecodePairs(PairRun& run, const Lines& out) {
    PairRun local = run;
    while (local.i < local.stop) PairStep(local, out);
    run = local;
}

SV_OWN_FRAME SV_BMI2 void DecodePairsBmi2(PairRun& run, const Lines& out) {
    PairRun local = run;
    while (local.i < local.stop) PairStep(local, out);
    run = local;
}

template <bool kBmi2>
[[gnu::always_inline]] inline void PairsOf(PairRun& run, const Lines& out) {
    if constexpr (kBmi2)
        DecodePairsBmi2(run, out);
    else
        DecodePairs(run, out);
}

// A job's big values as runs of pairs, a table each: region 0 below r1, region 1 below r2,
// region 2 up to bigEnd (a pair starting at line i, regionEnd[r - 1] <= i < regionEnd[r], uses
// region r's table). Tables 0, 4 and 14 read no bit: their (0, 0) pairs are written at once and
// make no run. `end` is the line after the big values.
struct PairRuns {
    uint32_t count;
    uint32_t start[3];
    uint32_t stop[3];
    const HuffmanTable* table[3];
    uint32_t end;
};

inline PairRuns RunsOf(const SpectrumJob& job) {
    const uint32_t end0 = job.r1 < job.bigEnd ? job.r1 : job.bigEnd;
    const uint32_t end1 = job.r2 < job.bigEnd ? job.r2 : job.bigEnd;
    const uint32_t regionEnd[3] = {end0, end1 > end0 ? end1 : end0, job.bigEnd};
    PairRuns runs{};
    uint32_t i = 0;
    for (uint32_t r = 0; r < 3; ++r) {
        if (i >= regionEnd[r]) continue;
        const uint32_t next = i + ((regionEnd[r] - i + 1) & ~1u);  // after the region's pairs
        const HuffmanTable& table = kBigValueTables[job.g.table_select[r] & 31];
        if (table.lookupBits == 0) {
            std::memset(job.power + i, 0, (next - i) * sizeof *job.power);
        } else {
            runs.start[runs.count] = i;
            runs.stop[runs.count] = next;
            runs.table[runs.count] = &table;
            ++runs.count;
        }
        i = next;
    }
    runs.end = i;
    return runs;
}

// Sets `run` to decode run k of `runs`, with the cursor and window where they stand.
inline void BeginRun(PairRun& run, const PairRuns& runs, uint32_t k) {
    run.lookup = runs.table[k]->lookup;
    run.firstBits = runs.table[k]->lookupBits;
    run.linbits = runs.table[k]->linbits;
    run.i = runs.start[k];
    run.stop = runs.stop[k];
}

// A job's pairs from run k on: what is left of run k (under way in `run`), then the runs after.
template <bool kBmi2>
[[gnu::always_inline]] inline void FinishRuns(PairRun& run, const PairRuns& runs, uint32_t k,
                                              const Lines& out) {
    for (; k < runs.count; ++k) {
        if (run.i == run.stop) BeginRun(run, runs, k);
        PairsOf<kBmi2>(run, out);
    }
}

// The count1 quadruple at line i with its sign bits (kQuadBits at most, which the caller ensures),
// from the window `ahead` of the caller's (see PairRun); only `lines` of its four lines are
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

// Count1 quadruples while bits of the granule remain, under way: the cursor and the window from
// its position on (see PairRun), the line the next quadruple starts at, and the granule's end.
struct QuadRun {
    BitCursor in;
    BitCursor::Word ahead;
    const uint16_t* quads;
    uint32_t i;
    uint32_t end;
};

// kQuadRun quadruples can be decoded on one refill, the end looked at once for them: more than
// their bits remain before the end, so that none of them can reach it, and they lie below line 576.
[[gnu::always_inline]] inline bool QuadRunFits(const QuadRun& run) {
    return int32_t(run.end - run.in.Position()) > int32_t(kQuadRun * kQuadBits) &&
           run.i + 4 * kQuadRun <= kLines;
}

// The quadruples at lines i, i + 4, ... while bits of the granule remain; *line becomes the first
// line not decoded (the caller takes the position from the granule's end). Big values end on an
// even line, so a quadruple either fits below line 576 or is the one started at line 574.
[[gnu::always_inline]] inline void QuadsOf(QuadRun& run, const Lines& out, uint32_t* line,
                                           uint32_t* count1End) {
    BitCursor& in = run.in;
    while (QuadRunFits(run)) {
        in.Ensure(kQuadRun * kQuadBits, run.ahead);
        for (uint32_t k = 0; k < kQuadRun; ++k, run.i += 4)
            DecodeQuad(run.quads, in, run.ahead, out, run.i, 4);
    }
    uint32_t i = run.i;
    uint32_t lastStart = i;
    for (;;) {
        in.Ensure(kQuadBits, run.ahead);
        if (i + 4 > kLines) {
            if (i < kLines) {
                lastStart = i;
                DecodeQuad(run.quads, in, run.ahead, out, i, kLines - i);
                i += 4;
            }
            break;
        }
        lastStart = i;
        DecodeQuad(run.quads, in, run.ahead, out, i, 4);
        i += 4;
        if (int32_t(in.Position() - run.end) >= 0) break;
    }
    // A quadruple that ran past the granule's end is given up.
    *line = int32_t(in.Position() - run.end) > 0 ? lastStart : i;
    *count1End = in.Position();
}

SV_OWN_FRAME void DecodeQuads(QuadRun run, const Lines& out, uint32_t* line,
                              uint32_t* count1End) {
    QuadsOf(run, out, line, count1End);
}

SV_OWN_FRAME SV_BMI2 void DecodeQuadsBmi2(QuadRun run, const Lines& out, uint32_t* line,
                                          uint32_t* count1End) {
    QuadsOf(run, out, line, count1End);
}

template <bool kBmi2>
[[gnu::always_inline]] inline void FinishQuads(const QuadRun& run, const Lines& out,
                                               uint32_t* line, uint32_t* count1End) {
    if constexpr (kBmi2)
        DecodeQuadsBmi2(run, out, line, count1End);
    else
        DecodeQuads(run, out, line, count1End);
}

inline Lines LinesOf(const SpectrumJob& job) {
    return Lines{job.power, job.tables.pow43, job.tables.pairPower};
}

inline QuadRun QuadsAfter(const PairRun& pairs, const SpectrumJob& job, uint32_t line) {
    return QuadRun{pairs.in, pairs.ahead, kCount1Quads[job.g.count1table_select & 1], line,
                   job.end};
}

// The table-driven form of the big values and count1 parts: the same lines, the same bits and
// the same end as the tree walks. Returns the first line not decoded.
template <bool kBmi2>
[[gnu::always_inline]] inline uint32_t LookupOf(const SpectrumJob& job) {
    const Lines out = LinesOf(job);
    const PairRuns runs = RunsOf(job);
    PairRun run{job.in, 0, nullptr, 0, 0, 0, 0};
    run.ahead = run.in.Ahead(kPairBits);
    FinishRuns<kBmi2>(run, runs, 0, out);
    *job.bigValuesEnd = run.in.Position();
    uint32_t line = 0;
    FinishQuads<kBmi2>(QuadsAfter(run, job, runs.end), out, &line, job.count1End);
    return line;
}

// Two jobs side by side, as LookupOf decodes each: the steps of both while both have pairs in
// their runs (or quadruples far from their ends), then the rest of each on its own.
template <bool kBmi2>
[[gnu::always_inline]] inline void LookupTwoOf(const SpectrumJob& a, const SpectrumJob& b,
                                               uint32_t* lines) {
    const Lines outA = LinesOf(a), outB = LinesOf(b);
    const PairRuns runsA = RunsOf(a), runsB = RunsOf(b);
    PairRun runA{a.in, 0, nullptr, 0, 0, 0, 0}, runB{b.in, 0, nullptr, 0, 0, 0, 0};
    runA.ahead = runA.in.Ahead(kPairBits);
    runB.ahead = runB.in.Ahead(kPairBits);
    uint32_t kA = 0, kB = 0;
    if (runsA.count > 0) BeginRun(runA, runsA, 0);
    if (runsB.count > 0) BeginRun(runB, runsB, 0);
    while (kA < runsA.count && kB < runsB.count) {
        const uint32_t leftA = runA.stop - runA.i, leftB = runB.stop - runB.i;
        for (uint32_t n = leftA < leftB ? leftA : leftB; n != 0; n -= 2) {
            PairStep(runA, outA);
            PairStep(runB, outB);
        }
        if (runA.i == runA.stop && ++kA < runsA.count) BeginRun(runA, runsA, kA);
        if (runB.i == runB.stop && ++kB < runsB.count) BeginRun(runB, runsB, kB);
    }
    FinishRuns<kBmi2>(runA, runsA, kA, outA);
    FinishRuns<kBmi2>(runB, runsB, kB, outB);
    *a.bigValuesEnd = runA.in.Position();
    *b.bigValuesEnd = runB.in.Position();

    QuadRun quadsA = QuadsAfter(runA, a, runsA.end), quadsB = QuadsAfter(runB, b, runsB.end);
    while (QuadRunFits(quadsA) && QuadRunFits(quadsB)) {
        quadsA.in.Ensure(kQuadRun * kQuadBits, quadsA.ahead);
        quadsB.in.Ensure(kQuadRun * kQuadBits, quadsB.ahead);
        for (uint32_t k = 0; k < kQuadRun; ++k) {
            DecodeQuad(quadsA.quads, quadsA.in, quadsA.ahead, outA, quadsA.i, 4);
            DecodeQuad(quadsB.quads, quadsB.in, quadsB.ahead, outB, quadsB.i, 4);
            quadsA.i += 4;
            quadsB.i += 4;
        }
    }
    FinishQuads<kBmi2>(quadsA, outA, &lines[0], a.count1End);
    FinishQuads<kBmi2>(quadsB, outB, &lines[1], b.count1End);
}

uint32_t DecodeByLookup(const SpectrumJob& job) { return LookupOf<false>(job); }

SV_BMI2 uint32_t DecodeByLookupBmi2(const SpectrumJob& job) { return LookupOf<true>(job); }

void DecodeTwoByLookup(const SpectrumJob& a, const SpectrumJob& b, uint32_t* lines) {
    LookupTwoOf<false>(a, b, lines);
}

SV_BMI2 void DecodeTwoByLookupBmi2(const SpectrumJob& a, const SpectrumJob& b, uint32_t* lines) {
    LookupTwoOf<true>(a, b, lines);
}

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

// Two jobs side by side where there are registers for both (x86-64); null where they are
// decoded one after the other.
SpectraKernel SpectraKernelFor(CodePath path) {
    if (path == CodePath::Plain || !kSideBySide) return nullptr;
    return path == CodePath::Avx2 ? DecodeTwoByLookupBmi2 : DecodeTwoByLookup;
}

uint32_t MagnitudeOf(float power) {
    const float* pow43 = Layer3Tables::Get().pow43;
    const float* end = pow43 + sizeof Layer3Tables::pow43 / sizeof *pow43;
    return uint32_t(std::lower_bound(pow43, end, std::fabs(power)) - pow43);
}

namespace {

// A granule and channel's job: its regions' lines (the region boundaries of 2.4.2.7) and its
// big values.
SpectrumJob JobOf(const BitCursor& in, uint32_t end, const GranuleInfo& g,
                  const FrameLayout& frame, ChannelLines& lines, uint32_t* bigValuesEnd,
                  uint32_t* count1End) {
    const uint16_t* longBounds = LongBoundaries(frame.set);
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
    return SpectrumJob{g, r1, r2, bigEnd, end, in, lines.quantPower, bigValuesEnd, count1End,
                       Layer3Tables::Get()};
}

// The lines from the first one not decoded on are zero.
void EndLines(uint32_t line, ChannelLines& lines) {
    if (line > kLines) line = kLines;  // a quadruple started at line 574
    lines.codedLines = line;
    std::memset(lines.quantPower + line, 0, (kLines - line) * sizeof lines.quantPower[0]);
}

}  // namespace

void DecodeSpectrum(const Kernels& kernels, const BitCursor& in, uint32_t end,
                    const GranuleInfo& g, const FrameLayout& frame, ChannelLines& lines,
                    uint32_t* bigValuesEnd, uint32_t* count1End) {
    uint32_t unused = 0, unusedEnd = 0;
    const SpectrumJob job = JobOf(in, end, g, frame, lines,
                                  bigValuesEnd != nullptr ? bigValuesEnd : &unused,
                                  count1End != nullptr ? count1End : &unusedEnd);
    EndLines(kernels.spectrum(job), lines);
}

void DecodeSpectra(const Kernels& kernels, const FrameLayout& frame, SpectrumRequest& first,
                   SpectrumRequest& second) {
    const SpectrumJob a = JobOf(first.in, first.end, *first.gi, frame, *first.lines,
                                &first.bigValuesEnd, &first.count1End);
    const SpectrumJob b = JobOf(second.in, second.end, *second.gi, frame, *second.lines,
                                &second.bigValuesEnd, &second.count1End);
    uint32_t lines[2] = {0, 0};
    if (kernels.spectra != nullptr) {
        kernels.spectra(a, b, lines);
    } else {
        lines[0] = kernels.spectrum(a);
        lines[1] = kernels.spectrum(b);
    }
    EndLines(lines[0], *first.lines);
    EndLines(lines[1], *second.lines);
}

}  // namespace layer3
