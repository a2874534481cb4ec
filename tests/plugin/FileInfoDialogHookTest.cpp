// ExtendedInfo called from this test's own thread, which then plays the host: one dialog at a
// time, and the message hook that hands the dialog its keys out of the host's message loop.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestHost.h"

namespace {

// The host's side: the plug-in loaded and initialised; its file does not exist, so the dialog
// opens with its tag controls disabled, which does not matter here.
class FileInfoHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.Loaded());
        ASSERT_EQ(host_.Initialise(&host_.Context()), 1);
    }
    void TearDown() override {
        CloseDialogsOfThisThread();
        if (host_.Loaded()) host_.Shutdown(&host_.Context());
    }
    HWND Open() {
        int32_t stored = -1;
        EXPECT_EQ(host_.ExtendedInfo(0, &stored, &host_.Context()), 0);
        EXPECT_EQ(stored, 0) << "ExtendedInfo stores 0 in its result";
        DispatchPending();
        const std::vector<HWND> dialogs = DialogsOfThisThread();
        EXPECT_EQ(dialogs.size(), 1u);
        return dialogs.empty() ? nullptr : dialogs.front();
    }
    TestHost host_{{}};
};

TEST_F(FileInfoHost, SecondExtendedInfoBringsTheSameDialogForwardUnchanged) {
    const HWND first = Open();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(IsWindowVisible(first));
    SetDlgItemTextA(first, 1011, "marked by the test");
    ShowWindow(first, SW_HIDE);

    EXPECT_EQ(Open(), first) << "no second dialog";
    EXPECT_TRUE(IsWindowVisible(first)) << "the open dialog is shown again";
    char status[64] = {};
    GetDlgItemTextA(first, 1011, status, sizeof status);
    EXPECT_STREQ(status, "marked by the test") << "its contents are not refreshed";

    SendMessageA(first, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_NE(Open(), nullptr) << "after closing, ExtendedInfo opens a new dialog";
}

struct HookCase {
    const char* name;
    UINT message;
    bool toDialogControl;  // else to a window of the host's own
    bool peekFirst;        // looked at with PM_NOREMOVE before it is taken
    bool nulled;           // reaches the loop as message 0 with both parameters 0
};

TEST_F(FileInfoHost, KeysTheDialogTakesReachTheHostLoopAsNullMessages) {
    const HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    const HWND control = GetDlgItem(dialog, 1001);
    const HWND own = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50,
                                     nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    const HookCase cases[] = {
        {"Tab key-down for a dialog control", WM_KEYDOWN, true, false, true},
        {"Tab key-down only peeked at first", WM_KEYDOWN, true, true, true},
        {"key-up for a dialog control", WM_KEYUP, true, false, true},
        {"0x108, the last key message", 0x108, true, false, true},
        {"0x109, past the key messages", 0x109, true, false, false},
        {"a non-key message for the dialog", WM_USER + 7, true, false, false},
        {"key-down for a window not the dialog's", WM_KEYDOWN, false, false, false},
    };
    for (const HookCase& c : cases) {
        SCOPED_TRACE(c.name);
        DispatchPending();
        const HWND target = c.toDialogControl ? control : own;
        const LPARAM lParam = 0x000F0001;  // one Tab press
        ASSERT_TRUE(PostMessageA(target, c.message, VK_TAB, lParam));
        MSG message = {};
        if (c.peekFirst) {
            ASSERT_TRUE(PeekMessageA(&message, target, c.message, c.message, PM_NOREMOVE));
            EXPECT_EQ(message.message, c.message) << "a peeked message is left alone";
            EXPECT_EQ(message.wParam, WPARAM(VK_TAB));
            EXPECT_EQ(message.lParam, lParam);
        }
        ASSERT_TRUE(PeekMessageA(&message, target, c.message, c.message, PM_REMOVE));
        if (c.nulled) {
            EXPECT_EQ(message.message, 0u);
            EXPECT_EQ(message.wParam, 0u);
            EXPECT_EQ(message.lParam, 0);
        } else {
            EXPECT_EQ(message.message, c.message) << "the hook must not touch it";
            EXPECT_EQ(message.wParam, WPARAM(VK_TAB));
            EXPECT_EQ(message.lParam, lParam);
        }
    }
    DestroyWindow(own);
}

TEST(FileInfoDialogHook, IsRemovedWithTheDialog) {
    // A hook left installed after the dialog closed would be called from the freed library at
    // the next message this thread takes.
    {
        TestHost host({});
        ASSERT_TRUE(host.Loaded());
        ASSERT_EQ(host.Initialise(&host.Context()), 1);
        int32_t stored = -1;
        host.ExtendedInfo(0, &stored, &host.Context());
        const std::vector<HWND> dialogs = DialogsOfThisThread();
        ASSERT_EQ(dialogs.size(), 1u);
        SendMessageA(dialogs.front(), WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindow(dialogs.front()));
        host.Shutdown(&host.Context());
    }
    const HWND own = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50,
                                     nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(PostMessageA(own, WM_KEYDOWN, VK_TAB, 1));
    MSG message = {};
    ASSERT_TRUE(PeekMessageA(&message, own, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
    EXPECT_EQ(message.message, UINT(WM_KEYDOWN));
    DestroyWindow(own);
}

}  // namespace
