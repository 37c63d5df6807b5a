#pragma once
// An on-screen mock slip: how the shop's name, address, phone, tax id, logo
// and footer look at a paper width and font scale, before anything is
// printed. It shows what it is given and stores nothing.
//
// Object names: header "slip_preview_label", the paper "slip_preview_paper",
// its lines "slip_logo", "slip_shop_name", "slip_title", "slip_address",
// "slip_phone", "slip_tax_id", "slip_number", "slip_date", "slip_staff",
// "slip_footer", rules "slip_rule", pair rows' texts "slip_row_left_<n>" and
// "slip_row_right_<n>" (n from 0, items then totals), "slip_tear".

#include <QByteArray>
#include <QString>
#include <QWidget>

#include "app/domain/models/printer_config.h"

class QLabel;
class QVBoxLayout;

namespace korvanta {

struct SlipPreviewInput {
    QString shopName;
    QString address;
    QString phone;
    QString taxId;
    QString receiptFooter;
    bool printTaxOnSlip = false;
    bool printLogoOnSlip = false;
    QByteArray logoBytes;
    SlipPaperSize paperSize = SlipPaperSize::mm58;
    SlipFontScale fontScale = SlipFontScale::normal;
    QString staffName;
};

// The torn bottom edge: short slanted strokes every 8 px.
class SlipTearPainter : public QWidget {
    Q_OBJECT
public:
    explicit SlipTearPainter(QWidget* parent = nullptr);
    static void paint(class QPainter& painter, QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class SlipPreviewCard : public QWidget {
    Q_OBJECT
public:
    explicit SlipPreviewCard(SlipPreviewInput input, QWidget* parent = nullptr);

    // Builds the slip anew: it is small and fixed in size.
    void setInput(SlipPreviewInput input);
    const SlipPreviewInput& input() const { return input_; }

    static double scaleOf(SlipFontScale scale);
    // "เล็ก", "ปกติ", "ใหญ่", "ใหญ่มาก".
    static QString scaleLabel(SlipFontScale scale);
    // x times the scale, clamped to 10..26 pt.
    static double fs(double x, SlipFontScale scale);
    static int paperWidth(SlipPaperSize size);

private:
    void rebuild();

    SlipPreviewInput input_;
    QLabel* header_ = nullptr;
    QWidget* paper_ = nullptr;
    QVBoxLayout* paperLayout_ = nullptr;
};

}  // namespace korvanta
