/*
 * Draws the customer's screen from two stored inputs, the latest bridge snapshot and the shop
 * settings. A change of either one lands in redraw(), which first derives view_ and then renders
 * header, status body, side panel and overlay from it, so view_ must be current before those four
 * run. The status body is replaced only when its key or its content calls for it, which keeps
 * entry panels alive across pushes. Slideshow frames are decoded on a worker and matched by serial
 * number. Closing the member-join overlay pushes a cart snapshot through the bridge instead of
 * changing the page directly.
 */
#include "app/features/customer_display/customer_display_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/build_settings.h"
#include "app/features/common/member_join_qr_card.h"
#include "app/features/customer_display/customer_display_parts.h"
#include "app/features/customer_display/panels/customer_entry_panels.h"
#include "app/features/customer_display/panels/customer_transfer_entry.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "platform/async/workers.h"
#include "platform/json/json.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using Mode = CustomerDisplayMode;

namespace {

constexpr auto kPersonGlyph = MaterialIcon::person;
constexpr auto kChatGlyph = static_cast<MaterialIcon>(0xE0B7);
constexpr auto kCalculateGlyph = MaterialIcon::calculate;
constexpr auto kServiceGlyph = MaterialIcon::roomService;
// One edge length serves both the generated code and the label that shows it, so the two stay
// equal when it is changed.
constexpr int kQrShown = 168;
// Change at or below this counts as none, so a floating-point residue such as 1e-12 brings up
// neither the change card nor the change row.
constexpr double kChangeEpsilon = 1e-9;

// The label comes back without a parent: the layout it is added to takes ownership, and a caller
// that drops it leaks it. Word wrap is on, so a caller that needs a single line turns it off, as
// moneyRow() does for amounts.
QLabel* text(const QString& s, QRgb color, qreal size, int weight = 400,
             Qt::Alignment align = Qt::AlignCenter) {
    auto* label = new QLabel(s);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(label);
    label->setAlignment(align);
    label->setWordWrap(true);
    return label;
}

// Removes a widget now for lookups and layouts, freeing it later: it may be
// the sender of the call that replaced it.
void retire(QWidget* w) {
    // Null is accepted, so the render functions can retire whatever they hold without checking
    // first.
    if (!w) return;
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

// No message gives an empty list, but an empty message gives one empty line, because split() keeps
// empty parts. Callers therefore test both the list and the trimmed first line before they use a
// default title.
QStringList messageLines(const CustomerDisplaySnapshot& s) {
    return s.message ? s.message->split(QLatin1Char('\n')) : QStringList();
}

double changeOf(const CustomerDisplaySnapshot& s) { return s.changeAmount.value_or(0); }

// The style rule matches on the property, so it does not spread to the labels inside the card, and
// callers can give the card an object name of their own afterwards. A plain QWidget needs
// WA_StyledBackground to paint the white background.
QWidget* whiteCard(QWidget* content, int margin = 16) {
    auto* card = new QWidget;
    card->setProperty("displayCard", true);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("QWidget[displayCard=\"true\"] { background: white; "
                                       "border-radius: %1px; }")
                            .arg(PosTheme::kCardRadius));
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(margin, margin, margin, margin);
    col->addWidget(content);
    return card;
}

// Null parts are skipped, so buildBody() can list optional widgets in screen order and leave out
// the absent ones by passing a null pointer.
QWidget* column(std::initializer_list<QWidget*> parts, int spacing = 14) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(spacing);
    // Labels take the full width (their text is centred), so wrapped text
    // gets its height; other parts keep their own width.
    for (QWidget* w : parts)
        if (w) col->addWidget(w, 0, qobject_cast<QLabel*>(w) ? Qt::Alignment() : Qt::AlignHCenter);
    return box;
}

QLabel* icon(MaterialIcon glyph, QRgb color, int size) {
    QLabel* label = materialIconLabel(glyph, PosTheme::color(color), size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The key decides whether renderStatus() may keep the present body: a different key forces a new
// one. Anything that must replace a panel listed in keepsState() has to be part of the key,
// because other snapshot changes do not rebuild those panels.
QString bodyKeyOf(const CustomerDisplaySnapshot& s, bool hasImages) {
    // The enum value is the index into the name table, so the table has to list the modes in enum
    // order.
    const QString mode = QString::fromLatin1(kCustomerDisplayModeNames[int(s.mode)].second);
    if ((s.mode == Mode::idle || s.mode == Mode::cart) && hasImages)
        return mode + QStringLiteral(":slides");
    if (s.mode == Mode::serviceTransfer) {
        // With the request id in the key, a repeated push of the same request leaves the
        // customer's form alone, while a new id replaces it. An id of 7 ends the key in ":7";
        // dump() keeps the quotes of a text id, so "7" as text is a different key. A payload that
        // cannot be read as an object ends in ":none".
        try {
            const platform::Json request =
                platform::jsonParse(s.promptPayPayload.value_or(QStringLiteral("{}")));
            if (!request.is_object()) return mode + QStringLiteral(":none");
            const auto id = request.find("requestId");
            return mode + QStringLiteral(":") +
                   (id != request.end() ? QString::fromStdString(id->dump()) : QString());
        } catch (...) {
            return mode + QStringLiteral(":none");
        }
    }
    // Each consent is its own question, answered on its own buttons.
    if (s.mode == Mode::serviceConsent)
        return mode + QStringLiteral(":") + s.message.value_or(QString());
    return mode;
}

// The amount shows for a merchant's own QR only.
void askPaymentQr(PaymentQrPanel& panel, const CustomerDisplaySnapshot& s) {
    const QString channel = s.qrChannelId.value_or(QString());
    // A channel such as "merchant_1" gets totalHint as its amount, while "member_join" gets no
    // amount at all. Missing texts are passed as empty strings.
    panel.setRequest(
        s.qrStoreId.value_or(QString()), channel, s.qrImageB64.value_or(QString()), s.message,
        channel.startsWith(QLatin1String("merchant_")) ? std::optional<double>(s.totalHint)
                                                       : std::nullopt);
}

// Modes whose panel outlives a new snapshot as long as the body key is unchanged. Rebuilding the
// panel for every push from the till would throw away what the customer has entered so far.
bool keepsState(Mode mode) {
    switch (mode) {
        case Mode::memberPhone:
        case Mode::serviceConsent:
        case Mode::serviceTopup:
        case Mode::serviceTransfer:
        case Mode::paymentQr:
            return true;
        default:
            return false;
    }
}

// A label on the left and an amount on the right.
QWidget* moneyRow(const QString& label, const QString& amount, int weight) {
    // 0 normal, 1 muted, 2 emphasised
    auto* row = new QWidget;
    // renderSide() finds the rows by this name and takes the first label as the caption and the
    // second as the amount, so the two must be added in that order.
    row->setObjectName(QStringLiteral("display_money_row"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    // Weight 2, as for the net total, gives 22-point extra bold with the amount in crimson; weight
    // 1, as for the VAT, gives 15-point regular in slate; weight 0 gives 15-point semibold in ink.
    const QRgb color = weight == 1 ? PosColors::slate : PosColors::ink;
    const qreal size = weight == 2 ? 22 : 15;
    const int bold = weight == 2 ? 800 : weight == 1 ? 400 : 600;
    line->addWidget(text(label, color, size, bold, Qt::AlignLeft | Qt::AlignVCenter), 1);
    QLabel* value = text(amount, weight == 2 ? PosColors::crimson : color, size, bold,
                         Qt::AlignRight | Qt::AlignVCenter);
    // The amount stays on one line; the caption has the stretch and wraps when space is short.
    value->setWordWrap(false);
    line->addWidget(value);
    return row;
}

// One cart line: name (two lines), the quantity chip, the line total.
class DisplayLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Of the 62, the card takes 54 after a gap of 4 above and below, and its inner area keeps 42
    // for the two lines of the name.
    static constexpr int kRowHeight = 62;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), kRowHeight};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The view paints its rows with one painter, so the pen, brush, font and render hint set
        // here have to be undone at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect.adjusted(4, 4, -4, -4);
        p->setPen(Qt::NoPen);
        p->setBrush(Qt::white);
        p->drawRoundedRect(r, 12, 12);
        const QRect inner = r.adjusted(12, 6, -12, -6);

        const QString total = index.data(DisplayLinesModel::totalRole).toString();
        QFont totalFont = PosTheme::thai(std::nullopt, 16, 800).font();
        const int totalWidth = QFontMetrics(totalFont).horizontalAdvance(total);
        const QString qty = index.data(DisplayLinesModel::qtyRole).toString();
        QFont qtyFont = PosTheme::thai(std::nullopt, 13, 700).font();
        // The extra 16 leaves 8 on either side of the centred quantity.
        const int qtyWidth = QFontMetrics(qtyFont).horizontalAdvance(qty) + 16;

        // Placed from the right, so the total and the quantity keep their full width and the name
        // gets the rest. With inner from 0 to 299, a total 60 wide and a chip 40 wide, the total
        // starts at 239, the chip at 189, and the name is 179 wide.
        const QRect totalRect(inner.right() - totalWidth, inner.top(), totalWidth, inner.height());
        const QRect chip(totalRect.left() - 10 - qtyWidth, inner.center().y() - 12, qtyWidth, 24);
        const QRect nameRect(inner.left(), inner.top(), chip.left() - 10 - inner.left(),
                             inner.height());

        QFont nameFont = PosTheme::thai(std::nullopt, 14, 600).font();
        p->setFont(nameFont);
        p->setPen(PosTheme::color(PosColors::ink));
        QFontMetrics fm(nameFont);
        // At most two lines, the second elided.
        const QString name = index.data(Qt::DisplayRole).toString();
        // QTextLayout finds the line breaks, and start ends up at the first character not yet
        // placed. For a name of 60 characters breaking at 22 and 43, start is 43, so the second
        // line is joined with the remaining 17 characters and elided to the width. A name that
        // fits leaves start at its length and is drawn as it is.
        QTextLayout layout(name, nameFont);
        layout.beginLayout();
        QStringList shown;
        int start = 0;
        for (int n = 0; n < 2; ++n) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(nameRect.width());
            shown << name.mid(line.textStart(), line.textLength());
            start = line.textStart() + line.textLength();
        }
        layout.endLayout();
        if (start < name.size() && !shown.isEmpty())
            shown.last() =
                fm.elidedText(shown.last() + name.mid(start), Qt::ElideRight, nameRect.width());
        const int lineH = fm.height();
        // Centres the block of lines: with a line height of 20, one line starts 10 above the
        // middle and two lines start 20 above it.
        int y = nameRect.center().y() - lineH * int(shown.size()) / 2;
        for (const QString& l : shown) {
            // Trimming drops the space that a line break leaves at the end of the first line.
            p->drawText(QRect(nameRect.left(), y, nameRect.width(), lineH),
                        Qt::AlignLeft | Qt::AlignVCenter, l.trimmed());
            y += lineH;
        }

        p->setBrush(PosTheme::color(PosColors::paleRose));
        // The radius is half the chip's height of 24, which makes its ends round.
        p->drawRoundedRect(chip, 12, 12);
        p->setFont(qtyFont);
        p->setPen(PosTheme::color(PosColors::deepCrimson));
        p->drawText(chip, Qt::AlignCenter, qty);

        p->setFont(totalFont);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(totalRect, Qt::AlignRight | Qt::AlignVCenter, total);
        p->restore();
    }
};

}  // namespace

// Builds the widgets that last as long as the page. The status body, the footer and the overlay
// are missing here because the render functions create and replace them; the redraw() at the end
// makes the first ones.
CustomerDisplayPage::CustomerDisplayPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("customer_display_page"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(16, 12, 16, 16);
    page->setSpacing(12);

    // Header: logo, shop name, member chip, clock.
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("customer_display_header"));
    auto* bar = new QHBoxLayout(header);
    bar->setContentsMargins(4, 0, 4, 0);
    bar->setSpacing(14);
    headerLogo_ = new DisplayLogo(44);
    headerLogo_->setObjectName(QStringLiteral("customer_display_header_logo"));
    bar->addWidget(headerLogo_);
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    shopName_ = new PosElidedLabel({}, 1);
    shopName_->setObjectName(QStringLiteral("customer_display_shop_name"));
    shopName_->setFont(PosTheme::thai(std::nullopt, 20, 800).font());
    shopName_->setTextColor(Qt::white);
    names->addWidget(shopName_);
    names->addWidget(
        text(QStringLiteral("จุดขายหน้าร้าน"), 0xFFFFD7DE, 13, 500, Qt::AlignLeft | Qt::AlignVCenter));
    QLabel* tag = text(QStringLiteral("CD · SUNMI v") + QString::fromLatin1(settings::kVersion),
                       0xFFFFB3C1, 10, 400, Qt::AlignLeft | Qt::AlignVCenter);
    tag->setObjectName(QStringLiteral("customer_display_tag"));
    names->addWidget(tag);
    bar->addLayout(names, 1);
    chip_ = new QWidget;
    chip_->setObjectName(QStringLiteral("customer_display_member_chip"));
    chip_->setAttribute(Qt::WA_StyledBackground);
    auto* chipRow = new QHBoxLayout(chip_);
    chipRow->setContentsMargins(12, 6, 14, 6);
    chipRow->setSpacing(6);
    chipIcon_ = new QLabel;
    chipRow->addWidget(chipIcon_);
    chipLabel_ = new PosElidedLabel({}, 1);
    chipLabel_->setObjectName(QStringLiteral("customer_display_member_label"));
    chipLabel_->setFont(PosTheme::thai(std::nullopt, 15, 700).font());
    chipLabel_->setMaximumTextWidth(260);
    chipLabel_->setMaximumWidth(260);
    chipRow->addWidget(chipLabel_);
    bar->addWidget(chip_);
    clock_ = new DisplayClock;
    bar->addWidget(clock_);
    page->addWidget(header);

    // The status panel beside the cart side panel, 7 : 3.
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    status_ = new QWidget;
    status_->setObjectName(QStringLiteral("customer_display_status"));
    status_->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background off the bodies placed inside the panel. The mask drops
    // the alpha byte, and the zero-filled width of 6 keeps leading zeros: 0xFF0A1B2C becomes
    // 0a1b2c.
    status_->setStyleSheet(QStringLiteral("#customer_display_status { background: #%1; "
                                          "border-radius: %2px; }")
                               .arg(DisplayColors::panel & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                               .arg(PosTheme::kCardRadius));
    statusLayout_ = new QVBoxLayout(status_);
    // Bodies bring their margins; the slideshow fills the panel.
    statusLayout_->setContentsMargins(0, 0, 0, 0);
    // Slideshow frames are decoded at this panel's size, so the page watches the panel for Resize
    // and Show in eventFilter().
    status_->installEventFilter(this);
    row->addWidget(status_, 7);

    auto* side = new QWidget;
    side->setObjectName(QStringLiteral("customer_display_side"));
    side->setAttribute(Qt::WA_StyledBackground);
    side->setStyleSheet(QStringLiteral("#customer_display_side { background: #%1; "
                                       "border-radius: %2px; }")
                            .arg(DisplayColors::side & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                            .arg(PosTheme::kCardRadius));
    sideLayout_ = new QVBoxLayout(side);
    sideLayout_->setContentsMargins(12, 12, 12, 14);
    sideLayout_->setSpacing(10);
    lines_ = new DisplayLinesModel(this);
    linesView_ = new QListView;
    linesView_->setObjectName(QStringLiteral("customer_display_lines"));
    linesView_->setModel(lines_);
    // setItemDelegate() does not take ownership; the view as parent is what frees the delegate.
    linesView_->setItemDelegate(new DisplayLineDelegate(linesView_));
    // Lets the view measure one row and reuse the result, which holds because the delegate's row
    // height is constant. Rows of varying height would need this turned off.
    linesView_->setUniformItemSizes(true);
    linesView_->setFrameShape(QFrame::NoFrame);
    linesView_->setSelectionMode(QAbstractItemView::NoSelection);
    linesView_->setFocusPolicy(Qt::NoFocus);
    linesView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    linesView_->viewport()->setAutoFillBackground(false);
    linesView_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    emptyText_ = text({}, PosColors::slate, 16, 600);
    emptyText_->setObjectName(QStringLiteral("customer_display_empty"));
    // Index 0 is the list and index 1 the text for an empty cart; renderSide() switches by these
    // numbers, so the order of the two addWidget() calls counts.
    linesStack_ = new QStackedWidget;
    linesStack_->addWidget(linesView_);
    linesStack_->addWidget(emptyText_);
    sideLayout_->addWidget(linesStack_, 1);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #DCE2EB;"));
    // The divider has to be the last widget added here: renderSide() appends the footer to this
    // layout, which puts it below the line.
    sideLayout_->addWidget(divider);
    row->addWidget(side, 3);
    page->addLayout(row, 1);

    LocalCustomerDisplayBridge& bridge = ctx.providers().read(customerDisplayBridgeProvider);
    // Taking the bridge's current snapshot lets the page show the running sale at once instead of
    // waiting for the next push.
    snapshot_ = bridge.current();
    settings_ = ctx.providers().read(shopSettingsProvider);
    // With the page as context object, the connection ends when the page is destroyed, so the
    // lambda does not outlive the members it writes.
    connect(&bridge, &LocalCustomerDisplayBridge::snapshotReceived, this,
            [this](const CustomerDisplaySnapshot& s) {
                snapshot_ = s;
                redraw();
            });
    // Clearing bodyShown_ defeats both "nothing changed" checks in renderStatus(), so a plain body
    // is rebuilt even though the snapshot is the same. Slides, the payment panel and the entry
    // panels return before those checks and stay; the slides compare their images themselves in
    // updateFrames().
    ctx.providers().watch(shopSettingsProvider, this, [this](const ShopSettings& s) {
        settings_ = s;
        bodyShown_.reset();  // the logo or the images may be new
        redraw();
    });
    redraw();
}

CustomerDisplayPage::~CustomerDisplayPage() = default;

void CustomerDisplayPage::redraw() {
    view_ = CustomerDisplayView::of(snapshot_, settings_, &logoText_);
    renderHeader();
    renderStatus();
    renderSide();
    renderOverlay();
}

// Decodes the logo again only when its bytes differ from those decoded last. No value means the
// shop has no logo; a null image inside the value means the bytes could not be decoded. The
// decoded copy survives a spell without a logo, so the same logo coming back needs no new
// decoding.
std::optional<QImage> CustomerDisplayPage::logoImage() {
    if (!view_.logoBytes) return std::nullopt;
    if (!logoBytes_ || *logoBytes_ != *view_.logoBytes) {
        logoBytes_ = view_.logoBytes;
        logoImage_ = QImage::fromData(*view_.logoBytes);
    }
    return logoImage_;
}

void CustomerDisplayPage::renderHeader() {
    headerLogo_->setImage(logoImage());
    shopName_->setText(view_.shopName);
    chipLabel_->setText(view_.memberChip);
    // The texts above may change from one member to the next, but icon, colours and style depend
    // on hasMember alone. Returning here spares the chip a new style sheet on each snapshot.
    if (chipMember_ == view_.hasMember) return;
    chipMember_ = view_.hasMember;
    const QColor ink = view_.hasMember ? PosTheme::color(DisplayColors::darkRed) : Qt::white;
    chipLabel_->setTextColor(ink);
    chipIcon_->setPixmap(materialIconImage(kPersonGlyph, ink, 20).pixmap(20, 20));
    chip_->setStyleSheet(
        view_.hasMember
            ? QStringLiteral("#customer_display_member_chip { background: #FFF0F3; "
                             "border-radius: 18px; }")
            : QStringLiteral("#customer_display_member_chip { background: rgba(0,0,0,0.32); "
                             "border-radius: 18px; }"));
}

void CustomerDisplayPage::renderStatus() {
    const QString key = bodyKeyOf(snapshot_, !view_.idleImages.isEmpty());
    // With an unchanged key the present body usually stays, and the checks run from the most
    // specific to the most general. A scan in cart mode changes lines and total, so the snapshots
    // differ, yet the equal logo ends the call; in calculator mode a new total passes all the
    // checks and the body is rebuilt.
    if (key == bodyKey_ && body_) {
        if (key.endsWith(QLatin1String(":slides"))) {
            updateFrames();
            return;
        }
        // Has to come before the keepsState() test, which covers this mode too: the panel stays,
        // but it must still be given the new channel, picture or amount.
        if (snapshot_.mode == Mode::paymentQr) {
            if (auto* panel = body_->findChild<PaymentQrPanel*>()) askPaymentQr(*panel, snapshot_);
            return;
        }
        if (keepsState(snapshot_.mode)) return;
        if (bodyShown_ && *bodyShown_ == snapshot_) return;
        // The cart's body is the logo alone: a scan changes nothing there.
        if (bodyShown_ && (snapshot_.mode == Mode::cart || snapshot_.mode == Mode::idle) &&
            bodyLogo_ == view_.logoBytes)
            return;
    }
    retire(body_);
    // The slideshow belongs to the body just retired. Clearing the pointer before buildBody()
    // keeps a late decode from reaching the old widget, and leaves the pointer set only if the new
    // body is a slideshow.
    slideshow_ = nullptr;
    bodyKey_ = key;
    // Both are recorded with the body they describe, because the next call compares against them
    // to decide whether this body may stay.
    bodyShown_ = snapshot_;
    bodyLogo_ = view_.logoBytes;
    body_ = buildBody();
    statusLayout_->addWidget(body_);
    // Without this, a widget added to the layout of a visible parent is shown only later, from the
    // event loop.
    body_->show();
    // buildBody() leaves a new slideshow without pictures. If images and panel size are unchanged,
    // this hands it the frames decoded earlier without a new decode.
    if (slideshow_) updateFrames();
}

// Remembers the last code by payload, so a body rebuilt for a new caption does not draw the same
// code again. Returns null when no picture results, and the caller shows text instead; such a
// payload is tried again on the next call because its pixmap stays null. qrDraws_ counts the
// attempts to draw.
QWidget* CustomerDisplayPage::qrCard(const QString& payload) {
    if (payload != qrPayload_ || qrPixmap_.isNull()) {
        qrPayload_ = payload;
        qrPixmap_ = QPixmap();
        ++qrDraws_;
        // Drawn at the size shown: a larger image costs the loop its PNG
        // round trip and a scaling for the same modules.
        qrPixmap_.loadFromData(PromptPayQr::toPng(payload, kQrShown), "PNG");
    }
    if (qrPixmap_.isNull()) return nullptr;
    auto* image = new QLabel;
    image->setObjectName(QStringLiteral("display_qr_image"));
    image->setFixedSize(kQrShown, kQrShown);
    // A picture that comes back in another size is scaled without smoothing, which keeps the edges
    // of the modules sharp for scanning.
    image->setPixmap(
        qrPixmap_.size() == QSize(kQrShown, kQrShown)
            ? qrPixmap_
            : qrPixmap_.scaled(kQrShown, kQrShown, Qt::KeepAspectRatio, Qt::FastTransformation));
    return whiteCard(image, 14);
}

// The switch chooses the content along with its margin and whether it is centred, and the end of
// the method wraps it accordingly: centred between stretches, filling the panel as a slideshow, or
// inside a scroll area. A new mode needs a case that sets content, since it goes into the layout
// unchecked.
QWidget* CustomerDisplayPage::buildBody() {
    const CustomerDisplaySnapshot& s = snapshot_;
    const QStringList lines = messageLines(s);
    QWidget* content = nullptr;
    int margin = 24;
    bool centred = true;
    switch (s.mode) {
        case Mode::cart:
        case Mode::idle:
            if (!view_.idleImages.isEmpty()) {
                slideshow_ = new IdleSlideshow;
                content = slideshow_;
                margin = 0;
                centred = false;
                break;
            }
            {
                auto* logo = new DisplayLogo(96);
                logo->setObjectName(QStringLiteral("status_logo"));
                logo->setImage(logoImage());
                content = column(
                    {logo, text(QStringLiteral("กำลังเลือกซื้อสินค้า"), PosColors::white, 26, 700)});
            }
            break;
        case Mode::promptPay: {
            const QString payload = s.promptPayPayload.value_or(QString()).trimmed();
            QWidget* card = payload.isEmpty() ? nullptr : qrCard(payload);
            QLabel* fallback = nullptr;
            // Card and fallback exclude each other: when no code can be drawn, the payload itself
            // is shown as selectable text.
            if (!card) {
                fallback = text(s.promptPayPayload.value_or(QString()), PosColors::white, 16);
                fallback->setObjectName(QStringLiteral("prompt_pay_payload_text"));
                fallback->setTextInteractionFlags(Qt::TextSelectableByMouse);
            }
            QLabel* caption =
                text(s.message.value_or(QStringLiteral("กรุณาสแกนชำระ")), PosColors::white, 22, 700);
            caption->setObjectName(QStringLiteral("prompt_pay_caption"));
            content = column({card, fallback, caption});
            break;
        }
        // The first request is set here; later snapshots reach the same panel through
        // renderStatus(), which looks it up with findChild().
        case Mode::paymentQr: {
            auto* panel = new PaymentQrPanel(ctx_);
            askPaymentQr(*panel, s);
            content = panel;
            break;
        }
        case Mode::thankYou: {
            const QString first = lines.isEmpty() ? QString() : lines.first().trimmed();
            QLabel* title = text(first.isEmpty() ? QStringLiteral("ขอบคุณที่อุดหนุน") : first,
                                 PosColors::white, 34, 800);
            title->setObjectName(QStringLiteral("thank_you_title"));
            QWidget* change = nullptr;
            // A change of 35 builds the card; a missing or zero change leaves the pointer null and
            // column() skips it.
            if (changeOf(s) > kChangeEpsilon) {
                QLabel* amount =
                    text(customerDisplayMoneyText(changeOf(s)), PosColors::crimson, 56, 900);
                amount->setObjectName(QStringLiteral("thank_you_change_amount"));
                change = whiteCard(
                    column({text(QStringLiteral("เงินทอน"), PosColors::ink, 20, 700), amount}, 4),
                    18);
                change->setObjectName(QStringLiteral("thank_you_change"));
                change->setMinimumWidth(260);
            }
            content = column({new ThankYouBadge, title, change}, 18);
            break;
        }
        case Mode::lineFriend: {
            QLabel* bubble = icon(kChatGlyph, DisplayColors::lineGreen, 56);
            QLabel* caption =
                text(s.message.value_or(QStringLiteral("เพิ่มเพื่อน LINE")), PosColors::ink, 18, 700);
            caption->setObjectName(QStringLiteral("line_friend_caption"));
            const QString link = s.promptPayPayload.value_or(QString());
            QWidget* qr = nullptr;
            QLabel* linkText = nullptr;
            // This mode carries its link in promptPayPayload. The text label is made even when the
            // code cannot be drawn, so the link stays readable.
            if (!link.isEmpty()) {
                qr = qrCard(link.trimmed());
                linkText = text(link, PosColors::slate, 13);
                linkText->setObjectName(QStringLiteral("line_friend_link"));
                linkText->setTextInteractionFlags(Qt::TextSelectableByMouse);
            }
            QWidget* card = whiteCard(column({bubble, caption, qr, linkText}, 10), 18);
            // The 260 less a margin of 18 on both sides leaves 224, enough for the QR card of 168
            // + 2 × 14 = 196.
            card->setFixedWidth(260);
            card->setObjectName(QStringLiteral("line_friend_card"));
            content = card;
            break;
        }
        case Mode::calculator: {
            // This channel id turns the calculator body into a split-payment card whose figures
            // arrive as message lines. With fewer than four lines the card shows its title alone,
            // so the indexes 1 to 3 used below exist.
            if (s.qrChannelId == QStringLiteral("thai_help_6040")) {
                auto* box = new QWidget;
                auto* col = new QVBoxLayout(box);
                col->setContentsMargins(0, 0, 0, 0);
                col->setSpacing(10);
                QLabel* title = text(QStringLiteral("ไทยช่วยไทย 60:40"), PosColors::ink, 24, 800);
                title->setObjectName(QStringLiteral("sixty_forty_title"));
                col->addWidget(title);
                if (lines.size() >= 4) {
                    const QString third = lines[2];
                    // The amount is whatever follows the last ": ", so a caption may contain a
                    // colon itself: "A: B: 40.00" gives "40.00". A line without the separator is
                    // shown whole.
                    const qsizetype at = third.lastIndexOf(QStringLiteral(": "));
                    const QString due = at < 0 ? third : third.mid(at + 2);
                    QLabel* dueLabel = text(due.trimmed(), PosColors::white, 40, 900);
                    dueLabel->setObjectName(QStringLiteral("sixty_forty_due"));
                    auto* red = column(
                        {text(QStringLiteral("คุณต้องเติมอีก"), PosColors::white, 16, 700), dueLabel},
                        2);
                    red->setObjectName(QStringLiteral("sixty_forty_box"));
                    red->setAttribute(Qt::WA_StyledBackground);
                    red->setStyleSheet(
                        QStringLiteral("#sixty_forty_box { background: #C51436; "
                                       "border-radius: 14px; padding: 10px; }"));
                    col->addWidget(red);
                    for (int i = 1; i <= 3; ++i) {
                        const qsizetype cut = lines[i].lastIndexOf(QStringLiteral(": "));
                        col->addWidget(cut < 0 ? moneyRow(lines[i], {}, 0)
                                               : moneyRow(lines[i].left(cut), lines[i].mid(cut + 2),
                                                          i == 2 ? 2 : 0));
                    }
                }
                QWidget* card = whiteCard(box, 20);
                card->setMaximumWidth(500);
                card->setObjectName(QStringLiteral("sixty_forty_card"));
                content = card;
                break;
            }
            QLabel* message = nullptr;
            if (s.message && !s.message->isEmpty()) {
                message = text(*s.message, PosColors::white, 20, 600);
                message->setObjectName(QStringLiteral("calculator_message"));
            }
            QLabel* total = text(customerDisplayMoneyText(s.totalHint), PosColors::white, 64, 900);
            total->setObjectName(QStringLiteral("calculator_total"));
            content = column({icon(kCalculateGlyph, PosColors::white, 56), message, total});
            break;
        }
        case Mode::service: {
            const QString first = lines.isEmpty() ? QString() : lines.first().trimmed();
            QLabel* title = text(first.isEmpty() ? QStringLiteral("บริการหน้าร้าน") : first,
                                 PosColors::white, 28, 800);
            title->setObjectName(QStringLiteral("service_title"));
            QLabel* detail = nullptr;
            // The first line is the title and the rest is the detail: "A\nB\nC" shows A as title
            // and B and C on two lines below it.
            if (lines.size() >= 2) {
                detail = text(lines.mid(1).join(QLatin1Char('\n')).trimmed(), 0xFFFFD7DE, 17);
                detail->setObjectName(QStringLiteral("service_detail"));
            }
            // The promotional total takes precedence when the snapshot has one; otherwise the
            // plain total is shown.
            QLabel* total = text(customerDisplayMoneyText(s.promoTotal.value_or(s.totalHint)),
                                 PosColors::white, 60, 900);
            total->setObjectName(QStringLiteral("service_total"));
            QLabel* hint = nullptr;
            // The hint shows only while no line has been chosen yet.
            if (s.lines.isEmpty()) {
                hint = text(QStringLiteral("เลือกรายการที่แคชเชียร์"), 0xFFFFD7DE, 16);
                hint->setObjectName(QStringLiteral("service_hint"));
            }
            content =
                column({icon(kServiceGlyph, PosColors::white, 56), title, detail, total, hint});
            break;
        }
        case Mode::memberPhone:
            content = new MemberPhonePad(ctx_, s.message.value_or(QString()));
            margin = 8;
            centred = false;
            break;
        case Mode::serviceConsent:
            content = new ConsentPanel(ctx_, s.message.value_or(QString()));
            break;
        case Mode::serviceTopup:
            content = new TopupEntryPanel(ctx_);
            margin = 8;
            centred = false;
            break;
        case Mode::serviceTransfer: {
            margin = 8;
            centred = false;
            std::optional<platform::Json> request;
            // Parsed again here because bodyKeyOf() keeps only the id. While the payload is
            // unreadable the key ends in ":none" and the waiting text stands; the first readable
            // request changes the key, so renderStatus() replaces the text with the entry form.
            try {
                platform::Json parsed =
                    platform::jsonParse(s.promptPayPayload.value_or(QStringLiteral("{}")));
                if (parsed.is_object()) request = std::move(parsed);
            } catch (const std::exception&) {
                // Not a request yet: the till writes it again.
            }
            if (request) {
                content = new CustomerTransferEntry(ctx_, *request);
            } else {
                QLabel* waiting = text(QStringLiteral("รอข้อมูลจากจอร้าน"), PosColors::white, 22, 700);
                waiting->setObjectName(QStringLiteral("transfer_waiting"));
                content = waiting;
                margin = 24;
                centred = true;
            }
            break;
        }
    }
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("customer_display_body"));
    auto* col = new QVBoxLayout(holder);
    col->setContentsMargins(margin, margin, margin, margin);
    if (centred) {
        col->addStretch(1);
        // The consent's text box takes the width it is given, up to its own.
        col->addWidget(content, 0,
                       qobject_cast<ConsentPanel*>(content) ? Qt::Alignment() : Qt::AlignHCenter);
        col->addStretch(1);
    } else if (content == slideshow_) {
        // slideshow_ is cleared before this method runs, so the comparison matches only a
        // slideshow made in this very call. It goes in without alignment and with no margin, which
        // lets it fill the panel.
        col->addWidget(content);
    } else {
        // The entry panels are taller than a 600-pixel display: they scroll
        // there instead of stretching the window.
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("customer_display_body_scroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scroll->setWidget(content);
        scroll->viewport()->setAutoFillBackground(false);
        // Has to follow setWidget(), which switches the widget's background fill on. Set earlier,
        // this would be undone and the panel's colour hidden.
        content->setAutoFillBackground(false);
        col->addWidget(scroll);
    }
    return holder;
}

// Brings the frames in line with the images and the panel size. It runs on snapshots that show
// slides and on the panel's Show and Resize events, so the usual call must end at the comparison
// below without decoding.
void CustomerDisplayPage::updateFrames() {
    if (!slideshow_) return;
    const QList<QByteArray>& images = view_.idleImages;
    const QSize size = status_->size();
    // Compares buffers by address and length, not byte by byte. QByteArray copies share their
    // data, so an unchanged image keeps its address, and frameSource_ holds on to the old buffers,
    // so an address cannot be reused for other bytes meanwhile. Equal bytes in a new buffer merely
    // cause another decode.
    auto sameSource = [&] {
        if (images.size() != frameSource_.size()) return false;
        for (qsizetype i = 0; i < images.size(); ++i)
            if (images[i].constData() != frameSource_[i].constData() ||
                images[i].size() != frameSource_[i].size())
                return false;
        return true;
    };
    if (sameSource() && size == frameSize_) {
        slideshow_->setImages(int(images.size()), frames_);
        return;
    }
    frameSource_ = images;
    frameSize_ = size;
    // One null image per picture: the slideshow learns the right count at once, and the decoded
    // frames replace these later.
    frames_ = QList<QImage>(images.size());
    slideshow_->setImages(int(images.size()), frames_);
    // Decoded for the size shown: the first show or resize asks again.
    if (size.isEmpty() || !status_->isVisible()) {
        // QSize() is (-1, -1), which equals no widget's size, so the next call fails the
        // comparison above and decodes even if the images are the same.
        frameSize_ = QSize();
        return;
    }
    // Marks the newest decode. If a resize starts job 2 while job 1 is running, job 1 comes back
    // with 1 against a frameSerial_ of 2 and its frames, made for the old size, are dropped.
    const int serial = ++frameSerial_;
    // The worker function holds its own copies of the images and the size, so it reads no member
    // while the page goes on changing them.
    platform::runOnWorker(
        this, [images, size] { return decodeCoverFrames(images, size); },
        [this, serial](QList<QImage> frames) {
            if (serial != frameSerial_) return;
            frames_ = std::move(frames);
            ++frameDecodes_;
            // The slideshow may have been replaced or removed during the decode. The frames are
            // kept in either case, so the next slideshow with the same images and size can use
            // them directly.
            if (slideshow_) slideshow_->setImages(int(frameSource_.size()), frames_);
        });
}

void CustomerDisplayPage::renderSide() {
    const CustomerDisplaySnapshot& s = snapshot_;
    lines_->setLines(s.lines);
    const double change = changeOf(s);
    const bool hasChange = change > kChangeEpsilon;
    // An empty cart shows a sentence that fits the mode in place of the list; in thank-you mode
    // that is the change, if there is some, or else the note that payment is done.
    if (s.lines.isEmpty()) {
        QString empty;
        switch (s.mode) {
            case Mode::thankYou:
                empty = hasChange ? QStringLiteral("เงินทอน ") + customerDisplayMoneyText(change)
                                  : QStringLiteral("ชำระเงินเรียบร้อย");
                break;
            case Mode::service:
            case Mode::serviceConsent:
            case Mode::serviceTopup:
                empty = QStringLiteral("รอกรอกรายการบริการ");
                break;
            case Mode::calculator:
                empty = QStringLiteral("เครื่องคิดเลข");
                break;
            default:
                empty = QStringLiteral("ยังไม่มีสินค้าในรายการ");
        }
        emptyText_->setText(empty);
        linesStack_->setCurrentIndex(1);
    } else {
        linesStack_->setCurrentIndex(0);
    }

    // Rows as texts: a footer of the same shape only takes the new ones.
    // Weights: the change and the net total emphasised, the VAT muted.
    QList<std::pair<QString, QString>> rows;
    // Weights are read only when a footer is built, so two footers of the same kind must have the
    // same weights in the same places.
    QList<int> weights;
    // Numbers the shape of the footer: 1 is thank-you with change, 2 without, 3 the welcome, and 4
    // to 7 the money rows, where a discount adds 1 and other payments add 2. With both, kind is 7
    // and there are five rows. Equal kinds must mean the same rows in the same order, so a new
    // optional row needs a number of its own.
    int kind = 0;
    if (s.mode == Mode::thankYou) {
        kind = hasChange ? 1 : 2;
        if (hasChange) {
            rows = {{QStringLiteral("เงินทอน"), customerDisplayMoneyText(change)}};
            weights = {2};
        }
    } else if (s.mode == Mode::idle) {
        kind = 3;
    } else {
        const CustomerDisplayMoney& m = view_.money;
        // What the lines lose and what other payments take are listed, so
        // the lines, the rows and the net total add up.
        auto less = [](std::optional<double> v) {
            // Half a hundredth is the smallest amount that gets a row: 0.004 is left out, while
            // 12.5 is listed with a minus sign in front.
            return v && *v >= 0.005
                       ? std::optional<QString>(QStringLiteral("-") + customerDisplayMoneyText(*v))
                       : std::nullopt;
        };
        const std::optional<QString> discount = less(s.discountAmount);
        const std::optional<QString> elsewhere = less(s.paidElsewhere);
        kind = 4 + (discount ? 1 : 0) + (elsewhere ? 2 : 0);
        if (discount) {
            rows.append({QStringLiteral("ส่วนลด"), *discount});
            weights.append(0);
        }
        rows.append({QStringLiteral("ยอดรวม"), customerDisplayMoneyText(m.subtotal)});
        rows.append({m.vatLabel, customerDisplayMoneyText(m.vatAmount)});
        weights.append({0, 1});
        if (elsewhere) {
            rows.append({QStringLiteral("แบ่งชำระส่วนอื่น"), *elsewhere});
            weights.append(0);
        }
        rows.append({QStringLiteral("ยอดสุทธิ"), customerDisplayMoneyText(m.netTotal)});
        weights.append(2);
    }
    if (footer_ && kind == footerKind_) {
        // The rows come back in the order they were added, which is the order of rows above. In
        // each of them parts[0] is the caption and parts[1] the amount, as moneyRow() adds them.
        // Changing the texts in place avoids a new footer on every scan.
        const QList<QWidget*> shown = footer_->findChildren<QWidget*>(
            QStringLiteral("display_money_row"), Qt::FindDirectChildrenOnly);
        for (qsizetype i = 0; i < shown.size() && i < rows.size(); ++i) {
            const QList<QLabel*> parts = shown[i]->findChildren<QLabel*>();
            parts[0]->setText(rows[i].first);
            parts[1]->setText(rows[i].second);
        }
        return;
    }
    retire(footer_);
    footerKind_ = kind;
    footer_ = new QWidget;
    footer_->setObjectName(QStringLiteral("customer_display_footer"));
    auto* col = new QVBoxLayout(footer_);
    col->setContentsMargins(4, 0, 4, 0);
    col->setSpacing(4);
    if (kind == 1 || kind == 2)
        col->addWidget(text(QStringLiteral("ชำระเงินเรียบร้อย"), PosColors::ink, 18, 800));
    else if (kind == 3)
        col->addWidget(text(QStringLiteral("ยินดีต้อนรับ"), PosColors::ink, 20, 800));
    for (qsizetype i = 0; i < rows.size(); ++i)
        col->addWidget(moneyRow(rows[i].first, rows[i].second, weights[i]));
    sideLayout_->addWidget(footer_);
    footer_->show();
}

void CustomerDisplayPage::renderOverlay() {
    const bool wanted =
        snapshot_.mode == Mode::paymentQr && snapshot_.qrChannelId == QStringLiteral("member_join");
    const QString link = snapshot_.promptPayPayload.value_or(QString());
    // Removal comes first and creation second, so a changed link takes down the old card and
    // builds the new one in the same call. A snapshot with the same link leaves the card
    // untouched.
    if (overlay_ && (!wanted || link != overlayLink_)) {
        retire(overlay_);
        overlay_ = nullptr;
    }
    if (!wanted || overlay_) return;
    overlayLink_ = link;
    // The layer is a child of the page but in none of its layouts, so it can cover everything; its
    // geometry is set by hand below and again in resizeEvent().
    auto* layer = new QWidget(this);
    layer->setObjectName(QStringLiteral("member-join-qr-overlay"));
    layer->setAttribute(Qt::WA_StyledBackground);
    layer->setStyleSheet(
        QStringLiteral("#member-join-qr-overlay { background: rgba(20, 4, 10, 0.72); }"));
    auto* col = new QVBoxLayout(layer);
    // Checked at the click and again when the queued call runs, because the page may be destroyed
    // between the two.
    QPointer<CustomerDisplayPage> self(this);
    auto* card = new MemberJoinQrCard(link, [self] {
        // After the click returns: the push replaces this layer.
        if (self)
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self) self->closeMemberJoin();
                },
                Qt::QueuedConnection);
    });
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#member_join_qr_card { background: white; border-radius: "
                                       "%1px; } #member_join_qr_card QScrollArea, "
                                       "#member_join_qr_card QScrollArea > QWidget > QWidget "
                                       "{ background: transparent; }")
                            .arg(PosTheme::kDialogRadius));
    // As tall as its content where the page allows; it scrolls inside.
    card->setFixedWidth(MemberJoinQrCard::kMaxWidth);
    // Capping the card at its content's height avoids blank space below the content. On a shorter
    // page the card gets less than that and its scroll area takes over.
    if (auto* scroll = card->findChild<QScrollArea*>(); scroll && scroll->widget())
        card->setMaximumHeight(scroll->widget()->sizeHint().height() + 4);
    col->setContentsMargins(24, 24, 24, 24);
    col->addStretch(1);
    // The large stretch gives the card the height first, up to its maximum; the equal stretches
    // above and below share the remainder and centre it.
    col->addWidget(card, 10, Qt::AlignHCenter);
    col->addStretch(1);
    layer->setGeometry(rect());
    layer->show();
    layer->raise();
    overlay_ = layer;
}

// Ends the overlay by pushing a cart snapshot; when that comes back through the bridge, redraw()
// finds the overlay no longer wanted. The new snapshot starts from defaults, which drops the
// message, the channel and the link. A field that must survive closing has to be copied here.
void CustomerDisplayPage::closeMemberJoin() {
    const CustomerDisplaySnapshot& cur = snapshot_;
    CustomerDisplaySnapshot next;
    next.mode = Mode::cart;
    next.lines = cur.lines;
    next.totalHint = cur.totalHint;
    next.promoTotal = cur.promoTotal;
    next.shopName = cur.shopName;
    next.memberName = cur.memberName;
    next.memberPhone = cur.memberPhone;
    next.memberPoints = cur.memberPoints;
    // Fills the amounts from the shop settings first, because the current snapshot may not carry a
    // full set of its own.
    next = next.withShopMoney(settings_, cur.promoTotal.value_or(cur.totalHint));
    // The till's own rows stand: its amounts already hold any VAT on top.
    if (cur.subtotal && cur.vatAmount && cur.netTotal) {
        // Taken over as one set, and only if subtotal, VAT and net total are all there: mixing
        // them with the amounts computed above could give rows that do not add up.
        next.subtotal = cur.subtotal;
        next.vatAmount = cur.vatAmount;
        next.vatLabel = cur.vatLabel;
        next.netTotal = cur.netTotal;
        next.vatEnabled = cur.vatEnabled;
        next.vatRate = cur.vatRate;
        next.pricesIncludeVat = cur.pricesIncludeVat;
        next.discountAmount = cur.discountAmount;
        next.paidElsewhere = cur.paidElsewhere;
    }
    // cur refers to snapshot_, which the push can overwrite, so nothing may read cur after this
    // line.
    ctx_.providers().read(customerDisplayBridgeProvider).pushLean(std::move(next));
}

void CustomerDisplayPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (overlay_) overlay_->setGeometry(rect());
}

bool CustomerDisplayPage::eventFilter(QObject* watched, QEvent* event) {
    // The filter only observes: the event goes on to the panel through the base class. Show
    // matters as well as Resize, because updateFrames() puts off decoding while the panel is
    // hidden.
    if (watched == status_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        updateFrames();
    return QWidget::eventFilter(watched, event);
}

void CustomerDisplayPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), PosTheme::color(DisplayColors::page));
}

void registerCustomerDisplayPage(EngineContext& ctx) {
    // The factory returns a page without a parent, so ownership passes to whoever calls it for the
    // route.
    registerRoutePage(ctx, QStringLiteral("/customer-display"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new CustomerDisplayPage(engine);
                      });
}

}  // namespace korvanta
