// The Layer I decoder (ISO/IEC 11172-3 2.4.1.5, 2.4.2.5, 2.4.3.2; also the lower sampling
// frequencies of ISO/IEC 13818-3): bit allocation, scalefactors and 12 blocks of 32 subband
// samples per channel, requantized and passed to the synthesis filterbank. 384 samples per
// channel and frame.
#pragma once

#include <cstdint>

#include "bitstream/BitCursor.h"
#include "bitstream/FrameParser.h"
#include "decoder/AudioDecoder.h"
#include "decoder/SynthesisFilter.h"
#include "platform/CodePath.h"

class Layer1Decoder : public AudioDecoder {
public:
    explicit Layer1Decoder(FrameParser* parser);

    // 384 x channels samples, kDamaged for a forbidden allocation or scalefactor code (nothing
    // written then; concealing, a silent frame), kReady for a priming call.
    int32_t Decode(int16_t* pcm) override;
    // Only the synthesis history carries over from frame to frame: cleared, as at the start
    // of the stream.
    void Reset() override { synthesis_.Reset(); }
    void SetGain(double factor) override { synthesis_.SetGain(factor); }

private:
    static constexpr uint32_t kForbiddenAllocation = 15;

    // The loaded frame's allocation, scalefactors and blocks, in the form chosen for the code
    // path when the decoder is made (Layer1Decoder.cpp); kMayHold: the blocks' codes may be read
    // without the end check once they are shown to lie in the bit buffer.
    template <bool kMayHold>
    [[gnu::always_inline]] int32_t FrameOf(int16_t* pcm);
    int32_t FramePlain(int16_t* pcm);
    int32_t FrameSse2(int16_t* pcm);
    int32_t FrameAvx2(int16_t* pcm);
    // The frame's 12 blocks; kHeld: their codes provably lie in the bit buffer.
    template <bool kHeld>
    [[gnu::always_inline]] void DecodeBlocks(BitCursor& frameBits, int16_t* pcm);
    // A frame with a forbidden allocation or scalefactor: kDamaged, or concealing, a silent
    // frame (with the sync to be found again).
    int32_t ConcealFrame(int16_t* pcm);
    // Damaged codes in a frame from which the rest of it is silent (1 when its CRC fails).
    static constexpr uint32_t kMostDamagedCodes = 3;
    uint32_t mostDamagedCodes_ = kMostDamagedCodes;

    SynthesisFilter synthesis_;
    FrameParser* parser_;
    int32_t (Layer1Decoder::*frameForm_)(int16_t* pcm);
    int32_t bound_ = 32;  // first subband whose allocation and samples both channels share
    int32_t channels_ = 1;
    uint32_t allocation_[2][32];
    uint32_t codeBits_[2][32];  // the bits of each sample code: allocation + 1, or 0 for none
    float scalefactor_[2][32];  // 0 where the allocation is 0
    int32_t code_[2][32];       // the current block's codes (0 without an allocation)
    float blocks_[2][12][32];   // the frame's requantized samples, [channel][block][subband]
    float factor_[2][32];
    float offset_[2][32];
    // Requantization by allocation code c (c + 1 bits, 2.4.3.2): s'' = factor * s + offset
    // for the code s, factor = 2 / (2^n - 1), offset = (2 - 2^n) / (2^n - 1); 0 for c = 0.
    float codeFactor_[15];
    float codeOffset_[15];
    int32_t codeAllOnes_[15];   // the code of all ones (-1 for no code)
    int32_t allOnes_[2][32];    // the frame's, by channel and subband
};
