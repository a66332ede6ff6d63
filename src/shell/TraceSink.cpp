/*
 * Forwards protocol-layer trace text to lcTrace, whose debug messages are off by default.
 */
#include "shell/TraceSink.h"

#include "protocol/Trace.h"

Q_LOGGING_CATEGORY(lcTrace, "q50.trace", QtInfoMsg)

void installTraceSink() {
    setDebugSink([](std::string_view text) {
        qCDebug(lcTrace).noquote() << QString::fromUtf8(text.data(), qsizetype(text.size()));
    });
}
