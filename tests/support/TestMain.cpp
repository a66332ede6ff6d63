// One main for every test executable: a QApplication on the offscreen platform, so window and
// end-to-end tests run without a display.
#include <gtest/gtest.h>

#include "widgets/Theme.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The windows are tested in the look the tool gives them.
    theme::apply(app);
    return RUN_ALL_TESTS();
}
