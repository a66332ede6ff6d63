#include "widgets/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QScreen>
#include <QShortcut>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QWindow>

#include <algorithm>

namespace theme {
namespace {

const char* const kMnemonicProperty = "q50Mnemonic";

int mnemonicIndex(const QString& text, QChar letter) {
    const int exact = int(text.indexOf(letter, 0, Qt::CaseSensitive));
    return exact >= 0 ? exact : int(text.indexOf(letter, 0, Qt::CaseInsensitive));
}

const QMenu* menuTitled(const QWidget* bar, const QString& title) {
    for (const QAction* a : bar->actions())
        if (a->menu() && a->text() == title)
            return a->menu();
    return nullptr;
}

// Fusion draws every palette colour as given on every platform (a native style may keep its own
// colours for some controls). On top of it: the mnemonic letter of a button is underlined while
// its text stays the caption.
class LookStyle : public QProxyStyle {
  public:
    LookStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_MenuBarItem && widget) {
            // The menu's mnemonic letter underlined; the title itself stays.
            const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            const QMenu* menu = item ? menuTitled(widget, item->text) : nullptr;
            const QString letter = menu ? menu->property(kMnemonicProperty).toString() : QString();
            if (!letter.isEmpty() && !item->text.contains(QLatin1Char('&'))) {
                QStyleOptionMenuItem marked(*item);
                const int at = mnemonicIndex(marked.text, letter.front());
                if (at >= 0)
                    marked.text.insert(at, QLatin1Char('&'));
                QProxyStyle::drawControl(element, &marked, painter, widget);
                return;
            }
        }
        if (element == CE_PushButtonLabel && widget) {
            const QString letter = widget->property(kMnemonicProperty).toString();
            const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
            if (button && !letter.isEmpty() && !button->text.contains(QLatin1Char('&'))) {
                QStyleOptionButton marked(*button);
                const int at = mnemonicIndex(marked.text, letter.front());
                if (at >= 0)
                    marked.text.insert(at, QLatin1Char('&'));
                QProxyStyle::drawControl(element, &marked, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Fusion's own focus marks are a thin line in the highlight colour, faint on the dark
        // faces: one frame that stands out replaces them.
        if (element == PE_FrameFocusRect) {
            drawFocusFrame(*painter, option->rect);
            return;
        }
        const bool focused = option->state & State_HasFocus;
        if (focused && (element == PE_PanelButtonCommand || element == PE_FrameLineEdit)) {
            QStyleOption plain(*option);
            plain.state &= ~State_HasFocus;
            QProxyStyle::drawPrimitive(element, &plain, painter, widget);
            drawFocusFrame(*painter, option->rect);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_UnderlineShortcut)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// A message box or a dialog has nothing to minimise or maximise: only its title and its close
// button. The boxes come from Qt's static functions too, so the frame is set as each one is
// polished, after its native window exists and before it is shown. A window manager reads the
// frame once, as the window is first mapped; a box shown again keeps what it read.
class MessageBoxFrames : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish || event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow())
                plainFrame(dialog);
        return false;
    }
    static void plainFrame(QWidget* box) {
        const Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                      Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
        if (box->windowFlags() == flags)
            return;
        // Without setWindowFlags(): it would re-create the window in the middle of being shown.
        box->overrideWindowFlags(flags);
        if (QWindow* handle = box->windowHandle())
            handle->setFlags(flags);
    }
};

QIcon applicationIcon() {
    QIcon icon;
#ifdef Q50_HAS_ICON
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/q50-%1.png").arg(size), QSize(size, size));
#endif
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("com.morvane.Q50UpdateTool"));
    return icon;
}

} // namespace

QPalette palette() {
    // The main window's dark page for every window. Editors and lists are darker still, so that
    // the red status texts and the lime preset names read on them.
    const QColor window(0x2d, 0x37, 0x43);
    const QColor text(0xe6, 0xe9, 0xed);
    const QColor button(0x3a, 0x46, 0x54);
    const QColor disabledText(0x8c, 0x96, 0xa3);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, kDarkPlate);
    p.setColor(QPalette::AlternateBase, QColor(0x1b, 0x21, 0x29));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0xa4, 0xb0));
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, QColor(0xf0, 0xf2, 0xf5));
    p.setColor(QPalette::BrightText, QColor(0xff, 0x80, 0x80));
    p.setColor(QPalette::Light, QColor(0x56, 0x62, 0x70));
    p.setColor(QPalette::Midlight, QColor(0x46, 0x52, 0x60));
    p.setColor(QPalette::Mid, QColor(0x25, 0x2d, 0x36));
    p.setColor(QPalette::Dark, QColor(0x1a, 0x20, 0x27));
    p.setColor(QPalette::Shadow, QColor(0x0a, 0x0d, 0x10));
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xb0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x8c, 0xc4, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0xc8, 0xa8, 0xff));
    p.setColor(QPalette::ToolTipBase, kDarkPlate);
    p.setColor(QPalette::ToolTipText, text);
    // A window that is not the active one reads the same.
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = QPalette::ColorRole(role);
        p.setColor(QPalette::Inactive, r, p.color(QPalette::Active, r));
    }
    // Disabled texts are dimmed, yet still 3 to 1 on every face they sit on.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x46, 0x52, 0x60));
    return p;
}

void apply(QApplication& app) {
    QApplication::setStyle(new LookStyle);
    QApplication::setPalette(palette());
    QApplication::setWindowIcon(applicationIcon());
    app.installEventFilter(new MessageBoxFrames(&app));
}

void setMnemonic(QAbstractButton* button, QChar letter) {
    button->setProperty(kMnemonicProperty, QString(letter));
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Alt+") + letter.toUpper()), button);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
        if (button->isEnabled() && button->isVisible())
            button->click();
    });
}

void drawTextWhole(QWidget* widget) {
    QFont f = widget->font();
    f.setStyleStrategy(QFont::StyleStrategy(f.styleStrategy() | QFont::NoAntialias));
    widget->setFont(f);
}

void setMenuMnemonic(QMenu* menu, QChar letter) {
    menu->setProperty(kMnemonicProperty, QString(letter));
    QWidget* owner = menu->parentWidget() ? menu->parentWidget()->window() : nullptr;
    if (!owner)
        return;
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Alt+") + letter.toUpper()), owner);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, menu, [menu, owner] {
        auto* bar = owner->findChild<QMenuBar*>();
        if (bar && menu->menuAction()->isEnabled() && menu->menuAction()->isVisible())
            bar->setActiveAction(menu->menuAction());
    });
}

void addMenuBarKey(QWidget* window) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F10), window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window, [window] {
        auto* bar = window->findChild<QMenuBar*>();
        if (!bar)
            return;
        for (QAction* a : bar->actions())
            if (a->isVisible() && a->isEnabled() && !a->isSeparator()) {
                bar->setActiveAction(a);
                return;
            }
    });
}

void drawFocusFrame(QPainter& painter, const QRect& r) {
    // Filled bands, not pen strokes: whole pixels at every scale, never blended into the face.
    auto band = [&](const QRect& box, int width, const QColor& colour) {
        painter.fillRect(QRect(box.left(), box.top(), box.width(), width), colour);
        painter.fillRect(QRect(box.left(), box.bottom() - width + 1, box.width(), width), colour);
        painter.fillRect(QRect(box.left(), box.top(), width, box.height()), colour);
        painter.fillRect(QRect(box.right() - width + 1, box.top(), width, box.height()), colour);
    };
    if (r.width() < 8 || r.height() < 8) {
        band(r, 1, kFocusFrame);
        return;
    }
    band(r, 2, kFocusFrame);
    band(r.adjusted(2, 2, -2, -2), 1, kFocusInner);
}

void addShortcut(QAbstractButton* button, const QKeySequence& key, QWidget* scope) {
    auto* shortcut = new QShortcut(key, scope ? scope : button);
    shortcut->setContext(scope ? Qt::WidgetWithChildrenShortcut : Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
        if (button->isEnabled() && button->isVisible())
            button->click();
    });
}

void closeOnEscape(QWidget* window) {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
}

void centreWindow(QWidget* window, const QWidget* owner, Centre on) {
    const QWidget* over = owner ? owner->window() : nullptr;
    QScreen* screen = over ? over->screen() : window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame is known once the window has been on screen; before that, the owner's is the best
    // guess, as the window manager gives both the same decoration.
    auto margins = [](const QWidget* w) {
        const QRect inner = w->geometry();
        const QRect outer = w->frameGeometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                        outer.bottom() - inner.bottom());
    };
    QMargins frame = margins(window);
    if (frame.isNull() && over)
        frame = margins(over);
    QRect place(QPoint(0, 0), window->size().grownBy(frame));
    place.moveCenter(over && on == Centre::OnOwner ? over->frameGeometry().center() : area.center());
    place.moveRight(std::min(place.right(), area.right()));
    place.moveBottom(std::min(place.bottom(), area.bottom()));
    place.moveLeft(std::max(place.left(), area.left()));
    place.moveTop(std::max(place.top(), area.top()));
    window->move(place.topLeft());
}

} // namespace theme
