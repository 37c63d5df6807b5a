/*
 * Shows notices in a window and checks what is on screen, how long it stays and what its buttons
 * do. The fixture puts a page inside a notice host that fills the window; a notice goes in through
 * the host itself or through the messenger that PosNotice finds from a widget. The engine's clock
 * moves only when a test advances it, so each display time is checked to the millisecond. Built
 * parts are found by object name, and only after the window is shown and a notice is up.
 */
#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/ui/pos_notice.h"
#include "platform/errors/errors.h"
#include "ui_test_support.h"

namespace korvanta {
namespace {

using testing::grabImage;
using testing::near;

// The window owns the host once the layout has taken it in, so page and host are plain pointers
// that are valid only while the window lives.
class NoticeTest : public testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        page = new QWidget;
        page->setObjectName(QStringLiteral("page"));
        host = new PosNoticeHost(page, window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(host);
        // Every test starts with the flag off. The undo test turns it on, because a notice with an
        // action then outlasts its normal time.
        host->setAccessibleNavigation(false);
    }
    // Sets the text alone, so the duration and colours stay at their defaults. The timings below
    // count on a default of 4000 ms.
    PosSnackBar notice(const QString& text) {
        PosSnackBar n;
        n.text = text;
        return n;
    }
    QWidget* page = nullptr;
    PosNoticeHost* host = nullptr;
};

TEST_F(NoticeTest, LaterNoticeReplacesAtOnceAndHidesAfterItsOwnDuration) {
    showWindow(800, 600);
    PosNotice::of(page).showSnackBar(notice(QStringLiteral("บันทึกแล้ว")));
    engine.time.advance(1000);
    PosNotice::of(page).showSnackBar(notice(QStringLiteral("เชื่อมต่อไม่สำเร็จ")));
    EXPECT_EQ(host->current()->text, QStringLiteral("เชื่อมต่อไม่สำเร็จ"));
    // The number in the name rises with each notice, so 2 means the second one is up at once and
    // not queued behind the first.
    EXPECT_EQ(host->noticeWidget()->objectName(), QStringLiteral("pos-top-notice-2"));
    // The first notice's 4 s are over at 3 s from now; the second stays.
    engine.time.advance(3000);
    EXPECT_TRUE(host->isShowing());
    // This brings the second notice to 3999 ms of its 4000. The next single millisecond ends it,
    // 5000 ms after the first was shown.
    engine.time.advance(999);
    EXPECT_TRUE(host->isShowing());
    engine.time.advance(1);
    EXPECT_FALSE(host->isShowing());
}

TEST_F(NoticeTest, WideWindowCentresAtMost560Wide12BelowTheTop) {
    showWindow(2000, 800);
    host->showSnackBar(notice(QStringLiteral("บันทึกสินค้าแล้ว")));
    // Qt posts layout work as events, so the card has its final geometry only after they have run.
    QApplication::processEvents();
    QWidget* card = host->noticeWidget();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->width(), 560);
    EXPECT_EQ(card->y(), 12);
    // The card is 560 wide in a window of 2000, so it starts at (2000 - 560) / 2 = 720, and 720 +
    // 280 = 1000 is the middle of the window.
    EXPECT_EQ(card->x() + card->width() / 2, 1000);
    auto* close = card->findChild<QAbstractButton*>(QStringLiteral("pos_notice_close"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->toolTip(), QStringLiteral("ปิดแจ้งเตือน"));
    EXPECT_GE(close->width(), 48);
    // Charcoal at 95 % over the page: the card's surface colour.
    auto* surface = card->findChild<QWidget*>(QStringLiteral("pos-notice-surface"));
    ASSERT_TRUE(surface);
    // The grab holds the blended pixel as it is seen, not the bare surface colour. The sample lies
    // 8 px in from the card's left edge at half its height, and the comparison leaves a tolerance
    // of 6.
    const QImage img = grabImage(window.get());
    const QColor c = img.pixelColor(card->x() + 8, card->y() + card->height() / 2);
    EXPECT_TRUE(near(c, QColor(0x2B, 0x2F, 0x35), 6)) << c.name().toStdString();
    close->click();
    EXPECT_FALSE(host->isShowing());
}

TEST_F(NoticeTest, ShortWindowCapsHeightAt48AndScrolls) {
    showWindow(400, 60);
    // Thirty repeats make the text far taller than the window can show. A notice that starts 12
    // below the top of a window 60 high has 60 - 12 = 48 left.
    host->showSnackBar(notice(QString(QStringLiteral("ข้อความยาวมาก ")).repeated(30)));
    QApplication::processEvents();
    EXPECT_EQ(host->noticeWidget()->height(), 48);
    auto* scroll =
        host->noticeWidget()->findChild<QScrollArea*>(QStringLiteral("pos_notice_scroll"));
    ASSERT_TRUE(scroll);
    // The content wants more height than the viewport has, so the rest is reached by scrolling and
    // is not squeezed into 48.
    EXPECT_GT(scroll->widget()->sizeHint().height(), scroll->viewport()->height());
}

TEST_F(NoticeTest, UndoHidesFirstThenRunsActionAndScreenReaderKeepsActionNotices) {
    showWindow(800, 600);
    bool hiddenWhenRun = false;
    int undone = 0;
    PosSnackBar n = notice(QStringLiteral("ลบสินค้าแล้ว"));
    // The action looks at the host from inside its own call, the one moment at which the order of
    // hiding and running can be told apart. It captures locals by reference, so it must not
    // outlive this test.
    n.action = PosNoticeAction{QStringLiteral("เลิกทำ"), [&] {
                                   ++undone;
                                   hiddenWhenRun = !host->isShowing();
                               }};
    host->setAccessibleNavigation(true);
    host->showSnackBar(n);
    // 10000 ms is well past the default 4000, so only the rule for action notices can keep this
    // one up.
    engine.time.advance(10000);
    ASSERT_TRUE(host->isShowing()) << "an action notice under a screen reader stays";
    // Without an action it still hides.
    host->showSnackBar(notice(QStringLiteral("บันทึกแล้ว")));
    // The flag is still on here; the missing action alone brings the normal 4000 ms back.
    engine.time.advance(4000);
    EXPECT_FALSE(host->isShowing());

    host->setAccessibleNavigation(false);
    host->showSnackBar(n);
    auto* undo =
        host->noticeWidget()->findChild<QAbstractButton*>(QStringLiteral("pos_notice_action"));
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->text(), QStringLiteral("เลิกทำ"));
    undo->click();
    // One run in all: when the same notice was replaced earlier, its action was not called.
    EXPECT_EQ(undone, 1);
    EXPECT_TRUE(hiddenWhenRun);
}

TEST_F(NoticeTest, FrostedNoticeDefaultsAndHideWithNothingShownDoesNotRebuild) {
    showWindow(800, 600);
    const PosSnackBar f = frostedSnackBar(QStringLiteral("กำลังซิงก์ 3/10"));
    EXPECT_EQ(f.durationMs, 3000);
    // 0xF2 is 242 of 255, about 95 % opaque; the border's 0x29 is 41 of 255, about 16 %.
    EXPECT_EQ(f.backgroundColor->alpha(), 0xF2);
    EXPECT_EQ(f.borderColor->alpha(), 0x29);
    EXPECT_EQ(*f.padding, QMargins(16, 4, 4, 4));
    EXPECT_EQ(frostedSnackBar(QStringLiteral("x"), 2000).durationMs, 2000);
    host->showSnackBar(f);
    auto* content = host->noticeWidget()->findChild<FrostedNoticeContent*>();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(content->font().pixelSize(), 14);
    engine.time.advance(3000);
    EXPECT_FALSE(host->isShowing());

    // Read after the notice has timed out, so the rebuild that removed it is already counted and
    // any further one must come from the hide call.
    const int rebuilds = host->rebuildCount();
    host->hideCurrentSnackBar();
    EXPECT_EQ(host->rebuildCount(), rebuilds);
}

TEST_F(NoticeTest, NoHostFallsBackToTheWindowAndNullFails) {
    auto other = std::make_unique<QWidget>();
    // This window does not come from the fixture, so it has to be attached to the engine context
    // here, before the lookup.
    engine.ctx->attachTo(other.get());
    auto* child = new QLabel(other.get());
    other->resize(600, 400);
    other->show();
    PosNoticeMessenger& m = PosNotice::of(child);
    // Both sides are compared as messenger pointers, so the address of the base part within the
    // host is the same on each side.
    EXPECT_EQ(&m, static_cast<PosNoticeMessenger*>(PosNoticeHost::forWindow(other.get())));
    m.showSnackBar(notice(QStringLiteral("ทดสอบ")));
    auto* card = other->findChild<QWidget*>(QStringLiteral("pos-top-notice-1"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->y(), 12);
    engine.time.advance(4000);
    auto* gone = other->findChild<QWidget*>(QStringLiteral("pos-top-notice-1"));
    // The card may be deleted or merely hidden once its time is over; either one passes.
    EXPECT_TRUE(!gone || gone->isHidden());
    EXPECT_THROW(PosNotice::of(nullptr), platform::StateError);
    // Inside a host, the host answers.
    EXPECT_EQ(PosNotice::maybeOf(page), static_cast<PosNoticeMessenger*>(host));
}

TEST_F(NoticeTest, HostDestroyedWithTimerPendingIsHarmless) {
    showWindow(800, 600);
    host->showSnackBar(notice(QStringLiteral("บันทึกแล้ว")));
    ASSERT_NE(window->findChild<QWidget*>(QStringLiteral("pos-notice-surface")), nullptr);
    // Deleting a child by hand takes it out of its parent's list, so the window does not delete it
    // a second time.
    delete host;
    host = nullptr;
    // The notice went with its host and its dismiss timer fires into nothing.
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("pos-notice-surface")), nullptr);
    // 5000 ms passes the point at which the notice would have timed out, and no timer may be left
    // waiting after it.
    engine.time.advance(5000);
    EXPECT_EQ(engine.time.pendingTimers(), 0);
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("pos-notice-surface")), nullptr);
}

}  // namespace
}  // namespace korvanta
