#pragma once
// The label size of this till's label printer: four preset chips and a
// custom width and height in mm. The owner keeps the values and passes them
// back in after every change; nothing is stored here.
//
// Object names: chips "sticker_size_<size>", fields "sticker_custom_width"
// and "sticker_custom_height", the note "sticker_size_note".

#include <QLineEdit>
#include <QString>
#include <functional>
#include <map>
#include <optional>

#include "app/domain/models/printer_config.h"

class QLabel;

namespace korvanta {

class PosChip;

// Exactly one of the three is set.
struct StickerLabelSizeChange {
    std::optional<StickerLabelSize> labelSize;
    std::optional<double> customWidthMm;
    std::optional<double> customHeightMm;
};

// A decimal number field in mm: commits on editing finished (return or
// focus loss), clamps and reports only a real change.
class MmField : public QLineEdit {
    Q_OBJECT
public:
    MmField(const QString& label, double value, double lowest, double highest,
            std::function<void(double)> onChanged, QWidget* parent = nullptr);

    double value() const { return value_; }
    // The owner's value: the text follows unless it already reads so.
    void setValue(double value);
    void commit(const QString& text);
    // Whole numbers without decimals, any other with exactly one.
    static QString fmt(double value);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double value_;
    double lowest_;
    double highest_;
    std::function<void(double)> onChanged_;
};

class StickerLabelSizePicker : public QWidget {
    Q_OBJECT
public:
    StickerLabelSizePicker(StickerLabelSize size, double customWidthMm, double customHeightMm,
                           std::function<void(const StickerLabelSizeChange&)> onChanged,
                           QWidget* parent = nullptr);

    void setValues(StickerLabelSize size, double customWidthMm, double customHeightMm);
    static QString chipText(StickerLabelSize size);

    MmField* widthField() const { return width_; }
    MmField* heightField() const { return height_; }

private:
    void refresh();

    StickerLabelSize size_;
    double widthMm_;
    double heightMm_;
    std::function<void(const StickerLabelSizeChange&)> onChanged_;
    std::map<StickerLabelSize, PosChip*> chips_;
    QWidget* custom_ = nullptr;
    MmField* width_ = nullptr;
    MmField* height_ = nullptr;
    QWidget* customHost_ = nullptr;
};

}  // namespace korvanta
