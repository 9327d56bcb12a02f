// The clipboard setter: from a worker thread through the UI thread, directly
// on the UI thread, and never stuck when the UI thread does not answer.
#include "hub/input/ui_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

class UiClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "ui_clipboard_test";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
    }
    // Runs `work` on another thread while this (the UI) thread serves events.
    template <class Work>
    static auto onWorker(Work work)
    {
        auto result = std::async(std::launch::async, work);
        while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return result.get();
    }
    static QGuiApplication* app_;
};
QGuiApplication* UiClipboardTest::app_ = nullptr;

}  // namespace

TEST_F(UiClipboardTest, WorkerThreadReturnsOnceTheUiThreadHasSetTheText)
{
    QObject ui;
    UiClipboard clipboard(&ui);
    const std::string text = "\xE4\xB8\xAD\xE6\x96\x87";
    bool ok = onWorker([&] {
        bool set = clipboard.setText(text);
        // Read back by the UI thread only after setText returned.
        return set;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
}

TEST_F(UiClipboardTest, UiThreadSetsDirectly)
{
    QObject ui;
    UiClipboard clipboard(&ui);
    EXPECT_TRUE(clipboard.setText("direct"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("direct"));
}

TEST_F(UiClipboardTest, UnservedUiThreadTimesOutAndCloseEndsTheWait)
{
    QObject ui;
    UiClipboard clipboard(&ui, std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(std::async(std::launch::async, [&] { return clipboard.setText("late"); }).get());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

    UiClipboard closing(&ui, std::chrono::seconds(60));
    auto waiting = std::async(std::launch::async, [&] { return closing.setText("never"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    closing.close();
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(closing.setText("after close"));
    // The queued work that the UI thread runs later changes nothing.
    QCoreApplication::processEvents();
    EXPECT_NE(QGuiApplication::clipboard()->text(), QString("never"));
}

TEST_F(UiClipboardTest, DestroyedUiObjectGivesFalse)
{
    auto ui = std::make_unique<QObject>();
    UiClipboard clipboard(ui.get(), std::chrono::seconds(60));
    auto waiting = std::async(std::launch::async, [&] { return clipboard.setText("gone"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ui.reset();  // drops the queued call
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
}
