// One main for every test executable: a QApplication on the offscreen platform, so window and
// end-to-end tests run without a display.
#include <gtest/gtest.h>

#include "widgets/Theme.h"

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The tool and q50ctl keep their logbook in the user's data folder: a test run's go to a
    // folder of the run's own (children inherit it), never into the home of whoever runs them.
    QTemporaryDir dataHome;
    if (qEnvironmentVariableIsEmpty("Q50_TEST_DATA_HOME") && dataHome.isValid()) {
        qputenv("Q50_TEST_DATA_HOME", dataHome.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    }
    // So do the choices the windows remember (QSettings): an answer a test gives stays its own.
    QTemporaryDir configHome;
    if (qEnvironmentVariableIsEmpty("Q50_TEST_CONFIG_HOME") && configHome.isValid()) {
        qputenv("Q50_TEST_CONFIG_HOME", configHome.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    }
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The windows are tested in the look the tool gives them.
    theme::apply(app);
    return RUN_ALL_TESTS();
}
