#pragma once
// "/admin/settings/price-tag-form": how this till lays out its price tags
// and which label size it prints on. The page edits a copy of the sticker
// printer's form and label size, shows a live sample tag, and saves to this
// device only (never the shop profile or the cloud).
//
// Object names: "price_tag_defaults", "price_tag_preview", "price_tag_edit_positions",
// "price_tag_free_switch", chips "price_tag_rotation_<degrees>",
// "price_tag_layout_<style>", "price_tag_align_<align>", the layout note
// "price_tag_layout_note", the order hint "price_tag_order_hint", rows
// "price_tag_row_<field>" with "price_tag_handle_<field>",
// "price_tag_position_<field>" and "price_tag_show_<field>", switches
// "price_tag_original_price", "price_tag_baht_sign", "price_tag_barcode_text",
// and "price_tag_save".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QTransform>
#include <QWidget>
#include <map>

#include "app/domain/models/printer_config.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosChip;
class StickerLabelSizePicker;

// Registers the page of "/admin/settings/price-tag-form".
void registerPriceTagFormPage(platform::EngineContext& ctx);

// The default form: standard, left, 0°, field order, category and border off.
PriceTagFormConfig defaultPriceTagForm();
// "HOT SALE" applied to form in one change.
PriceTagFormConfig withHotSalePreset(PriceTagFormConfig form);

// The live sample tag: the label as it runs through the printer, with the
// content laid out before rotation and turned clockwise into the box.
class PriceTagPreviewCard : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPxPerMm = 3.2;
    static constexpr double kMaxWidth = 320;

    explicit PriceTagPreviewCard(QWidget* parent = nullptr);
    void setLabel(const PriceTagFormConfig& form, double widthMm, double heightMm);
    const PriceTagFormConfig& form() const { return form_; }

    // The box of a label in preview pixels: 3.2 px per mm, width at most 320.
    static QSizeF boxSize(double widthMm, double heightMm);
    QSizeF boxSize() const { return boxSize(widthMm_, heightMm_); }
    double contentWidthMm() const;
    double contentHeightMm() const;
    QSizeF contentSize() const;
    // Maps content pixels onto box pixels.
    QTransform contentTransform() const;

    enum class Drawing { canvas, standard, hotSale };
    Drawing drawing() const;

    // One row of the standard drawing, in content pixels.
    struct Row {
        PriceTagField field;
        QRectF rect;
    };
    // The standard drawing's stack of visible fields, top to bottom.
    static QList<Row> standardRows(const PriceTagFormConfig& form, const QSizeF& content,
                                   double contentHeightMm);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintStandard(QPainter& p, const QSizeF& content) const;
    void paintHotSale(QPainter& p, const QSizeF& content) const;
    PriceTagFormConfig form_;
    double widthMm_ = 50;
    double heightMm_ = 30;
};

class SettingsPriceTagFormPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPriceTagFormPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~SettingsPriceTagFormPage() override;

    const PriceTagFormConfig& form() const { return form_; }
    const QList<PriceTagField>& order() const { return order_; }
    StickerLabelSize labelSize() const { return labelSize_; }
    double customWidthMm() const { return customWidthMm_; }
    double customHeightMm() const { return customHeightMm_; }
    PriceTagPreviewCard* preview() const { return preview_; }
    StickerLabelSizePicker* sizePicker() const { return sizePicker_; }

    // The working label: the page's size and form on the shop's link settings.
    StickerPrinterConfig stickerDraft() const;
    // The editor's content size: the label's, swapped for 90° and 270°.
    std::pair<double, double> editorSizeMm() const;

    void patch(const PriceTagFormConfig& form);
    void commitOrder(const QList<PriceTagField>& order);
    // newIndex counts positions after the row is taken out.
    void onReorderItem(int oldIndex, int newIndex);
    void editPositions();
    void save();
    bool isSaving() const { return saving_; }

private:
    void refresh();
    void rebuildRows();
    QWidget* toggle(const QString& title, QCheckBox** box, const char* objectName);
    static QCoro::Task<void> runEditor(QPointer<SettingsPriceTagFormPage> self,
                                       PriceTagFormConfig form, double widthMm, double heightMm);
    static QCoro::Task<void> runSave(QPointer<SettingsPriceTagFormPage> self,
                                     platform::EngineContext* ctx);

    platform::EngineContext* ctx_;
    PriceTagFormConfig form_;
    StickerLabelSize labelSize_ = StickerLabelSize::mm50x30;
    double customWidthMm_ = 50;
    double customHeightMm_ = 30;
    QList<PriceTagField> order_;
    bool saving_ = false;

    QLabel* previewHead_ = nullptr;
    PriceTagPreviewCard* preview_ = nullptr;
    QWidget* freeRow_ = nullptr;
    QCheckBox* freeSwitch_ = nullptr;
    StickerLabelSizePicker* sizePicker_ = nullptr;
    std::map<PriceTagRotation, PosChip*> rotationChips_;
    std::map<PriceTagLayoutStyle, PosChip*> layoutChips_;
    std::map<PriceTagAlign, PosChip*> alignChips_;
    QLabel* layoutNote_ = nullptr;
    QLabel* orderHint_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QWidget* originalRow_ = nullptr;
    QCheckBox* originalSwitch_ = nullptr;
    QWidget* bahtRow_ = nullptr;
    QCheckBox* bahtSwitch_ = nullptr;
    QWidget* barcodeTextRow_ = nullptr;
    QCheckBox* barcodeTextSwitch_ = nullptr;
};

}  // namespace korvanta
