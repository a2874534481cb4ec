// The playback thread: opens the host's file through the cached reader, reads the tag bytes,
// walks and decodes the frames, and hands each block of PCM to the host. Between frames it takes
// at most one control message: quit, or a position to seek to.
#include <new>

#include "session/DecodeSession.h"
#include "plugin/HostFileReader.h"
#include "plugin/HostRecords.h"
#include "plugin/HostText.h"
#include "plugin/Module.h"
#include "plugin/PlayerBlock.h"
#include "tag/Id3v2Reader.h"
#include "tag/ReplayGain.h"
#include "tag/TagIO.h"

namespace {

constexpr uint32_t kPcmBufferSize = 65536;
// Milliseconds between looks at the queue when nothing has been posted to it. A look can cost
// as much as decoding a frame: by time, not by frame count, it stays rare when frames decode
// fast and prompt when the host is slow.
constexpr DWORD kQueueCheckMs = 50;

// A number from the [Sonivane] section of the settings file, read at every start of playback:
// `fallback` when the key is missing or empty, else its leading decimal number with its sign
// (GetPrivateProfileInt is documented to give 0 for a negative value), 0 when it has none.
int32_t Setting(const char* key, int32_t fallback) {
    char text[32];
    const DWORD length =
        GetPrivateProfileStringA("Sonivane", key, "", text, sizeof text, module::settingsPath);
    if (length == 0) return fallback;
    const char* c = text;
    while (*c == ' ' || *c == '\t') ++c;
    const bool negative = *c == '-';
    if (*c == '-' || *c == '+') ++c;
    int32_t value = 0;
    for (; *c >= '0' && *c <= '9'; ++c)
        if (value < 100000000) value = value * 10 + (*c - '0');
    return negative ? -value : value;
}

// The state of one run of the thread. It lives on the thread's small stack; the PCM buffer is
// allocated once at the start and kept in the block, the decoding session on the heap.
class PlaybackRun {
public:
    explicit PlaybackRun(HostContext* context)
        : context_(context), block_(context->playerBlock) {}

    // Start-up; false when there is nothing to play.
    bool StartUp();
    // The frame loop, until the end of the stream, a quit message or a refusal by the host.
    void Play();
    // Clean-up, on every way out.
    void CleanUp();

private:
    // The ID3v2 title and artist for the host, and the tag's ReplayGain values, from one walk.
    void ReadId3v2TitleAndArtist();
    bool OutputMatchesFrame() const;
    void PublishFigures();
    void SeekTo(int32_t target);

    HostContext* context_;
    PlayerBlock* block_;
    CachedReader* reader_ = nullptr;
    DecodeSession* session_ = nullptr;
    int16_t* pcm_ = nullptr;
    OutputHandle output_ = 0;  // the output opened last in this run; 0 while none is
    int32_t openRate_ = 0;
    int32_t openChannels_ = 0;
    int32_t lastBitrate_ = 0;
    DWORD lastQueueCheck_ = 0;  // GetTickCount of the last look at the queue
    PcmBlock pcmBlock_ = {0, 0, 0, nullptr};
    TagIO tagIO_;
    ReplayGainTags gainTags_;
};

bool PlaybackRun::StartUp() {
    // No other thread uses a reader the block still holds: the block owns it, so it goes.
    if (block_->reader != nullptr) {
        delete block_->reader;
        block_->reader = nullptr;
    }
    reader_ = new (std::nothrow) HostFileReader(context_);
    if (reader_ == nullptr) return false;
    block_->reader = reader_;

    delete[] block_->pcmBuffer;
    block_->pcmBuffer = new (std::nothrow) uint8_t[kPcmBufferSize];
    if (block_->pcmBuffer == nullptr) return false;
    pcm_ = reinterpret_cast<int16_t*>(block_->pcmBuffer);

    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);

    // The ID3v1 tag is the first thing read after the reader measured the file.
    uint8_t tagBytes[TagIO::kTagSize] = {};
    uint32_t got = 0;
    const uint32_t tagRead =
        reader_->ReadAt(-TagIO::kTagSize, ByteSource::kFromEnd, tagBytes, TagIO::kTagSize, &got);
    if (tagRead == 0)
        tagIO_.ParseTag(tagBytes, &block_->tag);
    else
        block_->tag.present = 0;
    ReadId3v2TitleAndArtist();

    // The session's frame parser reads the tags at the end of the file to find where the
    // audio ends.
    session_ = new (std::nothrow) DecodeSession(reader_);
    block_->session = session_;
    if (session_ == nullptr) return false;
    session_->SetGapless(
        GetPrivateProfileIntA("Sonivane", "Gapless", 1, module::settingsPath) != 0);
    session_->SetConceal(Setting("Conceal", 1) != 0);
    if (!session_->Open()) return false;
    // The ReplayGain values are weighed once the first frame gave the encoder's; the ID3v2
    // tag's were read with its text.
    const ReplayGainSettings gain =
        ReplayGainSettingsOf(Setting("ReplayGain", 0), Setting("ReplayGainPreamp", 0),
                             Setting("ReplayGainMissing", 0), Setting("ReplayGainNoClip", 1));
    ReplayGainInfo values;
    if (gain.mode != ReplayGainMode::kOff) {
        ReadApev2Gain(ReadStreamAt, reader_, reader_->Size(), &gainTags_.apev2);
        ChooseReplayGain(gainTags_, &session_->Parser().Vbr().encoderGain, &values);
    }
    session_->SetGain(ReplayGainFactor(values, gain));
    return true;
}

void PlaybackRun::ReadId3v2TitleAndArtist() {
    block_->id3v2HasTitle = 0;
    block_->id3v2HasArtist = 0;
    Id3v2Text text;
    if (!ReadId3v2TextAndGain(ReadStreamAt, reader_, &text, &gainTags_.id3v2)) return;
    // A frame that is there but empty leaves the field to the ID3v1 tag.
    if (text.title[0] != '\0') {
        ToHostText(text.title, block_->id3v2Title, sizeof block_->id3v2Title);
        block_->id3v2HasTitle = 1;
    }
    if (text.artist[0] != '\0') {
        ToHostText(text.artist, block_->id3v2Artist, sizeof block_->id3v2Artist);
        block_->id3v2HasArtist = 1;
    }
}

bool PlaybackRun::OutputMatchesFrame() const {
    const FrameParser& parser = session_->Parser();
    return output_ != 0 && parser.SampleRate() == openRate_ && parser.Channels() == openChannels_;
}

void PlaybackRun::PublishFigures() {
    FrameParser& parser = session_->Parser();
    block_->bitrate = parser.AverageBitrate();
    if (block_->bitrate == lastBitrate_) return;
    block_->version = parser.VersionIndex();
    block_->channels = parser.Channels();
    block_->sampleRate = parser.SampleRate();
    block_->layer = parser.LayerIndex() + 1;
    block_->length = session_->LengthMs();
    block_->fileSize = reader_->Size();
    block_->figuresValid = 1;
    context_->HostService(kServiceFiguresChanged, 0);
    lastBitrate_ = block_->bitrate;
}

void PlaybackRun::SeekTo(int32_t target) {
    // The next block starts at the target sample, and carries its time as its position.
    session_->Seek(target);
    lastBitrate_ = 0;
}

void PlaybackRun::Play() {
    FrameParser& parser = session_->Parser();
    // The position of a PlayFrom that started this thread: taken before the first frame, as a
    // seek message taken at once would be. (Posted instead, it could come after the first look
    // at the queue, and the start of the stream would be played first.)
    if (block_->startMs != 0) {
        SeekTo(block_->startMs);
        if (!session_->NextFrame()) return;
    }
    for (;;) {
        MSG message;
        bool seeked = false;
        // The queue is read whenever a message has been posted, and every kQueueCheckMs for
        // any other message.
        const DWORD now = GetTickCount();
        const bool look =
            block_->postedMessages != 0 || now - lastQueueCheck_ >= kQueueCheckMs;
        if (look) lastQueueCheck_ = now;
        if (look && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if ((message.message == WM_QUIT || message.message == kSeekMessage) &&
                block_->postedMessages > 0)
                InterlockedDecrement(&block_->postedMessages);
            if (message.message == WM_QUIT) return;
            if (message.message == kSeekMessage) {
                SeekTo(static_cast<int32_t>(message.lParam));
                seeked = true;
            }
        }
        if (!seeked) {
            if (!OutputMatchesFrame()) {
                const OutputHandle handle = context_->OpenOutput(parser.SampleRate(),
                                                                 parser.Channels(), 0);
                context_->outputHandle = handle;
                if (handle == 0) return;
                // An output opened before stays open: the host takes a new format this way.
                output_ = handle;
                openRate_ = parser.SampleRate();
                openChannels_ = parser.Channels();
                lastBitrate_ = 0;
            }
            PublishFigures();

            DecodeSession::Block played;
            if (session_->Decode(pcm_, &played) == DecodeSession::kNoDecoder) return;
            if (played.samples > 0) {
                pcmBlock_.position = played.positionMs;
                pcmBlock_.length = session_->LengthMs();
                pcmBlock_.byteCount = 2 * played.samples;
                pcmBlock_.data = played.data;
                if (output_ != 0 && context_->WriteOutput(output_, &pcmBlock_) == 0) return;
            }
        }
        if (!session_->NextFrame()) return;
    }
}

void PlaybackRun::CleanUp() {
    // Out of the block before it goes: a thread terminated in between leaks it rather than
    // having it freed twice.
    block_->session = nullptr;
    delete session_;  // the decoder and the frame parser
    session_ = nullptr;
    block_->figuresValid = 0;
    context_->CloseOutput(output_);
    delete[] block_->pcmBuffer;
    block_->pcmBuffer = nullptr;
}

}  // namespace

unsigned __stdcall PlaybackThread(void* argument) {
    auto* context = static_cast<HostContext*>(argument);
    // Create this thread's message queue before anything else and say so: a position that
    // PlayFrom posts right after starting the thread must not be refused.
    MSG message;
    PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    if (context->playerBlock->queueReady != nullptr) SetEvent(context->playerBlock->queueReady);

    PlaybackRun run(context);
    if (run.StartUp()) run.Play();
    run.CleanUp();
    return 0;
}
