// Layer I and Layer II frames for the decoder tests, written bit by bit in the order of the
// bitstream syntax (ISO/IEC 11172-3 2.4.1.5, 2.4.1.6), with the subband samples the standard's
// requantization formulas (2.4.3.2, 2.4.3.3) give for them, and the PCM a fresh synthesis
// filterbank makes from those.
#pragma once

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


namespace layer12_test {

namespace fs = std::filesystem;

constexpr int16_t kSentinel = 0x5A5A;
constexpr size_t kPcmSamples = 32768;  // the playback thread's 65536-byte buffer

// Table 3-B.1: 2^(1 - i/3); index 63 is -1.0 in Layer II.
inline double Multiplier(uint32_t index) {
    return index == 63 ? -1.0 : std::pow(2.0, 1.0 - index / 3.0);
}

// A code that looks random but is the same on every run, below `range`.
inline uint32_t Scramble(uint32_t seed, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                        uint32_t range) {
    uint32_t h = seed * 2654435761u ^ a * 73856093u ^ b * 19349663u ^ c * 83492791u;
    h ^= d * 374761393u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return h % range;
}

inline int ChannelsOf(const FrameFields& header) { return header.mode == 3 ? 1 : 2; }

// The header word has no mode extension field of its own in FrameFields: set bits 5-4 here.
inline std::vector<uint8_t> WithModeExtension(std::vector<uint8_t> frame, int modeExtension) {
    if (!frame.empty()) frame[3] = uint8_t(frame[3] | modeExtension << 4);
    return frame;
}

// Subband samples of one channel, slot after slot.
typedef std::vector<std::array<float, 32>> Slots;

// The PCM a fresh synthesis filterbank makes from slots[ch], channels interleaved.
inline std::vector<int16_t> Synthesized(const std::vector<Slots>& slots) {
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

// The frame followed by a copy of itself (which confirms it), decoded by a fresh decoder, with
// concealment when asked.
inline Outcome DecodeFirstFrame(int32_t layerIndex, const std::vector<uint8_t>& frame,
                                bool conceal = false) {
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
    decoder->SetConceal(conceal);
    decoder->Reset();
    out.pcm.assign(kPcmSamples, kSentinel);
    out.result = decoder->Decode(out.pcm.data());
    out.position = stream.reader->Tell();
    return out;
}

// Every sample within 1 of the expected PCM (the test works in double precision, the decoder in
// single), and nothing written beyond it. Sound expected: the comparison would be empty in
// silence.
inline void ExpectPcm(const std::vector<int16_t>& pcm, const std::vector<int16_t>& expected,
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
inline double Layer1Value(uint32_t code, uint32_t bits) {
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

// --- Layer II ----------------------------------------------------------------------------

inline bool Grouped(uint32_t levels) { return levels == 3 || levels == 5 || levels == 9; }

// Table 3-B.4: bits per codeword.
inline uint32_t CodewordBits(uint32_t levels) {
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
inline double Layer2Value(uint32_t levels, uint32_t codeword, int slot) {
    uint32_t v = codeword;
    if (Grouped(levels)) {
        if (codeword >= levels * levels * levels) return 0.0;
        for (int s = 0; s < slot; ++s) v /= levels;
        v %= levels;
    }
    return (2.0 * v - (levels - 1.0)) / levels;
}

// nbal of subbands 0 .. sblimit - 1 from runs of (subbands, bits).
inline std::vector<uint32_t> Runs(std::initializer_list<std::pair<int, uint32_t>> runs) {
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

}  // namespace layer12_test
