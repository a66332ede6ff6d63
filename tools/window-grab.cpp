// Saves a picture of one window of the X display (by its window id, as xdotool prints it) or of
// the whole screen (id 0) into a PNG file. Used by scripts/screenshots.sh.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: q50-window-grab WINDOW_ID OUT.png\n");
        return 2;
    }
    bool ok = false;
    const WId id = QString::fromLocal8Bit(argv[1]).toULongLong(&ok, 0);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!ok || !screen) {
        std::fprintf(stderr, "q50-window-grab: no window id or no screen\n");
        return 2;
    }
    const QPixmap picture = screen->grabWindow(id);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "q50-window-grab: could not grab window %s\n", argv[1]);
        return 1;
    }
    return 0;
}
