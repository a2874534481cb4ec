// The per-frame work shared by the playback thread and the command-line decoder: the decoder
// chosen by layer, damaged frames, seeking and settling the decoder, seen through a decoder
// that records what it is asked.
#include "session/DecodeSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FrameBuilder.h"
#include "MemorySource.h"

namespace {

// What the recording decoders were asked, in order, and how they answer.
struct Script {
    std::vector<std::string> log;
    std::vector<uint32_t> decodedOffsets;  // frame offsets of Decode calls with a buffer
    // The answer to a Decode call: n-th call (0-based) of any decoder, with or without buffer.
    std::function<int32_t(int call, bool primed)> answer;
    int calls = 0;
};
Script* script = nullptr;

class RecordingDecoder : public AudioDecoder {
public:
    RecordingDecoder(int32_t layer, FrameParser* parser) : layer_(layer), parser_(parser) {
        script->log.push_back("make L" + std::to_string(layer + 1));
    }
    ~RecordingDecoder() override { script->log.push_back("delete L" + std::to_string(layer_ + 1)); }

    int32_t Decode(int16_t* pcm) override {
        // Take in the body, as every decoder does.
        const int32_t body = parser_->FrameDataLength() + parser_->Header().sideInfoLength;
        parser_->Reader()->FillBits(uint32_t(body));
        script->log.push_back(pcm ? "decode" : "prime");
        if (pcm) script->decodedOffsets.push_back(parser_->FrameOffset());
        const int32_t result = script->answer ? script->answer(script->calls, pcm == nullptr)
                                              : (pcm ? 1152 : kReady);
        ++script->calls;
        return result;
    }
    void Reset() override { script->log.push_back("reset"); }
    void SetGain(double factor) override { script->log.push_back("gain " + std::to_string(factor)); }

private:
    int32_t layer_;
    FrameParser* parser_;
};

AudioDecoder* MakeRecordingDecoder(int32_t layer, FrameParser* parser) {
    return new RecordingDecoder(layer, parser);
}

class Session : public ::testing::Test {
protected:
    void Open(std::vector<uint8_t> file) {
        host_ = std::make_unique<MemorySource>(std::move(file));
        reader_ = std::make_unique<CachedReader>(host_.get());
        session_ = std::make_unique<DecodeSession>(reader_.get(), MakeRecordingDecoder);
        script = &script_;
        ASSERT_TRUE(session_->Open());
    }
    void TearDown() override {
        session_.reset();
        script = nullptr;
    }
    // Decodes every frame to the end, as playback does.
    void PlayToTheEnd() {
        do session_->DecodeFrame(pcm_); while (session_->NextFrame());
    }

    Script script_;
    std::unique_ptr<MemorySource> host_;
    std::unique_ptr<CachedReader> reader_;
    std::unique_ptr<DecodeSession> session_;
    int16_t pcm_[32768];
};

std::vector<uint8_t> Frames(const FrameFields& fields, int count) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < count; ++i) Append(stream, BuildFrame(fields));
    return stream;
}

FrameFields Layer(int layer) {
    FrameFields fields;
    fields.layer = layer;
    return fields;
}

TEST_F(Session, EachLayerGetsItsOwnDecoderBuiltAndResetBeforeItsFirstFrame) {
    std::vector<uint8_t> file = Frames(Layer(2), 2);
    Append(file, Frames(Layer(3), 2));
    Open(file);
    PlayToTheEnd();
    const std::vector<std::string> expected = {"make L2", "reset",     "decode", "decode",
                                               "delete L2", "make L3", "reset",  "decode",
                                               "decode"};
    EXPECT_EQ(script_.log, expected);
    session_.reset();
    EXPECT_EQ(script_.log.back(), "delete L3");
}

// The gain set before the first frame reaches the decoder of every layer, before it decodes;
// one set while playing reaches the current decoder at once.
TEST_F(Session, GainReachesEveryDecoderBeforeItsFirstFrame) {
    std::vector<uint8_t> file = Frames(Layer(2), 2);
    Append(file, Frames(Layer(3), 2));
    Open(file);
    session_->SetGain(0.5);
    session_->DecodeFrame(pcm_);
    session_->NextFrame();
    session_->SetGain(0.25);
    while (session_->NextFrame()) session_->DecodeFrame(pcm_);
    const std::vector<std::string> expected = {
        "make L2",  "reset",   "gain 0.500000", "decode",        "gain 0.250000",
        "delete L2", "make L3", "reset",         "gain 0.250000", "decode",
        "decode"};
    EXPECT_EQ(script_.log, expected);
}

TEST_F(Session, DamagedFrameCostsThatFrameOnly) {
    Open(Frames(Layer(3), 5));
    script_.answer = [](int call, bool) { return call == 1 ? AudioDecoder::kDamaged : 1152; };
    PlayToTheEnd();
    // The search restarts one byte after the damaged frame's header and finds the next frame.
    const std::vector<uint32_t> expected = {0, 417, 834, 1251, 1668};
    EXPECT_EQ(script_.decodedOffsets, expected);
    bool resynced = false;
    for (const HostCall& call : host_->Calls())
        if (call.kind == HostCall::kSeek && call.b == 0 && call.a == 418) resynced = true;
    EXPECT_TRUE(resynced) << "Resync seeks to the damaged frame's offset + 1";
}

struct SeekCase {
    const char* name;
    int32_t ms;
    std::function<int32_t(int, bool)> answer;
    std::vector<std::string> log;        // after the first frame's decode
    std::vector<int64_t> seekOffsets;    // the host seeks of the stream, in order
};

std::vector<std::string> Repeated(std::vector<std::string> log, const char* step, int count) {
    for (int i = 0; i < count; ++i) log.push_back(step);
    return log;
}

TEST_F(Session, SeekSettlesTheDecoderOnTheFramesBeforeTheTarget) {
    // 128 kbit/s, 44.1 kHz: 417-byte frames of 1152 samples. 5000 ms is sample 220500, in frame
    // 191. Layer III decodes from one frame before it, and 8 more for the reservoir, from a frame
    // of the index (every 8th): frames 176 to 190.
    const SeekCase cases[] = {
        {"frames before the target decoded", 5000, nullptr,
         Repeated({"reset"}, "decode", 15), {176 * 417}},
        {"a reservoir that falls short doubles the frames fed first", 5000,
         [](int call, bool) { return call == 15 ? 0 : 2304; },
         Repeated(Repeated({"reset"}, "decode", 15), "decode", 0), {}},
        {"the first sample", 0, nullptr, {"reset"}, {0}},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        script_ = Script();
        script_.answer = c.answer;
        Open(Frames(Layer(3), 400));
        session_->DecodeFrame(pcm_);
        script_.log.clear();
        script_.calls = 1;
        host_->Calls().clear();

        EXPECT_EQ(session_->Seek(c.ms), c.ms) << "the position of the next block";
        std::vector<int64_t> seeks;
        for (const HostCall& call : host_->Calls())
            if (call.kind == HostCall::kSeek && call.b == 0 && call.a % 417 == 0 &&
                call.a < 191 * 417)
                seeks.push_back(call.a);
        if (!c.seekOffsets.empty()) {
            EXPECT_EQ(script_.log, c.log);
            ASSERT_FALSE(seeks.empty());
            EXPECT_EQ(seeks.back(), c.seekOffsets.back()) << "where the settling starts";
        } else {
            // The frame before the target (the 15th decode) came out empty: the settling starts
            // again 8 frames earlier, at frame 168, and decodes 23 frames.
            const std::vector<std::string> second = Repeated({"reset"}, "decode", 23);
            ASSERT_GE(script_.log.size(), 16u + second.size());
            EXPECT_EQ(std::vector<std::string>(script_.log.end() - second.size(),
                                               script_.log.end()),
                      second);
            ASSERT_FALSE(seeks.empty());
            EXPECT_EQ(seeks.back(), 168 * 417);
        }
        ASSERT_TRUE(session_->NextFrame());
        EXPECT_EQ(session_->Parser().FrameNumber(), c.ms == 0 ? 0u : 191u);
        TearDown();
    }
}

TEST_F(Session, FirstBlockAfterASeekStartsAtTheTargetSample) {
    script_.answer = [](int, bool) { return 2304; };  // 1152 samples of two channels
    Open(Frames(Layer(3), 400));
    ASSERT_EQ(session_->Seek(5000), 5000);
    ASSERT_TRUE(session_->NextFrame());
    DecodeSession::Block block;
    ASSERT_EQ(session_->Decode(pcm_, &block), 2304);
    // Sample 220500 lies 468 samples into frame 191 (which starts at 220032).
    EXPECT_EQ(block.data, pcm_ + 2 * 468);
    EXPECT_EQ(block.samples, 2 * (1152 - 468));
    EXPECT_EQ(block.positionMs, 5000);
    ASSERT_TRUE(session_->NextFrame());
    ASSERT_EQ(session_->Decode(pcm_, &block), 2304);
    EXPECT_EQ(block.data, pcm_);
    EXPECT_EQ(block.positionMs, 192 * 1152 * 1000 / 44100) << "the next frame's first sample";
}

TEST_F(Session, SeekPastTheEndEndsTheStream) {
    Open(Frames(Layer(3), 400));
    session_->DecodeFrame(pcm_);
    script_.log.clear();
    session_->Seek(600000);
    EXPECT_FALSE(session_->NextFrame());
    EXPECT_TRUE(script_.log.empty()) << "nothing is decoded for it";
    // A seek back from there plays again.
    session_->Seek(0);
    EXPECT_TRUE(session_->NextFrame());
}

TEST_F(Session, DamagedFramesBeforeTheTargetEndTheSettlingOnce) {
    // Layer I frames stand alone: decoding further back cannot mend them, so the settling is
    // not tried again (it once was, without end).
    Open(Frames(Layer(1), 400));
    script_.answer = [](int, bool) { return AudioDecoder::kDamaged; };
    session_->Seek(2000);
    size_t resets = 0;
    for (const std::string& step : script_.log) resets += step == "reset";
    EXPECT_EQ(resets, 1u);
    EXPECT_TRUE(session_->NextFrame());
}

TEST_F(Session, SeekBeforeAnyDecoderBuildsOneToSettle) {
    Open(Frames(Layer(3), 400));
    session_->Seek(5000);
    EXPECT_EQ(script_.log, Repeated({"make L3", "reset"}, "decode", 15));
}

}  // namespace
