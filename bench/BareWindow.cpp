// The yardstick for the tool's start-up: a Qt Widgets window and nothing else. Writes the file
// named by its first argument when the window is first shown, as the tool writes its Ver.ini.
#include <QApplication>
#include <QFile>
#include <QShowEvent>
#include <QWidget>

namespace {
class Window : public QWidget {
  public:
    explicit Window(QString mark) : mark_(std::move(mark)) {}

  protected:
    void showEvent(QShowEvent* e) override {
        QWidget::showEvent(e);
        if (done_ || e->spontaneous())
            return;
        done_ = true;
        QFile f(mark_);
        if (f.open(QIODevice::WriteOnly))
            f.write("shown\n");
    }

  private:
    QString mark_;
    bool done_ = false;
};
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    Window w(QString::fromLocal8Bit(argv[1]));
    w.resize(QString::fromLatin1(argv[2]).toInt(), QString::fromLatin1(argv[3]).toInt());
    w.show();
    return app.exec();
}
