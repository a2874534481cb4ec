// The Layer I and Layer II decoders. Frames are written bit by bit in the order of the bitstream
// syntax (ISO/IEC 11172-3 2.4.1.5, 2.4.1.6), decoded through a frame parser, and compared with
// the PCM that a fresh synthesis filterbank makes from the subband samples the test works out
// itself from the standard's requantization formulas (2.4.3.2, 2.4.3.3). Then whole streams:
// the conformance streams and the damaged ones through the decode session.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FrameBuilder.h"
#include "StreamDecode.h"
#include "MemorySource.h"
#include "TestData.h"
#include "session/DecodeSession.h"
#include "session/DecoderFactory.h"
#include "decoder/Layer1Decoder.h"
#include "decoder/Layer2Decoder.h"
#include "decoder/SynthesisFilter.h"

namespace {

namespace fs = std::filesystem;

constexpr int16_t kSentinel = 0x5A5A;
constexpr size_t kPcmSamples = 32768;  // the playback thread's 65536-byte buffer

// Table 3-B.1: 2^(1 - i/3); index 63 is -1.0 in Layer II.
double Multiplier(uint32_t index) { return index == 63 ? -1.0 : std::pow(2.0, 1.0 - index / 3.0); }

// A code that looks random but is the same on every run, below `range`.
uint32_t Scramble(uint32_t seed, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t range) {
    uint32_t h = seed * 2654435761u ^ a * 73856093u ^ b * 19349663u ^ c * 83492791u;
    h ^= d * 374761393u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return h % range;
}

int ChannelsOf(const FrameFields& header) { return header.mode == 3 ? 1 : 2; }

// The header word has no mode extension field of its own in FrameFields: set bits 5-4 here.
std::vector<uint8_t> WithModeExtension(std::vector<uint8_t> frame, int modeExtension) {
    if (!frame.empty()) frame[3] = uint8_t(frame[3] | modeExtension << 4);
    return frame;
}

// Subband samples of one channel, slot after slot.
typedef std::vector<std::array<float, 32>> Slots;

// The PCM a fresh synthesis filterbank makes from slots[ch], channels interleaved.
std::vector<int16_t> Synthesized(const std::vector<Slots>& slots) {
    auto filter = std::make_unique<SynthesisFilter>();
    const uint32_t channels = uint32_t(slots.size());
    std::vector<int16_t> pcm(slots[0].size() * 32 * channels);
    for (size_t t = 0; t < slots[0].size(); ++t)
        for (uint32_t ch = 0; ch < channels; ++ch)
            filter->Synthesize(slots[ch][t].data(), pcm.data() + t * 32 * channels, ch, channels);
    return pcm;
}

// What one Decode call on the first frame of a stream did.
struct Outcome {
    int32_t result = 0;
    std::vector<int16_t> pcm;
    uint32_t position = 0;  // where the reader stands afterwards
};

// The frame followed by a copy of itself (which confirms it), decoded by a fresh decoder.
Outcome DecodeFirstFrame(int32_t layerIndex, const std::vector<uint8_t>& frame) {
    Outcome out;
    if (frame.empty()) {
        ADD_FAILURE() << "the test's frame body does not fit its frame";
        return out;
    }
    std::vector<uint8_t> file = frame;
    Append(file, frame);
    ParsedStream stream(file);
    if (stream.parser->ReadNextFrame() != 0) {
        ADD_FAILURE() << "the parser did not accept the test's frame";
        return out;
    }
    std::unique_ptr<AudioDecoder> decoder(CreateDecoder(layerIndex, stream.parser.get()));
    decoder->Reset();
    out.pcm.assign(kPcmSamples, kSentinel);
    out.result = decoder->Decode(out.pcm.data());
    out.position = stream.reader->Tell();
    return out;
}

// Every sample within 1 of the expected PCM (the test works in double precision, the decoder in
// single), and nothing written beyond it. Sound expected: the comparison would be empty in
// silence.
void ExpectPcm(const std::vector<int16_t>& pcm, const std::vector<int16_t>& expected,
               bool silent = false) {
    int peak = 0;
    for (int16_t v : expected) peak = std::max(peak, std::abs(int(v)));
    if (!silent) {
        EXPECT_GT(peak, 1000) << "the fixture should make sound";
    }
    ASSERT_GE(pcm.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::abs(pcm[i] - expected[i]) > 1) {
            ADD_FAILURE() << "sample " << i << ": expected " << expected[i] << " (within 1), got "
                          << pcm[i];
            return;
        }
    }
    for (size_t i = expected.size(); i < pcm.size(); ++i) {
        if (pcm[i] != kSentinel) {
            ADD_FAILURE() << "sample " << i << " written, beyond the frame's " << expected.size();
            return;
        }
    }
}

// --- Layer I -----------------------------------------------------------------------------

// 2.4.3.2: the code with its most significant bit inverted, read as a two's complement fraction
// s'', then s''' = 2^n / (2^n - 1) * (s'' + 2^(1 - n)).
double Layer1Value(uint32_t code, uint32_t bits) {
    const int32_t half = 1 << (bits - 1);
    int32_t inverted = int32_t(code ^ uint32_t(half));
    if (inverted >= half) inverted -= 2 * half;
    const double steps = double(2 * half);
    return steps / (steps - 1.0) * (double(inverted) / half + 2.0 / steps);
}

struct Layer1Frame {
    FrameFields header;
    int modeExtension = 0;
    uint32_t allocation[2][32] = {};
    uint32_t scalefactor[2][32] = {};
    // The sample code of a block, channel and subband, for a code of `bits` bits.
    std::function<uint32_t(int block, int ch, int sb, uint32_t bits)> code;

    Layer1Frame(int mode, uint32_t seed) {
        header.layer = 1;
        header.bitrateIndex = 14;  // 448 kbit/s at 32 kHz: 672-byte frames
        header.rateIndex = 2;
        header.mode = mode;
        code = [seed](int block, int ch, int sb, uint32_t bits) {
            // Below the all-ones code, which the standard does not use.
            return Scramble(seed, uint32_t(block), uint32_t(ch), uint32_t(sb), 0,
                            (1u << bits) - 1);
        };
    }
    // Every subband coded, with 2 to 6 bits and scalefactors over a range of 24.
    static Layer1Frame Busy(int mode, uint32_t seed) {
        Layer1Frame f(mode, seed);
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 32; ++sb) {
                f.allocation[ch][sb] = 1 + Scramble(seed, 1, uint32_t(ch), uint32_t(sb), 0, 5);
                f.scalefactor[ch][sb] = Scramble(seed, 2, uint32_t(ch), uint32_t(sb), 0, 24);
            }
        return f;
    }

    int Channels() const { return ChannelsOf(header); }
    int Bound() const { return header.mode == 1 ? 4 * (modeExtension + 1) : 32; }
    // From the bound on, channel 0's allocation and codes serve both channels.
    int Owner(int ch, int sb) const { return sb < Bound() ? ch : 0; }

    std::vector<uint8_t> Bytes() const {
        BitWriter w;
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb < Bound() ? Channels() : 1); ++ch)
                w.Put(allocation[ch][sb], 4);
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < Channels(); ++ch)
                if (allocation[Owner(ch, sb)][sb] != 0) w.Put(scalefactor[ch][sb], 6);
        for (int block = 0; block < 12; ++block)
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < (sb < Bound() ? Channels() : 1); ++ch)
                    if (allocation[ch][sb] != 0) {
                        const uint32_t bits = allocation[ch][sb] + 1;
                        w.Put(code(block, ch, sb, bits), bits);
                    }
        return WithModeExtension(BuildFrameWithBody(header, w.Bytes()), modeExtension);
    }

    std::vector<int16_t> ExpectedPcm() const {
        std::vector<Slots> slots(size_t(Channels()), Slots(12));
        for (int ch = 0; ch < Channels(); ++ch)
            for (int block = 0; block < 12; ++block)
                for (int sb = 0; sb < 32; ++sb) {
                    const int owner = Owner(ch, sb);
                    const uint32_t bits = allocation[owner][sb] + 1;
                    slots[ch][block][sb] =
                        bits == 1 ? 0.0f
                                  : float(Layer1Value(code(block, owner, sb, bits), bits) *
                                          Multiplier(scalefactor[ch][sb]));
                }
        return Synthesized(slots);
    }
};

TEST(Layer1Decoder, DecodesAFrameInto384SamplesPerChannel) {
    struct Case {
        const char* name;
        int mode;
        int32_t samples;
    };
    const Case cases[] = {
        {"single channel", 3, 384},
        {"stereo", 0, 768},
        {"dual channel, decoded as a stereo pair", 2, 768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Layer1Frame frame = Layer1Frame::Busy(c.mode, 7);
        const std::vector<uint8_t> bytes = frame.Bytes();
        const Outcome out = DecodeFirstFrame(0, bytes);
        EXPECT_EQ(out.result, c.samples);
        ExpectPcm(out.pcm, frame.ExpectedPcm());  // also: 2 x samples bytes written, no more
        EXPECT_EQ(out.position, bytes.size()) << "the reader should stand at the next header";
    }
}

TEST(Layer1Decoder, JointStereoSharesAllocationAndSamplesFromTheBound) {
    // Each channel keeps its own scalefactor above the bound; the frames are written with the
    // bound of the case, so a decoder using another bound loses the bit position at once.
    for (int extension = 0; extension < 4; ++extension) {
        SCOPED_TRACE("mode extension " + std::to_string(extension));
        Layer1Frame frame = Layer1Frame::Busy(1, 11);
        frame.modeExtension = extension;
        ASSERT_EQ(frame.Bound(), 4 * (extension + 1));
        const Outcome out = DecodeFirstFrame(0, frame.Bytes());
        EXPECT_EQ(out.result, 768);
        ExpectPcm(out.pcm, frame.ExpectedPcm());
    }
}

TEST(Layer1Decoder, RequantizesEachCodeWidth) {
    // Subband 0 alone, the same code in every block, scalefactor index 3 (1.0).
    struct Case {
        uint32_t allocation;
        uint32_t code;
        double value;  // s''' before the scalefactor
    };
    const Case cases[] = {
        {1, 3, 4.0 / 3},            // 2 bits, all ones
        {1, 0, -2.0 / 3},           // 2 bits, zero
        {3, 8, 2.0 / 15},           // 4 bits, the middle code
        {14, 32766, 32766.0 / 32767},
        {14, 0, -32766.0 / 32767},  // 15 bits
        {0, 0, 0.0},                // nothing sent: silence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("allocation " + std::to_string(c.allocation) + ", code " +
                     std::to_string(c.code));
        Layer1Frame frame(3, 1);
        frame.allocation[0][0] = c.allocation;
        frame.scalefactor[0][0] = 3;
        frame.code = [&c](int, int, int, uint32_t) { return c.code; };
        std::vector<Slots> slots(1, Slots(12));
        for (auto& slot : slots[0]) {
            slot.fill(0.0f);
            slot[0] = float(c.value);
        }
        const Outcome out = DecodeFirstFrame(0, frame.Bytes());
        EXPECT_EQ(out.result, 384);
        ExpectPcm(out.pcm, Synthesized(slots), c.allocation == 0);
    }
}

TEST(Layer1Decoder, ForbiddenCodesDamageTheFrame) {
    struct Case {
        const char* name;
        int mode;
        std::function<void(Layer1Frame&)> damage;
    };
    const Case cases[] = {
        {"allocation 15 in subband 0", 0, [](Layer1Frame& f) { f.allocation[0][0] = 15; }},
        {"allocation 15 in a subband both channels share", 1,
         [](Layer1Frame& f) { f.allocation[0][20] = 15; }},
        {"scalefactor 63 in the first subband", 3,
         [](Layer1Frame& f) { f.scalefactor[0][0] = 63; }},
        {"scalefactor 63 of the second channel in subband 31", 0,
         [](Layer1Frame& f) { f.scalefactor[1][31] = 63; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer1Frame frame = Layer1Frame::Busy(c.mode, 5);
        c.damage(frame);
        const std::vector<uint8_t> bytes = frame.Bytes();
        const Outcome out = DecodeFirstFrame(0, bytes);
        EXPECT_EQ(out.result, AudioDecoder::kDamaged);
        EXPECT_EQ(std::count(out.pcm.begin(), out.pcm.end(), kSentinel), long(kPcmSamples))
            << "nothing should be written for a damaged frame";
        EXPECT_EQ(out.position, bytes.size()) << "the damaged frame is still taken in";
    }
}

// --- Layer II ----------------------------------------------------------------------------

bool Grouped(uint32_t levels) { return levels == 3 || levels == 5 || levels == 9; }

// Table 3-B.4: bits per codeword.
uint32_t CodewordBits(uint32_t levels) {
    if (levels == 3) return 5;
    if (levels == 5) return 7;
    if (levels == 9) return 10;
    uint32_t bits = 0;
    while ((1u << bits) < levels + 1) ++bits;
    return bits;
}

// 2.4.3.3.4: sample `slot` of a codeword as C (s'' + D), which is (2v - (n - 1)) / n for its
// value v, the slot-th base-n digit (lowest first) of a grouped codeword. A grouped codeword
// beyond its n^3 values gives silence.
double Layer2Value(uint32_t levels, uint32_t codeword, int slot) {
    uint32_t v = codeword;
    if (Grouped(levels)) {
        if (codeword >= levels * levels * levels) return 0.0;
        for (int s = 0; s < slot; ++s) v /= levels;
        v %= levels;
    }
    return (2.0 * v - (levels - 1.0)) / levels;
}

// nbal of subbands 0 .. sblimit - 1 from runs of (subbands, bits).
std::vector<uint32_t> Runs(std::initializer_list<std::pair<int, uint32_t>> runs) {
    std::vector<uint32_t> nbal;
    for (const auto& run : runs) nbal.insert(nbal.end(), size_t(run.first), run.second);
    return nbal;
}

// Tables 3-B.2a to 3-B.2d and 13818-3 Table B.1, transcribed for the test: allocation bits.
const std::vector<uint32_t> kTableA = Runs({{11, 4}, {12, 3}, {4, 2}});
const std::vector<uint32_t> kTableB = Runs({{11, 4}, {12, 3}, {7, 2}});
const std::vector<uint32_t> kTableC = Runs({{2, 4}, {6, 3}});
const std::vector<uint32_t> kTableD = Runs({{2, 4}, {10, 3}});
const std::vector<uint32_t> kTableLsf = Runs({{4, 4}, {7, 3}, {19, 2}});

struct Band {
    uint32_t code = 0;    // allocation code
    uint32_t levels = 0;  // the class the test expects that code to mean in this subband
    uint32_t scfsi = 2;
    std::vector<uint32_t> sent = {3};  // scalefactor indices as transmitted
    uint32_t parts[3] = {3, 3, 3};     // the index each third of the frame uses
};

struct Layer2Frame {
    FrameFields header;
    int modeExtension = 0;
    std::vector<uint32_t> nbal;  // the expected table's allocation bits, sblimit entries
    Band band[2][32];
    // The codeword of a granule, channel, subband and slot (slot 0 only for grouped classes).
    std::function<uint32_t(int granule, int ch, int sb, int slot, uint32_t levels)> codeword;

    Layer2Frame(int version, int rateIndex, int bitrateIndex, int mode,
                std::vector<uint32_t> bits, uint32_t seed = 3)
        : nbal(std::move(bits)) {
        header.version = version;
        header.layer = 2;
        header.rateIndex = rateIndex;
        header.bitrateIndex = bitrateIndex;
        header.mode = mode;
        codeword = [seed](int granule, int ch, int sb, int slot, uint32_t levels) {
            const uint32_t range = Grouped(levels) ? levels * levels * levels : levels;
            return Scramble(seed, uint32_t(granule), uint32_t(ch), uint32_t(sb), uint32_t(slot),
                            range);
        };
    }
    void Code(int ch, int sb, uint32_t code, uint32_t levels) {
        band[ch][sb].code = code;
        band[ch][sb].levels = levels;
    }
    void Scalefactors(int ch, int sb, uint32_t scfsi, std::vector<uint32_t> sent,
                      std::array<uint32_t, 3> parts) {
        band[ch][sb].scfsi = scfsi;
        band[ch][sb].sent = std::move(sent);
        std::copy(parts.begin(), parts.end(), band[ch][sb].parts);
    }

    int Channels() const { return ChannelsOf(header); }
    int SbLimit() const { return int(nbal.size()); }
    int Bound() const {
        return header.mode == 1 ? std::min(4 * (modeExtension + 1), SbLimit()) : SbLimit();
    }
    // From the bound on, channel 0's allocation, class and codes serve both channels.
    int Owner(int ch, int sb) const { return sb < Bound() ? ch : 0; }

    std::vector<uint8_t> Bytes() const {
        BitWriter w;
        for (int sb = 0; sb < SbLimit(); ++sb)
            for (int ch = 0; ch < (sb < Bound() ? Channels() : 1); ++ch)
                w.Put(band[ch][sb].code, nbal[size_t(sb)]);
        for (int sb = 0; sb < SbLimit(); ++sb)
            for (int ch = 0; ch < Channels(); ++ch)
                if (band[Owner(ch, sb)][sb].code != 0) w.Put(band[ch][sb].scfsi, 2);
        for (int sb = 0; sb < SbLimit(); ++sb)
            for (int ch = 0; ch < Channels(); ++ch)
                if (band[Owner(ch, sb)][sb].code != 0)
                    for (uint32_t index : band[ch][sb].sent) w.Put(index, 6);
        for (int granule = 0; granule < 12; ++granule)
            for (int sb = 0; sb < SbLimit(); ++sb)
                for (int ch = 0; ch < (sb < Bound() ? Channels() : 1); ++ch) {
                    const Band& b = band[ch][sb];
                    if (b.code == 0) continue;
                    const int words = Grouped(b.levels) ? 1 : 3;
                    for (int s = 0; s < words; ++s)
                        w.Put(codeword(granule, ch, sb, s, b.levels), CodewordBits(b.levels));
                }
        return WithModeExtension(BuildFrameWithBody(header, w.Bytes()), modeExtension);
    }

    std::vector<int16_t> ExpectedPcm() const {
        std::vector<Slots> slots(size_t(Channels()), Slots(36));
        for (int ch = 0; ch < Channels(); ++ch)
            for (int granule = 0; granule < 12; ++granule)
                for (int s = 0; s < 3; ++s)
                    for (int sb = 0; sb < 32; ++sb) {
                        float& out = slots[ch][size_t(3 * granule + s)][sb];
                        out = 0.0f;
                        const int owner = Owner(ch, sb);
                        if (sb >= SbLimit() || band[owner][sb].code == 0) continue;
                        const uint32_t levels = band[owner][sb].levels;
                        const int slot = Grouped(levels) ? 0 : s;
                        const uint32_t word = codeword(granule, owner, sb, slot, levels);
                        out = float(Layer2Value(levels, word, s) *
                                    Multiplier(band[ch][sb].parts[granule / 4]));
                    }
        return Synthesized(slots);
    }
};

TEST(Layer2Decoder, ChoosesTheAllocationTableByRateAndBitratePerChannel) {
    // Allocation code 3 in chosen subbands: what it means tells the class rows apart (9 levels
    // in the low-rate rows, 15 in row A, 7 in rows B and C and in the first four subbands of the
    // lower sampling frequencies' table, 65535 in row D); the allocation field widths and the
    // sblimit of each table decide where every later field of the frame lies.
    struct Case {
        const char* name;
        int version, rateIndex, bitrateIndex, mode;
        std::vector<uint32_t> nbal;
        std::vector<std::pair<int, uint32_t>> coded;  // subband, levels of code 3 there
    };
    const Case cases[] = {
        {"MPEG-1 48 kHz mono 32 kbit/s: Table 3-B.2c", 0, 1, 1, 3, kTableC,
         {{0, 9}, {2, 9}, {7, 9}}},
        {"MPEG-1 32 kHz mono 48 kbit/s: Table 3-B.2d", 0, 2, 2, 3, kTableD, {{0, 9}, {11, 9}}},
        {"MPEG-1 44.1 kHz stereo 128 kbit/s (64 per channel): Table 3-B.2a", 0, 0, 8, 0, kTableA,
         {{0, 15}, {3, 7}, {11, 7}, {26, 65535}}},
        {"MPEG-1 44.1 kHz stereo 224 kbit/s: Table 3-B.2b", 0, 0, 11, 0, kTableB,
         {{2, 15}, {10, 7}, {22, 7}, {29, 65535}}},
        {"MPEG-1 48 kHz stereo 192 kbit/s: Table 3-B.2a", 0, 1, 10, 0, kTableA,
         {{1, 15}, {23, 65535}}},
        {"MPEG-1 32 kHz mono 192 kbit/s: Table 3-B.2b", 0, 2, 10, 3, kTableB,
         {{0, 15}, {29, 65535}}},
        {"MPEG-2 24 kHz stereo 128 kbit/s: 13818-3 Table B.1", 1, 1, 12, 0, kTableLsf,
         {{0, 7}, {3, 7}, {4, 9}, {10, 9}, {11, 9}, {29, 9}}},
        {"MPEG-2.5 8 kHz mono 32 kbit/s: 13818-3 Table B.1", 2, 2, 4, 3, kTableLsf,
         {{1, 7}, {5, 9}, {20, 9}}},
        // Not a combination 2.4.2.3 allows for stereo: Table 3-B.2c's fields, rows A to D.
        {"MPEG-1 44.1 kHz stereo 56 kbit/s", 0, 0, 3, 0, kTableC,
         {{0, 15}, {2, 15}, {3, 7}, {7, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer2Frame frame(c.version, c.rateIndex, c.bitrateIndex, c.mode, c.nbal);
        for (int ch = 0; ch < frame.Channels(); ++ch)
            for (const auto& coded : c.coded) {
                frame.Code(ch, coded.first, 3, coded.second);
                const uint32_t index = 3 + uint32_t(3 * ch + coded.first % 4);
                frame.Scalefactors(ch, coded.first, 2, {index}, {index, index, index});
            }
        const std::vector<uint8_t> bytes = frame.Bytes();
        const Outcome out = DecodeFirstFrame(1, bytes);
        EXPECT_EQ(out.result, 1152 * frame.Channels());
        ExpectPcm(out.pcm, frame.ExpectedPcm());  // also: 2 x samples bytes written, no more
        EXPECT_EQ(out.position, bytes.size()) << "the reader should stand at the next header";
    }
}

TEST(Layer2Decoder, JointStereoSharesAllocationAndCodesFromTheBound) {
    // Every coded subband carries 3-level codes; the channels have their own scalefactors (1.0
    // and 0.5), also where they share the codes. A bound above sblimit (Tables 3-B.2c, 3-B.2d)
    // is limited to sblimit: no subband is shared then.
    struct Case {
        const char* name;
        int rateIndex, bitrateIndex, modeExtension;
        std::vector<uint32_t> nbal;
        int bound;
    };
    const Case cases[] = {
        {"Table 3-B.2b, bound 4", 0, 11, 0, kTableB, 4},
        {"Table 3-B.2b, bound 8", 0, 11, 1, kTableB, 8},
        {"Table 3-B.2b, bound 16", 0, 11, 3, kTableB, 16},
        {"Table 3-B.2c, bound 8 = sblimit", 1, 4, 1, kTableC, 8},
        {"Table 3-B.2c, bound 12 > sblimit 8", 1, 4, 2, kTableC, 8},
        {"Table 3-B.2c, bound 16 > sblimit 8", 1, 4, 3, kTableC, 8},
        {"Table 3-B.2d, bound 12 = sblimit", 2, 4, 2, kTableD, 12},
        {"Table 3-B.2d, bound 16 > sblimit 12", 2, 4, 3, kTableD, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer2Frame frame(0, c.rateIndex, c.bitrateIndex, 1, c.nbal, 9);
        frame.modeExtension = c.modeExtension;
        ASSERT_EQ(frame.Bound(), c.bound);
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < frame.SbLimit(); ++sb) {
                frame.Code(ch, sb, 1, 3);
                const uint32_t index = ch == 0 ? 3 : 6;
                frame.Scalefactors(ch, sb, 2, {index}, {index, index, index});
            }
        const Outcome out = DecodeFirstFrame(1, frame.Bytes());
        EXPECT_EQ(out.result, 2304);
        ExpectPcm(out.pcm, frame.ExpectedPcm());
    }
}

TEST(Layer2Decoder, ScalefactorSelectionSharesIndicesAmongTheThreeParts) {
    // Mono, 48 kHz, 192 kbit/s (Table 3-B.2a): subband 0 with 15 levels under the case's scfsi,
    // subband 5 behind it with 3 levels and one scalefactor, to show the bit position holds.
    struct Case {
        uint32_t scfsi;
        std::vector<uint32_t> sent;
        std::array<uint32_t, 3> parts;
    };
    const Case cases[] = {
        {0, {3, 6, 9}, {3, 6, 9}},
        {1, {3, 9}, {3, 3, 9}},
        {2, {6}, {6, 6, 6}},
        {3, {3, 9}, {3, 9, 9}},
        {2, {63}, {63, 63, 63}},  // index 63: multiplier -1.0, and the frame plays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("scfsi " + std::to_string(c.scfsi) + ", first index " +
                     std::to_string(c.sent[0]));
        Layer2Frame frame(0, 1, 10, 3, kTableA);
        frame.Code(0, 0, 3, 15);
        frame.Scalefactors(0, 0, c.scfsi, c.sent, c.parts);
        frame.Code(0, 5, 1, 3);
        frame.Scalefactors(0, 5, 2, {4}, {4, 4, 4});
        const Outcome out = DecodeFirstFrame(1, frame.Bytes());
        EXPECT_EQ(out.result, 1152);
        ExpectPcm(out.pcm, frame.ExpectedPcm());
    }
}

TEST(Layer2Decoder, RequantizesGroupedAndSingleCodewords) {
    // Mono, 48 kHz, 32 kbit/s (Table 3-B.2c, the low-rate row): subband 0 holds the case's
    // codewords in granule 5 and scramble elsewhere, subband 1 5-level codes behind it.
    // Scalefactor index 3 (1.0), so the values go to the synthesis as they are.
    struct Case {
        const char* name;
        uint32_t code, levels;
        std::array<uint32_t, 3> codewords;  // one for a grouped class
        std::array<double, 3> values;
    };
    const double t = 2.0 / 3;
    const Case cases[] = {
        {"3 levels, 26", 1, 3, {26}, {t, t, t}},
        {"3 levels, 5", 1, 3, {5}, {t, 0, -t}},
        {"5 levels, 124", 2, 5, {124}, {0.8, 0.8, 0.8}},
        {"5 levels, 7", 2, 5, {7}, {0, -0.4, -0.8}},
        {"9 levels, 728", 3, 9, {728}, {8.0 / 9, 8.0 / 9, 8.0 / 9}},
        {"9 levels, 0", 3, 9, {0}, {-8.0 / 9, -8.0 / 9, -8.0 / 9}},
        {"15 levels, 0 7 14", 4, 15, {0, 7, 14}, {-14.0 / 15, 0, 14.0 / 15}},
        {"32767 levels", 15, 32767, {0, 16383, 32766}, {-32766.0 / 32767, 0, 32766.0 / 32767}},
        // Codewords beyond the n^3 values of a grouped class: silence in that granule.
        {"3 levels, 27", 1, 3, {27}, {0, 0, 0}},
        {"3 levels, 31", 1, 3, {31}, {0, 0, 0}},
        {"5 levels, 125", 2, 5, {125}, {0, 0, 0}},
        {"5 levels, 127", 2, 5, {127}, {0, 0, 0}},
        {"9 levels, 729", 3, 9, {729}, {0, 0, 0}},
        {"9 levels, 1023", 3, 9, {1023}, {0, 0, 0}},
    };
    constexpr int kGranule = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer2Frame frame(0, 1, 1, 3, kTableC, 21);
        frame.Code(0, 0, c.code, c.levels);
        frame.Code(0, 1, 2, 5);
        const auto scramble = frame.codeword;
        frame.codeword = [&c, scramble](int granule, int ch, int sb, int slot, uint32_t levels) {
            if (granule == kGranule && sb == 0) return c.codewords[size_t(slot)];
            return scramble(granule, ch, sb, slot, levels);
        };
        // The expected PCM from the case's values, not from the test's own formula.
        std::vector<Slots> slots(1, Slots(36));
        for (int granule = 0; granule < 12; ++granule)
            for (int s = 0; s < 3; ++s) {
                auto& slot = slots[0][size_t(3 * granule + s)];
                slot.fill(0.0f);
                for (int sb = 0; sb < 2; ++sb) {
                    const uint32_t levels = frame.band[0][sb].levels;
                    const uint32_t word =
                        frame.codeword(granule, 0, sb, Grouped(levels) ? 0 : s, levels);
                    slot[size_t(sb)] = float(Layer2Value(levels, word, s));
                }
                if (granule == kGranule) slot[0] = float(c.values[size_t(s)]);
            }
        const Outcome out = DecodeFirstFrame(1, frame.Bytes());
        EXPECT_EQ(out.result, 1152);
        ExpectPcm(out.pcm, Synthesized(slots));
    }
}

// --- Both layers: what carries from frame to frame ----------------------------------------

struct LayerCase {
    const char* name;
    int32_t layerIndex;
    std::vector<uint8_t> (*frame)(uint32_t seed);
};

std::vector<uint8_t> BusyLayer1(uint32_t seed) { return Layer1Frame::Busy(0, seed).Bytes(); }

std::vector<uint8_t> BusyLayer2(uint32_t seed) {
    Layer2Frame frame(0, 1, 10, 0, kTableA, seed);
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 12; ++sb) {
            frame.Code(ch, sb, 2, sb < 3 ? 7 : 5);
            const uint32_t index = uint32_t(sb % 5);
            frame.Scalefactors(ch, sb, 2, {index}, {index, index, index});
        }
    return frame.Bytes();
}

const LayerCase kLayers[] = {
    {"Layer I", 0, BusyLayer1},
    {"Layer II", 1, BusyLayer2},
};

// Plays four different frames of a layer by a script, one step per letter: 'd' decode, 'p'
// priming call (which must return kReady having taken in the frame), 's' skip the frame
// without the decoder, 'r' Reset. Returns the PCM of the last decode.
std::vector<int16_t> Play(const LayerCase& layer, const std::string& script) {
    std::vector<uint8_t> file;
    uint32_t frameBytes = 0;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const std::vector<uint8_t> frame = layer.frame(seed);
        frameBytes = uint32_t(frame.size());
        Append(file, frame);
    }
    ParsedStream stream(file);
    std::unique_ptr<AudioDecoder> decoder(CreateDecoder(layer.layerIndex, stream.parser.get()));
    decoder->Reset();
    std::vector<int16_t> pcm(kPcmSamples, kSentinel);
    for (char step : script) {
        if (step == 'r') {
            decoder->Reset();
        } else if (step == 's') {
            EXPECT_TRUE(stream.NextFrame());
        } else {
            EXPECT_EQ(stream.parser->ReadNextFrame(), 0u);
            if (step == 'd') {
                decoder->Decode(pcm.data());
                continue;
            }
            EXPECT_EQ(decoder->Decode(nullptr), AudioDecoder::kReady);
            EXPECT_EQ(stream.reader->Tell(), stream.parser->FrameOffset() + frameBytes)
                << "a priming call takes in the whole frame";
        }
    }
    return pcm;
}

TEST(Layer12Decoder, PrimingCallTakesInTheFrameAndLeavesTheSynthesisHistory) {
    for (const LayerCase& layer : kLayers) {
        SCOPED_TRACE(layer.name);
        const std::vector<int16_t> primed = Play(layer, "dpd");
        EXPECT_EQ(primed, Play(layer, "dsd"))
            << "the frame after a priming call should play as if the primed frame were skipped";
        EXPECT_NE(primed, Play(layer, "ddd")) << "the history should matter to the third frame";
    }
}

TEST(Layer12Decoder, ResetClearsTheSynthesisHistory) {
    for (const LayerCase& layer : kLayers) {
        SCOPED_TRACE(layer.name);
        const std::vector<int16_t> afterReset = Play(layer, "drd");
        EXPECT_EQ(afterReset, Play(layer, "sd")) << "after Reset frame 2 plays as a first frame";
        EXPECT_NE(afterReset, Play(layer, "dd")) << "the history should matter to frame 2";
    }
}

// --- Whole streams through the decode session ---------------------------------------------

// A stream held in memory, opened as the playback thread opens it.
struct SessionOver {
    explicit SessionOver(std::vector<uint8_t> file)
        : host(std::move(file)),
          reader(std::make_unique<CachedReader>(&host)),
          session(std::make_unique<DecodeSession>(reader.get())) {}
    MemorySource host;
    std::unique_ptr<CachedReader> reader;
    std::unique_ptr<DecodeSession> session;
};

TEST(Layer12Streams, DamagedLayer1FrameCostsThatFrameOnly) {
    std::vector<uint8_t> file = Layer1Frame::Busy(0, 1).Bytes();
    const uint32_t frameBytes = uint32_t(file.size());
    Layer1Frame damaged = Layer1Frame::Busy(0, 2);
    damaged.allocation[1][9] = 15;
    Append(file, damaged.Bytes());
    Append(file, Layer1Frame::Busy(0, 3).Bytes());
    Append(file, Layer1Frame::Busy(0, 4).Bytes());

    SessionOver over(file);
    ASSERT_TRUE(over.session->Open());
    std::vector<int16_t> pcm(kPcmSamples);
    std::vector<int32_t> results;
    std::vector<uint32_t> offsets;
    do {
        offsets.push_back(over.session->Parser().FrameOffset());
        results.push_back(over.session->DecodeFrame(pcm.data()));
    } while (over.session->NextFrame() && results.size() < 10);
    EXPECT_EQ(results, (std::vector<int32_t>{768, AudioDecoder::kDamaged, 768, 768}));
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, frameBytes, 2 * frameBytes, 3 * frameBytes}));
}

TEST(Layer12Streams, ConformanceStreamsDecodeFrameByFrame) {
    const fs::path dir = testdata::ConformanceDir();
    SV_REQUIRE_TEST_DATA(dir / "iso");
    SV_REQUIRE_TEST_DATA(dir / "lsf");
    struct Case {
        const char* path;
        int frames;
        int32_t samplesPerChannel;
    };
    const Case cases[] = {
        {"iso/l1-fl1.bit", 49, 384},    {"iso/l1-fl2.bit", 49, 384},
        {"iso/l1-fl3.bit", 49, 384},    {"iso/l1-fl4.bit", 49, 384},
        {"iso/l1-fl5.bit", 49, 384},    {"iso/l1-fl6.bit", 49, 384},
        {"iso/l1-fl7.bit", 63, 384},    {"iso/l1-fl8.bit", 49, 384},
        {"iso/l2-fl10.bit", 49, 1152},  {"iso/l2-fl11.bit", 49, 1152},
        {"iso/l2-fl12.bit", 49, 1152},  {"iso/l2-fl13.bit", 49, 1152},
        {"iso/l2-fl14.bit", 16, 1152},  {"iso/l2-fl15.bit", 16, 1152},
        {"iso/l2-fl16.bit", 63, 1152},  {"lsf/l2-test32.bit", 63, 1152},
    };
    std::vector<int16_t> pcm(kPcmSamples);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SessionOver over(ReadFileBytes(dir / c.path));
        ASSERT_TRUE(over.session->Open());
        int frames = 0;
        do {
            const int32_t expected = c.samplesPerChannel * over.session->Parser().Channels();
            const int32_t result = over.session->DecodeFrame(pcm.data());
            if (result != expected) {
                ADD_FAILURE() << "frame " << frames << ": expected " << expected
                              << " samples, got " << result;
                break;
            }
            ++frames;
        } while (over.session->NextFrame());
        EXPECT_EQ(frames, c.frames);
    }
}

TEST(Layer12Streams, DamagedStreamsPlayToTheirEnd) {
    const fs::path dir = testdata::ConformanceDir() / "damaged";
    SV_REQUIRE_TEST_DATA(dir);
    std::vector<fs::path> streams;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ILL", 0) == 0 || name.rfind("l2-nonstandard-", 0) == 0)
            streams.push_back(entry.path());
    }
    std::sort(streams.begin(), streams.end());
    ASSERT_FALSE(streams.empty());

    std::vector<int16_t> pcm(kPcmSamples);
    int decoded = 0;
    for (const fs::path& path : streams) {
        SCOPED_TRACE(path.filename().string());
        SessionOver over(ReadFileBytes(path));
        if (!over.session->Open()) continue;  // nothing playable (no frame confirms itself)
        int frames = 0;
        do {
            const FrameParser& parser = over.session->Parser();
            const int32_t layer = parser.LayerIndex();
            const int32_t channels = parser.Channels();
            std::fill(pcm.begin(), pcm.end(), kSentinel);
            const int32_t result = over.session->DecodeFrame(pcm.data());
            // Layer I: its samples or a damaged frame; Layer II: always its samples; a Layer III
            // frame among them: its samples, or nothing while its reservoir underflows.
            const int32_t layer3 = (parser.VersionIndex() == 0 ? 1152 : 576) * channels;
            const bool valid = layer == 0   ? result == 384 * channels || result == -1
                               : layer == 1 ? result == 1152 * channels
                                            : result == layer3 || result == 0;
            if (!valid) {
                ADD_FAILURE() << "frame " << frames << " (layer index " << layer << ", "
                              << channels << " channels): unexpected result " << result;
                break;
            }
            const size_t written = result > 0 ? size_t(result) : 0;
            if (std::count(pcm.begin() + long(written), pcm.end(), kSentinel) !=
                long(pcm.size() - written)) {
                ADD_FAILURE() << "frame " << frames << ": written beyond its " << written
                              << " samples";
                break;
            }
            if (result > 0) ++decoded;
            ++frames;
        } while (over.session->NextFrame() && frames < 100000);
        EXPECT_LT(frames, 100000) << "the session should reach the end of the stream";
    }
    EXPECT_GT(decoded, 0) << "some frames of the damaged streams should play";
}

}  // namespace
