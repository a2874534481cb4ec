#include "Layer1Encoder.h"

#include <algorithm>
#include <cmath>

#include "decoder/Layer12Tables.h"

namespace {

constexpr int kSampleRates[3] = {44100, 48000, 32000};  // by sampling_frequency index
constexpr int kHeaderBits = 32;
constexpr int kAllocationBits = 4;
constexpr int kScalefactorBits = 6;
constexpr int kMostAllocation = 14;  // allocation 15 is forbidden

int SampleRateIndex(int sampleRate) {
    for (int i = 0; i < 3; ++i)
        if (kSampleRates[i] == sampleRate) return i;
    return -1;
}

// Appends fields most significant bit first.
class FieldWriter {
public:
    explicit FieldWriter(std::vector<uint8_t>* out) : out_(out) {}
    void Put(uint32_t value, int bits) {
        pending_ = pending_ << bits | (value & ((1u << bits) - 1));
        pendingBits_ += bits;
        while (pendingBits_ >= 8) {
            pendingBits_ -= 8;
            out_->push_back(uint8_t(pending_ >> pendingBits_));
        }
    }

private:
    std::vector<uint8_t>* out_;
    uint64_t pending_ = 0;
    int pendingBits_ = 0;
};

// The mean squared error left in a subband of scalefactor sf coded with `allocation`: the
// signal's own power when nothing is coded, else that of a uniform quantizer of 2^nb - 1 levels
// over [-sf, sf].
double NoiseOf(int allocation, double power, double sf) {
    if (allocation == 0) return power;
    const double step = 2.0 * sf / double((1 << (allocation + 1)) - 1);
    return step * step / 12.0;
}

}  // namespace

bool Layer1Encoder::Supports(int sampleRate, int channels, int kbps) {
    return SampleRateIndex(sampleRate) >= 0 && (channels == 1 || channels == 2) &&
           kbps % 32 == 0 && kbps >= 32 && kbps <= 448;
}

Layer1Encoder::Layer1Encoder(int sampleRate, int channels, int kbps)
    : sampleRateIndex_(SampleRateIndex(sampleRate)),
      bitrateIndex_(kbps / 32),
      channels_(channels),
      slotsPerFrame_(12 * kbps * 1000 / sampleRate),
      slotRemainder_(12 * kbps * 1000 % sampleRate),
      sampleRate_(sampleRate) {}

void Layer1Encoder::EncodeFrame(const float* pcm, std::vector<uint8_t>* out) {
    // A padding slot whenever the fractions of a slot add up to one (2.4.3.1).
    padAccumulator_ += slotRemainder_;
    const int padding = padAccumulator_ >= sampleRate_ ? 1 : 0;
    padAccumulator_ -= padding * sampleRate_;
    const int frameBytes = 4 * (slotsPerFrame_ + padding);

    float slot[32];
    for (int ch = 0; ch < channels_; ++ch) {
        Channel& c = channel_[ch];
        for (int t = 0; t < 12; ++t) {
            for (int i = 0; i < 32; ++i) slot[i] = pcm[(32 * t + i) * channels_ + ch];
            c.filterbank.Analyse(slot, c.samples[t]);
        }
        // The smallest scalefactor of Table 3-B.1 not below the subband's peak.
        for (int sb = 0; sb < 32; ++sb) {
            double peak = 0.0;
            for (int t = 0; t < 12; ++t) peak = std::max(peak, std::fabs(c.samples[t][sb]));
            int index = 0;
            while (index < 62 && kLayer12ScaleFactors[index + 1] >= peak) ++index;
            c.scalefactor[sb] = index;
        }
    }
    Allocate(8 * frameBytes - kHeaderBits - kAllocationBits * 32 * channels_);

    const size_t start = out->size();
    FieldWriter w(out);
    w.Put(0xFFF, 12);
    w.Put(1, 1);  // ID: MPEG-1
    w.Put(3, 2);  // layer bits 11: Layer I
    w.Put(1, 1);  // protection_bit 1: no CRC
    w.Put(uint32_t(bitrateIndex_), 4);
    w.Put(uint32_t(sampleRateIndex_), 2);
    w.Put(uint32_t(padding), 1);
    w.Put(0, 1);                       // private_bit
    w.Put(channels_ == 2 ? 0 : 3, 2);  // mode: stereo or single channel
    w.Put(0, 2);                       // mode_extension
    w.Put(0, 4);                       // copyright, original/copy, emphasis
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels_; ++ch) w.Put(uint32_t(channel_[ch].allocation[sb]), 4);
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels_; ++ch)
            if (channel_[ch].allocation[sb] != 0)
                w.Put(uint32_t(channel_[ch].scalefactor[sb]), kScalefactorBits);
    for (int t = 0; t < 12; ++t)
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < channels_; ++ch) {
                const Channel& c = channel_[ch];
                if (c.allocation[sb] == 0) continue;
                // The decoder's level for code q is (2 q - (L - 1)) / L of the scalefactor, with
                // L = 2^nb - 1 levels (2.4.3.2): the nearest one is taken.
                const int nb = c.allocation[sb] + 1;
                const int levels = (1 << nb) - 1;
                const double y = c.samples[t][sb] / kLayer12ScaleFactors[c.scalefactor[sb]];
                const long q = std::lround((y * levels + (levels - 1)) / 2.0);
                w.Put(uint32_t(std::clamp(q, 0L, long(levels - 1))), nb);
            }
    // The unused rest of the frame is ancillary data: zero bits.
    w.Put(0, 7);
    out->resize(start + size_t(frameBytes), 0);
}

void Layer1Encoder::Allocate(int bits) {
    double power[2][32];
    double noise[2][32];
    for (int ch = 0; ch < channels_; ++ch) {
        Channel& c = channel_[ch];
        for (int sb = 0; sb < 32; ++sb) {
            double sum = 0.0;
            for (int t = 0; t < 12; ++t) sum += c.samples[t][sb] * c.samples[t][sb];
            power[ch][sb] = sum / 12.0;
            noise[ch][sb] = power[ch][sb];
            c.allocation[sb] = 0;
        }
    }
    for (;;) {
        // The step that removes the most noise per bit.
        int bestCh = -1, bestSb = -1;
        double bestGain = 0.0;
        for (int ch = 0; ch < channels_; ++ch)
            for (int sb = 0; sb < 32; ++sb) {
                const int a = channel_[ch].allocation[sb];
                const int cost = a == 0 ? kScalefactorBits + 12 * 2 : 12;
                if (a == kMostAllocation || cost > bits) continue;
                const double sf = kLayer12ScaleFactors[channel_[ch].scalefactor[sb]];
                const double gain = (noise[ch][sb] - NoiseOf(a + 1, power[ch][sb], sf)) / cost;
                if (gain > bestGain) {
                    bestGain = gain;
                    bestCh = ch;
                    bestSb = sb;
                }
            }
        if (bestCh < 0) return;
        Channel& c = channel_[bestCh];
        int& a = c.allocation[bestSb];
        bits -= a == 0 ? kScalefactorBits + 12 * 2 : 12;
        ++a;
        noise[bestCh][bestSb] =
            NoiseOf(a, power[bestCh][bestSb], kLayer12ScaleFactors[c.scalefactor[bestSb]]);
    }
}
