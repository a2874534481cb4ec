// Configure and the page callback through the real DLL: the one page the plug-in asks the host's
// settings dialog for, the three page messages, and the release of the page set.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ExpectedFigures.h"
#include "HeapBlock.h"
#include "TestHost.h"

namespace {


// One call the plug-in made through the send function handed to the page callback.
struct SendCall {
    uintptr_t page;
    uint32_t message;
    uintptr_t param1;
    intptr_t param2;
};

// A plain function pointer can't capture state, so RecordSend records into this global. SetUp
// clears it after Configure.
std::vector<SendCall> sends;
// RecordSend returns this value for message 0x1011C and returns 5 for every other message.
intptr_t answerTo1011C = 0;

intptr_t __cdecl RecordSend(uintptr_t page, uint32_t message, uintptr_t param1, intptr_t param2) {
    sends.push_back({page, message, param1, param2});
    return message == 0x1011C ? answerTo1011C : 5;
}

// Passed to the callback as the page, and expected back as the first argument of each send.
constexpr uintptr_t kPage = 0xC0FFEE;

class SettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.Loaded()) << "cannot load " << PluginPath();
        record_.settingsPath = "C:\\sonivane-settings-test.ini";
        ASSERT_EQ(host_.Configure(&record_), 1);
        set_ = record_.pageSet;
        ASSERT_NE(set_, nullptr);
        ASSERT_NE(set_->pages, nullptr);
        ASSERT_NE(set_->callback, nullptr);
        sends.clear();
    }
    void TearDown() override {
        if (set_ != nullptr && !released_) Event(260);
    }
    // Marks the set released before event 260 reaches the plug-in, so TearDown never releases it
    // twice.
    int32_t Event(int32_t event) {
        if (event == 260) released_ = true;
        return set_->callback(kPage, event, set_, 0x1234, &RecordSend);
    }

    // These tests never play, so the file is sixteen zero bytes.
    TestHost host_{std::vector<uint8_t>(16, 0)};
    ConfigureRecord record_{};
    SettingsPageSet* set_ = nullptr;
    bool released_ = false;
};

TEST_F(SettingsPageTest, ConfigureGivesOnePageWithItsWords) {
    ASSERT_EQ(set_->count, 1);
    const SettingsPage& page = set_->pages[0];
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(page.words[i], expected::kPageWords[i]) << "page word " << i;
    ASSERT_NE(page.caption, nullptr);
    EXPECT_STREQ(page.caption, expected::kPageCaption);
    const int32_t after[4] = {page.word7, page.word8, page.word9, page.word10};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(after[i], expected::kPageWordsAfterCaption[i]) << "page word " << 7 + i;
    EXPECT_TRUE(HeapBlockInUse(set_)) << "the page set is global memory";
    EXPECT_TRUE(HeapBlockInUse(set_->pages)) << "the page array is global memory";
}

TEST_F(SettingsPageTest, PageShownSendsThreeMessagesTheThirdCarryingTheSecondsResult) {
    // A negative value and one wider than 16 bits show the third message carries the second
    // message's result through unchanged.
    for (intptr_t answer : {intptr_t(77), intptr_t(-3), intptr_t(0x12345)}) {
        sends.clear();
        answerTo1011C = answer;
        EXPECT_EQ(Event(259), 0);
        ASSERT_EQ(sends.size(), 3u) << "answer " << answer;
        const SendCall expected[3] = {{kPage, 0x10117, 0, 14},
                                      {kPage, 0x1011C, 0, 0},
                                      {kPage, 0x1010D, 0, answer}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(sends[i].page, expected[i].page) << "call " << i;
            EXPECT_EQ(sends[i].message, expected[i].message) << "call " << i;
            EXPECT_EQ(sends[i].param1, expected[i].param1) << "call " << i;
            EXPECT_EQ(sends[i].param2, expected[i].param2) << "call " << i << ", answer " << answer;
        }
    }
}

// Both structures are copied byte for byte beforehand, so any write by the callback shows up in
// the memcmp checks.
TEST_F(SettingsPageTest, OtherEventsChangeNothing) {
    const SettingsPageSet setBefore = *set_;
    const SettingsPage pageBefore = set_->pages[0];
    for (int32_t event : {0, 1, 258, 261, -259, 0x10103}) {
        EXPECT_EQ(Event(event), 0) << "event " << event;
        EXPECT_TRUE(sends.empty()) << "event " << event;
        EXPECT_EQ(std::memcmp(set_, &setBefore, sizeof setBefore), 0) << "event " << event;
        EXPECT_EQ(std::memcmp(&set_->pages[0], &pageBefore, sizeof pageBefore), 0)
            << "event " << event;
        EXPECT_TRUE(HeapBlockInUse(set_) && HeapBlockInUse(set_->pages)) << "event " << event;
    }
}

TEST_F(SettingsPageTest, ReleaseFreesThePagesAndTheSet) {
    // The page pointer is kept before release, because the set that holds it is freed too.
    const SettingsPage* pages = set_->pages;
    ASSERT_TRUE(HeapBlockInUse(set_) && HeapBlockInUse(pages));
    EXPECT_EQ(Event(260), 0);
    EXPECT_FALSE(HeapBlockInUse(pages)) << "the page array was freed";
    EXPECT_FALSE(HeapBlockInUse(set_)) << "the page set was freed";
    EXPECT_TRUE(sends.empty());
}

}  // namespace
