/*
 * Draws a white rounded card with a soft shadow and lays out a header, made of a round icon badge,
 * a title, a subtitle and an optional action, above one content widget. The constructor builds the
 * layout and paintEvent() paints the card behind it, so the margins of the one must match the
 * insets of the other.
 */
#include "app/features/admin/settings/settings_section_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/core/ui/pos_theme.h"

namespace korvanta {

namespace {

// Room below and beside the card for its shadow.
constexpr int kShadow = 3;
constexpr int kPadding = 16;
constexpr int kBadge = 44;

}  // namespace

SettingsSectionCard::SettingsSectionCard(const QString& title, const QString& subtitle,
                                         MaterialIcon icon, QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
    setObjectName(QStringLiteral("settings_section_card"));
    auto* column = new QVBoxLayout(this);
    // paintEvent() insets the card by 3 at the sides, 1 at the top and 4 at the bottom. Taking
    // these from the margins of 19, 17 and 20 leaves a padding of 16 on each side.
    column->setContentsMargins(kPadding + kShadow, kPadding + 1, kPadding + kShadow,
                               kPadding + kShadow + 1);
    column->setSpacing(14);

    header_ = new QHBoxLayout;
    header_->setSpacing(12);
    auto* badge = materialIconLabel(icon, PosTheme::color(PosColors::crimson), 22, this);
    badge->setObjectName(QStringLiteral("settings_section_icon"));
    badge->setFixedSize(kBadge, kBadge);
    // Half of the badge's 44 px as the radius, 22, makes it a circle.
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                             .arg(PosTheme::color(PosColors::paleRose).name())
                             .arg(kBadge / 2));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("settings_section_title"));
    title_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 16, 800).applyTo(title_);
    subtitle_ = new QLabel(subtitle, this);
    subtitle_->setObjectName(QStringLiteral("settings_section_subtitle"));
    subtitle_->setWordWrap(true);
    // A hidden label takes no room in the layout, so without a subtitle the title has no gap below
    // it.
    subtitle_->setVisible(!subtitle.isEmpty());
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(subtitle_);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    header_->addWidget(badge, 0, Qt::AlignTop);
    header_->addLayout(titles, 1);
    column->addLayout(header_);

    if (child_) {
        child_->setParent(this);
        column->addWidget(child_);
    }
}

QString SettingsSectionCard::title() const { return title_->text(); }
QString SettingsSectionCard::subtitle() const { return subtitle_->text(); }

void SettingsSectionCard::setHeaderAction(QWidget* action) {
    // The old action is deleted later and not at once, since its own signal may be what led here.
    // Passing null just removes it.
    if (action_) action_->deleteLater();
    action_ = action;
    if (!action) return;
    action->setParent(this);
    header_->addWidget(action, 0, Qt::AlignTop);
}

void SettingsSectionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(kShadow, 1, -kShadow, -kShadow - 1);
    const qreal radius = PosTheme::kCardRadius;
    // A soft shadow: a few widening, fading rings below the card.
    p.setPen(Qt::NoPen);
    // Runs from the widest ring to the narrowest with alphas 6, 12 and 18, so the shadow darkens
    // towards the card. The widest reaches 3 px below the card, within the 4 px kept free there.
    for (int i = kShadow; i >= 1; --i) {
        p.setBrush(QColor(23, 33, 57, 6 * (kShadow + 1 - i)));
        p.drawRoundedRect(card.adjusted(-i + 1, -i + 2, i - 1, i), radius + i, radius + i);
    }
    // Painted over the rings, so only their outer edges remain visible.
    p.setBrush(PosTheme::color(PosColors::white));
    p.setPen(QPen(PosTheme::color(PosColors::line), 1));
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

}  // namespace korvanta
