#pragma once
#include <QLoggingCategory>

// The debug trace goes here; off unless QT_LOGGING_RULES="q50.trace.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcTrace)

// Routes debugLog of the protocol layer into lcTrace. Call once, before any worker starts.
void installTraceSink();
