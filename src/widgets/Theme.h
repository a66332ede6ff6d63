#pragma once
// The tool's one look: a dark palette on the Fusion style for every window, message box and file
// dialog, the application's icon, and the keyboard additions the windows share (mnemonics drawn
// on captions that stay as they are, shortcuts, placement on the screen).

#include <QColor>
#include <QKeySequence>

class QAbstractButton;
class QApplication;
class QPalette;
class QWidget;

namespace theme {

// Colours that windows use on top of the palette.
// Behind a text whose own colour is dark (the version texts of the update window).
inline const QColor kLightPlate(0xe6, 0xe9, 0xed);
// Behind a red text: pure red needs a background this dark to read at 4.5 to 1.
inline const QColor kDarkPlate(0x10, 0x14, 0x18);

QPalette palette();

// Style, palette, icon and message box frames for the whole application. Call once, before the
// first window is made: windows copy the palette when they set colours of their own.
void apply(QApplication& app);

// Gives the button an Alt+letter shortcut and underlines the letter when the caption is drawn;
// text() keeps the caption as it is. The letter is the first one in the caption that matches
// exactly, else the first that matches ignoring case.
void setMnemonic(QAbstractButton* button, QChar letter);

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
