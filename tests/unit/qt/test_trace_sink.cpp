/*
 * Checks that the trace helpers log to the q50.trace category, that the category's filter rules
 * decide whether anything is written, and that debug output is off by default while warnings stay
 * on. A message handler collects only q50.trace messages; the test then restores the filter rules,
 * the previous handler and the debug sink.
 */
#include "protocol/Trace.h"
#include "shell/TraceSink.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {
// Global, because qInstallMessageHandler takes a plain function pointer that cannot capture state.
QStringList captured;
void capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (QLatin1String(context.category) == QLatin1String("q50.trace"))
        captured << text;
}
} // namespace

TEST(TraceSink, SilentUnlessTheCategoryIsEnabled) {
    // The trace sink is installed before the capturing handler, so messages from the helpers reach
    // capture.
    installTraceSink();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    captured.clear();

    QLoggingCategory::setFilterRules(QStringLiteral("q50.trace.debug=false"));
    debugLog("socket is disconnect now");
    EXPECT_TRUE(captured.isEmpty());

    QLoggingCategory::setFilterRules(QStringLiteral("q50.trace.debug=true"));
    debugLog("socket is disconnect now");
    // The number arrives as "block  12", with two spaces between label and value, as the expected
    // list below shows.
    debugLogNumber("block", 12);
    EXPECT_EQ(captured, QStringList({"socket is disconnect now", "block  12"}));

    // An empty rule string, the old handler and an empty debug sink undo this test's changes for
    // the tests that follow.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    setDebugSink({});
}

TEST(TraceSink, OffByDefault) {
    // Rules given from outside could enable the category, which would make the default
    // undecidable.
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        GTEST_SKIP() << "logging rules given from outside";
    EXPECT_FALSE(lcTrace().isDebugEnabled());
    EXPECT_TRUE(lcTrace().isWarningEnabled());
}
