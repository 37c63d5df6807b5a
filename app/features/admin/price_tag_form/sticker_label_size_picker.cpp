/*
 * Lets the user choose a sticker size from preset chips or type a custom width and height. A chip
 * click or a committed field only reports through the callback; the shown choice changes when the
 * owner calls setValues, which runs refresh. refresh marks the chip and creates, updates or drops
 * the two fields depending on whether custom is chosen. MmField parses, clamps and formats a typed
 * number and reports it only when it differs from the value it holds.
 */
#include "app/features/admin/price_tag_form/sticker_label_size_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "platform/json/json.h"

namespace korvanta {

namespace {

// The fields clamp to these and the note below them prints them, so both stay in step.
constexpr double kMinWidth = 20, kMaxWidth = 150, kMinHeight = 15, kMaxHeight = 120;

const StickerLabelSize kSizes[] = {StickerLabelSize::mm40x30, StickerLabelSize::mm50x30,
                                   StickerLabelSize::mm60x40, StickerLabelSize::mm100x50,
                                   StickerLabelSize::custom};

// A finite number from trimmed text with "," read as "."; none otherwise.
std::optional<double> readNumber(const QString& text) {
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

// ---- millimetre field ----------------------------------------------------------

MmField::MmField(const QString& label, double value, double lowest, double highest,
                 std::function<void(double)> onChanged, QWidget* parent)
    : QLineEdit(parent),
      value_(value),
      lowest_(lowest),
      highest_(highest),
      onChanged_(std::move(onChanged)) {
    setAccessibleName(label);
    setPlaceholderText(label);
    setMinimumHeight(40);
    setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhNoPredictiveText);
    setText(fmt(value));
    connect(this, &QLineEdit::editingFinished, this, [this] { commit(text()); });
}

// 40 shows as "40" and 40.26 as "40.3"; only the text is rounded, not the value held.
QString MmField::fmt(double value) {
    if (value == std::round(value)) return QString::number(qint64(std::round(value)));
    return QString::number(value, 'f', 1);
}

void MmField::setValue(double value) {
    // An equal value leaves half-typed text alone. No path here calls onChanged_, so the owner can
    // pass a reported value back without a loop.
    if (value == value_) return;
    value_ = value;
    const QString shown = fmt(value);
    if (text() != shown) setText(shown);
}

// In a field limited to 20–150, 200 becomes 150 and that is what gets reported; text that is no
// number falls back to the last value and reports nothing.
void MmField::commit(const QString& typed) {
    const std::optional<double> number = readNumber(typed);
    if (!number) {
        setText(fmt(value_));
        return;
    }
    const double clamped = std::clamp(*number, lowest_, highest_);
    setText(fmt(clamped));
    // The text is already rewritten at this point, so "50,0" over a held 50 ends up as "50"
    // without a report.
    if (clamped == value_) return;
    // The owner passes the value back in; until then this one stands.
    value_ = clamped;
    if (onChanged_) onChanged_(clamped);
}

// A field reading 0 is selected whole after a click, so the next digit replaces the zero.
void MmField::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    const std::optional<double> number = readNumber(text());
    if (number && *number == 0) selectAll();
}

// ---- picker --------------------------------------------------------------------

QString StickerLabelSizePicker::chipText(StickerLabelSize size) {
    switch (size) {
        case StickerLabelSize::mm40x30:
            return QStringLiteral("40×30 มม.");
        case StickerLabelSize::mm50x30:
            return QStringLiteral("50×30 มม.");
        case StickerLabelSize::mm60x40:
            return QStringLiteral("60×40 มม.");
        case StickerLabelSize::mm100x50:
            return QStringLiteral("100×50 มม.");
        case StickerLabelSize::custom:
            return QStringLiteral("กำหนดเอง");
    }
    return {};
}

StickerLabelSizePicker::StickerLabelSizePicker(
    StickerLabelSize size, double customWidthMm, double customHeightMm,
    std::function<void(const StickerLabelSizeChange&)> onChanged, QWidget* parent)
    : QWidget(parent),
      size_(size),
      widthMm_(customWidthMm),
      heightMm_(customHeightMm),
      onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("sticker_label_size_picker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* chipRow = new QWidget(this);
    auto* wrap = new PosWrapLayout(chipRow, 8, 8);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (StickerLabelSize s : kSizes) {
        auto* chip = new PosChip(chipText(s), std::nullopt, chipRow);
        chip->setObjectName(QStringLiteral("sticker_size_") +
                            platform::json::enumName(s, kStickerLabelSizeNames));
        connect(chip, &QAbstractButton::clicked, this, [this, s] {
            // Only labelSize is set, and size_ stays as it was: the chip shows as selected once
            // the owner calls setValues.
            StickerLabelSizeChange change;
            change.labelSize = s;
            if (onChanged_) onChanged_(change);
        });
        wrap->addWidget(chip);
        chips_[s] = chip;
    }
    column->addWidget(chipRow);
    // A permanent place in the column for the custom fields, which come and go inside it.
    customHost_ = new QWidget(this);
    auto* hostLayout = new QVBoxLayout(customHost_);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(customHost_);
    refresh();
}

void StickerLabelSizePicker::setValues(StickerLabelSize size, double customWidthMm,
                                       double customHeightMm) {
    size_ = size;
    widthMm_ = customWidthMm;
    heightMm_ = customHeightMm;
    refresh();
}

void StickerLabelSizePicker::refresh() {
    for (auto& [s, chip] : chips_) chip->setSelected(s == size_);
    const bool custom = size_ == StickerLabelSize::custom;
    if (!custom) {
        // The fields live only while custom is chosen; the values stay with the owner.
        if (custom_) {
            // Hidden at once but deleted later, because this can run inside a callback from one of
            // the fields being dropped.
            custom_->hide();
            custom_->deleteLater();
        }
        custom_ = nullptr;
        // widthField and heightField return null from here until custom is chosen again.
        width_ = height_ = nullptr;
        return;
    }
    // The existing fields are updated and not rebuilt, so the one being edited does not lose
    // focus.
    if (custom_) {
        width_->setValue(widthMm_);
        height_->setValue(heightMm_);
        return;
    }
    custom_ = new QWidget(customHost_);
    auto* column = new QVBoxLayout(custom_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // Each field passes its own number and none for the other, which keeps to one set member per
    // change.
    const auto report = [this](std::optional<double> w, std::optional<double> h) {
        StickerLabelSizeChange change;
        change.customWidthMm = w;
        change.customHeightMm = h;
        if (onChanged_) onChanged_(change);
    };
    const auto labelled = [this, row](const QString& label, MmField* field) {
        auto* box = new QVBoxLayout;
        box->setSpacing(2);
        auto* caption = new QLabel(label, custom_);
        PosTheme::thai(PosTheme::color(PosColors::slate), 12, 600).applyTo(caption);
        box->addWidget(caption);
        box->addWidget(field);
        row->addLayout(box, 1);
    };
    width_ = new MmField(
        QStringLiteral("กว้าง (มม.)"), widthMm_, kMinWidth, kMaxWidth,
        [report](double v) { report(v, std::nullopt); }, custom_);
    width_->setObjectName(QStringLiteral("sticker_custom_width"));
    labelled(QStringLiteral("กว้าง (มม.)"), width_);
    height_ = new MmField(
        QStringLiteral("สูง (มม.)"), heightMm_, kMinHeight, kMaxHeight,
        [report](double v) { report(std::nullopt, v); }, custom_);
    height_->setObjectName(QStringLiteral("sticker_custom_height"));
    labelled(QStringLiteral("สูง (มม.)"), height_);
    column->addLayout(row);
    auto* note = new QLabel(
        QStringLiteral("ช่วงที่รองรับ กว้าง ") + MmField::fmt(kMinWidth) + QStringLiteral("–") +
            MmField::fmt(kMaxWidth) + QStringLiteral(" · สูง ") + MmField::fmt(kMinHeight) +
            QStringLiteral("–") + MmField::fmt(kMaxHeight) + QStringLiteral(" มม."),
        custom_);
    note->setObjectName(QStringLiteral("sticker_size_note"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(note);
    column->addWidget(note);
    customHost_->layout()->addWidget(custom_);
    // A child made under a visible parent stays hidden until it is shown.
    custom_->show();
}

}  // namespace korvanta
