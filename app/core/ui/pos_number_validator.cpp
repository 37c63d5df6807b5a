/*
 * Builds a text-input validator from an anchored pattern; with 2 decimals "12.5", but also "",
 * "5." and ".5", count as complete input.
 */
#include "app/core/ui/pos_number_validator.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace korvanta {

QValidator* posNumberValidator(int decimals, QObject* parent) {
    const QString pattern = QStringLiteral("[0-9]{0,9}(\\.[0-9]{0,%1})?").arg(decimals);
    return new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(pattern)), parent);
}

}  // namespace korvanta
