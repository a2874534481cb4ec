// A plain ISO/IEC 11172-3 Layer I encoder: the analysis filterbank, one scalefactor per subband
// and channel (Table 3-B.1), and a bit allocation without a psychoacoustic model that spends the
// frame's bits where the quantization noise is largest (the greatest reduction of the mean
// squared error per step). Stereo frames code the two channels independently (mode 00).
#pragma once

#include <cstdint>
#include <vector>

#include "AnalysisFilterbank.h"

class Layer1Encoder {
public:
    static constexpr int kSamplesPerFrame = 384;

    // Whether the header can describe the stream: 32, 44.1 or 48 kHz, one or two channels, a
    // Layer I bitrate (32 to 448 kbit/s in steps of 32).
    static bool Supports(int sampleRate, int channels, int kbps);

    Layer1Encoder(int sampleRate, int channels, int kbps);

    // Encodes 384 sample frames (channels interleaved, full scale +-1.0) into one frame and
    // appends its bytes.
    void EncodeFrame(const float* pcm, std::vector<uint8_t>* out);

private:
    struct Channel {
        AnalysisFilterbank filterbank;
        double samples[12][32];  // [time slot][subband]
        int scalefactor[32];     // index into Table 3-B.1
        int allocation[32];      // 0: no samples; else nb - 1, nb bits per sample
    };

    void Allocate(int bits);

    int sampleRateIndex_;
    int bitrateIndex_;
    int channels_;
    int slotsPerFrame_;  // whole 4-byte slots
    int slotRemainder_;  // 12 * bitrate mod sample rate: the fraction of a slot that padding adds
    int sampleRate_;
    int padAccumulator_ = 0;
    Channel channel_[2];
};
