// A drop target in a process of its own, as a file manager or a mail composer is to a drag: a window on the
// right half of the screen that takes any drop and prints what it was given.
//   "ready"                 once the window is on the screen
//   "over <x> <y>"          for each position of a drag over it, in the window's coordinates
//   "drop"                  when the drop comes; it then waits for a line on its input before it asks for the
//                          data, as a target busy with the drop asks late
//   "dropped <uri> <text>"  the text/uri-list and text/plain bytes of the drop, in hexadecimal ("-" for none)
// It ends after the drop.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace
{
void Say(const QByteArray& line)
{
    std::fputs((line + "\n").constData(), stdout);
    std::fflush(stdout);
}

QByteArray Hex(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QByteArray("-") : bytes.toHex();
}

class Target final : public QWidget
{
public:
    Target() { setAcceptDrops(true); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_shown)
            Say("ready");
        m_shown = true;
    }
    void dragEnterEvent(QDragEnterEvent* e) override { e->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent* e) override
    {
        e->acceptProposedAction();
        const QPoint at = e->position().toPoint();
        Say("over " + QByteArray::number(at.x()) + " " + QByteArray::number(at.y()));
    }
    void dropEvent(QDropEvent* e) override
    {
        Say("drop");
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return;
        const QMimeData* data = e->mimeData();
        Say("dropped " + Hex(data->data("text/uri-list")) + " " + Hex(data->data("text/plain")));
        e->acceptProposedAction();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    bool m_shown = false;
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Target target;
    target.setWindowTitle("drop target");
    target.setGeometry(640, 0, 640, 800);
    target.show();
    return app.exec();
}
