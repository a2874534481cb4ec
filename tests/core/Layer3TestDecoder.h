// A Layer III decoder for stage tests: a frame parser over a one-frame in-memory stream (so that
// the band-table set, channel mode and mode extension come from a real header) and a decoder on
// the heap whose side information and arrays the test then fills in directly.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FrameBuilder.h"
#include "layer3/Layer3Decoder.h"
#include "platform/CodePath.h"

struct Layer3TestDecoder {
    explicit Layer3TestDecoder(const FrameFields& fields, int modeExtension = 0)
        : stream(WithModeExtension(BuildFrame(fields, 0), modeExtension)) {
        EXPECT_EQ(0u, stream.parser->ReadNextFrame()) << "the test frame was not accepted";
        decoder = std::make_unique<Layer3Decoder>(stream.parser.get());
        decoder->sideInfo = SideInfo{};
    }
    static std::vector<uint8_t> WithModeExtension(std::vector<uint8_t> frame, int modeExtension) {
        if (!frame.empty()) frame[3] = uint8_t(frame[3] | modeExtension << 4);
        return frame;
    }
    Layer3Decoder* operator->() { return decoder.get(); }
    Layer3Decoder& operator*() { return *decoder; }

    ParsedStream stream;
    std::unique_ptr<Layer3Decoder> decoder;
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
