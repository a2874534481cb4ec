// The stages of Layer III decoding (ISO/IEC 11172-3 2.4.3.4, ISO/IEC 13818-3 2.4.3.4), each a
// function of what it reads and what it writes. Per granule and channel: scalefactors, Huffman
// decoding, requantization, short-block reordering; per granule: stereo processing; per granule
// and channel again: alias reduction and the hybrid filterbank (IMDCT, overlap-add and frequency
// inversion). Layer3Decoder runs them in that order on its own records; tests and benchmarks run
// them on theirs.
#pragma once

#include <cstdint>

#include "bitstream/BitCursor.h"
#include "bitstream/SideInfo.h"
#include "platform/CodePath.h"

class FrameParser;

namespace layer3 {

// What the stages take from the frame header.
struct FrameLayout {
    int set;                 // band-table set: sample-rate index + 3 x version index (0 to 8)
    bool mpeg1;              // two granules, scfsi, the MPEG-1 scalefactors and intensity ratios
    uint32_t channels;       // 1 or 2
    bool jointStereo;        // mode 1: the mode extension switches the stereo tools
    uint32_t modeExtension;  // as in the header: bit 0 intensity, bit 1 mid/side

    static FrameLayout Of(const FrameParser& parser);
};

// One channel's lines of the granule being decoded, stage by stage. Each array starts at a
// 64-byte boundary and is a multiple of 64 bytes long, so that the fast stages' vector loads
// never straddle a cache line.
struct ChannelLines {
    // Huffman decoding: the signed powers +-|v|^(4/3), +0 for a zero line; every line from
    // codedLines (below) on is zero.
    alignas(64) float quantPower[576];
    // From requantization on: reordering, stereo processing and alias reduction work in place
    // here, and the hybrid filterbank reads them.
    float xr[576];
    float subbandOut[18][32];  // the hybrid filterbank's output, [time slot][subband]
    uint32_t codedLines;       // the first line the Huffman data did not reach
};

// The stages that have fast forms run them through a table of functions chosen by code path;
// the plain form is one entry like the others. Each form takes one record of its inputs and
// outputs, defined beside it in the stage's source file.
struct SpectrumJob;
struct RequantizeJob;
struct StereoJob;
struct AliasJob;
struct HybridJob;

typedef uint32_t (*SpectrumKernel)(const SpectrumJob&);  // returns the first line not decoded
// Two jobs at once, each as SpectrumKernel decodes it; lines[0] and lines[1] get their returns.
// Null where the two are decoded one after the other.
typedef void (*SpectraKernel)(const SpectrumJob&, const SpectrumJob&, uint32_t* lines);
typedef void (*RequantizeKernel)(const RequantizeJob&);
typedef void (*StereoKernel)(const StereoJob&);
typedef void (*AliasKernel)(const AliasJob&);
typedef void (*HybridKernel)(const HybridJob&);

struct Kernels {
    SpectrumKernel spectrum;
    SpectraKernel spectra;
    RequantizeKernel requantize;
    StereoKernel stereo;
    AliasKernel aliases;
    HybridKernel hybrid;
};
// The forms of `path`, gathered from each stage's own choice below.
Kernels KernelsFor(CodePath path);
SpectrumKernel SpectrumKernelFor(CodePath path);
SpectraKernel SpectraKernelFor(CodePath path);
RequantizeKernel RequantizeKernelFor(CodePath path);
StereoKernel StereoKernelFor(CodePath path);
AliasKernel AliasKernelFor(CodePath path);
HybridKernel HybridKernelFor(CodePath path);

// Part 2 of the main data: the scalefactors of granule gr, channel ch, read from `in` into
// side.granules[gr][ch] (MPEG-1 granule 1 reuses granule 0's groups where scfsi says so;
// MPEG-2/2.5 also sets preflag and, with intensity stereo, the illegal positions isLimit).
void ReadScalefactors(BitCursor& in, const FrameLayout& frame, SideInfo& side, uint32_t gr,
                      uint32_t ch);

// Part 3: the Huffman-coded lines, from in's position up to bit `end` of the same data; the
// lines past the last decoded one are zero (lines.codedLines is the first of them). When asked,
// *bigValuesEnd receives the bit position after the big values, and *count1End the one after the
// last count1 quadruple read: past `end` when it overran the granule's end (and was given up).
void DecodeSpectrum(const Kernels& kernels, const BitCursor& in, uint32_t end,
                    const GranuleInfo& gi, const FrameLayout& frame, ChannelLines& lines,
                    uint32_t* bigValuesEnd = nullptr, uint32_t* count1End = nullptr);

// The same for two granules or channels at once, whose bits lie apart: each as DecodeSpectrum
// decodes it (the fast forms decode them side by side).
struct SpectrumRequest {
    BitCursor in;  // at the start of the Huffman data
    uint32_t end;
    const GranuleInfo* gi;
    ChannelLines* lines;
    uint32_t bigValuesEnd;  // set as DecodeSpectrum sets them
    uint32_t count1End;
};
void DecodeSpectra(const Kernels& kernels, const FrameLayout& frame, SpectrumRequest& first,
                   SpectrumRequest& second);

// The magnitude |v| of a line whose signed power the Huffman decoding wrote (the powers rise
// strictly with |v|).
uint32_t MagnitudeOf(float power);

// The lines' values, xr = sign |is|^(4/3) 2^(exponent / 4), into lines.xr. Returns the
// largest magnitude among them.
float Requantize(const Kernels& kernels, const GranuleInfo& gi, int set, ChannelLines& lines);

// A short block's lines from bitstream order (band, window, line) into the order of the hybrid
// filterbank (band, line, window), in place; a mixed block's long part stays as it is.
void ReorderShort(const GranuleInfo& gi, int set, float* xr);

// Mid/side and intensity stereo on both channels' lines, in place, as the frame's mode
// extension asks (nothing for a single channel or a mode other than joint stereo). The right
// channel's granule gives the intensity positions.
void ProcessStereo(const Kernels& kernels, const FrameLayout& frame, const GranuleInfo& left,
                   const GranuleInfo& right, float* leftLines, float* rightLines);

// The alias-reduction butterflies between the subbands of the long-block lines, in place.
void ReduceAliases(const Kernels& kernels, const GranuleInfo& gi, int set, float* xr);

// The hybrid filterbank: 18 time slots of 32 subband samples into `out`, each subband's
// second half kept in `overlap` for the channel's next granule.
void HybridSynthesis(const Kernels& kernels, const GranuleInfo& gi, const float* xr,
                     float (*out)[32], float (*overlap)[32]);

// The filterbank's two inverse transforms, windows not applied: in[18] to out[36] (long
// blocks) and in[6] to out[12] (short blocks).
void Imdct36(const float* in, float* out);
void Imdct12(const float* in, float* out);

}  // namespace layer3
