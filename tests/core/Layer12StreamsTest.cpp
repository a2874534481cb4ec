// Layers I and II across frames: what carries from one frame to the next (priming calls,
// Reset), then whole streams through the decode session, the conformance streams and the
// damaged ones.
#include <gtest/gtest.h>

#include "Layer12Frames.h"

namespace {

using namespace layer12_test;

// --- Both layers: what carries from frame to frame ----------------------------------------

struct LayerCase {
    const char* name;
    int32_t layerIndex;
    std::vector<uint8_t> (*frame)(uint32_t seed);
};

// Mode 0 with every subband coded in both channels, so each seed gives a frame that makes sound
// across the whole spectrum.
std::vector<uint8_t> BusyLayer1(uint32_t seed) { return Layer1Frame::Busy(0, seed).Bytes(); }

std::vector<uint8_t> BusyLayer2(uint32_t seed) {
    // Version 0, rate index 1, bitrate index 10, mode 0, with Table A's allocation bits; subbands
    // 12 to 26 keep code 0 and stay silent.
    Layer2Frame frame(0, 1, 10, 0, kTableA, seed);
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 12; ++sb) {
            // Code 2 is expected to mean 7 levels in subbands 0 to 2, sent as three 3-bit
            // codewords, and 5 levels above, sent as one grouped 7-bit codeword.
            frame.Code(ch, sb, 2, sb < 3 ? 7 : 5);
            const uint32_t index = uint32_t(sb % 5);
            // With scfsi 2 a single index serves all three parts, so `parts` repeats it; for
            // example, subband 7 uses index 2 throughout.
            frame.Scalefactors(ch, sb, 2, {index}, {index, index, index});
        }
    return frame.Bytes();
}

const LayerCase kLayers[] = {
    {"Layer I", 0, BusyLayer1},
    {"Layer II", 1, BusyLayer2},
};

// Plays four different frames of a layer by a script, one step per letter: 'd' decode, 'p'
// priming call (which must return kReady having taken in the frame), 's' skip the frame
// without the decoder, 'r' Reset. Returns the PCM of the last decode.
std::vector<int16_t> Play(const LayerCase& layer, const std::string& script) {
    std::vector<uint8_t> file;
    uint32_t frameBytes = 0;
    // The four seeds give four different frames. Only the last frame's size is kept, so every
    // frame is taken to be that long.
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const std::vector<uint8_t> frame = layer.frame(seed);
        frameBytes = uint32_t(frame.size());
        Append(file, frame);
    }
    ParsedStream stream(file);
    std::unique_ptr<AudioDecoder> decoder(CreateDecoder(layer.layerIndex, stream.parser.get()));
    // Play always starts from a Reset decoder, so a script beginning with 's' decodes its next
    // frame as a first frame.
    decoder->Reset();
    std::vector<int16_t> pcm(kPcmSamples, kSentinel);
    for (char step : script) {
        if (step == 'r') {
            decoder->Reset();
        } else if (step == 's') {
            EXPECT_TRUE(stream.NextFrame());
        } else {
            // Each 'd' or 'p' step reads the next frame's header before the decoder sees it. A 0
            // means the parser accepted that frame.
            EXPECT_EQ(stream.parser->ReadNextFrame(), 0u);
            if (step == 'd') {
                // The result is not checked. Each decode overwrites the same buffer, so what is
                // returned is the last decode's PCM.
                decoder->Decode(pcm.data());
                continue;
            }
            EXPECT_EQ(decoder->Decode(nullptr), AudioDecoder::kReady);
            // The reader must stand at the primed frame's end, one frame length past its offset,
            // just as it does after a full decode.
            EXPECT_EQ(stream.reader->Tell(), stream.parser->FrameOffset() + frameBytes)
                << "a priming call takes in the whole frame";
        }
    }
    return pcm;
}

TEST(Layer12Decoder, PrimingCallTakesInTheFrameAndLeavesTheSynthesisHistory) {
    for (const LayerCase& layer : kLayers) {
        SCOPED_TRACE(layer.name);
        // "dpd" decodes frame 3 with only frame 1 in the synthesis history. "dsd" gets the same
        // history by skipping frame 2, and "ddd" has frame 2 in it.
        const std::vector<int16_t> primed = Play(layer, "dpd");
        EXPECT_EQ(primed, Play(layer, "dsd"))
            << "the frame after a priming call should play as if the primed frame were skipped";
        EXPECT_NE(primed, Play(layer, "ddd")) << "the history should matter to the third frame";
    }
}

TEST(Layer12Decoder, ResetClearsTheSynthesisHistory) {
    for (const LayerCase& layer : kLayers) {
        SCOPED_TRACE(layer.name);
        // "drd" decodes frame 2 straight after a Reset. "sd" skips frame 1 and decodes frame 2
        // with a decoder fresh from Play's own Reset.
        const std::vector<int16_t> afterReset = Play(layer, "drd");
        EXPECT_EQ(afterReset, Play(layer, "sd")) << "after Reset frame 2 plays as a first frame";
        EXPECT_NE(afterReset, Play(layer, "dd")) << "the history should matter to frame 2";
    }
}

// --- Whole streams through the decode session ---------------------------------------------

// A stream held in memory, opened as the playback thread opens it.
struct SessionOver {
    explicit SessionOver(std::vector<uint8_t> file)
        : host(std::move(file)),
          reader(std::make_unique<CachedReader>(&host)),
          session(std::make_unique<DecodeSession>(reader.get())) {}
    // The order of these members matters. Members are built in declaration order, so `reader`
    // needs `host` and `session` needs `reader` already built; reordering them hands out pointers
    // to unbuilt objects.
    MemorySource host;
    std::unique_ptr<CachedReader> reader;
    std::unique_ptr<DecodeSession> session;
};

TEST(Layer12Streams, DamagedLayer1FrameCostsThatFrameOnly) {
    std::vector<uint8_t> file = Layer1Frame::Busy(0, 1).Bytes();
    const uint32_t frameBytes = uint32_t(file.size());
    Layer1Frame damaged = Layer1Frame::Busy(0, 2);
    damaged.allocation[1][9] = 15;
    Append(file, damaged.Bytes());
    Append(file, Layer1Frame::Busy(0, 3).Bytes());
    Append(file, Layer1Frame::Busy(0, 4).Bytes());

    // The same frames with a silent one (nothing allocated) in the damaged one's place.
    std::vector<uint8_t> withSilence = Layer1Frame::Busy(0, 1).Bytes();
    // A frame with nothing allocated follows the same first frame, so the silent frame starts from
    // the same synthesis history the concealed damaged frame has.
    Append(withSilence, Layer1Frame(0, 2).Bytes());

    // Decoded as it stands, the frame gives nothing; concealed, what a silent frame gives (the
    // filterbank's fading tail). Either way the walk looks for sync again after it and finds
    // the next frame where it is.
    const auto secondFrame = [](const std::vector<uint8_t>& bytes, bool conceal,
                                std::vector<int32_t>* results, std::vector<uint32_t>* offsets,
                                uint32_t* concealed) {
        SessionOver over(bytes);
        over.session->SetConceal(conceal);
        std::vector<int16_t> pcm(kPcmSamples), second;
        // If the session does not open, the result is empty, which makes the size assertion below
        // fail.
        if (!over.session->Open()) return second;
        do {
            offsets->push_back(over.session->Parser().FrameOffset());
            results->push_back(over.session->DecodeFrame(pcm.data()));
            // A size of 2 means the frame just decoded is the second one; its PCM is kept only
            // when it produced samples.
            if (results->size() == 2 && results->back() > 0)
                second.assign(pcm.begin(), pcm.begin() + results->back());
        } while (over.session->NextFrame() && results->size() < 10);
        *concealed = over.session->ConcealedFrames();
        return second;
    };
    std::vector<int32_t> ignored;
    std::vector<uint32_t> ignoredOffsets;
    uint32_t none = 0;
    const std::vector<int16_t> silentFrame =
        secondFrame(withSilence, true, &ignored, &ignoredOffsets, &none);
    // 384 samples per channel times 2 channels is 768.
    ASSERT_EQ(silentFrame.size(), 768u);
    for (const bool conceal : {false, true}) {
        SCOPED_TRACE(conceal ? "concealing" : "not concealing");
        std::vector<int32_t> results;
        std::vector<uint32_t> offsets;
        uint32_t concealed = 0;
        const std::vector<int16_t> second =
            secondFrame(file, conceal, &results, &offsets, &concealed);
        const int32_t expected = conceal ? 768 : AudioDecoder::kDamaged;
        EXPECT_EQ(results, (std::vector<int32_t>{768, expected, 768, 768}));
        // The offsets show the walk landing on every frame's start. The frame after the damaged
        // one is found at 2 * frameBytes, not somewhere inside the damaged frame.
        EXPECT_EQ(offsets,
                  (std::vector<uint32_t>{0, frameBytes, 2 * frameBytes, 3 * frameBytes}));
        EXPECT_EQ(concealed, conceal ? 1u : 0u);
        if (conceal) {
            EXPECT_EQ(second, silentFrame);
        }
    }
}

TEST(Layer12Streams, ConformanceStreamsDecodeFrameByFrame) {
    const fs::path dir = testdata::ConformanceDir();
    SV_REQUIRE_TEST_DATA(dir / "iso");
    SV_REQUIRE_TEST_DATA(dir / "lsf");
    struct Case {
        const char* path;
        int frames;
        int32_t samplesPerChannel;
    };
    const Case cases[] = {
        {"iso/l1-fl1.bit", 49, 384},    {"iso/l1-fl2.bit", 49, 384},
        {"iso/l1-fl3.bit", 49, 384},    {"iso/l1-fl4.bit", 49, 384},
        {"iso/l1-fl5.bit", 49, 384},    {"iso/l1-fl6.bit", 49, 384},
        {"iso/l1-fl7.bit", 63, 384},    {"iso/l1-fl8.bit", 49, 384},
        {"iso/l2-fl10.bit", 49, 1152},  {"iso/l2-fl11.bit", 49, 1152},
        {"iso/l2-fl12.bit", 49, 1152},  {"iso/l2-fl13.bit", 49, 1152},
        {"iso/l2-fl14.bit", 16, 1152},  {"iso/l2-fl15.bit", 16, 1152},
        {"iso/l2-fl16.bit", 63, 1152},  {"lsf/l2-test32.bit", 63, 1152},
    };
    std::vector<int16_t> pcm(kPcmSamples);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SessionOver over(ReadFileBytes(dir / c.path));
        ASSERT_TRUE(over.session->Open());
        int frames = 0;
        do {
            // The number is samples per channel times the parser's channel count; for example, a
            // stereo Layer II frame should give 1152 * 2 = 2304.
            const int32_t expected = c.samplesPerChannel * over.session->Parser().Channels();
            const int32_t result = over.session->DecodeFrame(pcm.data());
            if (result != expected) {
                ADD_FAILURE() << "frame " << frames << ": expected " << expected
                              << " samples, got " << result;
                // Stopping at the first mismatch leaves `frames` short, so the frame count check
                // below fails too.
                break;
            }
            ++frames;
        } while (over.session->NextFrame());
        EXPECT_EQ(frames, c.frames);
    }
}

TEST(Layer12Streams, DamagedStreamsPlayToTheirEnd) {
    const fs::path dir = testdata::ConformanceDir() / "damaged";
    SV_REQUIRE_TEST_DATA(dir);
    std::vector<fs::path> streams;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // `rfind(prefix, 0) == 0` tests whether the name starts with the prefix.
        if (name.rfind("ILL", 0) == 0 || name.rfind("l2-nonstandard-", 0) == 0)
            streams.push_back(entry.path());
    }
    // Sorting makes the order of the directory listing, and so of the traces, the same on every
    // run.
    std::sort(streams.begin(), streams.end());
    ASSERT_FALSE(streams.empty());

    std::vector<int16_t> pcm(kPcmSamples);
    int decoded = 0;
    for (const fs::path& path : streams) {
        SCOPED_TRACE(path.filename().string());
        SessionOver over(ReadFileBytes(path));
        if (!over.session->Open()) continue;  // nothing playable (no frame confirms itself)
        int frames = 0;
        do {
            const FrameParser& parser = over.session->Parser();
            const int32_t layer = parser.LayerIndex();
            const int32_t channels = parser.Channels();
            // The sentinel is refilled before every frame, so the check after the decode sees only
            // what this frame wrote.
            std::fill(pcm.begin(), pcm.end(), kSentinel);
            const int32_t result = over.session->DecodeFrame(pcm.data());
            // Layer I: its samples or a damaged frame; Layer II: always its samples; a Layer III
            // frame among them: its samples, or nothing while its reservoir underflows.
            const int32_t layer3 = (parser.VersionIndex() == 0 ? 1152 : 576) * channels;
            const bool valid = layer == 0   ? result == 384 * channels || result == -1
                               : layer == 1 ? result == 1152 * channels
                                            : result == layer3 || result == 0;
            if (!valid) {
                ADD_FAILURE() << "frame " << frames << " (layer index " << layer << ", "
                              << channels << " channels): unexpected result " << result;
                break;
            }
            const size_t written = result > 0 ? size_t(result) : 0;
            // Everything after the first `written` samples must still hold the sentinel. For
            // example, a stereo Layer II frame writes 2304 samples, so the other 30464 must be
            // untouched.
            if (std::count(pcm.begin() + long(written), pcm.end(), kSentinel) !=
                long(pcm.size() - written)) {
                ADD_FAILURE() << "frame " << frames << ": written beyond its " << written
                              << " samples";
                break;
            }
            if (result > 0) ++decoded;
            ++frames;
        } while (over.session->NextFrame() && frames < 100000);
        EXPECT_LT(frames, 100000) << "the session should reach the end of the stream";
    }
    // The count runs over all the damaged streams together, so one stream that plays is enough to
    // pass.
    EXPECT_GT(decoded, 0) << "some frames of the damaged streams should play";
}

}  // namespace
