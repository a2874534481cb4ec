// The Layer I decoder on frames written bit by bit: the PCM of each frame against the
// standard's requantization and a fresh synthesis filterbank.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "Layer12Frames.h"

namespace {

using namespace layer12_test;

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

// Concealing, a code of all ones is damage, and three of them silence the rest of the frame. A
// code above the bound is one code that both channels share: it counts once, so a joint stereo
// frame keeps its sound after two such codes, as a stereo frame keeps it after two codes.
TEST(Layer1Decoder, ASharedDamagedCodeCountsOnce) {
    // How far the frame's last block strays from the undamaged frame's.
    const auto lastBlockError = [](int mode, std::vector<int> damagedSubbands) {
        Layer1Frame frame = Layer1Frame::Busy(mode, 11);
        const Outcome clean = DecodeFirstFrame(0, frame.Bytes(), true);
        const auto code = frame.code;
        frame.code = [code, damagedSubbands](int block, int ch, int sb, uint32_t bits) {
            const bool damaged = block == 1 && ch == 0 &&
                                 std::count(damagedSubbands.begin(), damagedSubbands.end(), sb);
            return damaged ? (1u << bits) - 1 : code(block, ch, sb, bits);
        };
        const Outcome out = DecodeFirstFrame(0, frame.Bytes(), true);
        EXPECT_EQ(out.result, 768);
        int error = 0;
        for (size_t i = 11 * 64; i < 12 * 64; ++i)
            error = std::max(error, std::abs(int(out.pcm[i]) - int(clean.pcm[i])));
        return error;
    };
    const int silenced = lastBlockError(0, {10, 12, 14});
    ASSERT_GT(silenced, 0);
    struct Case {
        const char* name;
        int mode;  // the frame's bound is 4 in joint stereo
        std::vector<int> subbands;
        bool kept;
    };
    const Case cases[] = {
        {"stereo, two damaged codes", 0, {10, 12}, true},
        {"joint stereo, two shared damaged codes", 1, {10, 12}, true},
        {"joint stereo, three shared damaged codes", 1, {10, 12, 14}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int error = lastBlockError(c.mode, c.subbands);
        if (c.kept) {
            EXPECT_LT(error * 10, silenced) << "the rest of the frame was silenced";
        } else {
            EXPECT_GT(error * 10, silenced) << "the rest of the frame played on";
        }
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

}  // namespace
