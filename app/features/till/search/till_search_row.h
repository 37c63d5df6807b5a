#pragma once
// The till's search row: the box a TillSearch drives, with a clear button,
// and the "สแกน" (camera) and "กำหนดราคา" (custom price) buttons. Narrow rows
// get smaller buttons; a row whose box would be too small stacks the box
// over the two buttons.

#include <QString>
#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;

namespace korvanta {

class TillSearch;

class TillSearchRow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPlaceholder = "ค้นหาชื่อสินค้า หรือสแกนบาร์โค้ด";
    static constexpr const char* kClearTooltip = "ล้างช่องค้นหา";
    static constexpr const char* kKeyboardTooltip = "ตั้งค่าคีย์บอร์ด";
    static constexpr const char* kScanLabel = "สแกน";
    static constexpr const char* kCustomPriceLabel = "กำหนดราคา";
    static constexpr int kCompactBelow = 480;
    static constexpr int kGap = 8;
    static constexpr int kIconAt = 220;
    static constexpr qreal kBoxFontSize = 15;

    struct Actions {
        // Opens the custom-price dialog (the page's).
        std::function<void()> customPrice;
        // The keyboard-settings button shows only when this is given.
        std::function<void()> keyboardSettings;
    };

    // The geometry of a row of a given width.
    struct Metrics {
        int boxHeight = 0;
        bool compact = false;
        bool stacked = false;
        bool searchIcon = false;
        int scanWidth = 0;
        int priceWidth = 0;
        int boxWidth = 0;  // the whole row when stacked
    };
    // labelWidths: the two labels' widths in the buttons' text style.
    static Metrics metricsFor(int rowWidth, int screenWidth, qreal textScale, bool keyboardButton,
                              int scanLabelWidth, int priceLabelWidth);

    TillSearchRow(TillSearch& search, Actions actions, QWidget* parent = nullptr);

    QLineEdit* box() const { return box_; }
    const Metrics& metrics() const { return metrics_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Metrics measure(int width) const;
    void relayout();
    void refresh();

    TillSearch& search_;
    Actions actions_;
    QWidget* boxFrame_ = nullptr;
    QLineEdit* box_ = nullptr;
    QWidget* icon_ = nullptr;
    QToolButton* clear_ = nullptr;
    QToolButton* keyboard_ = nullptr;
    QToolButton* scan_ = nullptr;
    QToolButton* price_ = nullptr;
    Metrics metrics_;
};

}  // namespace korvanta
