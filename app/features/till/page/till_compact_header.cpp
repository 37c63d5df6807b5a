/*
 * Builds the two bars that frame the compact till: a gradient header with logo, shop name block
 * and optional tools, and a bottom bar of four destinations. The header's two text lines come from
 * the session and shop settings cells; a change in either runs refresh, which reads both cells
 * again instead of patching one label. Clicks leave through callbacks handed in at construction,
 * so neither widget navigates by itself. The bottom bar keeps no current destination: sale stays
 * the marked button and the callback alone learns what was chosen.
 */
#include "app/features/till/page/till_compact_header.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_gradient_surface.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/shop_logo.h"
#include "app/domain/build_settings.h"
#include "app/services/settings/shop_profile_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// The settings name is trimmed only to test it. A name of two spaces counts as empty and gives way
// to the session's store name, while a name with spaces around it is returned with them. The
// session pointer is checked first because both the lookup and the fallback read through it.
QString tillCompactHeaderName(platform::EngineContext& ctx) {
    const SessionPtr session = ctx.providers().read(sessionProvider);
    if (!session) return {};
    const QString name = activeShopHeaderName(ctx.providers().read(shopSettingsProvider), *session);
    return name.trimmed().isEmpty() ? session->storeName : name;
}

namespace {

// A flat button whose face is the labels laid in it.
class NameBlockButton : public QToolButton {
public:
    // The button has no text or icon of its own. Its face is the layout that the header installs
    // on it later, which is why the size hints below are overridden.
    explicit NameBlockButton(QWidget* parent) : QToolButton(parent) {
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setMinimumHeight(PosTheme::kMinTouch);
        setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;}"));
    }
    // QToolButton would measure its own empty text and icon and ignore the labels, so the layout's
    // hint is used once there is one. expandedTo with a width of 0 raises only the height, up to
    // the touch minimum.
    QSize sizeHint() const override {
        return layout() ? layout()->sizeHint().expandedTo(QSize(0, PosTheme::kMinTouch))
                        : QToolButton::sizeHint();
    }
    // A minimum width of 0 lets the header row squeeze the block on a narrow window. A long shop
    // name then gets cut in its label and does not push the tools out of the row.
    QSize minimumSizeHint() const override { return QSize(0, PosTheme::kMinTouch); }
};

}  // namespace

// ctx is kept as a pointer and read again on each refresh, so it must outlive the header. Both
// labels have to exist before the first refresh, which writes to them without a null check.
TillCompactHeader::TillCompactHeader(platform::EngineContext& ctx, Actions actions, QWidget* tools,
                                     QWidget* parent)
    : QWidget(parent), ctx_(&ctx), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("till_compact_header"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // Made without a parent, since the gradient surface that hosts it is created only after the
    // row has been filled.
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(10, 6, 6, 6);
    h->setSpacing(10);
    logo_ = new ShopHomeLogo(
        [this] {
            // Either action may be left out. Calling an empty std::function throws, hence the test
            // here and in the name block's handler.
            if (actions_.onLogo) actions_.onLogo();
        },
        kLogoSize, kLogoRadius, kLogoIcon, row);
    h->addWidget(logo_, 0, Qt::AlignVCenter);

    auto* button = new NameBlockButton(row);
    button->setObjectName(QStringLiteral("till_compact_name_block"));
    button->setToolTip(QStringLiteral("จัดการร้าน"));
    button->setAccessibleName(QStringLiteral("จัดการร้าน"));
    auto* names = new QVBoxLayout(button);
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(0);
    name_ = new PosElidedLabel(QString(), 1, button);
    name_->setObjectName(QStringLiteral("till_compact_name"));
    name_->setFont(PosTheme::thai(std::nullopt, 16, 800).font(font()));
    name_->setTextColor(PosTheme::color(PosColors::white));
    sub_ = new PosElidedLabel(QString(), 1, button);
    sub_->setObjectName(QStringLiteral("till_compact_sub"));
    sub_->setFont(PosTheme::thai(std::nullopt, 11, 500).font(font()));
    QColor faint(Qt::white);
    faint.setAlphaF(0.85);
    sub_->setTextColor(faint);
    // The labels cover the face of the button. Mouse events pass through them to the button, so a
    // click on the text counts as a click on the block.
    for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(sub_)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Equal stretches above and below keep the two lines together in the middle when the block is
    // taller than its text.
    names->addStretch(1);
    names->addWidget(name_);
    names->addWidget(sub_);
    names->addStretch(1);
    connect(button, &QToolButton::clicked, this, [this] {
        if (actions_.onHub) actions_.onHub();
    });
    nameButton_ = button;
    // The name block is the only item with a stretch factor, so it takes the width that the logo
    // and the tools leave over.
    h->addWidget(button, 1);
    // tools may be null. Adding it to the layout makes it a child of row, so the caller must not
    // delete it afterwards.
    if (tools) h->addWidget(tools, 0, Qt::AlignVCenter);

    auto* surface = new PosGradientSurface(row, QMargins(0, 0, 0, 0), 0, PosGradient::header, this);
    surface->setObjectName(QStringLiteral("till_compact_header_surface"));
    outer->addWidget(surface);

    platform::ProviderContainer& cells = ctx.providers();
    cells.listen(shopSettingsProvider, this, [this] { refresh(); });
    cells.listen(sessionProvider, this, [this] { refresh(); });
    // Fills the labels for the state that already holds; the two listeners above cover later
    // changes.
    refresh();
}

TillCompactHeader::~TillCompactHeader() = default;

QString TillCompactHeader::nameText() const { return name_->text(); }
QString TillCompactHeader::subText() const { return sub_->text(); }

// Without a session the name is empty and the second line shows the version alone. With staff name
// "Staff A" and version "1.0" it would read "Staff A · v1.0".
void TillCompactHeader::refresh() {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    name_->setText(tillCompactHeaderName(*ctx_));
    const QString version = QStringLiteral("v") + QLatin1String(settings::kVersion);
    sub_->setText(session ? session->staffName + QStringLiteral(" · ") + version : version);
}

// ---- bottom navigation --------------------------------------------------------

QString TillBottomNavigation::label(Destination d) {
    // There is no default case, so a compiler that warns about switches can point out a
    // Destination added without a label. A value outside the enum falls through to the empty
    // string.
    switch (d) {
        case Destination::sale:
            return QStringLiteral("ขายสินค้า");
        case Destination::cart:
            return QStringLiteral("ตะกร้า");
        case Destination::history:
            return QStringLiteral("ประวัติ");
        case Destination::admin:
            return QStringLiteral("จัดการร้าน");
    }
    return {};
}

TillBottomNavigation::TillBottomNavigation(std::function<void(Destination)> onChoose,
                                           QWidget* parent)
    : QWidget(parent), onChoose_(std::move(onChoose)) {
    setObjectName(QStringLiteral("till_bottom_navigation"));
    setFixedHeight(kHeight);
    // A plain child widget paints no background of its own. Auto fill makes it paint the palette's
    // Window colour, set to white below.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, PosTheme::color(PosColors::white));
    setPalette(palette);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    struct Item {
        Destination d;
        MaterialIcon icon;
    };
    const Item items[] = {{Destination::sale, MaterialIcon::dashboard},
                          {Destination::cart, MaterialIcon::inbox},
                          {Destination::history, MaterialIcon::receiptLong},
                          {Destination::admin, MaterialIcon::storefront}};
    for (const Item& item : items) {
        // Colour, icon tint and font weight are fixed here while the bar is built. Nothing
        // restyles a button later, which works because the marked destination does not change.
        const bool marked = item.d == Destination::sale;
        const QColor colour = PosTheme::color(marked ? PosColors::crimson : PosColors::slate);
        auto* b = new QToolButton(this);
        // The name carries the enum's number, from till_nav_0 for sale to till_nav_3 for admin.
        // Reordering Destination renames the buttons for whoever looks them up.
        b->setObjectName(QStringLiteral("till_nav_") + QString::number(int(item.d)));
        b->setText(label(item.d));
        b->setIcon(materialIconImage(item.icon, colour, 24));
        b->setIconSize(QSize(24, 24));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        // A checkable button flips its state before clicked is sent: a click on the cart would
        // leave it checked, and one on sale would uncheck it. The handler below puts the state
        // back, and setChecked does not send clicked again.
        b->setCheckable(true);
        b->setChecked(marked);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        b->setFont(PosTheme::thai(std::nullopt, 12, marked ? 700 : 500).font(font()));
        b->setStyleSheet(QStringLiteral("QToolButton{border:none;color:%1;background:transparent;}")
                             .arg(colour.name()));
        const Destination d = item.d;
        connect(b, &QToolButton::clicked, this, [this, b, d] {
            // The sale destination stays the marked one whatever is chosen.
            b->setChecked(d == Destination::sale);
            if (onChoose_) onChoose_(d);
        });
        buttons_ << b;
        h->addWidget(b, 1);
    }
}

}  // namespace korvanta
