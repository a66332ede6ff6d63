#pragma once
#include "protocol/Notices.h"

// Finds the open top-level window whose class name (its QMetaObject class name) matches and
// sends it the notice as a NoticeEvent; returns its result, or 0 when no such window is open.
class QtNoticeSink : public NoticeSink {
  public:
    intptr_t sendWindowNotice(std::string_view windowClass, int message, intptr_t wParam,
                              intptr_t lParam) override;
};
