#pragma once
// The tool's one look: a dark palette on the Fusion style for every window, message box and file
// dialog, the application's icon, and the keyboard additions the windows share (mnemonics drawn
// on captions that stay as they are, shortcuts, placement on the screen).

#include <QColor>
#include <QKeySequence>

class QAbstractButton;
class QApplication;
class QMenu;
class QPainter;
class QPalette;
class QRect;
class QWidget;

namespace theme {

// Colours that windows use on top of the palette.
// Behind a text whose own colour is dark (the version texts of the update window).
inline const QColor kLightPlate(0xe6, 0xe9, 0xed);
// Behind a red text: pure red reads at 5.25 to 1 on black as its colour says, and only a black
// plate keeps the anti-aliased edges of its strokes at 4.5 to 1 as drawn (a near-black one
// measured 3.5 to 1 on the screen).
inline const QColor kDarkPlate(0x00, 0x00, 0x00);
// The keyboard focus frame: a bright outer line that stands out from the dark faces around a
// control, and a black inner one that stands out from a bright face (a lime button).
inline const QColor kFocusFrame(0xff, 0xd5, 0x4a);
inline const QColor kFocusInner(0x00, 0x00, 0x00);

QPalette palette();

// Style, palette, icon and message box frames for the whole application. Call once, before the
// first window is made: windows copy the palette when they set colours of their own.
void apply(QApplication& app);

// Gives the button an Alt+letter shortcut and underlines the letter when the caption is drawn;
// text() keeps the caption as it is. The letter is the first one in the caption that matches
// exactly, else the first that matches ignoring case.
void setMnemonic(QAbstractButton* button, QChar letter);

// A small red text on kDarkPlate drawn so that it reads at 4.5 to 1 as drawn, not only as its
// colour says: without anti-aliasing, every pixel of its strokes is the text's own red. Smoothed,
// the edges of the strokes blend into the plate, and below about 20 pixels they make so much of
// each stroke that no weight or size keeps the strokes at 4.5 to 1 (bold at 16 pixels measures
// 4.4). The text, its colour and its weight stay.
void drawTextWhole(QWidget* widget);

// The same for a menu of a menu bar: Alt+letter opens it, the letter is underlined in the bar,
// and the title stays as it is.
void setMenuMnemonic(QMenu* menu, QChar letter);

// F10 opens the first menu of the window's menu bar (then the arrow keys move through them), as
// on the common desktops.
void addMenuBarKey(QWidget* window);

// The keyboard focus frame along the inside of `r`: two pixels of kFocusFrame with one of
// kFocusInner inside them. The style draws it for every control; a widget that paints itself
// draws it with this.
void drawFocusFrame(QPainter& painter, const QRect& r);

// A further key for the button, anywhere in its window, that works only while the button could
// be clicked.
void addShortcut(QAbstractButton* button, const QKeySequence& key, QWidget* scope = nullptr);

// Escape takes the same way out as the window's close button (its close event), whatever that
// way asks first, rather than the dialog's own reject.
void closeOnEscape(QWidget* window);

enum class Centre { OnOwner, OnScreen };

// Moves a window (about to be shown) so that it is centred on the window of `owner` or on the
// available area of the owner's screen (its own screen without an owner), then wholly inside that
// area where it fits; one larger than the area keeps its title bar and left edge on it.
void centreWindow(QWidget* window, const QWidget* owner, Centre on = Centre::OnOwner);

} // namespace theme
