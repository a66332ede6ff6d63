// Window notices reach the one open window of a class, found by its class name, and are handled
// before the sender goes on; with no such window open nothing is sent and the answer is 0, else 1.
#include "shell/QtNoticeSink.h"
#include "widgets/NoticeEvent.h"

#include <gtest/gtest.h>

#include <QDialog>

#include <vector>

namespace {
class TPrsetSaveLoadForm : public QDialog {
    Q_OBJECT
  public:
    bool event(QEvent* e) override {
        if (!NoticeEvent::isNotice(e))
            return QDialog::event(e);
        auto* n = static_cast<NoticeEvent*>(e);
        seen.push_back({n->message(), int(n->wParam), int(n->lParam)});
        return true;
    }
    struct Seen {
        int message, wParam, lParam;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
};
} // namespace

TEST(QtNoticeSink, DeliversSynchronouslyByClassNameOnlyToAnOpenWindow) {
    QtNoticeSink sink;
    TPrsetSaveLoadForm form;
    // An object name that matches is not enough: the class name counts.
    form.setObjectName(QStringLiteral("TFirmwareWindow"));

    EXPECT_EQ(sink.sendWindowNotice("TPrsetSaveLoadForm", 1423, 30, 406), 0) << "not open yet";
    EXPECT_TRUE(form.seen.empty());

    form.show();
    EXPECT_EQ(sink.sendWindowNotice("TPrsetSaveLoadForm", 1423, 30, 406), 1);
    ASSERT_EQ(form.seen.size(), 1u) << "handled before the call returned";
    EXPECT_EQ(form.seen[0], (TPrsetSaveLoadForm::Seen{1423, 30, 406}));

    EXPECT_EQ(sink.sendWindowNotice("TFirmwareWindow", 1424, 2, 1), 0);
    EXPECT_EQ(form.seen.size(), 1u);

    form.hide();
    EXPECT_EQ(sink.sendWindowNotice("TPrsetSaveLoadForm", 1423, 0, 405), 0) << "closed again";
    EXPECT_EQ(form.seen.size(), 1u);
}

#include "test_notice_sink.moc"
