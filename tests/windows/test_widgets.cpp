/*
 * Tests pin down how two widgets choose the colour they show. CSwitchButton holds a select and an
 * unselect colour and shows one according to its selection, and mirrors that state in dp_
 * properties. XLed maps a numeric status to a brush drawn from its three colours, and a colour
 * setter repaints only when it matches the current status. Each test builds a fresh widget, so no
 * state carries between tests.
 */
#include "widgets/CSwitchButton.h"
#include "widgets/XLed.h"

#include <gtest/gtest.h>

namespace {
// These are the values the widgets' defaults and brushes are compared with; clMedGray is XLed's
// default unactive colour.
const QColor clLime(0, 255, 0);
const QColor clBlue(0, 0, 255);
const QColor clRed(255, 0, 0);
const QColor clMedGray(160, 160, 164);
const QColor clYellow(255, 255, 0);
} // namespace

TEST(CSwitchButton, StartsUnselectedInTheButtonFace) {
    CSwitchButton b;
    const QColor face = b.palette().color(QPalette::Button);
    EXPECT_FALSE(b.isSelected());
    EXPECT_EQ(b.selectColor(), clRed);
    EXPECT_EQ(b.unSelectColor(), face);
    EXPECT_EQ(b.currentColor(), face);
    // Selection and select colour are also exposed as dynamic properties, read here through
    // property().
    EXPECT_EQ(b.property("dp_isSelected").toBool(), false);
    EXPECT_EQ(b.property("dp_selectColor").value<QColor>(), clRed);
}

TEST(CSwitchButton, ColourFollowsSelection) {
    CSwitchButton b;
    const QColor face = b.currentColor();
    // A design that sets the select colour: the button stays in the face colour until selected.
    b.setSelectColor(clLime);
    EXPECT_EQ(b.currentColor(), face);
    b.setSelected(true);
    EXPECT_EQ(b.currentColor(), clLime);
    // Selecting an already selected button leaves the colour as it is.
    b.setSelected(true);
    EXPECT_EQ(b.currentColor(), clLime);
    b.setSelectColor(clBlue);
    EXPECT_EQ(b.currentColor(), clBlue);
    b.setUnSelectColor(clYellow); // stored, not shown while selected
    EXPECT_EQ(b.currentColor(), clBlue);
    b.setSelected(false);
    EXPECT_EQ(b.currentColor(), clYellow);
    b.setUnSelectColor(face);
    EXPECT_EQ(b.currentColor(), face);
    b.setSelectColor(clRed); // not selected: only stored
    EXPECT_EQ(b.currentColor(), face);
    EXPECT_EQ(b.selectColor(), clRed);
}

TEST(CSwitchButton, AnUnchangedValueLeavesAColourSetElsewhereAlone) {
    CSwitchButton b;
    QPalette p = b.palette();
    p.setColor(QPalette::Button, clYellow);
    b.setPalette(p);
    b.setSelected(false);
    b.setSelectColor(clRed);
    // Yellow was put into the palette directly. Every call above sets a value the button already
    // holds or one not shown while unselected, so none rewrites the face and yellow survives.
    b.setUnSelectColor(b.unSelectColor());
    EXPECT_EQ(b.currentColor(), clYellow);
}

TEST(XLed, StatusPicksTheBrush) {
    XLed led;
    EXPECT_EQ(led.unActiveColor(), clMedGray);
    EXPECT_EQ(led.hoverColor(), clRed);
    EXPECT_EQ(led.activeColor(), clLime);
    EXPECT_EQ(led.ledStatus(), 0);
    EXPECT_FALSE(led.isActive());
    EXPECT_EQ(led.brushColor(), QColor(Qt::white)); // the constructor leaves the brush alone

    struct Step {
        int status;
        QColor brush;
    };
    // Only 1 and 2 pick hover and active; 0, 3 and 255 all fall back to the unactive colour, and
    // the last step returns to 2 after an out-of-range value.
    const Step steps[] = {{2, clLime},    {1, clRed},       {0, clMedGray},
                          {3, clMedGray}, {255, clMedGray}, {2, clLime}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.status);
        led.setLedStatus(uint8_t(s.status));
        EXPECT_EQ(led.ledStatus(), s.status);
        EXPECT_EQ(led.brushColor(), s.brush);
    }
}

TEST(XLed, ActiveSwitchesBetweenLimeAndGrey) {
    XLed led;
    led.setActive(true);
    EXPECT_TRUE(led.isActive());
    // setActive writes status 2 or 0, so isActive and ledStatus stay in step.
    EXPECT_EQ(led.ledStatus(), 2);
    EXPECT_EQ(led.brushColor(), clLime);
    led.setActive(false);
    EXPECT_FALSE(led.isActive());
    EXPECT_EQ(led.ledStatus(), 0);
    EXPECT_EQ(led.brushColor(), clMedGray);
}

TEST(XLed, ColourChangeShowsOnlyForTheCurrentState) {
    XLed led;
    led.setActive(true);
    led.setUnActiveColor(clBlue); // not the current state
    EXPECT_EQ(led.brushColor(), clLime);
    led.setActiveColor(clYellow);
    EXPECT_EQ(led.brushColor(), clYellow);
    led.setLedStatus(1);
    led.setHoverColor(clBlue);
    EXPECT_EQ(led.brushColor(), clBlue);

    // Status 3 brushes with the unactive colour, blue since the setter above. The later change to
    // lime does not show, so status 3 is not taken as the unactive state for repainting.
    led.setLedStatus(3);
    led.setActiveColor(clRed);
    led.setUnActiveColor(clLime);
    EXPECT_EQ(led.ledStatus(), 3);
    EXPECT_EQ(led.brushColor(), clBlue);
}
