// The real tool's start with a Ver.ini that would hold it up: a FIFO (whose open waits for a
// writer) and 1 MiB of keys. The window shows, with the defaults or with what the file says.
#include "shell/TMainForm.h"
#include "support/ToolHarness.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

TEST(StartupVerIni, WindowShowsWithAFifoOrAMebibyteOfKeys) {
    struct Case {
        const char* name;
        std::function<bool(const QString& path)> make;
        const char* title;
    };
    const Case cases[] = {
        {"fifo", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         "RereredAvivu Rodozavi RareraVazo V1.0.1"},
        {"1 MiB of keys",
         [](const QString& p) {
             QByteArray text = "[App-config]\r\nName=Bench\r\nVer=V9\r\n";
             for (int i = 0; text.size() < (1 << 20) - 64; ++i)
                 text += "Key" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\r\n";
             QFile f(p);
             return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
         },
         "Bench V9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolHarness tool;
        const QString path = tool.libDir() + QStringLiteral("/Ver.ini");
        ASSERT_TRUE(c.make(path));
        // Should the start block in the open after all, a writer releases it and the test fails
        // instead of hanging.
        std::atomic<bool> shown{false};
        std::atomic<bool> released{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 400 && !shown; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (shown)
                return;
            released = true;
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
        tool.show();
        shown = true;
        watchdog.join();
        EXPECT_FALSE(released) << "the start waited on Ver.ini";
        EXPECT_TRUE(tool.window().isVisible());
        EXPECT_EQ(tool.window().windowTitle(), QString::fromLatin1(c.title));
        EXPECT_EQ(tool.window().config.rebootDelay, 30);
    }
}
