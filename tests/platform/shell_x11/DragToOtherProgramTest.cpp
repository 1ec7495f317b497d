#include "platform/shell/DragDrop.h"
#include "tests/platform/window/WindowTestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <cstring>
#include <string>
#include <vector>

using namespace window_test;

namespace
{
/// A CF_HDROP block of names as the file system holds them, as the capture panel builds it for a drag.
HGLOBAL DropFiles(const std::vector<std::string>& names)
{
    std::vector<BYTE> bytes(sizeof(DROPFILES), 0);
    const DROPFILES header{sizeof(DROPFILES), {0, 0}, FALSE, FALSE};
    std::memcpy(bytes.data(), &header, sizeof header);
    for (const std::string& name : names)
    {
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back(0);
    }
    bytes.push_back(0);
    HGLOBAL block = GlobalAlloc(GHND, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    return block;
}

/// Moves the pointer and presses or lets go of its first button through the X server, as a hand would.
void Pointer(const QStringList& arguments)
{
    QProcess::startDetached("xdotool", arguments);
}

/// The drop target program in a process of its own, and the lines it printed so far.
class DropTarget
{
public:
    DropTarget()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this]
                         {
                             while (m_process.canReadLine())
                             {
                                 const QByteArray line = m_process.readLine().trimmed();
                                 lines.push_back(line.toStdString());
                                 if (onLine)
                                     onLine(line);
                             }
                         });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(DROP_TARGET_PROGRAM, QStringList());
    }
    ~DropTarget()
    {
        if (m_process.state() != QProcess::NotRunning)
        {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool Said(const std::string& first) const
    {
        for (const std::string& line : lines)
            if (line.rfind(first, 0) == 0)
                return true;
        return false;
    }
    std::string Line(const std::string& first) const
    {
        for (const std::string& line : lines)
            if (line.rfind(first, 0) == 0)
                return line.substr(first.size());
        return std::string();
    }

    /// Lets the target ask for the data of the drop it holds.
    void Ask() { m_process.write("go\n"); }

    std::vector<std::string> lines;
    std::function<void(const QByteArray&)> onLine;

private:
    QProcess m_process;
};

class DragToOtherProgramTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
    }
};
} // namespace

// A drag of files to another program: the target asks for the data once the drop is made, after the drag's
// own loop has ended, and gets each file's URI (a name's bytes percent-encoded, also a name that is not
// UTF-8) and the same as text.
TEST_F(DragToOtherProgramTest, TheTargetGetsTheFilesAsUrisAndText)
{
    const std::vector<std::string> paths = {"/tmp/photos/Pic 1 été.jpg", "/tmp/photos/Vid-caf\xE9.wmv"};
    const QByteArray uris = "file:///tmp/photos/Pic%201%20%C3%A9t%C3%A9.jpg\r\n"
                            "file:///tmp/photos/Vid-caf%E9.wmv\r\n";
    const QByteArray text = "file:///tmp/photos/Pic%201%20%C3%A9t%C3%A9.jpg\n"
                            "file:///tmp/photos/Vid-caf%E9.wmv\n";

    // The source window on the left half of the screen, the target's on the right half.
    HWND source = Top(100, 100, 200, 150);
    ASSERT_TRUE(PumpUntil([&] { return platform::window::HostWidgetOf(source)->isVisible(); }));
    DropTarget target;
    ASSERT_TRUE(PumpUntil([&] { return target.Said("ready"); }, 30000)) << "the drop target did not start";

    // The button goes down on the source window; the drag then moves over the target, and the button is let
    // go once the target has answered a second position, so that the source has its answer to the first
    // (that it takes the drop) before the drop.
    QByteArray firstPosition;
    bool released = false;
    target.onLine = [&](const QByteArray& line)
    {
        if (!line.startsWith("over ") || released)
            return;
        if (firstPosition.isEmpty())
        {
            firstPosition = line;
            Pointer({"mousemove", "960", "410"});
        }
        else if (line != firstPosition)
        {
            released = true;
            Pointer({"mouseup", "1"});
        }
    };
    QProcess press;
    press.start("xdotool", {"mousemove", "200", "175", "mousedown", "1"});
    ASSERT_TRUE(press.waitForFinished(10000));
    // The drag begins once the press has been handled, as a list begins it.
    ASSERT_TRUE(PumpUntil([&] { return !recorder.Messages(source, {WM_LBUTTONDOWN}).empty(); }))
        << "the press never reached the source window";
    // Once the drag's loop runs, the pointer moves over the target.
    QTimer::singleShot(0, [] { Pointer({"mousemove", "950", "400"}); });

    COleDataSource data;
    data.CacheGlobalData(CF_HDROP, DropFiles(paths));
    EXPECT_EQ(data.DoDragDrop(DROPEFFECT_COPY | DROPEFFECT_MOVE), DROPEFFECT_COPY);
    // The target asks for the data only once the drag's loop is over and the source has gone on with its
    // own events, as a program busy with the drop does.
    ASSERT_TRUE(PumpUntil([&] { return target.Said("drop"); }, 30000)) << "no drop reached the target";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::window::PumpPendingMessages();
    target.Ask();
    ASSERT_TRUE(PumpUntil([&] { return target.Said("dropped "); }, 30000)) << "the target got no data";

    const std::string dropped = target.Line("dropped ");
    const std::size_t blank = dropped.find(' ');
    ASSERT_NE(blank, std::string::npos) << dropped;
    EXPECT_EQ(QByteArray::fromHex(QByteArray::fromStdString(dropped.substr(0, blank))), uris);
    EXPECT_EQ(QByteArray::fromHex(QByteArray::fromStdString(dropped.substr(blank + 1))), text);
}
