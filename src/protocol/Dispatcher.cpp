/*
 * Looks up the handler for byte 8 and runs it on a checked view; frames too short for byte 8, or
 * without a handler, are dropped.
 */
#include "protocol/Dispatcher.h"

#include "protocol/Trace.h"

#include <string>

void Dispatcher::dispatchResponse(Frame frame) {
    if (frame.size() <= 8)
        return;
    const Handler& handler = handlers_[frame[8]];
    if (!handler)
        return;
    try {
        handler(FrameView(frame));
    } catch (const ShortFrame&) {
    } catch (const std::exception& e) {
        debugLog(std::string("handler failed: ") + e.what());
    } catch (...) {
        debugLog("handler failed");
    }
}
