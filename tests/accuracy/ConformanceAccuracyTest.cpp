// The decoder against the reference PCM of the conformance streams, at the reference decoder's
// output scale (this program links the 32768-scale variant of the core). ISO/IEC 11172-4 full
// accuracy: rms of the difference below 2^-15/sqrt(12) of full scale (0.2887 LSB) and no
// difference above 2 LSB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "StreamDecode.h"
#include "TestData.h"
#include "decoder/OutputScale.h"

namespace {

namespace fs = std::filesystem;

static_assert(SONIVANE_OUTPUT_SCALE == 32768, "the accuracy tests need the 32768-scale core");

std::vector<int16_t> ReadPcm(const fs::path& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return pcm;
}

// How a reference lines up with the decoded samples.
enum class Span {
    kDecoded,  // the first decoded samples; the reference goes on with the filterbank's tail
               // and zero padding (ISO Layer I and II)
    kWhole,    // the reference and the decoded samples have the same length
    kReference,  // the reference's length: the ISO Layer III references end one frame early
};

bool LengthsFit(Span span, size_t decoded, size_t reference) {
    switch (span) {
        case Span::kWhole:
            return decoded == reference;
        case Span::kDecoded:
            return decoded <= reference;
        case Span::kReference:
            return decoded >= reference;
    }
    return false;
}

struct Stream {
    const char* bit;
    Span span;
};

const Stream kStreams[] = {
    {"iso/l1-fl1.bit", Span::kDecoded},  {"iso/l1-fl2.bit", Span::kDecoded},
    {"iso/l1-fl3.bit", Span::kDecoded},  {"iso/l1-fl4.bit", Span::kDecoded},
    {"iso/l1-fl5.bit", Span::kDecoded},  {"iso/l1-fl6.bit", Span::kDecoded},
    {"iso/l1-fl7.bit", Span::kDecoded},  {"iso/l1-fl8.bit", Span::kDecoded},
    {"iso/l2-fl10.bit", Span::kDecoded}, {"iso/l2-fl11.bit", Span::kDecoded},
    {"iso/l2-fl12.bit", Span::kDecoded}, {"iso/l2-fl13.bit", Span::kDecoded},
    {"iso/l2-fl14.bit", Span::kDecoded}, {"iso/l2-fl15.bit", Span::kDecoded},
    {"iso/l2-fl16.bit", Span::kDecoded}, {"lsf/l2-test32.bit", Span::kWhole},
    {"iso/l3-compl.bit", Span::kWhole},          {"iso/l3-he_32khz.bit", Span::kReference},
    {"iso/l3-he_44khz.bit", Span::kReference},   {"iso/l3-he_48khz.bit", Span::kReference},
    {"iso/l3-he_free.bit", Span::kReference},
    // Mono and stereo frames, laid out as the blocks come: 1152 or 2304 samples a frame.
    {"iso/l3-he_mode.bit", Span::kWhole},        {"iso/l3-hecommon.bit", Span::kReference},
    {"iso/l3-si.bit", Span::kReference},         {"iso/l3-si_block.bit", Span::kReference},
    {"iso/l3-si_huff.bit", Span::kReference},
    // Its first two frames reach back into main data from before the file: they underflow and
    // are not played, as the reference leaves them out.
    {"iso/l3-sin1k0db.bit", Span::kWhole},
    {"lsf/M2L3_bitrate_16_all.bit", Span::kWhole}, {"lsf/M2L3_bitrate_22_all.bit", Span::kWhole},
    {"lsf/M2L3_bitrate_24_all.bit", Span::kWhole}, {"lsf/M2L3_compl24.bit", Span::kWhole},
    {"lsf/M2L3_noise.bit", Span::kWhole},
};

TEST(ConformanceAccuracy, EveryStreamReachesFullAccuracy) {
    const fs::path dir = testdata::ConformanceDir();
    SV_REQUIRE_TEST_DATA(dir);
    std::printf("%-30s %8s %8s %6s %8s\n", "stream", "frames", "samples", "max", "rms");
    for (const Stream& stream : kStreams) {
        SCOPED_TRACE(stream.bit);
        const fs::path bit = dir / stream.bit;
        fs::path ref = bit;
        ref.replace_extension(".pcm");
        uint32_t frames = 0;
        const std::vector<int16_t> decoded = DecodeStream(ReadFileBytes(bit), -1, &frames);
        const std::vector<int16_t> reference = ReadPcm(ref);
        if (decoded.empty() || !LengthsFit(stream.span, decoded.size(), reference.size())) {
            ADD_FAILURE() << decoded.size() << " samples decoded against " << reference.size()
                          << " in the reference";
            continue;
        }

        const size_t compared = std::min(decoded.size(), reference.size());
        int maxDiff = 0;
        double squares = 0.0;
        for (size_t i = 0; i < compared; ++i) {
            const int d = std::abs(int(decoded[i]) - int(reference[i]));
            maxDiff = std::max(maxDiff, d);
            squares += double(d) * d;
        }
        const double rms = std::sqrt(squares / double(compared));
        std::printf("%-30s %8u %8zu %6d %8.4f\n", stream.bit, frames, compared, maxDiff, rms);
        EXPECT_LE(maxDiff, 2) << "largest difference from the reference, in LSB";
        EXPECT_LT(rms, 0.2887) << "rms difference from the reference, in LSB";
    }
}

}  // namespace
