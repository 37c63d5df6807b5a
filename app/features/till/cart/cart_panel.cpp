#include "app/features/till/cart/cart_panel.h"

#include <QCheckBox>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/money_format.h"
#include "app/core/providers/app_providers.h"
#include "app/core/seams/customer_display_bridge.h"
#include "app/core/seams/held_bills.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/money.h"
#include "app/features/till/cart/cart_header_actions_layout.h"
#include "app/features/till/cart/cart_icons.h"
#include "app/features/till/cart/cart_line_thumb.h"
#include "app/features/till/cart/lazy_row_list.h"
#include "app/features/till/cart/member_join_qr_card.h"
#include "app/features/till/cart/member_picker_sheet.h"
#include "app/features/till/cart/summary_row.h"
#include "app/features/till/sheets/delivery_map_sheet.h"
#include "app/features/till/till_cells.h"
#include "app/features/till/till_controller.h"
#include "app/features/till/till_money.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/members/member_join_cloud.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/settings/shop_profile_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

CartFigures CartFigures::of(const CartState& cart, const ShopSettings& settings, bool wholesale,
                            double deliveryFee) {
    CartFigures f;
    const double goods = cart.totalsDirty ? cart.subtotalHint : cart.coalescedSubtotal;
    f.displayTotal = cart.displayTotal();
    f.goods = goods > 0 ? goods : f.displayTotal;
    f.promotion = cart.totalsDirty ? 0 : std::max(0.0, cart.coalescedDiscount);
    if (wholesale) {
        double list = 0;
        for (const CartLine& line : cart.lines)
            list += line.listPrice.value_or(line.unitPrice) * line.qty;
        f.wholesaleSaving = money::roundSatang(std::max(0.0, list - goods));
    }
    f.vatOn = settings.vatEnabled;
    // The till's own VAT rule, so the panel shows what the pay sheet asks
    // and the sale stores (fee lines carry their own VAT).
    f.vat = tillVatOf(cart, settings, tillBillDiscount(cart)).total();
    const qint64 percent = qint64(std::llround(settings.vatRate * 100));
    if (!settings.vatEnabled)
        f.vatLabel = QStringLiteral("VAT");
    else if (settings.pricesIncludeVat)
        f.vatLabel = QStringLiteral("VAT ที่รวมในราคา %1%").arg(percent);
    else
        f.vatLabel = QStringLiteral("VAT %1%").arg(percent);
    f.vatText = !settings.vatEnabled && f.vat <= 0 ? QStringLiteral("ปิดอยู่")
                                                   : QStringLiteral("฿") + formatSlipMoney(f.vat);
    f.deliveryFee = std::isfinite(deliveryFee) && deliveryFee > 0 ? deliveryFee : 0;
    f.net = tillAmountDue(cart, settings, f.deliveryFee);
    return f;
}

QString cartMemberButtonText(const std::optional<QString>& memberName) {
    const QString name = memberName.value_or(QString());
    if (name.trimmed().isEmpty()) return QStringLiteral("ลูกค้า");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    int clusters = 0;
    qsizetype cut = -1;
    while (finder.toNextBoundary() != -1) {
        ++clusters;
        if (clusters == CartPanel::kNameClusters) cut = finder.position();
        if (clusters > CartPanel::kNameClusters) return name.left(cut) + QStringLiteral("…");
    }
    return name;
}

QString cartNumberText(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    QString text = QLocale(QStringLiteral("th_TH")).toString(money::roundSatang(value), 'f', 2);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return text;
}

QString cartDeliveryNotice(const DeliveryQuote& quote) {
    if (!(quote.fee > 0)) return QStringLiteral("ล้างค่าส่งแล้ว");
    QString text = QStringLiteral("บันทึกค่าส่ง ") + cartNumberText(quote.fee) + QStringLiteral(" บาท");
    if (quote.km && *quote.km > 0)
        text += QStringLiteral(" · ") + QString::number(*quote.km, 'f', 2) + QStringLiteral(" กม.");
    const QString courier = quote.courierName.value_or(QString()).trimmed();
    if (!courier.isEmpty()) text += QStringLiteral(" · คนส่ง ") + courier;
    return text;
}

int CartPanel::payButtonHeight(qreal textScale) {
    const qreal s18 = 18 * textScale;
    return 56 + int(std::lround(std::clamp(s18 - 18, 0.0, 54.0)));
}

int CartPanel::detailsMaxHeight(int panelHeight, qreal textScale) {
    const qreal s14 = 14 * textScale;
    return int(std::lround(std::clamp(0.24 * panelHeight, 6 * s14 + 32, 6 * s14 + 168)));
}

namespace {

constexpr int kRowHeight = 100;
constexpr int kStepperSize = 40;
constexpr int kCustomerMaxWidth = 100;

QString baht(double amount) { return QStringLiteral("฿") + formatSlipMoney(amount); }

// A one-line text that shrinks its font to fit its width instead of
// clipping (line totals, the net total).
class FitLabel : public QLabel {
public:
    FitLabel(const QString& text, const PosTextStyle& style, Qt::Alignment align) : QLabel(text) {
        style.applyTo(this);
        setAlignment(align | Qt::AlignVCenter);
        setMinimumWidth(0);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFont f = font();
        const int natural = QFontMetrics(f).horizontalAdvance(text());
        if (natural > width() && natural > 0)
            f.setPixelSize(std::max(6, int(f.pixelSize() * qreal(width()) / natural)));
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), int(alignment()), text());
    }
};

PosButton* headerButton(const QString& text, std::optional<MaterialIcon> icon, qreal scale) {
    auto* b = new PosButton(PosButtonKind::text, text);
    b->setForegroundColor(Qt::white);
    b->setLabelFont(std::max(8, int(std::lround(14 * scale))), 700);
    if (icon) b->setMaterialIcon(*icon, std::max(8, int(std::lround(18 * scale))));
    b->setMinimumTouchSize(QSize(int(36 * scale), int(40 * scale)));
    b->setContentPadding(QMargins(int(6 * scale), 0, int(6 * scale), 0));
    return b;
}

}  // namespace

CartPanel::CartPanel(platform::EngineContext& ctx, Actions actions, std::optional<int> headerHeight,
                     Openers openers, QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      actions_(std::move(actions)),
      headerHeight_(headerHeight),
      openers_(std::move(openers)) {
    setObjectName(QStringLiteral("cart_panel"));
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);
    holdTimer_.bind(ctx.timers());
    platform::ProviderContainer& cells = ctx.providers();
    const auto later = [this] { scheduleRebuild(); };
    cells.watch(tillCartProvider, this, later);
    cells.watch(heldBillsProvider, this, later);
    cells.watch(sessionProvider, this, later);
    cells.watch(wholesaleModeProvider, this, later);
    cells.watch(deliveryFeeProvider, this, later);
    cells.watch(shopSettingsProvider, this, later);
    cells.watch(promoGiftHintsProvider, this, later);
    compact_ = isCompactHeight(height());
    rebuild();
}

CartPanel::~CartPanel() = default;

int CartPanel::heldCount() const {
    platform::ProviderContainer& cells = ctx_->providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) return 0;
    return int(cells.notifier(heldBillsProvider).forStore(session->storeId).size());
}

void CartPanel::scheduleRebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            rebuildQueued_ = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

void CartPanel::rebuild() {
    platform::ProviderContainer& cells = ctx_->providers();
    cart_ = cells.read(tillCartProvider);
    figures_ = CartFigures::of(cart_, cells.read(shopSettingsProvider),
                               cells.read(wholesaleModeProvider), cells.read(deliveryFeeProvider));
    held_ = heldCount();
    // A press on the old hold button ends with it; its release never comes.
    holdLongPressed_ = false;
    if (body_) {
        // The old blocks may hold the button whose press led here; out of
        // the tree at once so nothing finds them, deleted once it returned.
        body_->hide();
        body_->setParent(nullptr);
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("cart_body"));
    body_->setAttribute(Qt::WA_StyledBackground);
    body_->setStyleSheet(QStringLiteral("QWidget#cart_body { background: white; }"));
    auto* col = new QVBoxLayout(body_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    if (compact_) {
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("cart_compact_scroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        auto* blocks = new QWidget;
        blocks->setFixedHeight(kCompactBlocksHeight);
        auto* inner = new QVBoxLayout(blocks);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(0);
        inner->addWidget(buildHeader());
        inner->addWidget(buildWholesaleRow());
        inner->addWidget(buildLines(), 1);
        inner->addWidget(buildSummary(false));
        scroll->setWidget(blocks);
        col->addWidget(scroll, 1);
        col->addWidget(buildBottomBar());
    } else {
        col->addWidget(buildHeader());
        col->addWidget(buildWholesaleRow());
        col->addWidget(buildLines(), 1);
        col->addWidget(buildSummary(true));
    }
    root_->addWidget(body_);
}

QWidget* CartPanel::buildHeader() {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("cart_header"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(
        QStringLiteral("QWidget#cart_header { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                       "stop:0 #C51436, stop:1 #A20F2D); }"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 6, 8, 6);
    auto* actions = new CartHeaderActionsLayout([this](qreal s) { return buildMemberGroup(s); },
                                                [this](qreal s) { return buildBillGroup(s); });
    row->addWidget(actions);
    if (headerHeight_) header->setFixedHeight(*headerHeight_);
    return header;
}

QWidget* CartPanel::buildMemberGroup(qreal scale) {
    auto* group = new QWidget;
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(4 * scale));

    auto* join = headerButton(QStringLiteral("สมัคร"), cart_icons::qrCode, scale);
    join->setObjectName(QStringLiteral("cart_join_qr"));
    join->setOnPressed([this] { showMemberJoinQr(); });
    row->addWidget(join);

    auto* customer =
        headerButton(cartMemberButtonText(cart_.memberName), MaterialIcon::person, scale);
    customer->setObjectName(QStringLiteral("cart_customer"));
    customer->setMaximumWidth(int(kCustomerMaxWidth * scale));
    customer->setOnPressed([this] { pickMember(); });
    row->addWidget(customer);

    if (cart_.memberId) {
        auto* clear = headerButton({}, MaterialIcon::close, scale);
        clear->setObjectName(QStringLiteral("cart_member_clear"));
        clear->setToolTip(QStringLiteral("ยกเลิกสมาชิก"));
        clear->setAccessibleName(QStringLiteral("ยกเลิกสมาชิก"));
        clear->setOnPressed([this] { clearMember(); });
        row->addWidget(clear);
    }

    auto* badge = new QLabel(QString::number(cart_.itemCount()));
    badge->setObjectName(QStringLiteral("cart_item_badge"));
    const int side = int(std::lround(24 * scale));
    badge->setMinimumSize(side, side);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("QLabel { background: white; color: #C51436; "
                                        "border-radius: %1px; font-weight: 800; "
                                        "font-size: %2px; padding: 0 %3px; }")
                             .arg(side / 2)
                             .arg(std::max(8, int(std::lround(13 * scale))))
                             .arg(int(4 * scale)));
    row->addWidget(badge);
    return group;
}

QWidget* CartPanel::buildBillGroup(qreal scale) {
    auto* group = new QWidget;
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(4 * scale));
    const bool hasLines = !cart_.lines.isEmpty();

    const QString holdText =
        held_ > 0 ? QStringLiteral("พักบิล (%1)").arg(held_) : QStringLiteral("พักบิล");
    auto* hold = headerButton(holdText, std::nullopt, scale);
    hold->setObjectName(QStringLiteral("cart_hold"));
    hold->setOnPressed([this] {
        if (holdLongPressed_) {
            holdLongPressed_ = false;
            return;
        }
        pressHold();
    });
    hold->setEnabled(hasLines || held_ > 0);
    hold->installEventFilter(this);
    holdButton_ = hold;
    row->addWidget(hold);

    auto* clear = headerButton(QStringLiteral("ล้างตะกร้า"), std::nullopt, scale);
    clear->setObjectName(QStringLiteral("cart_clear"));
    clear->setOnPressed([this] { clearCart(); });
    clear->setEnabled(hasLines);
    row->addWidget(clear);
    return group;
}

QWidget* CartPanel::buildWholesaleRow() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("cart_wholesale_row"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 4, 12, 4);
    auto* label = new QLabel(QStringLiteral("ใช้ราคาส่ง"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 600).applyTo(label);
    row->addWidget(label, 1);
    auto* check = new QCheckBox;
    check->setObjectName(QStringLiteral("cart_wholesale"));
    check->setAccessibleName(QStringLiteral("ใช้ราคาส่ง"));
    check->setChecked(ctx_->providers().read(wholesaleModeProvider));
    connect(check, &QCheckBox::toggled, this, [this](bool on) { setWholesale(on); });
    row->addWidget(check);
    return box;
}

QWidget* CartPanel::buildLines() {
    if (cart_.lines.isEmpty()) {
        list_ = nullptr;
        auto* empty = new QWidget;
        empty->setObjectName(QStringLiteral("cart_empty"));
        auto* col = new QVBoxLayout(empty);
        col->addStretch(1);
        col->addWidget(
            materialIconLabel(cart_icons::shoppingBag, PosTheme::color(PosColors::line), 48), 0,
            Qt::AlignHCenter);
        auto* title = new QLabel(QStringLiteral("ตะกร้ายังว่าง"));
        PosTheme::thai(PosTheme::color(PosColors::ink), 16, 700).applyTo(title);
        col->addWidget(title, 0, Qt::AlignHCenter);
        auto* hint = new QLabel(QStringLiteral("เลือกหรือสแกนสินค้าเพื่อเริ่มขาย"));
        PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(hint);
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        col->addWidget(hint);
        col->addStretch(1);
        return empty;
    }
    // Newest first: list position i shows line count - 1 - i.
    const QList<CartLine> lines = cart_.lines;
    list_ = new LazyRowList(int(lines.size()), kRowHeight,
                            [this, lines](int i) { return buildRow(lines[lines.size() - 1 - i]); });
    list_->setObjectName(QStringLiteral("cart_lines"));
    return list_;
}

QWidget* CartPanel::buildRow(const CartLine& line) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("cart_line_") + line.lineId);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(10, 8, 10, 8);
    h->setSpacing(10);

    std::optional<QString> image = line.imageUrl;
    if (image.value_or(QString()).trimmed().isEmpty()) {
        if (const std::optional<Product> product =
                ctx_->providers().read(catalogIndexProvider).byId(line.productId))
            image = product->imageUrl;
    }
    h->addWidget(new CartLineThumb(image), 0, Qt::AlignTop);

    auto* col = new QVBoxLayout;
    col->setSpacing(4);
    auto* name = new PosElidedLabel(line.name, 2);
    name->setObjectName(QStringLiteral("cart_line_name"));
    name->setFont(PosTheme::thai(std::nullopt, 14, 600).font(name->font()));
    name->setTextColor(PosTheme::color(PosColors::ink));
    col->addWidget(name);

    auto* steps = new QHBoxLayout;
    steps->setSpacing(4);
    auto* price = new QLabel(cartNumberText(line.unitPrice) + QStringLiteral(" ×"));
    price->setObjectName(QStringLiteral("cart_line_price"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(price);
    steps->addWidget(price);
    const QString id = line.lineId;
    const auto stepper = [this, id](MaterialIcon icon, const char* name, const QString& tip,
                                    double delta) {
        auto* b = new PosButton(PosButtonKind::outlined);
        b->setObjectName(QString::fromLatin1(name));
        b->setMaterialIcon(icon, 20);
        b->setMinimumTouchSize(QSize(kStepperSize, kStepperSize));
        b->setFixedSize(kStepperSize, kStepperSize);
        b->setContentPadding(QMargins());
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        b->setOnPressed(
            [this, id, delta] { tillController(ctx_->providers()).bumpQty(id, delta); });
        return b;
    };
    steps->addWidget(stepper(cart_icons::remove, "cart_line_minus", QStringLiteral("ลดจำนวน"), -1));
    auto* qty = new QLabel(cartNumberText(line.qty));
    qty->setObjectName(QStringLiteral("cart_line_qty"));
    qty->setMinimumWidth(28);
    qty->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 700).applyTo(qty);
    steps->addWidget(qty);
    steps->addWidget(stepper(cart_icons::add, "cart_line_plus", QStringLiteral("เพิ่มจำนวน"), 1));
    auto* total =
        new FitLabel(baht(line.netAmount()),
                     PosTheme::thai(PosTheme::color(PosColors::ink), 15, 800), Qt::AlignRight);
    total->setObjectName(QStringLiteral("cart_line_total"));
    steps->addWidget(total, 1);
    col->addLayout(steps);
    h->addLayout(col, 1);
    return row;
}

QWidget* CartPanel::buildSummary(bool withPay) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("cart_summary"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(
        QStringLiteral("QWidget#cart_summary { background: #F7F9FC; "
                       "border-top: 1px solid #DCE2EB; }"));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(12, 8, 12, 12);
    col->setSpacing(6);

    auto* details = new QWidget;
    details->setObjectName(QStringLiteral("cart_summary_details"));
    auto* rows = new QVBoxLayout(details);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    const auto add = [rows](const char* name, SummaryRow* row) {
        row->setObjectName(QString::fromLatin1(name));
        rows->addWidget(row);
    };
    add("cart_goods_row", new SummaryRow(QStringLiteral("รวมสินค้า"), baht(figures_.goods)));
    if (figures_.wholesaleSaving > 0)
        add("cart_wholesale_saving_row",
            new SummaryRow(QStringLiteral("ประหยัดจากราคาส่ง"),
                           QStringLiteral("-") + baht(figures_.wholesaleSaving), true));
    if (figures_.promotion > 0)
        add("cart_promotion_row",
            new SummaryRow(QStringLiteral("ส่วนลดโปรโมชั่น"),
                           QStringLiteral("-") + baht(figures_.promotion), true));
    add("cart_vat_row", new SummaryRow(figures_.vatLabel, figures_.vatText, true));

    auto* delivery = new QPushButton;
    delivery->setObjectName(QStringLiteral("cart_delivery_row"));
    delivery->setFlat(true);
    delivery->setCursor(Qt::PointingHandCursor);
    delivery->setStyleSheet(
        QStringLiteral("QPushButton { border: none; text-align: left; "
                       "padding: 0; background: transparent; }"));
    auto* deliveryRow = new QHBoxLayout(delivery);
    deliveryRow->setContentsMargins(0, 0, 0, 0);
    deliveryRow->setSpacing(2);
    auto* fee = new SummaryRow(QStringLiteral("ค่าจัดส่ง"), figures_.deliveryFee > 0
                                                             ? baht(figures_.deliveryFee)
                                                             : QStringLiteral("ไม่มี"));
    fee->setObjectName(QStringLiteral("cart_delivery_value"));
    fee->setAttribute(Qt::WA_TransparentForMouseEvents);
    deliveryRow->addWidget(fee, 1);
    QLabel* arrow =
        materialIconLabel(cart_icons::arrowDropDown, PosTheme::color(PosColors::ink), 20);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    deliveryRow->addWidget(arrow);
    delivery->setMinimumHeight(fee->sizeHint().height());
    connect(delivery, &QPushButton::clicked, this, [this] { editDelivery(); });
    rows->addWidget(delivery);

    for (const QString& hint : ctx_->providers().read(promoGiftHintsProvider)) {
        auto* card = new QWidget;
        card->setObjectName(QStringLiteral("cart_gift_hint"));
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet(
            QStringLiteral("QWidget#cart_gift_hint { background: #FFF0F3; "
                           "border: 1px solid #F4B4C2; border-radius: 10px; }"));
        auto* h = new QHBoxLayout(card);
        h->setContentsMargins(8, 6, 8, 6);
        h->addWidget(
            materialIconLabel(cart_icons::giftCard, PosTheme::color(PosColors::crimson), 18));
        auto* text = new QLabel(hint);
        text->setWordWrap(true);
        PosTheme::thai(PosTheme::color(PosColors::roseError), 13, 600).applyTo(text);
        h->addWidget(text, 1);
        rows->addWidget(card);
    }

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("cart_summary_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(details);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                       "{ background: transparent; }"));
    const int limit = detailsMaxHeight(compact_ ? kCompactBlocksHeight : height(),
                                       PosResponsive::textScale(this));
    builtDetailsLimit_ = limit;
    scroll->setFixedHeight(std::min(limit, details->sizeHint().height()));
    col->addWidget(scroll);

    if (!compact_) {
        auto* net = new QHBoxLayout;
        auto* label = new QLabel(QStringLiteral("ยอดสุทธิ"));
        PosTheme::thai(PosTheme::color(PosColors::ink), 16, 800).applyTo(label);
        net->addWidget(label);
        auto* value = new FitLabel(baht(figures_.net),
                                   PosTheme::thai(PosTheme::color(PosColors::crimson), 28, 900),
                                   Qt::AlignRight);
        value->setObjectName(QStringLiteral("cart_net_total"));
        net->addWidget(value, 1);
        col->addLayout(net);
    }
    if (withPay) col->addWidget(buildPayButton());
    return box;
}

PosButton* CartPanel::buildPayButton() {
    auto* pay = new PosButton(PosButtonKind::filled, QStringLiteral("ชำระเงิน"));
    pay->setObjectName(QStringLiteral("cart_pay"));
    pay->setMaterialIcon(MaterialIcon::payments, 22);
    pay->setLabelFont(18, 800);
    pay->setFixedHeight(payButtonHeight(PosResponsive::textScale(this)));
    pay->setOnPressed([this] {
        if (actions_.pay) actions_.pay();
    });
    pay->setEnabled(!cart_.lines.isEmpty());
    return pay;
}

QWidget* CartPanel::buildBottomBar() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("cart_bottom_bar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        QStringLiteral("QWidget#cart_bottom_bar { background: white; "
                       "border-top: 1px solid #DCE2EB; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    auto* net =
        new FitLabel(baht(figures_.net),
                     PosTheme::thai(PosTheme::color(PosColors::crimson), 24, 900), Qt::AlignLeft);
    net->setObjectName(QStringLiteral("cart_net_total"));
    row->addWidget(net, 1);
    row->addWidget(buildPayButton(), 1);
    return bar;
}

void CartPanel::notice(const QString& text, int ms) {
    if (PosNoticeMessenger* messenger = PosNotice::maybeOf(this))
        messenger->showSnackBar(PosSnackBar{.text = text, .durationMs = ms});
}

// ---- actions ----------------------------------------------------------------

void CartPanel::pickMember() {
    platform::detach(runPickMember(QPointer<CartPanel>(this)), QStringLiteral("cart member pick"));
}

QCoro::Task<void> CartPanel::runPickMember(QPointer<CartPanel> self) {
    auto open = self->openers_.pickMember;
    const std::optional<Member> member =
        open ? co_await open(self) : co_await openMemberPicker(self);
    // A member picked after the panel went is dropped.
    if (!self || !member) co_return;
    tillController(self->ctx_->providers())
        .setMember({.id = member->id,
                    .phone = member->phone,
                    .name = member->name,
                    .points = qint64(member->points)});
}

void CartPanel::clearMember() { tillController(ctx_->providers()).setMember({}); }

void CartPanel::pressHold() {
    if (!cart_.lines.isEmpty()) {
        if (actions_.hold) actions_.hold();
    } else if (held_ > 0) {
        if (actions_.showHeld) actions_.showHeld();
    }
}

void CartPanel::longPressHold() {
    if (held_ > 0 && actions_.showHeld) actions_.showHeld();
}

bool CartPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == holdButton_ && held_ > 0) {
        if (event->type() == QEvent::MouseButtonPress) {
            holdLongPressed_ = false;
            QPointer<CartPanel> self(this);
            holdTimer_.start(kLongPressMs, [self] {
                if (!self) return;
                self->holdLongPressed_ = true;
                self->longPressHold();
            });
        } else if (event->type() == QEvent::MouseButtonRelease) {
            holdTimer_.cancel();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CartPanel::clearCart() { tillController(ctx_->providers()).clearCart(); }

void CartPanel::setWholesale(bool on) {
    const bool hadLines = !ctx_->providers().read(tillCartProvider).lines.isEmpty();
    const int changed = tillController(ctx_->providers()).applyWholesaleMode(on);
    if (on && hadLines && changed == 0)
        notice(QStringLiteral("สินค้าในตะกร้ายังไม่มีราคาส่ง ราคาเท่าเดิม"), kWholesaleNoticeMs);
}

void CartPanel::showMemberJoinQr() {
    platform::detach(runJoinQr(QPointer<CartPanel>(this)), QStringLiteral("cart member join qr"));
}

QCoro::Task<void> CartPanel::runJoinQr(QPointer<CartPanel> self) {
    platform::EngineContext* ctx = self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) co_return;
    const QString storeId = session->storeId;
    ShopSettings settings = settingsForSession(cells.read(shopSettingsProvider), *session);
    settings.shopName = activeShopHeaderName(settings, *session);
    QString link;
    try {
        link = MemberJoinCloud::joinUrl(*ctx, storeId);
    } catch (const std::exception& e) {
        // A shop kept only on this device has no join page.
        platform::debugLog(QStringLiteral("member join link refused: ") +
                           platform::errorTypeName(e));
        co_return;
    }
    const QByteArray png = PromptPayQr::toPng(link, kJoinQrPngSize);
    const CartState cart = cells.read(tillCartProvider);
    const double amount = tillAmountDue(cart, settings, cells.read(deliveryFeeProvider));
    CustomerDisplaySnapshot qr;
    qr.mode = CustomerDisplayMode::paymentQr;
    for (const CartLine& line : cart.lines) qr.lines.append(CustomerDisplayLine::fromCart(line));
    qr.totalHint = amount;
    qr.promoTotal = amount;
    qr.promptPayPayload = link;
    qr.qrChannelId = QStringLiteral("member_join");
    qr.qrImageB64 = QString::fromLatin1(png.toBase64());
    qr.message = QStringLiteral("สแกนสมัครสมาชิกร้าน");
    qr.shopName = settings.shopName;
    cells.read(customerDisplayBridgeProvider).pushLean(withTillMoney(qr, cart, settings, amount));

    auto dialog = self->openers_.joinQrDialog;
    if (dialog) {
        co_await dialog(self, link);
    } else {
        co_await showFormDialog(self, [link]() -> QDialog* {
            auto* d = new QDialog;
            d->setObjectName(QStringLiteral("member_join_qr_dialog"));
            auto* layout = new QVBoxLayout(d);
            layout->setContentsMargins(0, 0, 0, 0);
            QPointer<QDialog> guard(d);
            layout->addWidget(new MemberJoinQrCard(link, [guard] {
                if (!guard) return;
                if (platform::Route* route = platform::Route::of(guard))
                    route->close();
                else
                    guard->reject();
            }));
            return d;
        });
    }
    if (!self) co_return;
    const SessionPtr now = cells.read(sessionProvider);
    if (!now || now->storeId != storeId) co_return;
    const CartState back = cells.read(tillCartProvider);
    const double total = tillAmountDue(cells);
    CustomerDisplaySnapshot snapshot;
    snapshot.mode = CustomerDisplayMode::cart;
    for (const CartLine& line : back.lines)
        snapshot.lines.append(CustomerDisplayLine::fromCart(line));
    snapshot.totalHint = total;
    snapshot.promoTotal = total;
    snapshot.memberName = back.memberName;
    snapshot.memberPhone = back.memberPhone;
    snapshot.memberPoints = back.memberPoints;
    cells.read(customerDisplayBridgeProvider)
        .pushLean(withTillMoney(snapshot, back, cells.read(shopSettingsProvider), total));
}

void CartPanel::editDelivery() {
    platform::detach(runDelivery(QPointer<CartPanel>(this)), QStringLiteral("cart delivery fee"));
}

QCoro::Task<void> CartPanel::runDelivery(QPointer<CartPanel> self) {
    // The engine outlives the navigator the sheet sits on, so a quote that
    // arrives after the panel went is still stored.
    platform::EngineContext* ctx = self->ctx_;
    const double current = ctx->providers().read(deliveryFeeProvider);
    auto open = self->openers_.deliveryQuote;
    const std::optional<DeliveryQuote> quote =
        open ? co_await open(self, current) : co_await openDeliveryMapSheet(self, current);
    if (!quote) co_return;
    platform::ProviderContainer& cells = ctx->providers();
    const double fee =
        std::isfinite(quote->fee) && quote->fee > 0 ? money::roundSatang(quote->fee) : 0.0;
    cells.set(deliveryFeeProvider, fee);
    if (fee > 0) {
        cells.set(deliveryKmProvider, quote->km);
        cells.set(deliveryCourierIdProvider, quote->courierId);
        cells.set(deliveryCourierNameProvider, quote->courierName);
        cells.set(deliveryCommissionProvider, quote->commission);
    } else {
        cells.set(deliveryKmProvider, std::optional<double>());
        cells.set(deliveryCourierIdProvider, std::optional<QString>());
        cells.set(deliveryCourierNameProvider, std::optional<QString>());
        cells.set(deliveryCommissionProvider, std::optional<double>());
    }
    if (!self) co_return;
    DeliveryQuote shown = *quote;
    shown.fee = fee;
    self->notice(cartDeliveryNotice(shown), kDeliveryNoticeMs);
}

// ---- layout -----------------------------------------------------------------

void CartPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool compact = isCompactHeight(height());
    const int limit =
        detailsMaxHeight(compact ? kCompactBlocksHeight : height(), PosResponsive::textScale(this));
    if (compact != compact_ || limit != builtDetailsLimit_) {
        compact_ = compact;
        scheduleRebuild();
    }
}

}  // namespace korvanta
