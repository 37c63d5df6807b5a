#pragma once
// Pieces the points and receipt-coupon settings screens share: the number
// rules of their fields and the rows they are built of.

#include <QCheckBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <optional>

#include "app/core/ui/material_icons.h"

class QLabel;
class QVBoxLayout;

namespace korvanta {

// The text trimmed, commas removed, read as a number; none when it does not
// read or is not finite.
std::optional<double> readLoyaltyNumber(const QString& text);
// No decimals when within 1e-9 of a whole number, else two; no grouping.
QString formatLoyaltyNumber(double value);

// A field that selects its whole text when tapped while the text reads as 0.
class LoyaltyNumberField : public QLineEdit {
    Q_OBJECT
public:
    // decimal: digits, "." and ","; else digits only.
    LoyaltyNumberField(bool decimal, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A pale box with an icon and one paragraph per line.
QWidget* loyaltyInfoBox(MaterialIcon icon, const QStringList& lines, const QString& objectName,
                        QWidget* parent);

// Title over subtitle on the left, the switch on the right.
struct LoyaltySwitchRow {
    QWidget* row = nullptr;
    QCheckBox* toggle = nullptr;
    QLabel* subtitle = nullptr;
};
LoyaltySwitchRow loyaltySwitchRow(const QString& title, const QString& objectName, QWidget* parent);

// Label, the field with its suffix, and the help text (two lines at most).
struct LoyaltyFieldBlock {
    QWidget* block = nullptr;
    LoyaltyNumberField* edit = nullptr;
};
LoyaltyFieldBlock loyaltyField(const QString& objectName, const QString& label, const QString& help,
                               const QString& suffix, bool decimal, QWidget* parent);

// A heading in the screens' look.
QLabel* loyaltyHeading(const QString& text, QWidget* parent);

// A white scroll page with one centred column of at most 720 px; the
// column's layout is where the form goes.
struct LoyaltyFormColumn {
    QScrollArea* scroll;
    QWidget* host;
    QVBoxLayout* layout;
};
LoyaltyFormColumn loyaltyFormColumn(const QString& cardName, QWidget* parent);
// A small slate note that wraps.
QLabel* loyaltyNote(const QString& text, const QString& objectName, QWidget* parent);

}  // namespace korvanta
