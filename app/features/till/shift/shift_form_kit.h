#pragma once
// What the shift forms share: the money and time texts, reading a typed
// amount, the money field, the heading row, the busy submit button, the
// summary card and the drawer difference in whole satang.

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>
#include <optional>

#include "platform/time/date_time.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace korvanta {

class PosButton;
class PosSpinner;

// "#,##0.##".
QString shiftMoney(double baht);
// "dd/MM/yyyy HH:mm" of the device's local time.
QString shiftDateTime(const platform::DateTime& at);
// Trimmed, commas removed, a plain finite decimal; none otherwise.
std::optional<double> readShiftAmount(const QString& text);

// Counted minus expected, both rounded to whole satang first, so sums of
// doubles (0.1 + 0.2) never show a drawer short by nothing.
qint64 drawerDifferenceSatang(double counted, double expected);

inline const QColor kShiftGreen = QColor(0x16, 0xA3, 0x4A);
inline const QColor kShiftOrange = QColor(0xEA, 0x58, 0x0C);
QColor shiftRed();

// A money field: only 0-9 and "." (other characters are dropped), at most
// 9 digits before the point and 2 after; decimal keypad; a tap while it
// reads as 0 selects the whole text.
QLineEdit* shiftMoneyField(const QString& name, QWidget* parent);
// A two-line note field.
QPlainTextEdit* shiftNoteField(const QString& name, QWidget* parent);
// A scroll area on a transparent ground with the column inside it.
QWidget* shiftScroll(QWidget* parent, QVBoxLayout** column);
// Removes and deletes every row of the layout.
void clearShiftRows(QVBoxLayout* rows);
// A field's label above it.
QWidget* shiftLabelled(const QString& label, QWidget* field, QWidget* parent);

// The heading with a close button (name + "_close") that closes the form
// without a result, and the line under it (name + "_subtitle").
QWidget* shiftHeading(const QString& name, const QString& title, const QString& subtitle,
                      QWidget* parent, QLabel** subtitleOut = nullptr);

// A full-width filled button that shows a small ring in place of its label
// while busy (and is disabled then).
class ShiftSubmitButton : public QWidget {
    Q_OBJECT
public:
    ShiftSubmitButton(const QString& name, const QString& label, QWidget* parent = nullptr);
    PosButton* button() const { return button_; }
    void setLabel(const QString& label);
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }

private:
    PosButton* button_;
    PosSpinner* ring_;
    QString label_;
    bool busy_ = false;
};

// A rounded, bordered card of (label, value) rows: grey label left, bold
// value right, a divider between rows. Rows are named name + "_row_" + i,
// their values name + "_value_" + i.
class SummaryCard : public QWidget {
    Q_OBJECT
public:
    using Rows = QList<QPair<QString, QString>>;
    explicit SummaryCard(const QString& name, QWidget* parent = nullptr);
    void setRows(const Rows& rows);
    const Rows& rows() const { return rows_; }

private:
    QString name_;
    QVBoxLayout* column_;
    Rows rows_;
};

// Shows a 4 s notice over context (nothing when it has no host).
void showShiftNotice(QWidget* context, const QString& text);

}  // namespace korvanta
