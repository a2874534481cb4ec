// The records the Layer III stages read and write, for tests that run the stages one at a time:
// the frame layout a real header gives (a one-frame stream is parsed, so that the band-table
// set, channel mode and mode extension come out as the decoder sees them), side information,
// both channels' lines and overlap, the main data the bit-reading stages read, and the kernels
// of one code path. The methods run one stage on them as Layer3Decoder::Decode does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FrameBuilder.h"
#include "bitstream/BitCursor.h"
#include "layer3/Layer3Stages.h"
#include "platform/CodePath.h"

struct StageRecords {
    layer3::FrameLayout frame = {};
    SideInfo side = {};
    layer3::ChannelLines lines[2] = {};
    float overlap[2][18][32] = {};
    layer3::Kernels kernels = layer3::KernelsFor(ActiveCodePath());
    // The main data, followed by the cursor's zero guard bytes.
    std::vector<uint8_t> mainData = std::vector<uint8_t>(BitCursor::kGuardBytes);

    void SetCodePath(CodePath path) { kernels = layer3::KernelsFor(path); }
    void SetMainData(const std::vector<uint8_t>& bytes) {
        mainData = bytes;
        mainData.resize(bytes.size() + BitCursor::kGuardBytes);
    }
    // A cursor over the main data from bit `position`.
    BitCursor MainDataAt(uint32_t position) const {
        return BitCursor(mainData.data(), uint32_t(mainData.size() - BitCursor::kGuardBytes),
                         position);
    }
    int BandSet() const { return frame.set; }

    void ReadScalefactors(BitCursor& in, uint32_t ch, uint32_t gr) {
        layer3::ReadScalefactors(in, frame, side, gr, ch);
    }
    // Part 3 of channel ch's granule from `in` (after the scalefactors) to part2Start +
    // part2_3_length.
    void DecodeSpectrum(const BitCursor& in, uint32_t part2Start, uint32_t ch, uint32_t gr) {
        const GranuleInfo& gi = side.granules[gr][ch];
        layer3::DecodeSpectrum(kernels, in, part2Start + gi.part2_3_length, gi, frame, lines[ch]);
    }
    void Requantize(uint32_t ch, uint32_t gr) {
        layer3::Requantize(kernels, side.granules[gr][ch], frame.set, lines[ch]);
    }
    void ReorderShort(uint32_t ch, uint32_t gr) {
        layer3::ReorderShort(side.granules[gr][ch], frame.set, lines[ch].xr);
    }
    void ProcessStereo(uint32_t gr) {
        layer3::ProcessStereo(kernels, frame, side.granules[gr][0], side.granules[gr][1],
                              lines[0].xr, lines[1].xr);
    }
    void ReduceAliases(uint32_t ch, uint32_t gr) {
        layer3::ReduceAliases(kernels, side.granules[gr][ch], frame.set, lines[ch].xr);
    }
    void HybridSynthesis(uint32_t ch, uint32_t gr) {
        layer3::HybridSynthesis(kernels, side.granules[gr][ch], lines[ch].xr,
                                lines[ch].subbandOut, overlap[ch]);
    }
};

// StageRecords on the heap (they hold the 64-byte aligned lines), laid out by the header of a
// frame with `fields` and the mode extension.
struct Layer3Stages {
    explicit Layer3Stages(const FrameFields& fields, int modeExtension = 0)
        : records(std::make_unique<StageRecords>()) {
        std::vector<uint8_t> frame = BuildFrame(fields, 0);
        if (!frame.empty()) frame[3] = uint8_t(frame[3] | modeExtension << 4);
        ParsedStream stream(frame);
        EXPECT_EQ(0u, stream.parser->ReadNextFrame()) << "the test frame was not accepted";
        records->frame = layer3::FrameLayout::Of(*stream.parser);
    }
    StageRecords* operator->() { return records.get(); }
    StageRecords& operator*() { return *records; }

    std::unique_ptr<StageRecords> records;
};

// Every path this processor runs, plain first: the stage tests check each against the formulas,
// and the fast ones against the plain one bit for bit.
inline std::vector<CodePath> SupportedPaths() {
    std::vector<CodePath> paths;
    for (int p = int(CodePath::Plain); p <= int(BestCodePath()); ++p) paths.push_back(CodePath(p));
    return paths;
}

// Header fields of the streams the tests use: version, layer 3, bitrate index, rate index, no
// CRC, no padding, channel mode.
inline FrameFields Layer3Fields(int version, int rateIndex, int mode) {
    return FrameFields{version, 3, 9, rateIndex, false, 0, mode};
}
