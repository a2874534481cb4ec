#include "session/DecodeSession.h"

#include <cstring>
#include <new>

#include "bitstream/HeaderTables.h"
#include "session/DecoderFactory.h"

namespace {

// Places across the stream where a stream without a VBR header is probed for its bitrate.
constexpr uint32_t kBitrateProbes = 15;

// The frames before a seek target that must decode completely for the target's PCM to be the
// PCM of a decode from the start. The polyphase synthesis filterbank (ISO/IEC 11172-3 2.4.3.2)
// reads the 15 time slots before each one: two Layer I frames of 12 slots, one Layer II frame of
// 36. In Layer III (2.4.3.4.9.1, 2.4.3.4.10) a granule's output also takes the overlap of the
// granule before: one frame of two granules, or two of one granule at the lower sampling
// frequencies.
uint32_t LeadFrames(const FrameParser& frame) {
    if (frame.LayerIndex() == 0) return 2;
    if (frame.LayerIndex() == 1) return 1;
    return frame.VersionIndex() == 0 ? 1 : 2;
}

// Layer III frames take main data from the frames before them (main_data_begin, up to 511
// bytes back): this many frames more are fed first, doubled while the reservoir falls short.
constexpr uint32_t kReservoirFrames = 8;
constexpr uint32_t kMostReservoirFrames = 256;

// The index room made at the start at most: 64 K entries (1 MB), some four hours at 44.1 kHz.
constexpr uint32_t kMostReservedFrames = 65536 * FrameIndex::kStride;

}  // namespace

DecodeSession::DecodeSession(InputStream* reader, DecoderMaker makeDecoder)
    : parser_(reader), makeDecoder_(makeDecoder != nullptr ? makeDecoder : CreateDecoder) {
    parser_.SetIndex(&index_);
}

DecodeSession::~DecodeSession() {
    delete decoder_;
    delete walker_;
    delete[] walkBuffer_;
}

bool DecodeSession::Open() {
    // The first frame first: the VBR header is in it, after any tags before it.
    if (parser_.ReadNextFrame() != 0) return false;
    // Seeks start from the index's entries: one that could not take the first frame is no use.
    if (index_.Count() == 0) return false;
    parser_.ReadVbrHeader();
    // What walks and seeks use is made here, so that playing and seeking allocate nothing
    // more: the walker (a second parser over the reader), its buffer, and room in the index for
    // the frames the size suggests (the index grows past that only for a stream of many more,
    // shorter frames).
    walker_ = new (std::nothrow) FrameParser(parser_.Reader(), parser_.DataEnd());
    walkBuffer_ = new (std::nothrow) uint8_t[kWalkChunk];
    if (walker_ == nullptr || walkBuffer_ == nullptr) {
        // Without them the length is a guess and a seek cannot find its frame: refused.
        delete walker_;
        walker_ = nullptr;
        delete[] walkBuffer_;
        walkBuffer_ = nullptr;
        return false;
    }
    walker_->SetIndex(&index_);
    const uint32_t frameBytes = parser_.NextFrameOffset() - parser_.FrameOffset();
    if (parser_.DataEnd() > parser_.DataStart() && frameBytes > 0) {
        const uint32_t frames = (parser_.DataEnd() - parser_.DataStart()) / frameBytes * 2;
        index_.Reserve(frames < kMostReservedFrames ? frames : kMostReservedFrames);
    }
    LayOutTimeline();
    return true;
}

void DecodeSession::LayOutTimeline() {
    const int32_t rate = parser_.SampleRate();
    const uint32_t frameSamples = uint32_t(parser_.SamplesPerFrame());
    const VbrHeader& vbr = parser_.Vbr();
    bool known = false;
    uint64_t stream = 0;  // the samples of every frame, the header frame's among them
    if (vbr.HasFrames()) {
        // The header's count leaves out the header frame itself.
        known = true;
        stream = (uint64_t(vbr.frames) + 1) * frameSamples;
    } else {
        known = CountSamples(&stream);
    }
    // A first frame that carries a VBR header holds no audio: gapless playback cuts it, with
    // the encoder's delay and padding when it gives them (those of a Layer III encoder).
    if (!gapless_ || !vbr.valid) {
        timeline_ = Timeline::Whole(rate, known, stream);
        return;
    }
    const bool trims = vbr.HasGaplessInfo() && parser_.LayerIndex() == 2;
    timeline_ = Timeline::Trimmed(rate, known, stream, frameSamples,
                                  trims ? vbr.encoderDelay : -1, trims ? vbr.encoderPadding : -1);
}

bool DecodeSession::CountSamples(uint64_t* samples) {
    // From the size, or from a walk, when the file has a known size.
    const uint32_t start = parser_.DataStart();
    const uint32_t end = parser_.DataEnd();
    if (end <= start) return false;
    InputStream* reader = parser_.Reader();
    const uint32_t resumeAt = reader->Tell();
    bool known = true;
    if (LooksConstant()) {
        // Every frame holds frameSamples / rate seconds at the bitrate: the frame count is the
        // size over the mean frame length, whatever the padding of each frame.
        const uint32_t frameSamples = uint32_t(parser_.SamplesPerFrame());
        const uint32_t bitrate = header_tables::BitrateRow(
            parser_.VersionIndex(), parser_.LayerIndex())[parser_.BitrateIndex()];
        const uint64_t perFrameBits = uint64_t(bitrate) * frameSamples;
        const uint64_t frames =
            (uint64_t(end - start) * 8 * uint64_t(parser_.SampleRate()) + perFrameBits / 2) /
            perFrameBits;
        *samples = frames * frameSamples;
    } else {
        uint32_t frame = 0;
        FindFrame(UINT64_MAX, &frame);
        known = index_.Complete();
        *samples = index_.Samples();
    }
    reader->Seek(resumeAt);
    return known;
}

bool DecodeSession::WalkFrame() {
    if (walker_->ReadNextFrame() != 0) return false;
    // The body, after the header and the CRC word, is read past: a seek would empty the cache.
    const int32_t body = walker_->FrameDataLength() + walker_->Header().sideInfoLength;
    uint32_t left = body > 0 ? uint32_t(body) : 0;
    auto* skipped = reinterpret_cast<uint8_t*>(scratch_);
    while (left > 0) {
        const uint32_t n = left < sizeof scratch_ ? left : uint32_t(sizeof scratch_);
        const uint32_t got = walker_->Reader()->Read(skipped, n, true);
        if (got == 0) break;
        left -= got;
    }
    return true;
}

bool DecodeSession::LooksConstant() {
    // Free format is constant by nature, but its frame length is the stream's own: walked.
    if (parser_.BitrateIndex() == 0) return false;
    walker_->SetIndex(nullptr);  // probes land at frames whose number is unknown
    const int32_t first = parser_.BitrateIndex();
    const uint64_t start = parser_.DataStart();
    const uint64_t span = parser_.DataEnd() - parser_.DataStart();
    bool constant = true;
    for (uint32_t k = 1; k <= kBitrateProbes && constant; ++k) {
        walker_->ForgetSync();
        walker_->MoveToFrame(uint32_t(start + span * k / (kBitrateProbes + 1)), 0, 0);
        for (int frame = 0; frame < 2 && WalkFrame(); ++frame)
            if (walker_->BitrateIndex() != first) constant = false;
    }
    walker_->SetIndex(&index_);
    return constant;
}

bool DecodeSession::FindFrame(uint64_t s, uint32_t* frame) {
    if (walker_ == nullptr || index_.Count() == 0 || (index_.Complete() && s >= index_.Samples()))
        return false;
    const uint32_t entry = index_.Find(s);
    walker_->ForgetSync();
    walker_->MoveToFrame(index_.At(entry).offset, FrameIndex::FrameOf(entry),
                         index_.At(entry).sample);
    if (!WalkFrame()) return false;
    // The end of the walker's frame, one past its last sample.
    const auto frameEnd = [this] {
        return walker_->FrameSample() + uint64_t(walker_->SamplesPerFrame());
    };
    InputStream* reader = walker_->Reader();
    bool reached = frameEnd() > s;
    while (!reached) {
        // Frames in sync are taken from whole chunks of the file, a few host calls for
        // hundreds of frames; a frame out of sync (junk, a tag, a new stream) is searched for
        // through the reader as playback searches for it.
        uint32_t got = 0;
        const uint32_t at = walker_->NextFrameOffset();
        if (reader->ReadAt(int32_t(at), ByteSource::kFromStart, walkBuffer_, kWalkChunk, &got) ==
                0 &&
            walker_->WalkInSync(walkBuffer_, got, at, s, &reached) > 0)
            continue;
        walker_->SeekToNextFrame();
        if (!WalkFrame()) {
            index_.SetEnd(frameEnd());
            return false;
        }
        reached = frameEnd() > s;
    }
    *frame = walker_->FrameNumber();
    return true;
}

void DecodeSession::Settle(uint32_t target) {
    const uint32_t lead = LeadFrames(*walker_);
    uint32_t reservoir = walker_->LayerIndex() == 2 ? kReservoirFrames : 0;
    for (;;) {
        const uint32_t back = lead + reservoir;
        uint32_t first = target > back ? target - back : 0;
        // From a frame of the index. Its multiple of 8 frames also puts the synthesis filter's
        // ring where a decode from the start has it. An index that could not grow lacks the
        // later entries: its last one serves, with more frames to decode.
        uint32_t entryNumber = first / FrameIndex::kStride;
        if (entryNumber >= index_.Count()) entryNumber = index_.Count() - 1;
        first = FrameIndex::FrameOf(entryNumber);
        const FrameIndex::Entry& entry = index_.At(entryNumber);
        parser_.MoveToFrame(entry.offset, first, entry.sample);
        if (decoder_ != nullptr) decoder_->Reset();
        expectedOffset_ = kNoOffset;
        repeatSource_ = kNoOffset;
        recentCount_ = 0;
        bool settled = true;
        for (uint32_t n = first; n < target; ++n) {
            if (parser_.ReadNextFrame() != 0) return;
            const int32_t result = DecodeFrame(scratch_);
            if (result == kNoDecoder) return;
            // A frame the target depends on that could not be decoded whole: the reservoir
            // lacked its main data.
            if (result <= 0 && n + lead >= target) settled = false;
        }
        // Only the reservoir reaches further back: Layer I and II frames stand alone.
        if (settled || first == 0 || reservoir == 0 || reservoir >= kMostReservoirFrames) return;
        reservoir *= 2;
    }
}

int32_t DecodeSession::DecodeFrame(int16_t* pcm) {
    if (parser_.LayerIndex() != currentLayer_) {
        // A session that once could not make its decoder stays refused: a decoder made later
        // would miss the frames a seek had to settle it with.
        if (decoderRefused_) return kNoDecoder;
        if (decoder_ != nullptr) concealedBefore_ += decoder_->ConcealedFrames();
        delete decoder_;
        currentLayer_ = -1;
        decoder_ = makeDecoder_(parser_.LayerIndex(), &parser_);
        if (decoder_ == nullptr) {
            decoderRefused_ = true;
            return kNoDecoder;
        }
        decoder_->Reset();
        if (gain_ != 1.0) decoder_->SetGain(gain_);
        decoder_->SetConceal(conceal_);
        currentLayer_ = parser_.LayerIndex();
    }
    if (conceal_ && Repeats()) {
        ++repeatedFrames_;
        repeatedSamples_ += uint64_t(parser_.SamplesPerFrame());
        decoder_->Decode(nullptr);
        return AudioDecoder::kNothingWritten;
    }
    const int32_t result = decoder_->Decode(pcm);
    if (result == AudioDecoder::kDamaged || decoder_->TakeLostSync()) {
        parser_.Resync();
        parser_.ForgetSync();
    }
    return result;
}

bool DecodeSession::ReadBoth(uint32_t a, uint32_t b, uint32_t length) {
    if (walkBuffer_ == nullptr || length > kWalkChunk / 2) return false;
    InputStream* reader = parser_.Reader();
    uint32_t gotA = 0, gotB = 0;
    return reader->ReadAt(int32_t(a), ByteSource::kFromStart, walkBuffer_, length, &gotA) == 0 &&
           reader->ReadAt(int32_t(b), ByteSource::kFromStart, walkBuffer_ + kWalkChunk / 2,
                          length, &gotB) == 0 &&
           gotA == length && gotB == length;
}

bool DecodeSession::SameBytes(uint32_t a, uint32_t b, uint32_t length) {
    return ReadBoth(a, b, length) &&
           std::memcmp(walkBuffer_, walkBuffer_ + kWalkChunk / 2, length) == 0;
}

bool DecodeSession::SameFrame(uint32_t played, uint32_t at, uint32_t length) {
    if (played != lossOffset_) return SameBytes(played, at, length);
    // The frame the sync was lost after holds the cut where the stretch starts over. Its copy
    // is the same up to the cut; from the cut on, the stream repeats what stood the stretch's
    // length (from that frame to its copy) before it.
    if (!ReadBoth(played, at, length)) return false;
    uint32_t cut = 0;
    while (cut < length && walkBuffer_[cut] == walkBuffer_[kWalkChunk / 2 + cut]) ++cut;
    if (cut == length) return true;
    const uint32_t stretch = at - played;
    const uint32_t seam = played + cut;
    return cut >= kLeastCut && seam >= stretch && SameBytes(seam, seam - stretch, kSeamCheck);
}

bool DecodeSession::Repeats() {
    const uint32_t at = parser_.FrameOffset();
    const uint32_t length = parser_.NextFrameOffset() - at;
    const uint32_t expected = expectedOffset_;
    expectedOffset_ = parser_.NextFrameOffset();
    bool repeats = false;
    if (expected != kNoOffset && at != expected) {
        // Sync lost (damage after the last frame, not a tag, padding or another stream): the
        // latest frame played before the loss with the same bytes.
        repeatSource_ = kNoOffset;
        uint8_t after[16];
        uint32_t got = 0;
        if (recentCount_ > 0 &&
            parser_.Reader()->ReadAt(int32_t(expected), ByteSource::kFromStart, after,
                                     sizeof after, &got) == 0 &&
            parser_.IsDamage(after, got)) {
            lossOffset_ = recent_[(recentNext_ + kRecentFrames - 1) % kRecentFrames].offset;
            for (uint32_t k = 1; k <= recentCount_ && !repeats; ++k) {
                const RecentFrame& played =
                    recent_[(recentNext_ + kRecentFrames - k) % kRecentFrames];
                repeats = played.length == length && SameFrame(played.offset, at, length);
                if (repeats && played.offset != lossOffset_)
                    repeatSource_ = played.offset + length;
            }
        }
    } else if (repeatSource_ != kNoOffset) {
        // In sync: the frames that followed that one, up to the one the sync was lost after.
        repeats = repeatSource_ <= lossOffset_ && SameFrame(repeatSource_, at, length);
        repeatSource_ =
            repeats && repeatSource_ < lossOffset_ ? repeatSource_ + length : kNoOffset;
    }
    recent_[recentNext_] = RecentFrame{at, length};
    recentNext_ = (recentNext_ + 1) % kRecentFrames;
    if (recentCount_ < kRecentFrames) ++recentCount_;
    return repeats;
}

int32_t DecodeSession::Decode(int16_t* pcm, Block* block) {
    const int32_t result = DecodeFrame(pcm);
    block->data = pcm;
    block->samples = 0;
    if (result <= 0) return result;
    const uint32_t channels = uint32_t(parser_.Channels());
    uint32_t skip = 0, keep = 0;
    const uint64_t at = parser_.FrameSample() - repeatedSamples_;
    timeline_.Cut(at, uint32_t(result) / channels, playFloor_, &skip, &keep);
    if (keep == 0) return result;
    block->data = pcm + skip * channels;
    block->samples = int32_t(keep * channels);
    block->positionMs = timeline_.Ms(timeline_.ToTimeline(at + skip));
    return result;
}

bool DecodeSession::NextFrame() { return !ended_ && parser_.ReadNextFrame() == 0; }

int32_t DecodeSession::Seek(int32_t ms) {
    ended_ = false;
    const uint64_t t = timeline_.SampleAt(ms);
    const uint64_t s = timeline_.ToStream(t);
    uint32_t target = 0;
    if ((timeline_.lengthKnown && t >= timeline_.length) || !FindFrame(s, &target)) {
        ended_ = true;
        return timeline_.Ms(t);
    }
    Settle(target);
    // Positions after a seek are the stream's own.
    repeatedSamples_ = 0;
    playFloor_ = s;
    return timeline_.Ms(t);
}

int32_t DecodeSession::LengthMs() {
    return timeline_.lengthKnown ? timeline_.Ms(timeline_.length) : parser_.Length();
}
