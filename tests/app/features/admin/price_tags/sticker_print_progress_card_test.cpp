/*
 * Drives a StickerPrintJob by hand through its states and checks what StickerPrintProgressCard
 * displays after each step. No printer takes part: the tests call preparedLabel, beginLabel,
 * completeLabel, requestStop, stop or fail themselves, and the card, which is given the job's
 * address, has to follow. Widgets are looked up by object name, so those names are part of what is
 * tested. The count kind given to the job decides how counts and hints are worded.
 */
#include <QApplication>

#include "price_tags_test_support.h"

namespace korvanta {
namespace {

using testing::PriceTagsScreenTest;

// Expands (product, copies) pairs into one entry per label, numbered from 1 within its product:
// {A, 3} and {B, 2} give A 1/3, A 2/3, A 3/3, B 1/2, B 2/2. A pair with zero copies adds nothing.
QList<StickerPrintLabel> labelsOf(const QList<std::pair<QString, int>>& products) {
    QList<StickerPrintLabel> out;
    for (const auto& [name, copies] : products)
        for (int j = 1; j <= copies; ++j) out.append({name, j, copies});
    return out;
}

class ProgressCardTest : public PriceTagsScreenTest {
public:
    StickerPrintProgressCard* show(StickerPrintJob& job) {
        auto* card = new StickerPrintProgressCard(&job, home);
        card->resize(500, 200);
        card->show();
        QApplication::processEvents();
        return card;
    }
    // Uses isHidden, which looks at the widget itself, so the answer does not depend on its
    // ancestors being on screen. A missing widget counts as not shown, so a false result does not
    // prove that it exists.
    static bool shown(StickerPrintProgressCard* card, const char* name) {
        QWidget* w = card->findChild<QWidget*>(QString::fromLatin1(name));
        return w && !w->isHidden();
    }
    static QProgressBar* bar(StickerPrintProgressCard* card) {
        return card->findChild<QProgressBar*>(QStringLiteral("sticker_print_bar"));
    }
};

TEST_F(ProgressCardTest, PreparingShowsTheLaidOutShareOnTheBar) {
    StickerPrintJob job(StickerPrintCountKind::transferred,
                        labelsOf({{QStringLiteral("น้ำดื่ม"), 10}}), QStringLiteral("50×30 มม."));
    StickerPrintProgressCard* card = show(job);
    for (int i = 0; i < 5; ++i) job.preparedLabel();
    EXPECT_EQ(text(card, "sticker_print_status"), QStringLiteral("กำลังเตรียมป้าย 5/10 ดวง"));
    EXPECT_EQ(text(card, "sticker_print_size"), QStringLiteral("ขนาด 50×30 มม."));
    ASSERT_TRUE(shown(card, "sticker_print_bar"));
    // Compares the share, not the raw value, so the bar is free to choose its own range: 5 of 10
    // labels is 0.5.
    EXPECT_DOUBLE_EQ(double(bar(card)->value()) / bar(card)->maximum(), 0.5);
    EXPECT_FALSE(shown(card, "sticker_print_current"));
    EXPECT_EQ(text(card, "sticker_print_hint"),
              QStringLiteral("จำนวนป้ายที่ส่งข้อมูลครบ · ป้ายที่เข้าเครื่องแล้วอาจยังพิมพ์ต่อหลังหยุด"));
}

TEST_F(ProgressCardTest, TheLabelInFlightIsNamedWithItsCopy) {
    StickerPrintJob job(StickerPrintCountKind::transferred,
                        labelsOf({{QStringLiteral("น้ำดื่ม"), 3}, {QStringLiteral("นมสด"), 2}}),
                        QString());
    StickerPrintProgressCard* card = show(job);
    for (int i = 0; i < 5; ++i) job.preparedLabel();
    job.connecting();
    // While connecting the first label is named before it is in flight.
    EXPECT_EQ(text(card, "sticker_print_current"), QStringLiteral("ดวงที่ 1: น้ำดื่ม · 1/3"));
    // Three completions use up the copies of the first product, so label 4 is the first copy of
    // the second one and reads 1/2.
    for (int i = 0; i < 3; ++i) {
        job.beginLabel();
        job.completeLabel();
    }
    // Between two labels nothing is in flight, so the name line is hidden although two labels
    // remain.
    EXPECT_FALSE(shown(card, "sticker_print_current"));
    job.beginLabel();
    EXPECT_EQ(text(card, "sticker_print_status"), QStringLiteral("กำลังพิมพ์ · ส่งแล้ว 3/5 ดวง"));
    EXPECT_EQ(text(card, "sticker_print_current"), QStringLiteral("ดวงที่ 4: นมสด · 1/2"));
    // The label in flight does not count until completeLabel: 3 of 5 is 0.6.
    EXPECT_DOUBLE_EQ(double(bar(card)->value()) / bar(card)->maximum(), 0.6);
    job.requestStop();
    EXPECT_EQ(text(card, "sticker_print_status"), QStringLiteral("กำลังหยุด · รอป้ายปัจจุบันส่งเสร็จ"));
    job.completeLabel();
    EXPECT_EQ(text(card, "sticker_print_status"), QStringLiteral("กำลังหยุดส่งป้ายที่เหลือ"));
}

TEST_F(ProgressCardTest, NiimbotStopsCountWhatThePrinterConfirmed) {
    const QList<StickerPrintLabel> ten = labelsOf({{QStringLiteral("น้ำส้ม"), 10}});
    StickerPrintJob job(StickerPrintCountKind::niimbot, ten, QString());
    StickerPrintProgressCard* card = show(job);
    for (int i = 0; i < 10; ++i) job.preparedLabel();
    for (int i = 0; i < 3; ++i) {
        job.beginLabel();
        job.completeLabel();
    }
    job.requestStop();
    // requestStop only asks; the final text with its count appears once stop ends the job.
    job.stop();
    EXPECT_EQ(text(card, "sticker_print_status"),
              QStringLiteral("หยุดพิมพ์แล้ว · เครื่องตอบรับแล้ว 3/10 ดวง"));
    EXPECT_TRUE(shown(card, "sticker_print_restart"));
    EXPECT_FALSE(shown(card, "sticker_print_bar"));
    EXPECT_EQ(text(card, "sticker_print_hint"),
              QStringLiteral("จำนวนตามผลตอบรับเครื่อง · หยุดหลังป้ายปัจจุบัน"));

    // Stopped before any label was begun. With 0 of 10 confirmed there is nothing to resume after,
    // so the restart hint stays hidden, unlike above with 3 of 10.
    StickerPrintJob early(StickerPrintCountKind::niimbot, ten, QString());
    StickerPrintProgressCard* second = show(early);
    early.requestStop();
    early.stop();
    EXPECT_EQ(text(second, "sticker_print_status"),
              QStringLiteral("หยุดพิมพ์แล้ว · เครื่องตอบรับแล้ว 0/10 ดวง"));
    EXPECT_FALSE(shown(second, "sticker_print_restart"));
}

TEST_F(ProgressCardTest, FailureShowsTheErrorAndTheRestartHint) {
    StickerPrintJob job(StickerPrintCountKind::transferred, labelsOf({{QStringLiteral("น้ำดื่ม"), 3}}),
                        QString());
    StickerPrintProgressCard* card = show(job);
    for (int i = 0; i < 3; ++i) job.preparedLabel();
    job.beginLabel();
    job.completeLabel();
    // The card takes its error text from the exception's message, while the status line keeps the
    // count reached before the failure.
    job.fail(std::make_exception_ptr(platform::StateError(QStringLiteral("เครื่องพิมพ์ไม่ตอบ"))));
    EXPECT_EQ(text(card, "sticker_print_status"), QStringLiteral("พิมพ์ไม่สำเร็จ · ส่งแล้ว 1/3 ดวง"));
    auto* error = card->findChild<PosElidedLabel*>(QStringLiteral("sticker_print_error"));
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), QStringLiteral("เครื่องพิมพ์ไม่ตอบ"));
    EXPECT_EQ(error->maxLines(), 3);
    EXPECT_TRUE(shown(card, "sticker_print_restart"));
}

TEST_F(ProgressCardTest, SystemDialogJobsShowNoBar) {
    StickerPrintJob job(StickerPrintCountKind::system, labelsOf({{QStringLiteral("น้ำดื่ม"), 3}}),
                        QString());
    StickerPrintProgressCard* card = show(job);
    for (int i = 0; i < 3; ++i) job.preparedLabel();
    job.openSystemDialog();
    EXPECT_EQ(text(card, "sticker_print_status"),
              QStringLiteral("เปิดหน้าต่างพิมพ์ของระบบ · เอกสาร 3 ดวง"));
    EXPECT_FALSE(shown(card, "sticker_print_bar"));
    EXPECT_EQ(text(card, "sticker_print_hint"),
              QStringLiteral("จำนวนที่พิมพ์จริงและการหยุดงานให้ตรวจในหน้าต่างพิมพ์ / คิวของระบบ"));
    // Ending the job changes the wording to a document handed over. It makes no claim about
    // printed labels, and the bar stays hidden.
    job.finishSystem(true);
    EXPECT_EQ(text(card, "sticker_print_status"), QStringLiteral("ส่งเอกสาร 3 ดวงให้ระบบพิมพ์แล้ว"));
    EXPECT_FALSE(shown(card, "sticker_print_bar"));
}

TEST_F(ProgressCardTest, OffScreenTheCardStopsListening) {
    StickerPrintJob job(StickerPrintCountKind::transferred, labelsOf({{QStringLiteral("น้ำดื่ม"), 4}}),
                        QString());
    StickerPrintProgressCard* card = show(job);
    EXPECT_TRUE(card->listening());
    card->hide();
    EXPECT_FALSE(card->listening());
    // The hidden card misses this step and keeps its old text, 0/4. Showing it must both listen
    // again and redraw from the job at once, or 1/4 would not appear until the next change.
    job.preparedLabel();
    EXPECT_EQ(text(card, "sticker_print_status"), QStringLiteral("กำลังเตรียมป้าย 0/4 ดวง"));
    card->show();
    EXPECT_TRUE(card->listening());
    EXPECT_EQ(text(card, "sticker_print_status"), QStringLiteral("กำลังเตรียมป้าย 1/4 ดวง"));
}

}  // namespace
}  // namespace korvanta
