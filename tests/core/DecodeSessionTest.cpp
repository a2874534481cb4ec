// The per-frame work shared by the playback thread and the command-line decoder: the decoder
// chosen by layer, damaged frames, seeking and priming, seen through a decoder that records
// what it is asked.
#include "decoder/DecodeSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FrameBuilder.h"
#include "MemoryHost.h"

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
        host_ = std::make_unique<MemoryHost>(std::move(file));
        reader_ = std::make_unique<CachedReader>(&host_->Context(), 0);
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
    std::unique_ptr<MemoryHost> host_;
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
    std::vector<std::string> log;  // after the first frame's decode
    int64_t seekOffset;            // the host seek of the stream
};

TEST_F(Session, SeekRepositionsAndPrimesUntilTheDecoderIsReady) {
    // 128 kbit/s, 44.1 kHz: 417-byte frames of 26.122 ms.
    const SeekCase cases[] = {
        {"ready at once", 5000, nullptr, {"reset", "prime"}, 190 * 417},
        {"two frames of reservoir first", 5000,
         [](int call, bool primed) { return primed ? (call < 3 ? 0 : AudioDecoder::kReady) : 1152; },
         {"reset", "prime", "prime", "prime"}, 190 * 417},
        {"a damaged frame while priming resets again", 5000,
         [](int call, bool primed) {
             return primed ? (call == 1 ? AudioDecoder::kDamaged : AudioDecoder::kReady) : 1152;
         },
         {"reset", "prime", "reset", "prime"}, 190 * 417},
        {"below 500 ms is the start", 499, nullptr, {"reset", "prime"}, 0},
        // Past the end priming meets the end of the stream and stops there.
        {"past the end", 600000, [](int, bool primed) { return primed ? 0 : 1152; }, {"reset"},
         400 * 417},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        script_ = Script();
        script_.answer = c.answer;
        Open(Frames(Layer(3), 400));
        session_->DecodeFrame(pcm_);
        script_.log.clear();
        host_->Calls().clear();

        const double position = session_->Seek(c.ms);
        EXPECT_EQ(script_.log, c.log);
        if (c.ms < 600000) {
            EXPECT_DOUBLE_EQ(position, c.ms < 500 ? 0.0 : double(c.ms))
                << "the position the seek produced, before the priming frames";
        }
        ASSERT_FALSE(host_->Calls().empty());
        EXPECT_EQ(host_->Calls()[0].kind, HostCall::kSeek);
        EXPECT_EQ(host_->Calls()[0].a, c.seekOffset);
        TearDown();
    }
}

TEST_F(Session, SeekBeforeAnyDecoderPrimesNothing) {
    Open(Frames(Layer(3), 400));
    session_->Seek(5000);
    EXPECT_TRUE(script_.log.empty());
    EXPECT_DOUBLE_EQ(session_->Parser().PositionMs(), 5000.0);
}

}  // namespace
