/*
 * Checks the about window built from an AppConfig. It shows the configured texts as plain text and
 * leaves fixed captions alone. Its link hands an address to the replaceable openUrl hook only when
 * it is a web address. The link is recoloured as visited only when that hook reports success. The
 * fixture records each address handed over and answers with desktopAccepts.
 */
#include "shell/TfmAbout.h"
#include "shell/ToolApplication.h"

#include <gtest/gtest.h>

#include <QPalette>
#include <QTextDocumentFragment>

namespace {
class AboutTest : public ::testing::Test {
  protected:
    // The window's title is expected to equal this application title once shown.
    void SetUp() override { setApplicationTitle(QStringLiteral("Q50UpdateTool")); }
    // Records what a window hands to the desktop and answers as the desktop would.
    void recordDesktop(TfmAbout& about) {
        // Replacing the hook keeps a real browser from starting; the returned value plays the
        // desktop's answer to the open request.
        about.openUrl = [this](const QUrl& url) {
            opened << url.toString();
            return desktopAccepts;
        };
    }

    QStringList opened;
    bool desktopAccepts = true;
};
} // namespace

TEST_F(AboutTest, ConfigurationThatFailedToLoadShowsEmptyTexts) {
    const AppConfig empty;
    TfmAbout about(empty);
    recordDesktop(about);
    // Before show the label still holds its design text; showing replaces it with the configured
    // version, here empty.
    EXPECT_EQ(about.lbv->text(), QStringLiteral("V1.0"));
    about.show();
    EXPECT_EQ(about.windowTitle(), QStringLiteral("Q50UpdateTool"));
    EXPECT_EQ(about.lbpro->text(), QString());
    EXPECT_EQ(about.lbv->text(), QString()); // the design text never shows
    EXPECT_EQ(about.compLabel->text(), QString());
    EXPECT_EQ(about.netul->text(), QString());
    EXPECT_EQ(about.ProductName->text(), QStringLiteral("Product Name :"));
    EXPECT_EQ(about.Version->text(), QStringLiteral("SofterVersion :"));
    about.netulClick();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(AboutTest, OnlyWebAddressesAreOpened) {
    struct Case {
        const char* url;
        const char* opens; // nullptr: nothing is handed to the desktop
    };
    // Only http or https with a host is opened; surrounding spaces are trimmed and the scheme
    // lowercased, as the second case shows. Addresses without a scheme, local files and paths,
    // script, ftp and mail schemes, and host-less or relative forms are refused.
    const Case cases[] = {
        {"http://www.morvane.com", "http://www.morvane.com"},
        {"  HTTPS://example.org/q50?x=1  ", "https://example.org/q50?x=1"},
        {"www.morvane.com", nullptr},
        {"file:///etc/passwd", nullptr},
        {"/usr/bin/xterm", nullptr},
        {"C:\\Windows\\system32\\calc.exe", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ftp://example.org/", nullptr},
        {"mailto:a@b.c", nullptr},
        {"http://", nullptr},
        {"http:/relative", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        opened.clear();
        AppConfig cfg;
        cfg.appUrl = c.url;
        TfmAbout about(cfg);
        recordDesktop(about);
        about.show();
        // Taken after show, so a refused click can be checked to leave the colour exactly as it
        // was.
        const QColor before = about.netul->palette().color(QPalette::WindowText);
        about.netulClick();
        if (c.opens) {
            EXPECT_EQ(opened, QStringList({QLatin1String(c.opens)}));
            // A successful open gives the link text the palette's visited-link colour.
            EXPECT_EQ(about.netul->palette().color(QPalette::WindowText),
                      about.netul->palette().color(QPalette::LinkVisited));
        } else {
            EXPECT_TRUE(opened.isEmpty());
            EXPECT_EQ(about.netul->palette().color(QPalette::WindowText), before);
        }
    }
}

TEST_F(AboutTest, LinkStaysUnvisitedWhenTheDesktopRefuses) {
    desktopAccepts = false;
    AppConfig cfg;
    cfg.appUrl = "http://www.morvane.com";
    TfmAbout about(cfg);
    recordDesktop(about);
    about.show();
    const QColor before = about.netul->palette().color(QPalette::WindowText);
    about.netulClick();
    // The address is still handed over exactly once; only the visited colour depends on the
    // answer.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(about.netul->palette().color(QPalette::WindowText), before);
}

TEST_F(AboutTest, TextsAreShownAsPlainText) {
    AppConfig cfg;
    cfg.appName = "<img src=\"file:///etc/hosts\"><b>Tool</b>";
    TfmAbout about(cfg);
    about.show();
    EXPECT_EQ(about.lbpro->textFormat(), Qt::PlainText);
    // Longer than its place, the name is shortened; its tooltip shows it whole, as written.
    const QString whole = QString::fromStdString(cfg.appName);
    // Whether the name is shortened depends on the label's width and font, so both outcomes are
    // accepted; the tooltip may be rich text and is compared after converting it back to plain
    // text.
    if (about.lbpro->toolTip().isEmpty())
        EXPECT_EQ(about.lbpro->text(), whole);
    else
        EXPECT_EQ(QTextDocumentFragment::fromHtml(about.lbpro->toolTip()).toPlainText(), whole);
}
