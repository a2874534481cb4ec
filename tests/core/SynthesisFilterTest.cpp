// The polyphase synthesis filterbank, against the standard's direct computation and its
// observable contract: interleave, scale, saturation, rounding, reset and channel independence.
#include "decoder/SynthesisFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "decoder/OutputScale.h"
#include "decoder/SynthesisWindow.h"
#include "platform/CodePath.h"
#include "TestMath.h"

namespace {

// ISO/IEC 11172-3 2.4.3.2 as written: shift V by 64, matrix 64 x 32, build U from the 16 newest
// V vectors, window by D, sum; all in double precision.
class DirectSynthesis {
public:
    DirectSynthesis() : v_(1024, 0.0) {}
    void Run(const float* x, double* out) {
        for (int i = 1023; i >= 64; --i) v_[i] = v_[i - 64];
        for (int i = 0; i < 64; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 32; ++k)
                sum += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * double(x[k]);
            v_[i] = sum;
        }
        double u[512];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                u[i * 64 + j] = v_[i * 128 + j];
                u[i * 64 + 32 + j] = v_[i * 128 + 96 + j];
            }
        for (int j = 0; j < 32; ++j) {
            double sum = 0.0;
            for (int i = 0; i < 16; ++i) sum += u[j + 32 * i] * kSynthesisWindowD[j + 32 * i];
            out[j] = sum * kOutputScale;
        }
    }

private:
    std::vector<double> v_;
};

std::vector<float> RandomSlots(int slots, unsigned seed, float amplitude) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> x(size_t(slots) * 32);
    for (float& v : x) v = value(random);
    return x;
}

TEST(SynthesisFilter, AgreesWithTheDirectComputationWithinOneStep) {
    // Amplitudes small enough never to clip: 32 subbands of 1/64 sum below full scale.
    const std::vector<float> x = RandomSlots(200, 7, 1.0f / 64);
    auto filter = std::make_unique<SynthesisFilter>();
    DirectSynthesis direct;
    int16_t out[32];
    double expected[32];
    double worst = 0.0;
    for (int slot = 0; slot < 200; ++slot) {
        filter->Synthesize(&x[size_t(slot) * 32], out, 0, 1);
        direct.Run(&x[size_t(slot) * 32], expected);
        for (int j = 0; j < 32; ++j) worst = std::max(worst, std::fabs(out[j] - expected[j]));
    }
    // Rounding to an integer alone costs up to 0.5; the float arithmetic adds a little.
    EXPECT_LE(worst, 0.51) << "largest distance from the exact result";
}

TEST(SynthesisFilter, ZeroInZeroOutAndTheRingMovesBack) {
    auto filter = std::make_unique<SynthesisFilter>();
    const float zeros[32] = {};
    int16_t out[32];
    for (int16_t& s : out) s = 99;
    EXPECT_EQ(filter->Offset(0), 64);
    filter->Synthesize(zeros, out, 0, 1);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    EXPECT_EQ(filter->Offset(0), 0);
    filter->Synthesize(zeros, out, 0, 1);
    EXPECT_EQ(filter->Offset(0), 960);
    EXPECT_EQ(filter->Offset(1), 64) << "the other channel's ring has not moved";
}

TEST(SynthesisFilter, ChannelsInterleaveIntoOneBlock) {
    auto filter = std::make_unique<SynthesisFilter>();
    std::vector<float> left(32 * 16, 0.0f), right(32 * 16, 0.0f);
    for (int slot = 0; slot < 16; ++slot) {
        left[slot * 32] = 0.5f;
        right[slot * 32] = -0.25f;
    }
    int16_t stereo[66];
    int16_t mono[34];
    auto monoFilter = std::make_unique<SynthesisFilter>();
    for (int slot = 0; slot < 16; ++slot) {
        for (int16_t& s : stereo) s = 1234;
        for (int16_t& s : mono) s = 1234;
        filter->Synthesize(&left[slot * 32], stereo, 0, 2);
        filter->Synthesize(&right[slot * 32], stereo, 1, 2);
        monoFilter->Synthesize(&left[slot * 32], mono, 0, 1);
        EXPECT_EQ(stereo[64], 1234) << "nothing written past the 64-sample block";
        EXPECT_EQ(mono[32], 1234) << "nothing written past the 32 samples";
    }
    // Subband 0 held constant: after 16 slots the output is the constant at full scale.
    for (int n = 0; n < 32; ++n) {
        EXPECT_NEAR(stereo[2 * n], 16384, 1) << "left sample " << n;
        EXPECT_NEAR(stereo[2 * n + 1], -8192, 1) << "right sample " << n;
        EXPECT_EQ(mono[n], stereo[2 * n]) << "mono and the stereo left channel";
    }
}

TEST(SynthesisFilter, HalfScaleSubbandZeroGivesHalfScalePcm) {
    for (float level : {0.5f, -0.5f}) {
        auto filter = std::make_unique<SynthesisFilter>();
        float x[32] = {level};
        int16_t out[32];
        for (int slot = 0; slot < 16; ++slot) filter->Synthesize(x, out, 0, 1);
        for (int n = 0; n < 32; ++n)
            EXPECT_NEAR(out[n], level * 32768, 1) << "level " << level << ", sample " << n;
    }
}

TEST(SynthesisFilter, LargeInputsSaturate) {
    for (float level : {4.0f, -4.0f}) {
        auto filter = std::make_unique<SynthesisFilter>();
        float x[32] = {level};
        int16_t out[32];
        for (int slot = 0; slot < 16; ++slot) filter->Synthesize(x, out, 0, 1);
        for (int n = 0; n < 32; ++n)
            EXPECT_EQ(out[n], level > 0 ? 32767 : -32768) << "level " << level;
    }
}

TEST(SynthesisFilter, SumsRoundToNearestWithTiesToEven) {
    const struct {
        float sum;
        int16_t pcm;
    } cases[] = {{2.5f, 2},         {3.5f, 4},         {-2.5f, -2},      {-3.5f, -4},
                 {2.4999f, 2},      {2.5001f, 3},      {0.5f, 0},        {-0.5f, 0},
                 {32766.5f, 32766}, {32767.5f, 32767}, {40000.f, 32767}, {-32768.5f, -32768},
                 {-1e9f, -32768}};
    for (const auto& c : cases) EXPECT_EQ(SynthesisFilter::ToPcm(c.sum), c.pcm) << c.sum;
}

TEST(SynthesisFilter, ResetEqualsANewFilterAndChannelsAreIndependent) {
    const std::vector<float> noise = RandomSlots(40, 3, 0.2f);
    const std::vector<float> other = RandomSlots(40, 11, 0.2f);
    auto used = std::make_unique<SynthesisFilter>();
    auto fresh = std::make_unique<SynthesisFilter>();
    auto rightOnly = std::make_unique<SynthesisFilter>();
    int16_t a[64], b[64], c[64];
    for (int slot = 0; slot < 40; ++slot) {
        used->Synthesize(&other[slot * 32], a, 0, 2);
        used->Synthesize(&other[slot * 32], a, 1, 2);
    }
    used->Reset();
    for (int slot = 0; slot < 40; ++slot) {
        used->Synthesize(&other[slot * 32], a, 0, 2);
        used->Synthesize(&noise[slot * 32], a, 1, 2);
        fresh->Synthesize(&other[slot * 32], b, 0, 2);
        fresh->Synthesize(&noise[slot * 32], b, 1, 2);
        rightOnly->Synthesize(&noise[slot * 32], c, 1, 2);
        for (int n = 0; n < 64; ++n) ASSERT_EQ(a[n], b[n]) << "after Reset, slot " << slot;
        for (int n = 1; n < 64; n += 2)
            ASSERT_EQ(c[n], b[n]) << "channel 1 with and without channel 0, slot " << slot;
    }
}

}  // namespace

// Every vector path writes exactly the PCM of the scalar path, interleaved or not, one channel
// at a time or both side by side (SynthesizeSlot), through clipping (amplitudes up to 4x full
// scale), silence and a ring that wraps many times.
TEST(SynthesisFilter, EveryPathWritesThePlainPathsPcm) {
    const CodePath best = BestCodePath();
    const std::vector<float> loud = RandomSlots(300, 11, 4.0f / 32);
    const std::vector<float> quiet = RandomSlots(300, 12, 1.0f / 64);
    enum Calls { kMono, kTwoCalls, kOneSlotCall };
    for (int p = int(CodePath::Sse2); p <= int(best); ++p) {
        const CodePath path = CodePath(p);
        for (Calls calls : {kMono, kTwoCalls, kOneSlotCall}) {
            const uint32_t channels = calls == kMono ? 1 : 2;
            UseCodePath(CodePath::Plain);
            auto plain = std::make_unique<SynthesisFilter>();
            UseCodePath(path);
            auto fast = std::make_unique<SynthesisFilter>();
            std::vector<int16_t> expected(64 + 2, 77), got(64 + 2, 77);
            for (int slot = 0; slot < 300; ++slot) {
                static const float kSilence[32] = {};
                const float* x[2] = {&loud[size_t(slot) * 32], &quiet[size_t(slot) * 32]};
                if (slot % 50 >= 40) x[0] = x[1] = kSilence;  // the history dying away
                for (uint32_t ch = 0; ch < channels; ++ch)
                    plain->Synthesize(x[ch], expected.data(), ch, channels);
                if (calls == kOneSlotCall) {
                    fast->SynthesizeSlot(x[0], x[1], 2, got.data());
                } else {
                    for (uint32_t ch = 0; ch < channels; ++ch)
                        fast->Synthesize(x[ch], got.data(), ch, channels);
                }
                ASSERT_EQ(got, expected) << CodePathName(path) << ", calls " << int(calls)
                                         << ", slot " << slot;
            }
        }
    }
    UseCodePath(best);
}

// Many slots in one call (the vector paths transform up to eight at once, in chunks that do not
// divide the call) write exactly what the scalar path writes slot by slot: mono and stereo, on
// every path, through chunk sizes of one slot up to a Layer II frame's 36, mixed with calls of
// a single slot, and a mono call between stereo ones (the right ring stays where it was).
TEST(SynthesisFilter, ManySlotsAtOnceWriteWhatSlotBySlotWrites) {
    const CodePath best = BestCodePath();
    constexpr int kSlots = 400;
    std::vector<float> left = RandomSlots(kSlots, 21, 4.0f / 32);
    std::vector<float> right = RandomSlots(kSlots, 22, 1.0f / 64);
    for (int slot = 0; slot < kSlots; ++slot)
        if (slot % 90 >= 70)  // the history dying away
            for (int k = 0; k < 32; ++k)
                left[size_t(slot) * 32 + k] = right[size_t(slot) * 32 + k] = 0.0f;
    const uint32_t kCounts[] = {1, 3, 8, 18, 36, 5, 12, 2, 9, 7, 16, 4, 17, 1};
    for (int p = int(CodePath::Plain); p <= int(best); ++p) {
        const CodePath path = CodePath(p);
        for (uint32_t channels : {1u, 2u}) {
            UseCodePath(CodePath::Plain);
            auto plain = std::make_unique<SynthesisFilter>();
            UseCodePath(path);
            auto fast = std::make_unique<SynthesisFilter>();
            std::vector<int16_t> expected(size_t(kSlots) * 64, 77), got(size_t(kSlots) * 64, 77);
            uint32_t slot = 0;
            for (size_t call = 0; slot < kSlots; ++call) {
                uint32_t count = kCounts[call % (sizeof kCounts / sizeof kCounts[0])];
                if (count > kSlots - slot) count = kSlots - slot;
                // Every fifth call of a stereo run is a mono one: the right channel waits.
                const uint32_t callChannels = channels == 2 && call % 5 == 4 ? 1 : channels;
                for (uint32_t t = slot; t < slot + count; ++t) {
                    plain->Synthesize(&left[size_t(t) * 32], &expected[size_t(t) * 64], 0,
                                      callChannels);
                    if (callChannels == 2)
                        plain->Synthesize(&right[size_t(t) * 32], &expected[size_t(t) * 64], 1, 2);
                }
                // The fast filter writes the call's slots where the plain one wrote them.
                std::vector<int16_t> block(size_t(count) * 32 * callChannels);
                fast->SynthesizeSlots(&left[size_t(slot) * 32], &right[size_t(slot) * 32], count,
                                      callChannels, block.data());
                for (uint32_t t = 0; t < count; ++t)
                    for (uint32_t n = 0; n < 64; ++n)
                        got[size_t(slot + t) * 64 + n] =
                            n < 32 * callChannels ? block[size_t(t) * 32 * callChannels + n]
                                                  : expected[size_t(slot + t) * 64 + n];
                slot += count;
            }
            ASSERT_EQ(got, expected) << CodePathName(path) << ", channels " << channels;
            EXPECT_EQ(fast->Offset(0), plain->Offset(0));
            EXPECT_EQ(fast->Offset(1), plain->Offset(1));
        }
    }
    UseCodePath(best);
}
