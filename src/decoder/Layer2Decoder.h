// The Layer II decoder (ISO/IEC 11172-3 2.4.1.6, 2.4.2.6, 2.4.3.3; ISO/IEC 13818-3 for the
// lower sampling frequencies): bit allocation, scalefactor selection, scalefactors and 12
// granules of three samples per subband, requantized, scaled and passed to the synthesis
// filterbank. 1152 samples per channel and frame. No frame is rejected; the CRC word and the
// codes no table gives are looked at only to conceal damage.
#pragma once

#include <cstdint>

#include "bitstream/BitCursor.h"
#include "bitstream/FrameHeader.h"
#include "bitstream/FrameParser.h"
#include "decoder/AudioDecoder.h"
#include "decoder/Layer12Tables.h"
#include "decoder/SynthesisFilter.h"

class Layer2Decoder : public AudioDecoder {
public:
    explicit Layer2Decoder(FrameParser* parser);

    // 1152 x channels samples, or kReady for a priming call; never kDamaged.
    int32_t Decode(int16_t* pcm) override;
    // Only the synthesis history carries over from frame to frame: cleared, as at the start
    // of the stream.
    void Reset() override {
        synth_.Reset();
        lastLoudest_[0] = lastLoudest_[1] = 0.0f;
    }
    void SetGain(double factor) override { synth_.SetGain(factor); }

private:
    // One entry of a degrouping table: the three requantized samples of a grouped codeword.
    typedef float Triple[3];

    // Concealing, a granule of a damaged frame is silent (its samples cleared) once the frame is
    // known to be damaged.
    void ConcealGranule();
    // A frame's allocation table (Table 3-B.2 by kLayer2AllocTableIndex), the rows of its
    // classes, sblimit and the joint-stereo bound, from its header and the bitrate index its
    // allocation follows.
    struct Layout {
        uint32_t table;
        Layer2Layout rows;
        uint32_t sblimit;
        uint32_t bound;
    };
    static Layout LayoutOf(const FrameHeader& header, uint32_t bitrate);
    // Sets up the frame's table, rows, bound, the class of every coded subband and the list of
    // the coded subbands.
    void ReadAllocation(BitCursor& in);
    // The scfsi and scalefactors, and each channel's loudest (loudest_, anyCoded_).
    void ReadScalefactors(BitCursor& in);
    // The fields as a frame of that layout codes them, shared by the frame decoded and the
    // next one read ahead: the allocation (0 where its row defines no class), the scfsi of the
    // coded subbands, and a coded subband's three scalefactor indices as its scfsi shares them.
    [[gnu::always_inline]] static void ReadAllocationFields(BitCursor& in, const Layout& layout,
                                                            uint32_t channels,
                                                            uint32_t (&allocation)[2][32]);
    [[gnu::always_inline]] static void ReadScfsiFields(BitCursor& in, uint32_t sblimit,
                                                       uint32_t channels,
                                                       const uint32_t (&allocation)[2][32],
                                                       uint32_t (&scfsi)[2][32]);
    [[gnu::always_inline]] static void ReadScaleIndices(BitCursor& in, uint32_t scfsi,
                                                        uint32_t (&index)[3]);
    // The 12 granules of the frame, in the form chosen for the code path when the decoder is
    // made: the plain one, or the fast one (the plain one where the codes are not shown to lie
    // in the bit buffer).
    void GranulesPlain(BitCursor& bits, int16_t* pcm);
    void GranulesFast(BitCursor& bits, int16_t* pcm);
    void GranulesAvx2(BitCursor& bits, int16_t* pcm);
    [[gnu::always_inline]] void GranulesOf(BitCursor& bits, int16_t* pcm);
    // Points samples_ at a granule's three slots of the frame's samples.
    void StartGranule(uint32_t granule);
    // The frame's 36 slots through the synthesis filter.
    void SynthesizeFrame(int16_t* pcm);
    // The plain path: a granule's samples read, then scaled.
    void ReadGranule(BitCursor& in);
    void ScaleGranule(uint32_t part);
    // Whether every coded subband of the frame has scalefactor index 63, which is none (its
    // multiplier is kLayer12ScaleFactors' last entry), as encoders write digital silence.
    bool AllScalesForbidden() const;
    // Concealing, scale continuity: the loudest scalefactor of a channel far above the loudest
    // of both the last frame and the next one (read ahead, only for such a leap) is a damaged
    // scalefactor, where it is in at most kMostLeapingSubbands subbands (a sound within the
    // frame leaps in many). Parts of subbands above kScaleJump times the louder neighbour's
    // loudest are brought down to the quieter one's. After silence, or with no next frame in
    // sync, nothing is judged (an attack starts after silence and goes on in the next frame).
    // True when a scalefactor was brought down.
    bool KeepScalesInLine();
    // The next frame's loudest scalefactor per channel: false when no Layer II frame of as
    // many channels follows in sync.
    bool NextLoudest(float loudest[2]);
    static constexpr float kScaleJump = 8.0f;  // 18 dB
    static constexpr uint32_t kMostLeapingSubbands = 2;
    // The next frame's header, CRC word, allocation, scfsi and scalefactors fit in these.
    static constexpr uint32_t kPeekBytes = 200;
    // The fast path: the same samples with the same arithmetic, each scaled as it is read, for
    // the coded subbands ReadAllocation lists.
    [[gnu::always_inline]] void ReadScaledGranule(BitCursor& in, uint32_t part);

    FrameParser* parser_;
    SynthesisFilter synth_;
    void (Layer2Decoder::*granules_)(BitCursor& bits, int16_t* pcm);
    uint32_t sblimit_ = 0;
    uint32_t bound_ = 0;  // first subband coded in intensity stereo; at most sblimit
    uint32_t channels_ = 1;
    uint32_t scfsiEnd_ = 0;   // the bits that the CRC word covers, after the header
    uint32_t forbidden_ = 0;  // the frame's damaged codes so far
    // Damaged codes in a frame from which the rest of it is silent.
    static constexpr uint32_t kMostDamagedCodes = 3;
    // The frame's: 1 when its CRC fails or the stream loses its sync after it.
    uint32_t mostDamagedCodes_ = kMostDamagedCodes;
    bool damaged_ = false;    // concealing the rest of the frame
    bool silentFrame_ = false;  // concealing, and every coded subband has scalefactor index 63
    float lastLoudest_[2] = {0.0f, 0.0f};  // the last frame's loudest scalefactor by channel
    float loudest_[2] = {0.0f, 0.0f};      // this frame's (0: none, or only index 63)
    bool anyCoded_ = false;                // this frame codes some subband
    uint32_t allocation_[2][32];
    uint32_t scfsi_[2][32];
    // The frame's 36 slots of subband samples, [channel][slot][subband], synthesised at once
    // when the frame is read; samples_[ch] points at the current granule's three.
    float frameSamples_[2][36][32];
    float (*samples_[2])[32] = {frameSamples_[0], frameSamples_[1]};
    float scale_[2][3][32];    // [channel][part][subband]: scalefactor multipliers
    // A class (kLayer2Classes) as the granules read its codes, worked out when the decoder is
    // made.
    struct ClassCodes {
        uint32_t bits;
        uint32_t mask;     // a code of all ones
        uint32_t ones;     // a one in each of three fields of `bits` (tabled codes; else 0)
        uint32_t carries;  // the bits just above each of them
        const Triple* group;    // the degrouping table of a grouped class, else null
        const float* values;    // an ungrouped class's (C (s'' + D)) by code, when tabled
        uint32_t groupEntries;  // levels^3
        float step;             // 2^(1 - bits) of an ungrouped class
        float c;
        float d;
    };
    ClassCodes classCodes_[17];
    // The class of each (channel, subband) of the frame: null where nothing is coded.
    const ClassCodes* codes_[2][32];
    // A subband whose codes are read each granule, with a copy of its class (read there
    // without a pointer to follow), and the channels they serve.
    struct CodedSubband {
        ClassCodes codes;
        uint32_t subband;
        uint32_t firstChannel;
        uint32_t lastChannel;
    };
    CodedSubband codedSubbands_[64];
    uint32_t coded_ = 0;

    // 2.4.3.3.4 degrouping, with C and D applied: entry c holds (2 v_j - (n - 1)) / n for the
    // base-n digits v_j of c, lowest first. Built by the constructor.
    Triple degroup3_[27];
    Triple degroup5_[125];
    Triple degroup9_[729];
    // Ungrouped classes of up to 8 bits: C (s'' + D) for every code, as ScaleGranule computes
    // it, for the fast path to look up (2^3 + ... + 2^8 = 504 values).
    static constexpr uint32_t kMaxTabledBits = 8;
    float codeValues_[504];
};
