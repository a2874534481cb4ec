// The Layer III decoder (ISO/IEC 11172-3 2.4.3.4, ISO/IEC 13818-3 2.4.3.4): side information,
// the main-data reservoir, and per granule and channel the stages scalefactors, Huffman
// decoding, requantization, short-block reordering, stereo processing, alias reduction and the
// hybrid filterbank (IMDCT, overlap-add and frequency inversion), then the polyphase synthesis.
#pragma once

#include <cstdint>

#include "bitstream/FrameParser.h"
#include "bitstream/SideInfo.h"
#include "decoder/AudioDecoder.h"
#include "decoder/SynthesisFilter.h"
#include "layer3/Layer3Tables.h"
#include "layer3/MainDataReservoir.h"
#include "platform/CodePath.h"

namespace layer3 {

// The stages that have fast forms take their inputs and outputs as one record (each defined in
// the stage's source file) and run through a table of functions chosen, by code path, when a
// decoder is made: the plain form is one entry like the others.
struct SpectrumJob;
struct RequantizeJob;
struct StereoJob;
struct AliasJob;
struct HybridJob;
typedef uint32_t (*SpectrumKernel)(const SpectrumJob&);  // returns the first line not decoded
typedef void (*RequantizeKernel)(const RequantizeJob&);
typedef void (*StereoKernel)(const StereoJob&);
typedef void (*AliasKernel)(const AliasJob&);
typedef void (*HybridKernel)(const HybridJob&);
SpectrumKernel SpectrumKernelFor(CodePath path);
RequantizeKernel RequantizeKernelFor(CodePath path);
StereoKernel StereoKernelFor(CodePath path);
AliasKernel AliasKernelFor(CodePath path);
HybridKernel HybridKernelFor(CodePath path);

struct Kernels {
    SpectrumKernel spectrum;
    RequantizeKernel requantize;
    StereoKernel stereo;
    AliasKernel aliases;
    HybridKernel hybrid;
};

}  // namespace layer3

class Layer3Decoder : public AudioDecoder {
public:
    explicit Layer3Decoder(FrameParser* parser);
    ~Layer3Decoder() override;
    Layer3Decoder(const Layer3Decoder&) = delete;
    Layer3Decoder& operator=(const Layer3Decoder&) = delete;

    int32_t Decode(int16_t* pcm) override;
    void Reset() override;

    // The stages, in the order Decode runs them (tests call them one by one too).
    void ReadScalefactors(uint32_t ch, uint32_t gr);
    void DecodeSpectrum(uint32_t ch, uint32_t gr);
    void Requantize(uint32_t ch, uint32_t gr);
    void ReorderShort(uint32_t ch, uint32_t gr);
    void ProcessStereo(uint32_t gr);
    void ReduceAliases(uint32_t ch, uint32_t gr);
    void HybridSynthesis(uint32_t ch, uint32_t gr);

    // The band-table set of the current frame: sample-rate index + 3 x version index.
    int BandSet() const;
    // The two 12/36-point inverse transforms of the hybrid filterbank, exposed for their tests:
    // in[18] (long) or in[6] (short), out[36] or out[12], windows not applied.
    static void Imdct36(const float* in, float* out);
    static void Imdct12(const float* in, float* out);

    // What the stages read and write, granule by granule: tests set it to drive one stage.
    MainDataReservoir* reservoir;
    uint32_t part2Start = 0;       // reservoir bit position where the scalefactors begin
    SideInfo sideInfo = {};

    // The per-line arrays start at a 64-byte boundary, and each is a multiple of 64 bytes long,
    // so that the fast stages' vector loads never straddle a cache line.
    alignas(64) uint32_t quantAbs[2][576];
    float quantSign[2][576];
    uint8_t quantNonzero[2][576];
    // The granule's lines from requantization on: each stage after it works in place here
    // (reordering, stereo processing, alias reduction), and the hybrid filterbank reads them.
    float xr[2][576];
    float subbandOut[2][18][32];  // [channel][time slot][subband]
    float overlap[2][18][32];     // [channel][time slot][subband]: added to the next granule

    // The forms of the stages: ActiveCodePath()'s when the decoder is made, or the path set here.
    void SetCodePath(CodePath path);
    CodePath Path() const { return codePath_; }

private:
    SynthesisFilter synthesis_;  // one filterbank for both channels
    FrameParser* parser_;
    const Layer3Tables& tables_;  // shared by every decoder
    // The intensity factors of the lines ProcessStereo marks as intensity coded.
    float isLeftGain_[576];
    float isRightGain_[576];
    CodePath codePath_ = CodePath::Plain;
    layer3::Kernels kernels_ = {};
};
