#include "protocol/ReadLoop.h"

#include "protocol/Trace.h"

#include <algorithm>

void ReadLoop::readFrom(Client& client) {
    if (reading_)
        return;
    reading_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{reading_};
    try {
        for (;;) {
            const int32_t got = client.read(piece_.data(), int32_t(kReadPiece));
            if (got <= 0)
                return;
            rx_.feed(piece_.data(), std::size_t(std::min<int32_t>(got, int32_t(kReadPiece))));
        }
    } catch (...) {
        // Only the assembler's own storage can fail here (the dispatcher keeps a handler's
        // failure to itself); the bytes of this piece are lost, the link goes on.
        debugLog("receive failed");
    }
}
