/*
 * Stacks a button and a progress ring in one fixed-height holder and swaps between label and ring.
 * The ring sits in a box of its own, which centres it over the button's area.
 */
#include "app/core/ui/pos_busy_button.h"

#include <QHBoxLayout>
#include <QStackedLayout>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"

namespace korvanta {

PosBusyButton::PosBusyButton(const QString& label, const QString& name, int height,
                             int ringDiameter, QWidget* parent)
    : QWidget(parent), label_(label) {
    setObjectName(name + QStringLiteral("_holder"));
    auto* stack = new QStackedLayout(this);
    // StackAll keeps both layers shown; the default mode shows one at a time.
    stack->setStackingMode(QStackedLayout::StackAll);
    button_ = new PosButton(PosButtonKind::filled, label, this);
    button_->setObjectName(name);
    button_->setFixedHeight(height);
    ring_ = new PosSpinner(PosTheme::color(PosColors::white), ringDiameter, this);
    ring_->setObjectName(name + QStringLiteral("_ring"));
    ring_->setAttribute(Qt::WA_TransparentForMouseEvents);
    ring_->hide();
    auto* ringBox = new QWidget(this);
    // The box spans the whole holder, so without this it could take clicks meant for the button.
    ringBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* ringLayout = new QHBoxLayout(ringBox);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    ringLayout->addWidget(ring_, 0, Qt::AlignCenter);
    stack->addWidget(button_);
    stack->addWidget(ringBox);
    setFixedHeight(height);
}

// Changes the look only: the button's enabled state and callback stay as they were. label_ holds
// the text to restore.
void PosBusyButton::setBusy(bool busy) {
    busy_ = busy;
    button_->setText(busy ? QString() : label_);
    ring_->setVisible(busy);
}

}  // namespace korvanta
