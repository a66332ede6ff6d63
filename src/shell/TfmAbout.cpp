#include "shell/TfmAbout.h"

#include "shell/ToolApplication.h"
#include "widgets/TextFit.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

namespace {
template <typename W> W* place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* boldLabel(QWidget* parent, const QString& text, const char* name, int l, int t, int w, int h) {
    auto* label = place(new QLabel(text, parent), name, l, t, w, h);
    // Texts come from a file the user can edit: never read them as markup.
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setBold(true);
    f.setPixelSize(11);
    label->setFont(f);
    return label;
}

// The product picture: a small console face, drawn rather than shipped as a file.
QPixmap productPicture() {
    QPixmap pm(85, 79);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x2d, 0x37, 0x43));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 8, 81, 63), 6, 6);
    p.setPen(QPen(QColor(0xb0, 0xb8, 0xc0), 2));
    for (int i = 0; i < 6; ++i) {
        const qreal x = 12 + i * 12;
        p.drawLine(QPointF(x, 20), QPointF(x, 60));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x00, 0xc8, 0x50));
    const int knobs[] = {30, 44, 26, 50, 36, 40};
    for (int i = 0; i < 6; ++i)
        p.drawRect(QRectF(7 + i * 12, knobs[i], 10, 5));
    return pm;
}
} // namespace

TfmAbout::TfmAbout(const AppConfig& cfg, QWidget* parent) : QDialog(parent), cfg_(cfg) {
    setObjectName(QStringLiteral("fmAbout"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("VivudavEroda"));
    setFixedSize(381, 175);

    panel = place(new QFrame(this), "Panel1", 7, 6, 374, 158);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(2);

    aboutImg = place(new QLabel(panel), "aboutImg", 7, 10, 85, 79);
    aboutImg->setAlignment(Qt::AlignCenter);
    aboutImg->setScaledContents(true);
    aboutImg->setAttribute(Qt::WA_TranslucentBackground);
    aboutImg->setPixmap(productPicture());

    ProductName = boldLabel(panel, QStringLiteral("Product Name :"), "ProductName", 99, 8, 89, 13);
    lbpro = boldLabel(panel, QString(), "lbpro", 192, 10, 171, 13);
    Version = boldLabel(panel, QStringLiteral("SofterVersion :"), "Version", 100, 27, 85, 13);
    lbv = boldLabel(panel, QStringLiteral("V1.0"), "lbv", 191, 29, 172, 13);
    StaticText1 = boldLabel(panel, QStringLiteral("Q50 Digital Mixer"), "StaticText1", 100, 47, 102, 18);
    compLabel =
        boldLabel(panel, QStringLiteral("MORVANE Technical Group Ltd."), "compLabel", 98, 70, 168, 15);
    QFont arial = compLabel->font();
    arial.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    compLabel->setFont(arial);

    netul = place(new ClickLabel(panel), "netul", 116, 103, 110, 13);
    netul->setTextFormat(Qt::PlainText);
    QFont link = netul->font();
    link.setUnderline(true);
    link.setPixelSize(11);
    netul->setFont(link);
    netul->setCursor(Qt::PointingHandCursor);
    QPalette linkPalette = netul->palette();
    linkPalette.setColor(QPalette::WindowText, linkPalette.color(QPalette::Link));
    netul->setPalette(linkPalette);
    connect(netul, &ClickLabel::clicked, this, &TfmAbout::netulClick);

    // Create event: the button face as window colour, the application's icon, the company.
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    setWindowIcon(QApplication::windowIcon());
    compLabel->setText(QString::fromStdString(cfg_.companyName));

    // The captions grow to their length at the local font, and the values keep clear of them in
    // one column. The configured texts come from Ver.ini: each grows into the room the panel has
    // beside it, or the room its shipped text takes at the local font, and no further, so that no
    // text of any length widens the window; a longer one shows its beginning, and the whole text
    // as a tooltip.
    const int right = panel->width() - 10;
    const auto shipped = [](const char* text) { return QStringList{QString::fromUtf8(text)}; };
    fit_ = new TextFit(this);
    fit_->grow(ProductName)
        .grow(Version)
        .rightOf(lbpro, ProductName, 4, {lbv})
        .rightOf(lbv, Version, 4, {lbpro})
        .elide(lbpro, right, shipped(config::kDefaultAppName))
        .elide(lbv, right, shipped(config::kDefaultAppVersion))
        .grow(StaticText1)
        .elide(compLabel, right, shipped(config::kDefaultCompany))
        .elide(netul, right, shipped(config::kDefaultUrl))
        .contain(panel, 10)
        .contain(this, 0);
    fit_->apply();
}

void TfmAbout::showEvent(QShowEvent* event) {
    lbpro->setText(QString::fromStdString(cfg_.appName));
    lbv->setText(QString::fromStdString(cfg_.appVersion));
    setWindowTitle(applicationTitle());
    netul->setText(QString::fromStdString(cfg_.appUrl));
    fit_->apply();
    centreOnScreen();
    QDialog::showEvent(event);
}

void TfmAbout::centreOnScreen() {
    // The screen of the main window, where the user is looking.
    theme::centreWindow(this, parentWidget(), theme::Centre::OnScreen);
}

QUrl TfmAbout::webAddress(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    return url;
}

void TfmAbout::netulClick() {
    // The whole address: the label may show it shortened.
    const QUrl url = webAddress(QString::fromStdString(cfg_.appUrl));
    // Anything but a web address (a file, a program, another scheme) is never handed on.
    if (url.isEmpty() || !openUrl || !openUrl(url))
        return;
    QPalette visited = netul->palette();
    visited.setColor(QPalette::WindowText, visited.color(QPalette::LinkVisited));
    netul->setPalette(visited);
}
