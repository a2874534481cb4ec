// GetStreamInfo through the real DLL: the figures of the playing stream and the tag the thread
// parsed at its start, only while the thread has figures to give.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestHost.h"
#include "plugin/PlayerBlock.h"

namespace {

// `count` frames of one header with bodies of zeros (Layer III: every granule silent).
std::vector<uint8_t> Frames(uint32_t header, size_t frameBytes, int count) {
    std::vector<uint8_t> file;
    AppendFrames(file, header, frameBytes, count);
    return file;
}

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, stereo, no CRC: 417-byte frames of 26.122 ms.
std::vector<uint8_t> Mpeg1Stereo(int count) { return Frames(0xFFFB9000u, 417, count); }
// MPEG-2.5 Layer III, 8 kbit/s, 8 kHz, single channel, no CRC: 72-byte frames of 72 ms.
std::vector<uint8_t> Mpeg25Mono(int count) { return Frames(0xFFE318C0u, 72, count); }

// An ID3v1 tag: the letters, then title, artist, album, year, comment padded with spaces, genre.
std::vector<uint8_t> Tag(const std::string& title, const std::string& artist) {
    std::vector<uint8_t> tag(128, ' ');
    std::memcpy(tag.data(), "TAG", 3);
    std::memcpy(tag.data() + 3, title.data(), title.size());
    std::memcpy(tag.data() + 33, artist.data(), artist.size());
    tag[127] = 17;
    return tag;
}

const char kHostArtist[] = "host artist";
const char kHostTitle[] = "host title";
const char kHostText[] = "host text";

// A record as the host hands it in: every field set to something of the host's.
StreamInfo HostRecord() {
    StreamInfo info;
    info.artist = kHostArtist;
    info.title = kHostTitle;
    info.hostField8 = 0xA8A8A8A8u;
    info.bitrateText = kHostText;
    info.formatText = kHostText;
    info.hostField20 = 0x20202020u;
    info.length = -5;
    return info;
}

void ExpectUntouched(const StreamInfo& info, const char* when) {
    const StreamInfo host = HostRecord();
    // Field by field: the x86-64 record ends in padding, which no copy has to keep.
    const bool same = info.artist == host.artist && info.title == host.title &&
                      info.hostField8 == host.hostField8 && info.bitrateText == host.bitrateText &&
                      info.formatText == host.formatText && info.hostField20 == host.hostField20 &&
                      info.length == host.length;
    EXPECT_TRUE(same) << "the record is left as it was " << when;
}

class StreamInfoTest : public ::testing::Test {
protected:
    void Start(std::vector<uint8_t> file) {
        host_ = std::make_unique<TestHost>(std::move(file));
        ASSERT_TRUE(host_->Loaded()) << "cannot load " << PluginPath();
        ASSERT_EQ(host_->Initialise(&host_->Context()), 1);
        block_ = host_->Context().playerBlock;
    }
    void TearDown() override {
        if (block_ != nullptr) {
            host_->Release();
            EXPECT_EQ(host_->Functions().Stop(&host_->Context()), 1);
            EXPECT_EQ(host_->Shutdown(&host_->Context()), 1);
        }
    }
    int32_t Ask(StreamInfo& info) {
        return host_->Functions().GetStreamInfo(&host_->Context(), &info);
    }
    // Plays until the thread sits in its first host read after it published the first frame's
    // figures: the stream goes on.
    void PlayIntoTheStream() {
        host_->HoldReadAfter("HostService", INFINITE);
        ASSERT_EQ(host_->Functions().Play(&host_->Context()), 1);
        ASSERT_TRUE(host_->WaitUntilHeld(20000)) << "no read after the figures came";
        ASSERT_FALSE(host_->EventsOf("HostService").empty()) << "no figures published yet";
    }

    std::unique_ptr<TestHost> host_;
    PlayerBlock* block_ = nullptr;
};

TEST_F(StreamInfoTest, TaggedStreamGivesTheTagTextsAndTheFigures) {
    std::vector<uint8_t> file = Mpeg1Stereo(600);
    const std::vector<uint8_t> tag = Tag("A Title of Thirty Characters!!", "The Artist");
    file.insert(file.end(), tag.begin(), tag.end());
    Start(file);
    PlayIntoTheStream();

    StreamInfo info = HostRecord();
    ASSERT_EQ(Ask(info), 1);
    EXPECT_EQ(info.artist, block_->tag.artist) << "a pointer into the player block";
    EXPECT_EQ(info.title, block_->tag.title) << "a pointer into the player block";
    EXPECT_STREQ(info.artist, "The Artist");
    EXPECT_STREQ(info.title, "A Title of Thirty Characters!!");
    EXPECT_STREQ(info.bitrateText, "128kb/s");
    EXPECT_STREQ(info.formatText, "MPEG1\nLayer3\nStereo\n44100Hz");
    EXPECT_EQ(info.length, block_->length);
    // 600 frames of 1152 samples at 44.1 kHz.
    EXPECT_NEAR(info.length, 600 * 1152 * 1000 / 44100, 30);
    EXPECT_EQ(info.hostField8, 0xA8A8A8A8u) << "a host field";
    EXPECT_EQ(info.hostField20, 0x20202020u) << "a host field";
}

// A tagger writes the title whole into the ID3v2 tag and cut to 30 characters into the ID3v1
// tag: each of title and artist comes from the ID3v2 tag where it has the frame, else from the
// ID3v1 tag.
TEST_F(StreamInfoTest, Id3v2TitleComesFirstAtFullLength) {
    const std::string title = "The Long and Winding Road (Remastered 2009, Single Version)";
    std::vector<uint8_t> frame = {'T', 'I', 'T', '2', 0, 0, 0, uint8_t(title.size() + 1), 0, 0, 0};
    frame.insert(frame.end(), title.begin(), title.end());
    std::vector<uint8_t> file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, uint8_t(frame.size())};
    file.insert(file.end(), frame.begin(), frame.end());
    const std::vector<uint8_t> audio = Mpeg1Stereo(100);
    file.insert(file.end(), audio.begin(), audio.end());
    const std::vector<uint8_t> tag = Tag(title.substr(0, 30), "The ID3v1 Artist");
    file.insert(file.end(), tag.begin(), tag.end());
    Start(file);
    PlayIntoTheStream();

    StreamInfo info = HostRecord();
    ASSERT_EQ(Ask(info), 1);
    EXPECT_STREQ(info.title, title.c_str()) << "the ID3v2 title, whole";
    EXPECT_EQ(info.artist, block_->tag.artist) << "no TPE1 frame: the ID3v1 artist";
    EXPECT_STREQ(info.artist, "The ID3v1 Artist");
}

TEST_F(StreamInfoTest, UntaggedMonoStreamLeavesArtistAndTitleToTheHost) {
    Start(Mpeg25Mono(3000));
    PlayIntoTheStream();

    StreamInfo info = HostRecord();
    ASSERT_EQ(Ask(info), 1);
    EXPECT_EQ(info.artist, kHostArtist);
    EXPECT_EQ(info.title, kHostTitle);
    EXPECT_STREQ(info.bitrateText, "8kb/s");
    EXPECT_STREQ(info.formatText, "MPEG2.5\nLayer3\nMono\n8000Hz");
    EXPECT_EQ(info.length, block_->length);
    // 3000 frames of 576 samples at 8 kHz.
    EXPECT_NEAR(info.length, 216000, 100);
    EXPECT_EQ(info.hostField8, 0xA8A8A8A8u);
    EXPECT_EQ(info.hostField20, 0x20202020u);
}

TEST_F(StreamInfoTest, NothingBeforeTheFirstFrameNorAfterTheThreadEnded) {
    std::vector<uint8_t> file = Mpeg1Stereo(40);
    const std::vector<uint8_t> tag = Tag("Title", "Artist");
    file.insert(file.end(), tag.begin(), tag.end());
    Start(file);
    StreamInfo info = HostRecord();
    EXPECT_EQ(Ask(info), 0) << "no thread";
    ExpectUntouched(info, "without a thread");

    host_->HoldRead(1, INFINITE);  // the tag read: no frame yet
    ASSERT_EQ(host_->Functions().Play(&host_->Context()), 1);
    ASSERT_TRUE(host_->WaitUntilHeld(20000));
    EXPECT_EQ(Ask(info), 0) << "before the first frame";
    ExpectUntouched(info, "before the first frame");

    host_->Release();
    ASSERT_TRUE(host_->WaitForClose(20000));
    ASSERT_EQ(WaitForSingleObject(block_->thread, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(block_->tag.present, 1) << "the thread did parse the tag";
    EXPECT_EQ(Ask(info), 0) << "after the thread ended";
    ExpectUntouched(info, "after the thread ended");
}

}  // namespace
