/*
 * Checks the state a sticker print job keeps while labels are prepared, sent and counted, with no
 * printer involved. A job starts with its full label list; a label is opened with beginLabel and
 * closed with completeLabel, and the sent count decides how the job may end. A stop request is
 * only noted at first, and the final phase follows when stop is called. Calls out of order throw,
 * and the fixture counts the change notifications.
 */
#include "app/services/print/sticker/sticker_print_job.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "sticker_test_support.h"

namespace korvanta {
namespace {

using testing::messageOf;

// The copy number restarts with the second product, so the third label is copy 1 of 1 and its
// position in the list differs from its copy number.
QList<StickerPrintLabel> threeLabels() {
    return {{QStringLiteral("น้ำดื่ม"), 1, 2},
            {QStringLiteral("น้ำดื่ม"), 2, 2},
            {QStringLiteral("ขนมปัง"), 1, 1}};
}

class StickerPrintJobTest : public ::testing::Test {
protected:
    StickerPrintJob job{StickerPrintCountKind::transferred, threeLabels(),
                        QStringLiteral("50×30 มม.")};
    int notified = 0;
    void SetUp() override {
        QObject::connect(&job, &platform::ChangeNotifier::changed, [this] { ++notified; });
    }
    void sendOne() {
        job.beginLabel();
        job.completeLabel();
    }
};

TEST_F(StickerPrintJobTest, ADriverRunCountsEveryLabelAndCompletes) {
    EXPECT_EQ(job.phase(), StickerPrintPhase::preparing);
    for (int i = 0; i < 3; ++i) job.preparedLabel();
    // A fourth prepared label exceeds the three selected. The refused call must not notify, as the
    // total at the end has room for three prepared labels only.
    EXPECT_EQ(messageOf([&] { job.preparedLabel(); }),
              QStringLiteral("จำนวนป้ายในเอกสารเกินงานที่เลือก"));
    job.connecting();
    EXPECT_EQ(job.phase(), StickerPrintPhase::connecting);
    EXPECT_EQ(job.current()->productName, QStringLiteral("น้ำดื่ม"));
    job.beginLabel();
    EXPECT_TRUE(job.inFlight());
    EXPECT_EQ(job.phase(), StickerPrintPhase::printing);
    job.completeLabel();
    sendOne();
    EXPECT_EQ(job.current(), (StickerPrintLabel{QStringLiteral("ขนมปัง"), 1, 1}));
    sendOne();
    EXPECT_EQ(job.current(), std::nullopt);
    EXPECT_EQ(job.sent(), 3);
    job.finish();
    EXPECT_EQ(job.phase(), StickerPrintPhase::completed);
    EXPECT_FALSE(job.canStop());
    // Three prepared labels, one connecting, a begin and a complete for each of three labels, and
    // one finish: 11 in all.
    EXPECT_EQ(notified, 3 + 1 + 6 + 1);
}

// A refused call leaves the job as it was, so the same job carries on: the open label can still be
// completed after a second beginLabel is turned down. finish needs every label sent, and
// beginLabel needs one left to send.
TEST_F(StickerPrintJobTest, CallsOutOfOrderAreRefused) {
    EXPECT_EQ(messageOf([&] { job.completeLabel(); }), QStringLiteral("ยังไม่ได้เริ่มส่งป้าย"));
    job.beginLabel();
    EXPECT_EQ(messageOf([&] { job.beginLabel(); }), QStringLiteral("ลำดับงานพิมพ์ไม่ถูกต้อง"));
    job.completeLabel();
    sendOne();
    EXPECT_EQ(messageOf([&] { job.finish(); }), QStringLiteral("จำนวนป้ายที่ส่งไม่ครบงานที่เลือก (2/3)"));
    sendOne();
    EXPECT_EQ(messageOf([&] { job.beginLabel(); }), QStringLiteral("ลำดับงานพิมพ์ไม่ถูกต้อง"));
    EXPECT_EQ(messageOf<platform::ArgumentError>(
                  [] { StickerPrintJob(StickerPrintCountKind::system, {}, QString()); }),
              QStringLiteral("ไม่มีป้ายในงานพิมพ์"));
}

// After a request, calls that would start new work throw StickerPrintCancelled, while
// completeLabel still works so that an open label is counted.
TEST_F(StickerPrintJobTest, AStopEndsStoppedOrCompletedByTheCount) {
    job.connecting();
    sendOne();
    job.requestStop();
    EXPECT_EQ(job.phase(), StickerPrintPhase::stopping);
    EXPECT_FALSE(job.canStop());
    const int before = notified;
    job.requestStop();  // once only
    EXPECT_EQ(notified, before);
    EXPECT_THROW(job.throwIfStopped(), StickerPrintCancelled);
    EXPECT_THROW(job.beginLabel(), StickerPrintCancelled);
    EXPECT_THROW(job.connecting(), StickerPrintCancelled);
    EXPECT_THROW(job.preparedLabel(), StickerPrintCancelled);
    EXPECT_THROW(job.openSystemDialog(), StickerPrintCancelled);
    job.stop();
    EXPECT_EQ(job.sent(), 1);
    EXPECT_EQ(job.phase(), StickerPrintPhase::stopped);
    job.requestStop();
    EXPECT_EQ(job.phase(), StickerPrintPhase::stopped);

    // The label already on its way is counted after the stop request.
    StickerPrintJob all(StickerPrintCountKind::transferred, threeLabels(), QString());
    all.beginLabel();
    all.completeLabel();
    all.beginLabel();
    all.completeLabel();
    all.beginLabel();
    all.requestStop();
    all.completeLabel();
    // All 3 labels are counted by now, so stop ends the job as completed; with 1 of 3 above it
    // ended as stopped.
    all.stop();
    EXPECT_EQ(all.phase(), StickerPrintPhase::completed);
    EXPECT_FALSE(all.canStop());
}

// A failure can arrive with a label open and has to clear inFlight. A StateError's message is kept
// bare, while the ArgumentError keeps its prefix. The second fail replaces the first error.
TEST_F(StickerPrintJobTest, FailKeepsAStateErrorsMessageAndTheTextOfOthers) {
    job.beginLabel();
    job.fail(std::make_exception_ptr(platform::StateError(QStringLiteral("เครื่องพิมพ์ไม่ตอบ"))));
    EXPECT_EQ(job.error(), QStringLiteral("เครื่องพิมพ์ไม่ตอบ"));
    EXPECT_FALSE(job.inFlight());
    EXPECT_EQ(job.phase(), StickerPrintPhase::failed);
    EXPECT_FALSE(job.canStop());
    job.fail(std::make_exception_ptr(platform::ArgumentError(QStringLiteral("x"))));
    EXPECT_EQ(job.error(), QStringLiteral("Invalid argument(s): x"));
}

// Once the system dialog is open, the job can no longer be stopped from here. The dialog's answer
// decides the end: true gives handedOff rather than completed, and false gives stopped.
TEST_F(StickerPrintJobTest, TheSystemDialogHandsOffOrStops) {
    job.openSystemDialog();
    EXPECT_EQ(job.phase(), StickerPrintPhase::systemDialog);
    EXPECT_FALSE(job.canStop());
    job.finishSystem(true);
    EXPECT_EQ(job.phase(), StickerPrintPhase::handedOff);
    StickerPrintJob other(StickerPrintCountKind::system, threeLabels(), QString());
    other.openSystemDialog();
    other.finishSystem(false);
    EXPECT_EQ(other.phase(), StickerPrintPhase::stopped);
}

}  // namespace
}  // namespace korvanta
