/*
 * Builds the small widgets that the payment screens put together, and turns a caught exception
 * into the text to show. Each builder hands its widget to a Qt parent, which then owns it, so
 * callers keep plain pointers and delete nothing. No state is kept between calls.
 */
#include "app/features/admin/payments/payments_kit.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/pos_theme.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

QLabel* edcText(const QString& value, QRgb color, qreal size, int weight, QWidget* parent,
                const QString& objectName) {
    auto* label = new QLabel(value, parent);
    // Without a name the label's object name is left unset.
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(label);
    return label;
}

QLineEdit* edcField(const QString& objectName, const QString& value, QWidget* parent) {
    auto* edit = new QLineEdit(value, parent);
    edit->setObjectName(objectName);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    return edit;
}

// The layout is installed on panel itself, so panel must not have one yet. A null answer means the
// notice is already in place, and the caller must stop there and add no fields.
QVBoxLayout* edcPanelFrame(QWidget* panel, bool demo, const QString& demoTitle,
                           const QString& demoName) {
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    if (demo) {
        auto* notice = new DemoFeatureNotice(demoTitle, panel);
        notice->setObjectName(demoName);
        outer->addWidget(notice);
        return nullptr;
    }
    auto* card = new QFrame(panel);
    card->setObjectName(QStringLiteral("edc_card"));
    // The selector names this one frame, so labels and fields inside the card do not take on its
    // border.
    card->setStyleSheet(
        QStringLiteral("QFrame#edc_card { background: #FFFFFF; border: 1px solid %1;"
                       " border-radius: 12px; }")
            .arg(PosTheme::color(PosColors::line).name()));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    outer->addWidget(card);
    return column;
}

QProgressBar* edcBusyBar(QWidget* parent, const QString& objectName) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(objectName);
    // An empty range makes Qt show a moving busy bar instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->hide();
    return bar;
}

// Must be given a real exception, since rethrowing a null pointer is undefined. The rethrow lets
// the catch clauses sort the error by type.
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
