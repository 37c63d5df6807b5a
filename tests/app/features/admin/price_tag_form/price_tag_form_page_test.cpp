/*
 * Drives the price-tag form page in a real window and checks three places its state can live: the
 * form held by the page, the sticker settings in the provider cell, and the JSON in the
 * preferences. Tests that need particular settings put them in the cell before opening the page,
 * then click controls found by object name and compare those places. Edits stay in the page until
 * the save button is clicked, so several tests also check that the cell or the preferences did not
 * move. Work that finishes later, such as a save or a closing dialog, is waited for before its
 * result is read.
 */
#include <QLabel>

#include "app/core/shop_scope/device_settings_scope.h"
#include "app/core/ui/pos_chip.h"
#include "app/services/settings/shop_printer_settings_store.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "price_tag_test_support.h"

namespace korvanta {
namespace {

using testing::kTagShop;
using testing::PriceTagScreenTest;

// One preference key holds the slip printer, the sticker printer and the card reader as parts of a
// single JSON object, so saving one part rewrites the text that also carries the others.
const QString kPrinterKey = QLatin1String(DeviceSettingsScope::kPrinterKey);

// Asks the preview's static row function for the rows, using the form and content size the preview
// holds now. The answer does not come from painted widgets, and fields that are switched off do
// not appear in it.
QList<PriceTagField> stacked(SettingsPriceTagFormPage* page) {
    const PriceTagPreviewCard* p = page->preview();
    QList<PriceTagField> out;
    for (const auto& row :
         PriceTagPreviewCard::standardRows(p->form(), p->contentSize(), p->contentHeightMm()))
        out << row.field;
    return out;
}

class PriceTagFormPageTest : public PriceTagScreenTest {
public:
    QCheckBox* box(SettingsPriceTagFormPage* page, const QString& name) {
        return child<QCheckBox>(page, name);
    }
    // A missing label gives an empty string, so the caller's comparison fails instead of the test
    // crashing on a null pointer.
    QString rowPosition(SettingsPriceTagFormPage* page, const char* field) {
        auto* label =
            child<QLabel>(page, QStringLiteral("price_tag_position_") + QLatin1String(field));
        return label ? label->text() : QString();
    }
    // A key that was never written reads as an empty string, which lets tests use isEmpty() to
    // show that nothing was saved.
    QString stored() { return engine.prefs->getString(kPrinterKey).value_or(QString()); }
    platform::Json storedJson() { return platform::jsonParse(stored()); }
};

// Saving rewrites the whole printer entry, so this test fills in all three devices first and then
// changes only the label width. The border is stored as on to show that the page turns it off both
// on screen and in what it saves.
TEST_F(PriceTagFormPageTest, SavingKeepsTheOtherDevicesAndTheBorderOff) {
    ShopSettings settings = engine.ctx->providers().read(shopSettingsProvider);
    settings.slipPrinter.paperSize = SlipPaperSize::mm80;
    settings.slipPrinter.device.host = QStringLiteral("192.168.1.50");
    settings.idCardReader.device.deviceName = QStringLiteral("ACS ACR39U");
    settings.stickerPrinter.form.showBorder = true;
    settings.stickerPrinter.device.host = QStringLiteral("192.168.1.60");
    settings.stickerPrinter.dpi = 300;
    engine.ctx->providers().set(shopSettingsProvider, settings);
    // The preferences are seeded with the same values as the cell. Without this the comparison of
    // the slip printer and the card reader after the save would have no earlier text to compare
    // with.
    ASSERT_TRUE(engine.run(ShopPrinterSettingsStore::save(*engine.ctx, settings.slipPrinter,
                                                          settings.stickerPrinter,
                                                          settings.idCardReader, kTagShop)));
    // The snapshot has to be taken before the page opens, so that it holds the text as it was
    // before the page could write.
    const platform::Json before = storedJson();

    SettingsPriceTagFormPage* page = openPage();
    EXPECT_FALSE(page->form().showBorder);
    EXPECT_EQ(child<QLabel>(page, "price_tag_preview_head")->text(),
              QStringLiteral("ตัวอย่างข้อมูลที่จะพิมพ์ · 50×30 มม."));

    // The width field exists only while the custom size is chosen, so this click must come before
    // widthField() is asked for.
    click(page, "sticker_size_custom");
    MmField* width = page->sizePicker()->widthField();
    ASSERT_NE(width, nullptr);
    width->setText(QStringLiteral("52,5"));
    // Setting the text from code does not emit editingFinished, so the signal is sent by hand to
    // commit the value. The comma is read as a decimal point, which turns "52,5" into 52.5.
    Q_EMIT width->editingFinished();
    EXPECT_DOUBLE_EQ(page->customWidthMm(), 52.5);
    shot(window.get(), QStringLiteral("price_tag_form_custom"));

    click(page, "price_tag_save");
    ASSERT_TRUE(runUntil([this] { return !notice().isEmpty(); }, 200));
    EXPECT_EQ(notice(), QStringLiteral("บันทึกแล้ว · ขนาด 52.5×30 มม. (กำหนดเอง)"));

    const platform::Json after = storedJson();
    // Comparing the dumped text of a whole part catches a lost or altered member without naming
    // each one.
    EXPECT_EQ(platform::jsonDump(after["slip"]), platform::jsonDump(before["slip"]));
    EXPECT_EQ(platform::jsonDump(after["idCardReader"]),
              platform::jsonDump(before["idCardReader"]));
    const StickerPrinterConfig saved = StickerPrinterConfig::fromJson(after["sticker"]);
    EXPECT_FALSE(saved.form.showBorder);
    EXPECT_EQ(saved.labelSize, StickerLabelSize::custom);
    EXPECT_DOUBLE_EQ(saved.customWidthMm, 52.5);
    // Link settings and the rest of the printer stay as stored.
    EXPECT_EQ(saved.device.host, QStringLiteral("192.168.1.60"));
    EXPECT_EQ(saved.dpi, 300);
    // The cell must hold the same result as the preferences, since other code reads the settings
    // from there.
    EXPECT_EQ(sticker().labelSize, StickerLabelSize::custom);
    EXPECT_FALSE(sticker().form.showBorder);
}

// The cell takes the new form even though the write to the preferences fails. The new layout is
// therefore in use in the running app, while the stored text stays empty because nothing was there
// before.
TEST_F(PriceTagFormPageTest, ARefusedWriteSaysSoAndTheCellStillHoldsTheForm) {
    SettingsPriceTagFormPage* page = openPage();
    click(page, "price_tag_layout_compact");
    // The fault covers only this key and is set before the save click, so the first write of the
    // printer entry is the one refused.
    engine.prefs->faults().refuseWrites(kPrinterKey);
    click(page, "price_tag_save");
    ASSERT_TRUE(runUntil([this] { return !notice().isEmpty(); }, 200));
    EXPECT_EQ(notice(), QStringLiteral("บันทึกในเครื่องไม่สำเร็จ กรุณาตรวจพื้นที่ว่างแล้วลองอีกครั้ง"));
    EXPECT_EQ(sticker().form.layout, PriceTagLayoutStyle::compact);
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(PriceTagFormPageTest, LayoutChipsPresetsAndDefaults) {
    SettingsPriceTagFormPage* page = openPage();
    // Right alignment is chosen first so that the centre alignment checked below proves that
    // picking a layout replaced it.
    click(page, "price_tag_align_right");
    click(page, "price_tag_layout_hotSale");
    EXPECT_EQ(page->preview()->drawing(), PriceTagPreviewCard::Drawing::hotSale);
    EXPECT_EQ(child<QLabel>(page, "price_tag_layout_note")->text(),
              QStringLiteral("สำหรับสติกเกอร์ HOT SALE สำเร็จรูป · พิมพ์เฉพาะข้อมูล"));
    shot(window.get(), QStringLiteral("price_tag_form_hot_sale"));
    click(page, "price_tag_layout_standard");
    const PriceTagFormConfig& f = page->form();
    EXPECT_EQ(f.layout, PriceTagLayoutStyle::standard);
    EXPECT_FALSE(f.showCategory);
    EXPECT_FALSE(f.showUnit);
    EXPECT_FALSE(f.showBahtSign);
    EXPECT_EQ(f.align, PriceTagAlign::center);
    EXPECT_TRUE(child<PosChip>(page, "price_tag_layout_standard")->isSelected());

    // The price off greys its two extras and keeps their values.
    box(page, QStringLiteral("price_tag_show_price"))->click();
    EXPECT_FALSE(page->form().showPrice);
    EXPECT_FALSE(box(page, QStringLiteral("price_tag_original_price"))->isEnabled());
    EXPECT_FALSE(box(page, QStringLiteral("price_tag_baht_sign"))->isEnabled());
    // The barcode text does not depend on the price, so it stays enabled while the two price
    // extras are greyed.
    EXPECT_TRUE(box(page, QStringLiteral("price_tag_barcode_text"))->isEnabled());
    EXPECT_TRUE(page->form().showOriginalPrice);
    EXPECT_TRUE(box(page, QStringLiteral("price_tag_original_price"))->isChecked());

    // The size is moved off 50×30 before the defaults are restored, to show that the label size is
    // not part of that reset: the form returns to its defaults while the page stays at 60×40.
    click(page, "sticker_size_mm60x40");
    click(page, "price_tag_rotation_180");
    click(page, "price_tag_defaults");
    const PriceTagFormConfig d = page->form();
    EXPECT_EQ(platform::jsonDump(d.toJson()), platform::jsonDump(defaultPriceTagForm().toJson()));
    EXPECT_EQ(page->labelSize(), StickerLabelSize::mm60x40);
    // None of these clicks saved anything, so the preferences are empty and the cell still has
    // 50×30.
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(sticker().labelSize, StickerLabelSize::mm50x30);
}

TEST_F(PriceTagFormPageTest, DraggingAHandleReordersTheRowsAndThePreview) {
    SettingsPriceTagFormPage* page = openPage();
    QWidget* handle = child<QWidget>(page, "price_tag_handle_shopName");
    QWidget* priceRow = child<QWidget>(page, "price_tag_row_price");
    QWidget* unitRow = child<QWidget>(page, "price_tag_row_unit");
    ASSERT_TRUE(handle && priceRow && unitRow);
    // Just below the price row's centre, above the unit row's.
    const QPointF target = priceRow->mapToGlobal(QPointF(20, priceRow->height() * 0.9));
    // The step is the distance between two global points, the target and the grab point at (10,
    // 10) in the handle, so the pointer ends exactly on the target.
    drag(handle, QPointF(10, 10), {target - handle->mapToGlobal(QPointF(10, 10))});
    // The order counts hidden fields too. Category, product name and price now come first, so shop
    // name has index 3, which its row label shows as position 4.
    EXPECT_EQ(page->order().at(3), PriceTagField::shopName);
    EXPECT_EQ(page->form().fieldOrder, page->order());
    EXPECT_EQ(rowPosition(page, "shopName"), QStringLiteral("ลำดับที่ 4"));
    EXPECT_EQ(rowPosition(page, "category"), QStringLiteral("ลำดับที่ 1"));
    // The preview shows category off: shop name comes third of what is drawn.
    const QList<PriceTagField> drawn = stacked(page);
    EXPECT_EQ(drawn, (QList<PriceTagField>{PriceTagField::productName, PriceTagField::price,
                                           PriceTagField::shopName, PriceTagField::unit,
                                           PriceTagField::barcode}));
    // Newly shown, category takes the first row and shop name the fourth.
    box(page, QStringLiteral("price_tag_show_category"))->click();
    EXPECT_EQ(stacked(page).indexOf(PriceTagField::shopName), 3);
    EXPECT_EQ(page->order().at(3), PriceTagField::shopName);
}

// Covers two states that are easy to break: boxes that are stored while free layout is off, and a
// form in which no field is visible.
TEST_F(PriceTagFormPageTest, StoredBoxesWithoutFreeLayoutAndAnEmptyForm) {
    StickerPrinterConfig s;
    s.form.fieldBoxes.set(PriceTagField::price, PriceTagFieldBox{0.1, 0.1, 0.5, 0.4});
    s.form.freeLayout = false;
    setSticker(s);
    SettingsPriceTagFormPage* page = openPage();
    QCheckBox* free = box(page, QStringLiteral("price_tag_free_switch"));
    // One stored box is enough for the switch to be offered, but the standard drawing stays until
    // it is turned on.
    EXPECT_TRUE(free->isVisibleTo(page));
    EXPECT_FALSE(free->isChecked());
    EXPECT_EQ(page->preview()->drawing(), PriceTagPreviewCard::Drawing::standard);
    free->click();
    EXPECT_EQ(page->preview()->drawing(), PriceTagPreviewCard::Drawing::canvas);
    EXPECT_EQ(child<QLabel>(page, "price_tag_order_hint")->text(),
              QStringLiteral("สวิตช์เพื่อเปิด/ปิดช่อง · ตำแหน่งใช้จากการลากจัดเอง"));
    shot(window.get(), QStringLiteral("price_tag_form_free"));
    free->click();
    // Turning free layout off changes the drawing only; the stored box is kept so that it can be
    // used again.
    EXPECT_EQ(page->form().fieldBoxes.size(), 1);

    // A click toggles the box, so only fields that are visible now are clicked; clicking a hidden
    // one would show it.
    for (const auto& [f, key] : kPriceTagFieldNames)
        if (page->form().isVisible(f))
            box(page, QStringLiteral("price_tag_show_") + QLatin1String(key))->click();
    EXPECT_TRUE(stacked(page).isEmpty());
    click(page, "price_tag_edit_positions");
    PriceTagPositionEditor* e = editor();
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->findChildren<PosChip*>().isEmpty());
    click(e, "price_tag_apply_positions");
    ASSERT_TRUE(runUntil([this] { return !dialogOpen(); }, 200));
    // The dialog can be gone before the page has handled its result, so the event loop runs a
    // little longer before the form is checked.
    runFor(30);
    EXPECT_TRUE(page->form().freeLayout);
    // Applying fills in a box for each of the six fields, though only the price had one before and
    // none is visible.
    EXPECT_EQ(page->form().fieldBoxes.size(), 6);
}

TEST_F(PriceTagFormPageTest, PreviewBoxesAndTheTurnedEditor) {
    struct Case {
        double w, h, boxW, boxH;
    };
    // At 3.2 pixels per millimetre 50×30 gives 160×96 and 100×50 gives 320×160. At that scale
    // 150×120 would be 480 wide, but it comes out at 320, and the height keeps the ratio: 320 ×
    // 120 / 150 = 256.
    for (const Case& c :
         {Case{50, 30, 160, 96}, Case{100, 50, 320, 160}, Case{150, 120, 320, 256}}) {
        const QSizeF size = PriceTagPreviewCard::boxSize(c.w, c.h);
        EXPECT_NEAR(size.width(), c.boxW, 1e-9) << c.w << "x" << c.h;
        EXPECT_NEAR(size.height(), c.boxH, 1e-9) << c.w << "x" << c.h;
    }

    SettingsPriceTagFormPage* page = openPage();
    click(page, "price_tag_rotation_90");
    PriceTagPreviewCard* p = page->preview();
    // The preview box keeps the label's own shape when the print is turned; only the content
    // inside it swaps its sides, from 160×96 to 96×160.
    EXPECT_EQ(p->size(), QSize(160, 96));
    EXPECT_EQ(p->contentSize(), QSizeF(96, 160));
    // A quarter clockwise: the content's top-left lands on the box's top-right.
    EXPECT_EQ(p->contentTransform().map(QPointF(0, 0)), QPointF(160, 0));
    // With the first point this fixes the turn as (x, y) to (160 - y, x): (96, 0) lands on (160,
    // 96), the bottom-right corner of the box.
    EXPECT_EQ(p->contentTransform().map(QPointF(96, 0)), QPointF(160, 96));
    EXPECT_EQ(page->editorSizeMm(), std::make_pair(30.0, 50.0));
    shot(window.get(), QStringLiteral("price_tag_form_rotated"));

    click(page, "price_tag_edit_positions");
    PriceTagPositionEditor* e = editor();
    ASSERT_NE(e, nullptr);
    runFor(30);
    // 30 wide and 50 high: the height limit gives 7.2 px per mm.
    EXPECT_EQ(e->canvas()->size(), QSize(216, 360));
    // The move changes only the form inside the editor. Closing without applying drops it, so the
    // page ends with no boxes and free layout still off.
    e->change(PriceTagField::price, QPointF(0.3, 0));
    click(e, "price_tag_editor_close");
    ASSERT_TRUE(runUntil([this] { return !dialogOpen(); }, 200));
    runFor(30);
    EXPECT_FALSE(page->form().freeLayout);
    EXPECT_TRUE(page->form().fieldBoxes.isEmpty());
}

}  // namespace
}  // namespace korvanta
