#pragma once
// Small pieces the card-terminal screens share.

#include <QRgb>
#include <QString>
#include <exception>

class QLabel;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;
class QWidget;

namespace korvanta {

// A wrapped label in the Thai face.
QLabel* edcText(const QString& value, QRgb color, qreal size, int weight, QWidget* parent,
                const QString& objectName = {});
// A text field of the control height.
QLineEdit* edcField(const QString& objectName, const QString& value, QWidget* parent);
// Fills panel with the demo notice of demoTitle (named demoName) when demo
// is set and answers null; otherwise with a white rounded card, answering
// the card's column.
QVBoxLayout* edcPanelFrame(QWidget* panel, bool demo, const QString& demoTitle,
                           const QString& demoName);
// A thin running bar, hidden until a call runs.
QProgressBar* edcBusyBar(QWidget* parent, const QString& objectName);
// What a relay failure shows: a state error its own text, anything else its
// redacted text, at most 500 characters.
QString edcFailureText(std::exception_ptr error);

}  // namespace korvanta
