#pragma once
// Small pieces the card-terminal screens share.

#include <QRgb>
#include <QString>
#include <exception>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace korvanta {

// A wrapped label in the Thai face.
QLabel* edcText(const QString& value, QRgb color, qreal size, int weight, QWidget* parent,
                const QString& objectName = {});
// A white rounded card and its column.
QWidget* edcCard(QWidget* parent, QVBoxLayout** column);
// What a relay failure shows: a state error its own text, anything else its
// redacted text, at most 500 characters.
QString edcFailureText(std::exception_ptr error);

}  // namespace korvanta
