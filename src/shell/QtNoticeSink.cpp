/*
 * Delivers a notice synchronously to the first visible top-level widget whose meta-object class
 * name matches; sendEvent's handled result becomes 1 or 0, and a hidden window never receives it.
 */
#include "shell/QtNoticeSink.h"

#include "widgets/NoticeEvent.h"

#include <QApplication>
#include <QWidget>

#include <string>

intptr_t QtNoticeSink::sendWindowNotice(std::string_view windowClass, int message, intptr_t wParam,
                                        intptr_t lParam) {
    const std::string name(windowClass);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || name != w->metaObject()->className())
            continue;
        NoticeEvent e(message, wParam, lParam);
        return QCoreApplication::sendEvent(w, &e) ? 1 : 0;
    }
    return 0;
}
