/*
 * Tests the millimetre text format and the label size picker that uses it. The picker reports a
 * change through a callback, and its owner answers with setValues(), which decides what the picker
 * shows next. The fixture plays that owner and records each change, so a test can compare the text
 * on screen with what was reported.
 */
#include <QLabel>
#include <algorithm>

#include "price_tag_test_support.h"

namespace korvanta {
namespace {

using testing::PriceTagScreenTest;

// A fraction is shown with one decimal. Whether a number is whole is judged before rounding, so
// 20.04 becomes "20.0" and not "20".
TEST(MmFieldFormat, WholeNumbersLoseTheirDecimals) {
    EXPECT_EQ(MmField::fmt(50), QStringLiteral("50"));
    EXPECT_EQ(MmField::fmt(52.5), QStringLiteral("52.5"));
    EXPECT_EQ(MmField::fmt(20.04), QStringLiteral("20.0"));
    EXPECT_EQ(MmField::fmt(0), QStringLiteral("0"));
}

class SizePickerTest : public PriceTagScreenTest {
public:
    // A picker whose owner passes every change back in, as the page does.
    void build(StickerLabelSize size, double w = 50, double h = 30) {
        size_ = size;
        w_ = w;
        h_ = h;
        // The callback uses the picker member, which is assigned only once the constructor
        // returns, so it relies on no change being reported during construction. Only the members
        // present in a change are copied.
        picker = new StickerLabelSizePicker(size_, w_, h_, [this](const StickerLabelSizeChange& c) {
            changes.push_back(c);
            if (c.labelSize) size_ = *c.labelSize;
            if (c.customWidthMm) w_ = *c.customWidthMm;
            if (c.customHeightMm) h_ = *c.customHeightMm;
            picker->setValues(size_, w_, h_);
        });
        nav->pushPage(picker);
        runFor(30);
    }
    // A failed ASSERT here leaves only this helper, not the test that called it.
    void commit(MmField* field, const QString& text) {
        ASSERT_NE(field, nullptr);
        field->setText(text);
        Q_EMIT field->editingFinished();
    }

    StickerLabelSizePicker* picker = nullptr;
    QList<StickerLabelSizeChange> changes;
    StickerLabelSize size_{};
    double w_ = 0, h_ = 0;
};

TEST_F(SizePickerTest, TypedValuesAreReadClampedAndReportedOnce) {
    build(StickerLabelSize::custom, 50, 30);
    MmField* width = picker->widthField();
    MmField* height = picker->heightField();
    ASSERT_TRUE(width && height);
    EXPECT_EQ(child<QLabel>(picker, "sticker_size_note")->text(),
              QStringLiteral("ช่วงที่รองรับ กว้าง 20–150 · สูง 15–120 มม."));

    struct Case {
        const char* typed;
        const char* shown;
        std::optional<double> reported;
    };
    // The cases run in order on one field, and each starts from the value the last one left. That
    // is why "abc" falls back to 52.5. The last case shows that rounding affects the text only:
    // the field shows 20.0 but reports 20.04.
    const Case cases[] = {
        {"10", "20", 20},          // below the floor
        {" 52,5 ", "52.5", 52.5},  // comma as decimal point
        {"abc", "52.5", std::nullopt},
        {"", "52.5", std::nullopt},
        {"52.5", "52.5", std::nullopt},  // the value already set
        {"20.04", "20.0", 20.04},
    };
    for (const Case& c : cases) {
        // The list is emptied for each case, so a size of 1 means that this commit reported
        // exactly once.
        changes.clear();
        commit(width, QString::fromUtf8(c.typed));
        EXPECT_EQ(width->text(), QString::fromUtf8(c.shown)) << c.typed;
        if (c.reported) {
            ASSERT_EQ(changes.size(), 1) << c.typed;
            EXPECT_DOUBLE_EQ(*changes.first().customWidthMm, *c.reported);
            EXPECT_FALSE(changes.first().labelSize || changes.first().customHeightMm);
        } else {
            EXPECT_TRUE(changes.isEmpty()) << c.typed;
        }
    }
    changes.clear();
    commit(height, QStringLiteral("200"));
    EXPECT_EQ(height->text(), QStringLiteral("120"));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_DOUBLE_EQ(*changes.first().customHeightMm, 120);
    shot(window.get(), QStringLiteral("sticker_size_custom"));
}

TEST_F(SizePickerTest, PresetsHideTheFieldsAndCustomShowsTheKeptValues) {
    // A height of 0 lies below the 15 mm floor, but the limits apply to typed text; a value from
    // the owner is shown as it is.
    build(StickerLabelSize::custom, 64, 0);
    MmField* height = picker->heightField();
    ASSERT_NE(height, nullptr);
    // A zero is selected whole by a tap, so typing replaces it.
    tap(height);
    EXPECT_EQ(height->selectedText(), QStringLiteral("0"));

    // An owner's new value replaces the text; typing in progress on an
    // unchanged value is left alone.
    picker->widthField()->setText(QStringLiteral("6"));
    picker->setValues(StickerLabelSize::custom, 64, 0);
    EXPECT_EQ(picker->widthField()->text(), QStringLiteral("6"));
    picker->setValues(StickerLabelSize::custom, 70, 0);
    EXPECT_EQ(picker->widthField()->text(), QStringLiteral("70"));
    // Calling setValues() directly bypasses the callback, so the fixture still holds 64. Without
    // this line the next click would hand 64 back, and the final check for 70 would fail.
    w_ = 70;

    click(picker, "sticker_size_mm50x30");
    runFor(20);
    EXPECT_EQ(picker->widthField(), nullptr);
    // findChild() also finds hidden widgets, so this shows that the field is gone and not just out
    // of sight.
    EXPECT_EQ(picker->findChild<MmField*>(QStringLiteral("sticker_custom_width")), nullptr);
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(changes.last().labelSize, StickerLabelSize::mm50x30);
    // Choosing the current size reports it again.
    click(picker, "sticker_size_mm50x30");
    EXPECT_EQ(
        std::count_if(changes.begin(), changes.end(),
                      [](const StickerLabelSizeChange& c) { return c.labelSize.has_value(); }),
        2);

    click(picker, "sticker_size_custom");
    ASSERT_NE(picker->widthField(), nullptr);
    EXPECT_EQ(picker->widthField()->text(), QStringLiteral("70"));
    EXPECT_EQ(picker->heightField()->text(), QStringLiteral("0"));
}

}  // namespace
}  // namespace korvanta
