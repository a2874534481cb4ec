// Walks an MPEG audio stream frame by frame: finds each header, confirms it by the header one
// frame length further on, decodes it, and leaves the reader at the frame's body. Also keeps
// the figures for the stream's estimated length, average bitrate and play position; frames are
// numbered from the stream's first, and a frame whose place is known can be moved to.
#pragma once

#include <cstdint>

#include "bitstream/BitCursor.h"
#include "bitstream/FrameCrc.h"
#include "bitstream/FrameIndex.h"
#include "bitstream/FrameHeader.h"
#include "bitstream/SideInfo.h"
#include "bitstream/VbrHeader.h"
#include "input/InputStream.h"

class FrameParser {
public:
    static constexpr uint32_t kSearchBudget = 32768;
    // Room for a frame, the next frame and the header after it (2 x 2881 + 8 bytes at most).
    static constexpr uint32_t kLookAheadSize = 6144;
    static constexpr uint32_t kVbrProbeSize = 512;

    // Finds where the audio ends: before the tags at the end of the file (tag/TagLayout.h).
    explicit FrameParser(InputStream* reader);
    // A parser over the same audio as another, whose DataEnd() it takes.
    FrameParser(InputStream* reader, uint32_t dataEnd);
    virtual ~FrameParser();
    FrameParser(const FrameParser&) = delete;
    FrameParser& operator=(const FrameParser&) = delete;

    // 0 when a frame was accepted and the reader stands at its body; 1 at the end of the stream.
    uint32_t ReadNextFrame();
    // Moves the reader to one byte after the current frame's first header byte.
    bool Resync();
    // Drops the reference headers: the next frame found must confirm itself afresh.
    bool ForgetSync();

    int32_t LayerIndex() const { return header_.layerIndex; }
    int32_t VersionIndex() const { return header_.versionIndex; }
    int32_t BitrateIndex() const { return header_.bitrateIndex; }
    // The frame's bitrate in kbit/s: from the table, or for free format from the frame size.
    int32_t FrameKbps() const;
    // The bitrate index whose table row a Layer II frame's allocation follows: the frame's own,
    // or for free format the highest whose bitrate the stream's reaches (at least 1).
    int32_t AllocationBitrateIndex() const;
    int32_t SampleRateIndex() const { return header_.sampleRateIndex; }
    int32_t Mode() const { return header_.mode; }
    bool JointStereo() const { return header_.mode == FrameHeader::kJointStereo; }
    int32_t ModeExtension() const { return header_.modeExtension; }
    int32_t Channels() const { return header_.channels; }
    int32_t FrameDataLength() const { return header_.frameDataLength; }
    int32_t SampleRate() const;
    const FrameHeader& Header() const { return header_; }
    const FrameCrc& Crc() const { return crc_; }
    // Whether a protected frame's CRC word disagrees with the header's last 16 bits and the first
    // `coveredBits` bits of the bit buffer (what the layer's CRC covers, ISO/IEC 11172-3
    // 2.4.3.1, loaded by the decoder). False for a frame without CRC.
    bool CrcFails(uint32_t coveredBits) const;
    uint32_t FrameOffset() const { return frameOffset_; }
    // The audio's first byte: where the first frame of the stream was found, after any ID3v2
    // tags and junk before it (0 until a frame was found).
    uint32_t DataStart() const { return dataStart_; }
    // One past the audio's last byte: the file size less the tags at its end (0: unknown size).
    uint32_t DataEnd() const { return dataEnd_; }
    InputStream* Reader() const { return reader_; }

    // The current frame's place in the stream: its number (the frames accepted before it, from
    // the first) and its first sample (the samples those frames hold). Counted from the start,
    // or from the frame MoveToFrame moved to.
    uint32_t FrameNumber() const { return frameNumber_; }
    uint64_t FrameSample() const { return frameSample_; }
    // Samples per channel in the current frame: 384 (Layer I), 1152, or 576 (Layer III of
    // MPEG-2 and MPEG-2.5).
    int32_t SamplesPerFrame() const;
    // Each frame accepted is noted in the index (null: none).
    void SetIndex(FrameIndex* index) { index_ = index; }
    // Moves the reader to the first header byte of a frame whose place is known, so that the
    // next ReadNextFrame accepts it as frame `number` starting at stream sample `sample`.
    void MoveToFrame(uint32_t offset, uint32_t number, uint64_t sample);
    // Where the frame after the current one starts, and the reader moved there.
    uint32_t NextFrameOffset() const { return nextFrameOffset_; }
    void SeekToNextFrame();
    // Accepts, without the reader, the frames that follow in sync (each header where the last
    // frame ended, as ReadNextFrame takes them) whose headers lie in bytes, the file's bytes from
    // bytesOffset on; stops after the frame holding stream sample stopSample (*reached true).
    // Returns the frames accepted: 0 when the next one is not in sync or not in the bytes.
    uint32_t WalkInSync(const uint8_t* bytes, uint32_t size, uint32_t bytesOffset,
                        uint64_t stopSample, bool* reached);

    // Layer III: loads the frame's side information into the bit reader and reads it.
    bool ReadSideInfo(SideInfo* info);
    // Layer III side information of a frame with header `header`, read from `in`.
    static void ReadSideInfo(BitCursor& in, const FrameHeader& header, SideInfo* info);
    // The fields of a header met ahead of the reader (a frame not yet taken): false when it is
    // not a frame of this stream in sync.
    bool PeekHeader(uint32_t header, FrameHeader* fields) const;
    // Whether the bytes where a frame ends are damage: none of what may follow a frame (this
    // stream's next frame, another stream's frame, a tag, padding, the end of the stream).
    bool IsDamage(const uint8_t* bytes, uint32_t size) const;
    // IsDamage for the bytes ahead of the reader, which stands where the frame ends.
    bool DamageFollows();
    // What may stand between or after frames: a tag's start, or padding (one byte value,
    // zeros or ones, throughout).
    static bool StartsWithTag(const uint8_t* bytes, uint32_t size);
    static bool IsPadding(const uint8_t* bytes, uint32_t size);
    // A frame header of any stream (free format aside), and its frame's length after it.
    static bool IsFrameHeader(uint32_t header, int32_t* length);

    // Stream length estimates and position. The VBR header (Xing, Info, VBRI, ...) is looked for
    // in the first frame, at DataStart().
    bool ReadVbrHeader();
    const VbrHeader& Vbr() const { return vbr_; }
    int32_t Length();
    double PositionMs() const { return position_; }
    int32_t AverageBitrate() const;
    float MsPerFrame() const;

    // Header tests, exposed for the tools and tests.
    static bool FrameLength(uint32_t header, int32_t* length);
    bool PassesCandidateTest(uint32_t header) const;
    // The candidate test without the comparison with the reference header.
    static bool PassesBasicTest(uint32_t header);

private:
    bool ParseHeader(uint32_t header);
    // The fields of `header`, whose frame has `length` bytes after it.
    static void FillHeader(uint32_t header, int32_t length, FrameHeader* fields);
    // In sync, a header at `at`, where the last frame ended, that agrees with the stream needs
    // no look-ahead: only its body must be all there. Parses it (a header word equal to the
    // last one is already parsed) and makes it the last header.
    bool TakeInSync(uint32_t header, uint32_t at);
    // The bookkeeping of a frame accepted at `at`: offsets, numbers, index, averages.
    void Count(uint32_t at);
    // Free format (bitrate index 0): the frame size is not in the header. A header of the
    // stream (sync, a layer, a sampling frequency) with bitrate index 0.
    bool IsFreeFormatCandidate(uint32_t header) const;
    // Finds the stream's free-format frame size from the distance to the next header of the
    // same stream, confirmed by the header after that; the reader stands after `header`.
    bool FindFreeFormatSize(uint32_t header);
    // FrameLength for every header, free format with the size found for the stream.
    bool StreamFrameLength(uint32_t header, int32_t* length) const;
    // Whether the header of a frame whose body starts at bodyStart is followed, one frame
    // further on, by a header of its stream (or by the end of the data).
    bool ConfirmedBySuccessor(uint32_t header, int32_t length, uint32_t bodyStart);
    // Whether a header whose body starts bodyAt bytes into the look-ahead is followed, one frame
    // further on, by a header of its own stream (or by the end of the data).
    bool StartsNewStream(uint32_t header, uint32_t bodyAt, uint8_t* lookAhead);
    bool StartsNewStream(uint32_t header);
    bool BodyIsComplete(uint32_t bodyStart, int32_t length);
    // At an ID3v2 header starting at `at` (the first bytes of `header`): moves the reader past
    // the tag and loads the 4 bytes there into `header`. False (nothing moved) when there is no
    // such tag, or when its declared end lies beyond the file.
    bool SkipId3v2Tag(uint32_t at, uint32_t* header);
    // The Fraunhofer VBRI header of the first frame (its first kVbrProbeSize bytes).
    bool ReadVbriHeader(const uint8_t* frame);
    void SetVbrAverage();
    uint32_t EstimatedFrameLength(int32_t kbps) const;

    InputStream* reader_;
    FrameCrc crc_;
    FrameHeader header_;
    uint32_t lastHeader_ = 0;
    uint32_t referenceHeader_ = 0;
    uint32_t bitrateSum_ = 0;
    uint32_t frameCount_ = 0;
    double position_ = 0.0;
    uint32_t frameNumber_ = 0;
    uint64_t frameSample_ = 0;
    uint32_t nextNumber_ = 0;
    uint64_t nextSample_ = 0;
    FrameIndex* index_ = nullptr;
    uint32_t frameOffset_ = 0;
    uint32_t nextFrameOffset_ = 0;  // where the frame after the current one starts
    uint32_t dataStart_ = 0;  // set at the first frame accepted
    uint32_t dataEnd_ = 0;
    uint32_t freeSize_ = 0;    // a free-format frame's bytes without the padding slot; 0: none
    uint32_t freeStream_ = 0;  // a header of the stream freeSize_ belongs to
    VbrHeader vbr_;
};
