/*
 * Builds the owner's page for the shop position and the delivery rates, and saves both. The
 * constructor creates the widgets once; after that redraw() turns the flags, the shop profile and
 * the typed rates into what is shown, and runs again whenever the session, ownership or profile
 * cell changes. Each button passes a guard and then starts a detached coroutine that sets its
 * flag, waits, and clears the flag again. The coroutines are static and hold the page through a
 * QPointer, because it can be closed while they wait, so they test that pointer after a wait
 * before touching the page. rates_ is the shared record: loading and both kinds of save replace
 * it, and drafts start from it.
 */
#include "app/features/admin/location/settings_location_page.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/shop_sync_reach.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/domain/models/money.h"
#include "app/features/admin/location/location_form_kit.h"
#include "app/features/admin/location/settings_couriers_page.h"
#include "app/features/admin/loyalty/loyalty_form_kit.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/features/common/map/device_locator.h"
#include "app/services/delivery/delivery_settings_store.h"
#include "app/services/settings/shop_settings_hydration.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr auto kLocationOn = MaterialIcon(0xE0C8);
constexpr auto kLocationOff = MaterialIcon(0xE0C7);
constexpr auto kMapIcon = MaterialIcon(0xE55B);
constexpr auto kPriceIcon = MaterialIcon(0xE227);
// Tints of the two status icons. Both icons are created, and redraw() shows green for a pinned
// shop and grey for one without a position.
const QColor kGreen(0x15, 0x80, 0x3D);
const QColor kGrey(0x94, 0xA3, 0xB8);

// A white card: icon and bold title over the content.
QWidget* card(MaterialIcon icon, const QString& title, const QString& name, QWidget* content,
              QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    // The selector carries the object name so that the border stays on this frame. QLabel is a
    // QFrame too, so a bare QFrame rule would draw a box round the labels inside the card.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: #FFFFFF; border: 1px solid %2; "
                                        "border-radius: 16px; }")
                             .arg(name, PosTheme::color(PosColors::line).name()));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(20, 18, 20, 20);
    column->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(materialIconLabel(icon, PosTheme::color(PosColors::crimson), 22, frame));
    auto* heading = new QLabel(title, frame);
    PosTheme::thai(PosTheme::color(PosColors::ink), 17, 700).applyTo(heading);
    head->addWidget(heading, 1);
    column->addLayout(head);
    // The content is built without a parent; from here the card owns it and deletes it.
    content->setParent(frame);
    column->addWidget(content);
    return frame;
}

// Wrapping label for text on tinted frames. It paints no background or border of its own, so the
// frame's colour stays visible behind it.
QLabel* line(const QString& text, const char* name, const PosTextStyle& style, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    style.applyTo(l);
    return l;
}

// A button whose spinner sits where its icon was while busy.
PosSpinner* busyRing(PosButton* button, QColor color) {
    // The ring is a child laid over the button and lets mouse events through to it. The spot is
    // fixed: on the 48 high buttons used here, 15 above plus a ring of 18 leaves 15 below.
    auto* ring = new PosSpinner(color, 18, button);
    ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    ring->move(14, 15);
    ring->hide();
    return ring;
}

// Swaps the icon for the ring and the idle text for the working text. The busy left padding of 42
// clears the ring, which starts at 14 and is 18 wide, with 10 to spare. Enabling or disabling the
// button is left to the caller.
void setBusy(PosButton* button, PosSpinner* ring, bool busy, const QString& idle,
             const QString& working, MaterialIcon icon) {
    button->setText(busy ? working : idle);
    button->setMaterialIcon(busy ? std::nullopt : std::optional(icon), 20);
    button->setContentPadding(busy ? QMargins(42, 0, 16, 0) : QMargins(16, 0, 16, 0));
    ring->setVisible(busy);
}

}  // namespace

QString SettingsLocationPage::fmtNum(double value) {
    const double whole = std::round(value);
    // Negative zero equals its rounded self and would print as "-0", hence the swap for plain 0.0.
    // The 'f' format keeps large amounts out of exponent notation. The test is exact: 12.004 is
    // not whole and prints as "12.00".
    if (value == whole) return QString::number(whole == 0 ? 0.0 : whole, 'f', 0);
    return QString::number(value, 'f', 2);
}

double SettingsLocationPage::parseBaht(const QString& text, double fallback) {
    QString plain = text.trimmed();
    plain.remove(u',');
    bool ok = false;
    const double value = plain.toDouble(&ok);
    return ok && std::isfinite(value) && value >= 0 ? value : fallback;
}

// With base 20, free 2 km, 10 per km and minimum 35, 3 km costs 20 + 1 × 10 = 30 and is lifted to
// 35, while 5 km costs 20 + 3 × 10 = 50. The inner max stops a trip shorter than the free distance
// from lowering the base fee.
double SettingsLocationPage::exampleFee(const DeliveryMapSettings& r, double km) {
    const double fee = r.baseFee + std::max(0.0, km - r.freeKm) * r.perKm;
    return money::roundBaht(std::max(fee, r.minFee));
}

SettingsLocationPage::SettingsLocationPage(EngineContext& ctx, Options options, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), options_(std::move(options)) {
    setObjectName(QStringLiteral("settings_location_page"));
    platform::ProviderContainer& cells = ctx.providers();
    // A copy taken once, at opening. It decides the demo check and the store whose rates are
    // loaded, and it is passed to the ownership checks. With no session the default one stays in
    // place.
    if (const SessionPtr session = cells.read(sessionProvider)) session_ = *session;

    inner_ = new QStackedWidget;
    auto* notice = new QLabel(QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าตำแหน่งร้านและเรทค่าส่งได้"), inner_);
    notice->setObjectName(QStringLiteral("location_owner_settings_notice"));
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15, 500).applyTo(notice);
    // Becomes index 0 of the stack; the scroll area added further down becomes index 1. redraw()
    // picks by these numbers, so the order of the two addWidget calls matters.
    inner_->addWidget(notice);

    auto* scroll = new QScrollArea(inner_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("location_scroll_page"));
    auto* centred = new QHBoxLayout(page);
    centred->setContentsMargins(16, 16, 16, 24);
    auto* host = new QWidget(page);
    host->setMaximumWidth(kMaxColumnWidth);
    // The 1 : 1000 : 1 stretches give the column nearly the full width until it meets its maximum.
    // Beyond that the spare width is shared equally by the two sides, which centres it.
    centred->addStretch(1);
    centred->addWidget(host, 1000);
    centred->addStretch(1);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(line(QStringLiteral("กำหนดจุดเริ่มส่งและเรตค่าส่งของร้าน"), "location_intro",
                           PosTheme::thai(PosTheme::color(PosColors::slate), 14), host));

    // The shop's position.
    auto* where = new QWidget;
    auto* whereColumn = new QVBoxLayout(where);
    whereColumn->setContentsMargins(0, 0, 0, 0);
    whereColumn->setSpacing(12);
    auto* status = new QFrame(where);
    status->setObjectName(QStringLiteral("location_status"));
    status->setStyleSheet(
        QStringLiteral("QFrame#location_status { background: %1; border-radius: 12px; }")
            .arg(PosTheme::color(PosColors::tableHead).name()));
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(14, 12, 14, 12);
    statusRow->setSpacing(12);
    auto* onIcon = materialIconLabel(kLocationOn, kGreen, 28, status);
    // redraw() finds both status icons by object name instead of through a member, so a rename has
    // to be made there as well.
    onIcon->setObjectName(QStringLiteral("location_status_on"));
    auto* offIcon = materialIconLabel(kLocationOff, kGrey, 28, status);
    offIcon->setObjectName(QStringLiteral("location_status_off"));
    statusRow->addWidget(onIcon, 0, Qt::AlignTop);
    statusRow->addWidget(offIcon, 0, Qt::AlignTop);
    auto* statusTexts = new QVBoxLayout;
    statusTexts->setSpacing(2);
    statusTitle_ = line(QString(), "location_status_title",
                        PosTheme::thai(PosTheme::color(PosColors::ink), 15, 700), status);
    statusDetail_ = line(QString(), "location_status_detail",
                         PosTheme::thai(PosTheme::color(PosColors::slate), 13), status);
    statusTexts->addWidget(statusTitle_);
    statusTexts->addWidget(statusDetail_);
    statusRow->addLayout(statusTexts, 1);
    whereColumn->addWidget(status);
    // Starts as a row; eventFilter() changes the direction to follow the width of the card.
    whereButtons_ = new QBoxLayout(QBoxLayout::LeftToRight);
    auto* whereButtons = whereButtons_;
    whereButtons->setSpacing(12);
    openMap_ = new PosButton(PosButtonKind::filled, QString(), where);
    openMap_->setObjectName(QStringLiteral("shop_location_open_map"));
    openMap_->setFixedHeight(48);
    openMap_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    openMap_->setOnPressed([this] { chooseOnMap(); });
    whereButtons->addWidget(openMap_, 1);
    saveHere_ = new PosButton(PosButtonKind::outlined, QString(), where);
    saveHere_->setObjectName(QStringLiteral("shop_location_save_here"));
    saveHere_->setFixedHeight(48);
    saveHere_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    saveHere_->setOnPressed([this] { saveHere(); });
    saveHereBusy_ = busyRing(saveHere_, PosTheme::color(PosColors::crimson));
    whereButtons->addWidget(saveHere_, 1);
    whereColumn->addLayout(whereButtons);
    where->installEventFilter(this);
    where_ = where;
    column->addWidget(card(kLocationOn, QStringLiteral("ตำแหน่งร้าน"),
                           QStringLiteral("location_card"), where, host));

    // The rates.
    auto* rates = new QWidget;
    auto* ratesColumn = new QVBoxLayout(rates);
    ratesColumn->setContentsMargins(0, 0, 0, 0);
    ratesColumn->setSpacing(14);
    ratesColumn->addWidget(line(QStringLiteral("ใช้คำนวณค่าส่งอัตโนมัติเมื่อปักหมุดบ้านลูกค้าในหน้าขาย"),
                                "location_rates_note",
                                PosTheme::thai(PosTheme::color(PosColors::slate), 13), rates));
    // The ring and ratesBody_ take turns: redraw() shows the ring while loading_ is set and the
    // body afterwards.
    ratesLoading_ = new PosSpinner(PosTheme::color(PosColors::crimson), 28, rates);
    ratesLoading_->setObjectName(QStringLiteral("location_rates_loading"));
    ratesColumn->addWidget(ratesLoading_, 0, Qt::AlignHCenter);
    ratesBody_ = new QWidget(rates);
    auto* body = new QVBoxLayout(ratesBody_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(16);
    fields_ = new QWidget(ratesBody_);
    fields_->setObjectName(QStringLiteral("location_rate_fields"));
    fieldGrid_ = new QGridLayout(fields_);
    fieldGrid_->setContentsMargins(0, 0, 0, 0);
    fieldGrid_->setHorizontalSpacing(16);
    fieldGrid_->setVerticalSpacing(20);
    // One row per rate input. edit points at the member that receives the line edit created in the
    // loop, so draftRates() and applyRatesToFields() can use it by name.
    struct RateField {
        QLineEdit** edit;
        const char* name;
        QString label, suffix, help;
    };
    const RateField rateFields[] = {
        {&perKm_, "location_per_km", QStringLiteral("ค่าส่งต่อกิโลเมตร"), QStringLiteral("บาท/กม."),
         QStringLiteral("เพิ่มตามระยะทางที่คิดเงิน")},
        {&baseFee_, "location_base_fee", QStringLiteral("ค่าเริ่มต้น"), QStringLiteral("บาท"),
         QStringLiteral("ค่าบริการตั้งต้นต่อออเดอร์")},
        {&freeKm_, "location_free_km", QStringLiteral("ระยะทางฟรี"), QStringLiteral("กม."),
         QStringLiteral("ระยะช่วงแรกที่ไม่คิดเงิน")},
        {&minFee_, "location_min_fee", QStringLiteral("ค่าส่งขั้นต่ำ"), QStringLiteral("บาท"),
         QStringLiteral("ยอดค่าส่งไม่ต่ำกว่าจำนวนนี้")},
    };
    for (const RateField& f : rateFields) {
        const LoyaltyFieldBlock block =
            loyaltyField(QString::fromLatin1(f.name), f.label, f.help, f.suffix, true, fields_);
        block.edit->setValidator(cappedDecimalValidator(true, block.edit));
        block.edit->setPlaceholderText(QStringLiteral("0"));
        *f.edit = block.edit;
        // Typing refreshes the example lines at once. Nothing sets these texts during
        // construction, so the slot does not run before the labels it writes to exist.
        connect(block.edit, &QLineEdit::textChanged, this, [this] { redraw(); });
        fieldBlocks_.append(block.block);
    }
    fields_->installEventFilter(this);
    // twoUp_ is still empty and so differs from false, which is why this first call really places
    // the blocks. They stand one to a row until a resize shows enough width for two.
    placeFields(false);
    body->addWidget(fields_);

    auto* example = new QFrame(ratesBody_);
    example->setObjectName(QStringLiteral("location_example"));
    example->setStyleSheet(
        QStringLiteral("QFrame#location_example { background: %1; border: 1px dashed %2; "
                       "border-radius: 12px; }")
            .arg(PosTheme::color(PosColors::paleRose).name(), QColor(0xF5, 0xC6, 0xD0).name()));
    auto* exampleColumn = new QVBoxLayout(example);
    exampleColumn->setContentsMargins(16, 12, 16, 12);
    exampleColumn->setSpacing(4);
    exampleColumn->addWidget(line(QStringLiteral("ตัวอย่างค่าส่ง"), "location_example_title",
                                  PosTheme::thai(PosTheme::color(PosColors::ink), 14, 700),
                                  example));
    example3_ = line(QString(), "location_example_3",
                     PosTheme::thai(PosTheme::color(PosColors::ink), 15, 600), example);
    example5_ = line(QString(), "location_example_5",
                     PosTheme::thai(PosTheme::color(PosColors::ink), 15, 600), example);
    formula_ = line(QString(), "location_example_formula",
                    PosTheme::thai(PosTheme::color(PosColors::slate), 12), example);
    exampleColumn->addWidget(example3_);
    exampleColumn->addWidget(example5_);
    exampleColumn->addWidget(formula_);
    body->addWidget(example);

    save_ = new PosButton(PosButtonKind::filled, QString(), ratesBody_);
    save_->setObjectName(QStringLiteral("location_save_rates"));
    save_->setFixedHeight(48);
    save_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    save_->setOnPressed([this] { saveRates(); });
    saveBusy_ = busyRing(save_, PosTheme::color(PosColors::white));
    body->addWidget(save_);
    ratesColumn->addWidget(ratesBody_);
    column->addWidget(
        card(kPriceIcon, QStringLiteral("เรตค่าส่ง"), QStringLiteral("rates_card"), rates, host));
    column->addStretch(1);
    scroll->setWidget(page);
    // The page colour shows through.
    scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns the widget's background filling on.
    page->setAutoFillBackground(false);
    inner_->addWidget(scroll);

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    auto* workspace = new PosWorkspace(new PosChromeAppBar(QStringLiteral("ตำแหน่งร้านและค่าส่ง"), bar),
                                       inner_, {}, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The demo shop's page is the restriction alone, for as long as it is open.
    if (DemoShop::isDemo(session_.storeId)) {
        // Hidden, not left out: redraw() and the cell watchers still write to the widgets inside
        // it. It remains a child of the page and goes away with it.
        workspace->hide();
        layout->addWidget(new DemoRestrictedPage(QStringLiteral("ตำแหน่งร้านและแผนที่จริง"), this));
    } else {
        layout->addWidget(workspace);
    }

    cells.watch(sessionProvider, this, [this] { redraw(); });
    cells.watch(isShopOwnerProvider, this, [this] { redraw(); });
    cells.watch(shopSettingsProvider, this, [this] { redraw(); });
    // Sets the first state by hand; the watchers above are there for later changes.
    redraw();
    // Runs detached, so the page appears at once with the ring turning. The demo page has no rate
    // form to fill and skips the load.
    if (isOwner() && !DemoShop::isDemo(session_.storeId))
        platform::detach(loadRates(QPointer<SettingsLocationPage>(this), session_.storeId),
                         QStringLiteral("delivery rates load"));
}

// Defined here, where device_locator.h is included, so the unique_ptr member is destroyed with the
// full DeviceLocator type in view.
SettingsLocationPage::~SettingsLocationPage() = default;

// Adapts the two layouts to the width of their own containers, not of the window. By the time a
// resize event arrives the widget has its new width: the fields go two to a row at 600 and one to
// a row at 599. The events are only observed and still reach the widgets.
bool SettingsLocationPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == fields_ && event->type() == QEvent::Resize)
        placeFields(fields_->width() >= kTwoUpWidth);
    // Narrow cards stack the two position buttons so neither label is cut.
    if (watched == where_ && event->type() == QEvent::Resize)
        whereButtons_->setDirection(where_->width() >= kSideBySideButtons
                                        ? QBoxLayout::LeftToRight
                                        : QBoxLayout::TopToBottom);
    return QWidget::eventFilter(watched, event);
}

void SettingsLocationPage::placeFields(bool twoUp) {
    // Resizes come in long runs; without this test each of them would rebuild the grid though the
    // arrangement stays the same.
    if (twoUp_ == twoUp) return;
    twoUp_ = twoUp;
    // removeWidget() takes a block out of the grid without deleting it, so the same widgets can be
    // placed again. The fourth block (i = 3) goes to row 1, column 1 in the wide form and to row
    // 3, column 0 in the narrow one.
    for (QWidget* block : fieldBlocks_) fieldGrid_->removeWidget(block);
    for (int i = 0; i < fieldBlocks_.size(); ++i) {
        if (twoUp)
            fieldGrid_->addWidget(fieldBlocks_[i], i / 2, i % 2);
        else
            fieldGrid_->addWidget(fieldBlocks_[i], i, 0);
    }
    fieldGrid_->setColumnStretch(0, 1);
    // In the narrow form the empty second column gets no stretch, so the fields can use the full
    // width.
    fieldGrid_->setColumnStretch(1, twoUp ? 1 : 0);
}

// Used to choose what is shown and as the condition handed to the delivery store. Actions started
// by the user go through allow() instead.
bool SettingsLocationPage::isOwner() const {
    return isCurrentShopOwner(ctx_->providers(), &session_);
}

// Asked when a button is pressed and again after waits, because ownership can change while a
// position is being found or picked.
bool SettingsLocationPage::allow() {
    return allowShopOwnerSetting(ctx_->providers(), this, &session_);
}

// Reads the live session, not the copy made at opening. A missing session or an id of blanks only
// falls back to the profile's store id. Trimming serves the test alone; the id is returned as it
// stands.
QString SettingsLocationPage::saveStoreId() const {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    if (session && !session->storeId.trimmed().isEmpty()) return session->storeId;
    return ctx_->providers().read(shopSettingsProvider).storeId;
}

void SettingsLocationPage::toast(const QString& text) {
    showStaffNotice(this, text, PosSnackBar::kDefaultDurationMs);
}

DeliveryMapSettings SettingsLocationPage::draftRates() const {
    // Starting from a copy keeps the parts of the record that have no field here, such as the
    // position. A cleared field falls back to the saved rate: with 10 saved per km, "" still gives
    // 10.
    DeliveryMapSettings d = rates_;
    d.perKm = parseBaht(perKm_->text(), rates_.perKm);
    d.baseFee = parseBaht(baseFee_->text(), rates_.baseFee);
    d.freeKm = parseBaht(freeKm_->text(), rates_.freeKm);
    d.minFee = parseBaht(minFee_->text(), rates_.minFee);
    return d;
}

void SettingsLocationPage::applyRatesToFields() {
    {
        // Without the blockers each setText() would trigger a redraw with some fields new and
        // others old. They end with the inner scope, and one redraw then shows the complete set.
        const QSignalBlocker a(perKm_), b(baseFee_), c(freeKm_), d(minFee_);
        perKm_->setText(fmtNum(rates_.perKm));
        baseFee_->setText(fmtNum(rates_.baseFee));
        freeKm_->setText(fmtNum(rates_.freeKm));
        minFee_->setText(fmtNum(rates_.minFee));
    }
    redraw();
}

// Brings the widgets in line with the flags and cells. It may run at any time after construction
// and as often as needed: it never writes to the rate fields, so it neither overwrites typing nor
// sets itself off again.
void SettingsLocationPage::redraw() {
    platform::ProviderContainer& cells = ctx_->providers();
    inner_->setCurrentIndex(isOwner() ? 1 : 0);

    const ShopSettings profile = cells.read(shopSettingsProvider);
    const bool pinned = profile.hasShopLocation();
    if (auto* on = findChild<QWidget*>(QStringLiteral("location_status_on")))
        on->setVisible(pinned);
    if (auto* off = findChild<QWidget*>(QStringLiteral("location_status_off")))
        off->setVisible(!pinned);
    statusTitle_->setText(pinned ? QStringLiteral("บันทึกตำแหน่งร้านแล้ว")
                                 : QStringLiteral("ยังไม่ได้ตั้งตำแหน่งร้าน"));
    // The coordinates are optionals and are dereferenced only on the pinned branch.
    statusDetail_->setText(pinned ? shopMapPointText({*profile.shopLat, *profile.shopLng})
                                  : QStringLiteral("เลือกปักหมุดบนแผนที่ หรือใช้ GPS ขณะอยู่ที่ร้าน"));
    // Either position job blocks both position buttons. loading_ counts as well, because
    // persistLocation() writes rates_ back whole: before the load has finished, that would store
    // default rates over the saved ones.
    const bool busy = loading_ || locating_ || picking_;
    openMap_->setText(picking_ ? QStringLiteral("กำลังเลือกตำแหน่ง…")
                               : QStringLiteral("เลือกตำแหน่งบนแผนที่"));
    openMap_->setMaterialIcon(kMapIcon, 20);
    openMap_->setEnabled(!busy);
    setBusy(saveHere_, saveHereBusy_, locating_, QStringLiteral("บันทึกตำแหน่งปัจจุบัน"),
            QStringLiteral("กำลังหาตำแหน่ง…"), MaterialIcon::myLocation);
    saveHere_->setEnabled(!busy);

    ratesLoading_->setVisible(loading_);
    // Hiding the whole body also keeps the save button out of reach until the real rates have
    // arrived.
    ratesBody_->setVisible(!loading_);
    // The examples are worked from what is typed now, so the owner sees the effect of a rate
    // before saving it.
    const DeliveryMapSettings draft = draftRates();
    example3_->setText(QStringLiteral("3 กม.  →  %1 บาท").arg(fmtNum(exampleFee(draft, 3))));
    example5_->setText(QStringLiteral("5 กม.  →  %1 บาท").arg(fmtNum(exampleFee(draft, 5))));
    formula_->setText(QStringLiteral("ค่าเริ่มต้น %1 + ระยะที่เกิน %2 กม. × %3 บาท · ขั้นต่ำ %4 บาท")
                          .arg(fmtNum(draft.baseFee), fmtNum(draft.freeKm), fmtNum(draft.perKm),
                               fmtNum(draft.minFee)));
    setBusy(save_, saveBusy_, saving_, QStringLiteral("บันทึกเรตค่าส่ง"), QStringLiteral("กำลังบันทึก…"),
            MaterialIcon::save);
    save_->setEnabled(!saving_);
}

// The store id is taken by value so that the coroutine keeps its own copy across the wait.
QCoro::Task<void> SettingsLocationPage::loadRates(QPointer<SettingsLocationPage> self,
                                                  QString storeId) {
    EngineContext* ctx = self->ctx_;
    const DeliveryMapSettings loaded = co_await DeliverySettingsStore::load(*ctx, storeId);
    // The result is dropped if the page has closed or the user has stopped being the owner in the
    // meantime.
    if (!self || !self->isOwner()) co_return;
    self->rates_ = loaded;
    // Cleared before the fields are filled, since the redraw at the end of applyRatesToFields()
    // reads it.
    self->loading_ = false;
    self->applyRatesToFields();
}

void SettingsLocationPage::saveRates() {
    // runSaveRates() sets saving_ before its first wait, and a QCoro task runs up to that point as
    // soon as it is called. A second press therefore finds the flag set and stops here.
    if (saving_ || !allow()) return;
    platform::detach(runSaveRates(QPointer<SettingsLocationPage>(this)),
                     QStringLiteral("delivery rates save"));
}

QCoro::Task<void> SettingsLocationPage::runSaveRates(QPointer<SettingsLocationPage> self) {
    EngineContext* ctx = self->ctx_;
    self->saving_ = true;
    self->redraw();
    // The store id, profile and draft are gathered before the wait, so typing during the save does
    // not alter the record being written.
    const QString storeId = self->saveStoreId();
    const ShopSettings profile = ctx->providers().read(shopSettingsProvider);
    DeliveryMapSettings record = self->draftRates();
    // The record also holds the position, so a rate save has to carry it along. The profile's
    // coordinates win, and those in rates_ fill in where the profile has none; saving rates
    // therefore does not erase a known pin.
    record.shopLat = profile.shopLat ? profile.shopLat : self->rates_.shopLat;
    record.shopLng = profile.shopLng ? profile.shopLng : self->rates_.shopLng;
    bool saved = false;
    try {
        // The condition captures the guarded pointer and answers false once the page is gone or
        // the user no longer owns the shop.
        co_await DeliverySettingsStore::save(
            *ctx, record, [self] { return self && self->isOwner(); }, storeId);
        saved = true;
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("save delivery rates failed: ") +
                           platform::errorTypeName(e));
    }
    if (!self) co_return;
    if (saved) {
        self->rates_ = record;
        // Rewrites the fields from the stored record, so "7.5" becomes "7.50", and text typed
        // during the save is replaced.
        self->applyRatesToFields();
        self->toast(QStringLiteral("บันทึกเรทค่าส่งแล้ว · กม.ละ %1 บาท · ").arg(fmtNum(record.perKm)) +
                    (shopNeverSyncs(*ctx, storeId) ? QStringLiteral("เก็บไว้ในเครื่องนี้")
                                                   : QStringLiteral("ซิงค์ไปทุกเครื่อง")));
    } else {
        self->toast(QStringLiteral("บันทึกเรทค่าส่งไม่สำเร็จ — ลองใหม่"));
    }
    // Cleared on success and on failure alike. The redraw above still saw the flag set, so another
    // one is needed to give the button back.
    self->saving_ = false;
    self->redraw();
}

void SettingsLocationPage::saveHere() {
    if (locating_ || !allow()) return;
    platform::detach(runSaveHere(QPointer<SettingsLocationPage>(this)),
                     QStringLiteral("shop location save"));
}

// Takes the device's position and hands it to persistLocation(). Failures to locate arrive as
// exceptions and are turned into notices here; whichever way it ends, an open page gets its
// buttons back at the bottom.
QCoro::Task<void> SettingsLocationPage::runSaveHere(QPointer<SettingsLocationPage> self) {
    EngineContext* ctx = self->ctx_;
    self->locating_ = true;
    self->redraw();
    try {
        // Created on the first press and kept for later ones. A factory given in the options takes
        // precedence over the device's own locator.
        if (!self->locator_)
            self->locator_ =
                self->options_.locator ? self->options_.locator() : createDeviceLocator();
        DeviceLocator* locator = self->locator_.get();
        // Having no locator counts as location being switched off and leads to the same notice.
        const bool on = locator && locator->serviceEnabled();
        if (self->allow()) {
            if (!on) {
                self->toast(QStringLiteral("เปิดตำแหน่ง (GPS) ของเครื่องก่อน"));
            } else {
                // No permission prompt on this platform: a refusal arrives as
                // an access failure of the request itself.
                const MapLatLng here =
                    co_await requestDevicePosition(*locator, ctx->timers(), kLocateLimitMs);
                // The wait can last up to kLocateLimitMs, 15 seconds, so both the page and the
                // permission are checked anew before anything is stored.
                if (self && self->allow()) co_await persistLocation(self, here);
            }
        }
    } catch (const std::exception& e) {
        // The current exception is passed on because e is only a std::exception reference. If no
        // kind comes back, neither comparison below matches and the general notice is used.
        const std::optional<DeviceLocator::Failure> kind =
            deviceLocateFailure(std::current_exception());
        if (kind == DeviceLocator::Failure::timeout) {
            if (self) self->toast(QStringLiteral("หาตำแหน่งนานเกินไป — ลองใหม่อีกครั้ง"));
        } else if (kind == DeviceLocator::Failure::accessDenied) {
            if (self) self->toast(QStringLiteral("ไม่ได้รับอนุญาตใช้ตำแหน่ง — อนุญาตแล้วลองใหม่"));
        } else {
            platform::debugLog(QStringLiteral("shop location save failed: ") +
                               platform::errorTypeName(e));
            if (self) self->toast(QStringLiteral("หาตำแหน่งไม่สำเร็จ — อนุญาต GPS แล้วลองใหม่"));
        }
    }
    if (!self) co_return;
    self->locating_ = false;
    self->redraw();
}

void SettingsLocationPage::chooseOnMap() {
    if (picking_ || !allow()) return;
    platform::detach(runChooseOnMap(QPointer<SettingsLocationPage>(this)),
                     QStringLiteral("shop map location save"));
}

// Opens the picker at the saved pin, or without a starting point when the shop has none. picking_
// stays set until the chosen point has been stored as well, so the buttons do not return too
// early.
QCoro::Task<void> SettingsLocationPage::runChooseOnMap(QPointer<SettingsLocationPage> self) {
    EngineContext* ctx = self->ctx_;
    self->picking_ = true;
    self->redraw();
    try {
        const ShopSettings profile = ctx->providers().read(shopSettingsProvider);
        std::optional<MapLatLng> initial;
        if (profile.hasShopLocation()) initial = MapLatLng{*profile.shopLat, *profile.shopLng};
        const std::optional<MapLatLng> point =
            co_await pickShopLocation(self, *ctx, initial, self->options_.locator);
        // No point means nothing was picked, and the job ends without a write or a notice. self is
        // tested before allow() is called through it.
        if (point && self && self->allow()) co_await persistLocation(self, *point);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("shop map location save failed: ") +
                           platform::errorTypeName(e));
        if (self) self->toast(QStringLiteral("บันทึกตำแหน่งไม่สำเร็จ — ลองใหม่อีกครั้ง"));
    }
    if (!self) co_return;
    self->picking_ = false;
    self->redraw();
}

// Writes the profile first and the delivery record second. If the profile save reports failure it
// stops there, so the record does not take a position the profile lacks.
QCoro::Task<void> SettingsLocationPage::persistLocation(QPointer<SettingsLocationPage> self,
                                                        MapLatLng point) {
    if (!self || !self->allow()) co_return;
    // An invalid point ends the job before anything is written.
    if (!isValidMapPoint(point)) co_return;
    EngineContext* ctx = self->ctx_;
    // The profile is saved whole, so it is read fresh here and only its two coordinates are
    // replaced.
    ShopSettings profile = ctx->providers().read(shopSettingsProvider);
    profile.shopLat = point.lat;
    profile.shopLng = point.lng;
    const bool saved = co_await persistShopSettings(*ctx, profile);
    if (!self || !self->allow()) co_return;
    if (!saved) {
        self->toast(QStringLiteral("บันทึกตำแหน่งไม่สำเร็จ — ลองใหม่อีกครั้ง"));
        co_return;
    }
    // Based on rates_ and not on draftRates(): rates typed but not yet saved must not slip in with
    // a position save.
    DeliveryMapSettings record = self->rates_;
    record.shopLat = point.lat;
    record.shopLng = point.lng;
    co_await DeliverySettingsStore::save(
        *ctx, record, [self] { return self && self->isOwner(); }, self->saveStoreId());
    if (!self) co_return;
    // Updated only once the store has finished. The fields are not refilled, so unsaved typing
    // survives.
    self->rates_ = record;
    self->toast(QStringLiteral("บันทึกตำแหน่งร้านในตั้งค่าแล้ว"));
}

// Ties both delivery settings routes to their pages. The builders create a new page each time they
// run, so the location page starts by loading the rates afresh.
void registerLocationSettingsPages(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/settings/location"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new SettingsLocationPage(engine);
                      });
    registerRoutePage(ctx, QStringLiteral("/admin/settings/couriers"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new SettingsCouriersPage(engine);
                      });
}

}  // namespace korvanta
