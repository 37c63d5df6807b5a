#include "app/features/admin/payments/payments_kit.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "app/core/ui/pos_theme.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

QLabel* edcText(const QString& value, QRgb color, qreal size, int weight, QWidget* parent,
                const QString& objectName) {
    auto* label = new QLabel(value, parent);
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(label);
    return label;
}

QWidget* edcCard(QWidget* parent, QVBoxLayout** column) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("edc_card"));
    card->setStyleSheet(
        QStringLiteral("QFrame#edc_card { background: #FFFFFF; border: 1px solid %1;"
                       " border-radius: 12px; }")
            .arg(PosTheme::color(PosColors::line).name()));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    *column = layout;
    return card;
}

QString edcFailureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::StateError& e) {
        return e.message();
    } catch (...) {
        return platform::redactDetails(platform::errorText(std::current_exception()), 500);
    }
}

}  // namespace korvanta
