/*
 * Works out a delivery fee from the distance between the shop and a house pinned on a map, and
 * returns it as a quote with an optional courier. The constructor builds the widgets, then boot()
 * loads rates, shop pin and couriers. After that, handlers change the state (settings_, customer_,
 * courierId_, manual_) and call rebuild(), which derives what is shown from it. manual_ decides
 * whether the fee comes from the map or from the typed field. The loading and locating coroutines
 * hold a QPointer and check closed_ after waiting, since the sheet can go away meanwhile.
 */
#include "app/features/till/sheets/delivery_map_sheet.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/money.h"
#include "app/features/common/map/device_locator.h"
#include "app/features/common/map/slippy_map_widget.h"
#include "app/features/till/sheets/thai_help_calculator.h"
#include "app/features/till/till_cells.h"
#include "app/services/delivery/delivery_courier_store.h"
#include "app/services/delivery/delivery_settings_store.h"
#include "app/services/staff/staff_cells.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Latitude, then longitude. The map starts here and stays here if boot() finds no shop pin.
const MapLatLng kBangkok{13.7563, 100.5018};

// Why a position search ended without a position.
class LocateFailure : public platform::Error {
public:
    LocateFailure(DeviceLocator::Failure failure, QString detail)
        : platform::Error(std::move(detail)), failure_(failure) {}
    DeviceLocator::Failure failure() const { return failure_; }

private:
    DeviceLocator::Failure failure_;
};

// Goes through satang, so amounts shown in labels and toasts are formatted from a whole number of
// satang.
QString groupedBaht(double baht) { return formatSplitBaht(money::toSatang(baht)); }

QString twoDecimals(double v) { return QString::number(v, 'f', 2); }

// Wraps long text. A name is needed for labels that a style rule or a lookup must find.
QLabel* label(const QString& text, const PosTextStyle& style, QWidget* parent,
              const char* name = nullptr) {
    auto* l = new QLabel(text, parent);
    style.applyTo(l);
    l->setWordWrap(true);
    if (name) l->setObjectName(QLatin1String(name));
    return l;
}

PosButton* iconButton(MaterialIcon icon, const QString& tip, const char* name, QWidget* parent) {
    auto* b = new PosButton(PosButtonKind::text, QString(), parent);
    b->setMaterialIcon(icon, 22);
    b->setToolTip(tip);
    b->setObjectName(QLatin1String(name));
    return b;
}

}  // namespace

double DeliveryMapSheet::feeFor(const DeliveryMapSettings& rates, std::optional<double> km) {
    // No distance means no fee, not the minimum fee, so an unpinned customer is not charged.
    if (!km) return 0;
    // With base 20, 3 km free, 5 per km and a minimum of 25, 8 km gives 20 + 5 * 5 = 45. At 2 km
    // the max() keeps the distance part at 0, giving 20, which the minimum lifts to 25.
    const double raw = rates.baseFee + std::max(0.0, *km - rates.freeKm) * rates.perKm;
    return money::roundBaht(std::max(rates.minFee, raw));
}

QString DeliveryMapSheet::feeFieldText(double fee) {
    // 45 gives "45" and 45.5 gives "45.50". No grouping commas are used, because the fee field's
    // validator takes digits and a point and the text is parsed again by feeToSave().
    if (money::equals(fee, std::round(fee))) return QString::number(std::round(fee), 'f', 0);
    return QString::number(fee, 'f', 2);
}

DeliveryMapSheet::DeliveryMapSheet(platform::EngineContext& ctx, double currentFee, Options options,
                                   QWidget* parent)
    : QWidget(parent), ctx_(&ctx), options_(std::move(options)), locateLimit_(ctx.timers()) {
    setObjectName(QStringLiteral("delivery_map_sheet"));
    // A tile source passed in the options takes the place of the default one. It must exist before
    // build(), which hands it to the map.
    tiles_ = options_.tiles ? options_.tiles(this) : createMapTileSource(this);
    build();
    // Needs the widgets from build(), and shows a consistent state while boot() is still reading
    // the stores.
    rebuild();
    platform::detach(boot(QPointer<DeliveryMapSheet>(this), currentFee),
                     QStringLiteral("delivery sheet boot"));
}

DeliveryMapSheet::~DeliveryMapSheet() {
    // Set before the pending search is ended. In a destructor body a QPointer to the sheet still
    // reads as non-null, so closed_ is what makes a resumed locate() stop instead of using a sheet
    // being torn down.
    closed_ = true;
    // A search still waiting ends here, so its coroutine does not linger.
    if (seeking_) {
        // Copied out and the member cleared first, so the sheet no longer lists a search as
        // pending by the time the error is delivered.
        platform::Completer<MapLatLng> pending = *seeking_;
        seeking_.reset();
        pending.completeError(platform::StateError(QStringLiteral("delivery sheet closed")));
    }
}

// Creates each widget once and wires its handlers. Texts, visibility and enabled states that
// depend on data are left to rebuild().
void DeliveryMapSheet::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 12);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("คิดค่าส่ง · ปักหมุดบ้านลูกค้า"),
                            PosTextStyle::of(PosTheme::color(PosColors::ink), 18, 700), this),
                      1);
    PosButton* closeButton =
        iconButton(MaterialIcon::close, QStringLiteral("ปิด"), "delivery_close", this);
    closeButton->setOnPressed([this] { close(std::nullopt); });
    header->addWidget(closeButton);
    column->addLayout(header);

    help_ = label(QString(), PosTextStyle::of(PosTheme::color(PosColors::slate), 13), this,
                  "delivery_help");
    column->addWidget(help_);

    banner_ = new QFrame(this);
    banner_->setObjectName(QStringLiteral("delivery_banner"));
    banner_->setStyleSheet(
        QStringLiteral("QFrame#delivery_banner { background: #FFF0F3; border: "
                       "1px solid #F5C2CD; border-radius: 14px; }"));
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(14, 10, 8, 10);
    bannerText_ =
        label(QString(), PosTextStyle::of(PosTheme::color(PosColors::deepCrimson), 14, 600),
              banner_, "delivery_banner_text");
    bannerRow->addWidget(bannerText_, 1);
    bannerArrow_ = iconButton(MaterialIcon(0xE5C8) /* arrow_forward */, QString(),
                              "delivery_banner_go", banner_);
    bannerArrow_->setOnPressed([this] { openLocationSettings(); });
    bannerRow->addWidget(bannerArrow_);
    column->addWidget(banner_);

    map_ = new SlippyMapWidget(tiles_, this);
    map_->moveTo(kBangkok, kStartZoom);
    connect(map_, &SlippyMapWidget::tapped, this,
            [this](double lat, double lng) { onMapTap(lat, lng); });
    // The spinner is laid out inside the map widget, so it floats over the middle of the map
    // without taking room of its own.
    auto* mapLayout = new QVBoxLayout(map_);
    busy_ = new PosSpinner(PosTheme::color(PosColors::crimson), 36, map_);
    mapLayout->addWidget(busy_, 0, Qt::AlignCenter);
    column->addWidget(map_, 1);

    summary_ = label(QString(), PosTextStyle::of(PosTheme::color(PosColors::ink), 15, 700), this,
                     "delivery_summary");
    column->addWidget(summary_);

    auto* buttons = new QHBoxLayout;
    pinButton_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ปักจุดส่ง"), this);
    pinButton_->setObjectName(QStringLiteral("delivery_pin_center"));
    pinButton_->setMaterialIcon(MaterialIcon(0xE55F) /* place */);
    pinButton_->setOnPressed([this] { pinCustomerAtMapCenter(); });
    buttons->addWidget(pinButton_, 1);
    hereButton_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ตำแหน่งปัจจุบัน"), this);
    hereButton_->setObjectName(QStringLiteral("delivery_current_location"));
    hereButton_->setMaterialIcon(MaterialIcon(0xE55C) /* my_location */);
    hereButton_->setOnPressed([this] { goToCurrentLocation(); });
    buttons->addWidget(hereButton_, 1);
    hereBusy_ = new PosSpinner(PosTheme::color(PosColors::crimson), 18, this);
    buttons->addWidget(hereBusy_);
    column->addLayout(buttons);

    auto* courierRow = new QHBoxLayout;
    auto* courierColumn = new QVBoxLayout;
    courierColumn->setSpacing(2);
    courierColumn->addWidget(label(
        QStringLiteral("คนส่ง"), PosTextStyle::of(PosTheme::color(PosColors::ink), 13, 600), this));
    courier_ = new QComboBox(this);
    courier_->setObjectName(QStringLiteral("delivery_courier"));
    courier_->setMinimumHeight(44);
    // activated fires on a user's choice, not when code changes the index. That matters because
    // rebuild() clears and refills this box, and chooseCourier() calls rebuild(): a signal for
    // index changes would feed back into itself.
    connect(courier_, &QComboBox::activated, this, [this](int index) {
        const QString id = courier_->itemData(index).toString();
        // The first row carries an empty id and stands for no courier.
        chooseCourier(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    });
    courierColumn->addWidget(courier_);
    courierHelp_ = label(QString(), PosTextStyle::of(PosTheme::color(PosColors::slate), 12), this,
                         "delivery_courier_help");
    courierColumn->addWidget(courierHelp_);
    courierRow->addLayout(courierColumn, 1);
    PosButton* courierSettings =
        iconButton(MaterialIcon(0xE8B8) /* settings */, QStringLiteral("ตั้งค่าพนักงานส่ง"),
                   "delivery_courier_settings", this);
    courierSettings->setOnPressed([this] { openCourierSettings(); });
    courierRow->addWidget(courierSettings, 0, Qt::AlignTop);
    column->addLayout(courierRow);

    auto* feeRow = new QHBoxLayout;
    auto* feeColumn = new QVBoxLayout;
    feeColumn->setSpacing(2);
    feeColumn->addWidget(label(QStringLiteral("ค่าส่ง (บาท)"),
                               PosTextStyle::of(PosTheme::color(PosColors::ink), 13, 600), this));
    fee_ = new QLineEdit(this);
    fee_->setObjectName(QStringLiteral("delivery_fee"));
    fee_->setMinimumHeight(44);
    fee_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Digits and a point; at most 9 before it and 2 after.
    fee_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{0,9}(\\.[0-9]{0,2})?"))),
        fee_));
    fee_->installEventFilter(this);
    // textEdited fires for typing, not for setText(), so a fee written by setFieldText() does not
    // count as entered by hand.
    connect(fee_, &QLineEdit::textEdited, this, [this] {
        manual_ = true;
        rebuild();
    });
    feeColumn->addWidget(fee_);
    feeHelp_ = label(QString(), PosTextStyle::of(PosTheme::color(PosColors::slate), 12), this,
                     "delivery_fee_help");
    feeColumn->addWidget(feeHelp_);
    feeRow->addLayout(feeColumn, 1);
    refresh_ = iconButton(MaterialIcon(0xE5D5) /* refresh */, QStringLiteral("คำนวณใหม่จากแผนที่"),
                          "delivery_fee_refresh", this);
    refresh_->setOnPressed([this] { recalcFeeFromMap(); });
    feeRow->addWidget(refresh_, 0, Qt::AlignTop);
    column->addLayout(feeRow);

    auto* bottom = new QHBoxLayout;
    clear_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ล้างค่าส่ง"), this);
    clear_->setObjectName(QStringLiteral("delivery_clear"));
    clear_->setOnPressed([this] { clearFee(); });
    bottom->addWidget(clear_, 1);
    main_ = new PosButton(PosButtonKind::filled, QString(), this);
    main_->setObjectName(QStringLiteral("delivery_save"));
    main_->setOnPressed([this] { save(); });
    bottom->addWidget(main_, 2);
    column->addLayout(bottom);
}

// Read from the cell at each call, not stored, so a changed role shows at the next rebuild.
bool DeliveryMapSheet::isOwner() const { return ctx_->providers().read(isShopOwnerProvider); }

std::optional<MapLatLng> DeliveryMapSheet::shopPoint() const {
    // Checked first because the two coordinates are optionals and are dereferenced below.
    if (!settings_.hasShopPin()) return std::nullopt;
    return MapLatLng{*settings_.shopLat, *settings_.shopLng};
}

// None until both the shop and the house are known. The haversine formula gives the distance over
// the earth's surface in a straight line, so roads are not taken into account.
std::optional<double> DeliveryMapSheet::distanceKm() const {
    const std::optional<MapLatLng> shop = shopPoint();
    if (!shop || !customer_) return std::nullopt;
    return DeliveryMapSettings::haversineKm(shop->lat, shop->lng, customer_->lat, customer_->lng);
}

double DeliveryMapSheet::calcFee() const { return feeFor(settings_, distanceKm()); }

double DeliveryMapSheet::feeToSave() const {
    // Without a manual entry the fee is computed afresh from the map and the field's text is
    // ignored.
    if (!manual_) return calcFee();
    bool ok = false;
    const double typed = fee_->text().trimmed().remove(u',').toDouble(&ok);
    // An empty or unreadable entry counts as 0, so a field cleared by hand means no charge and
    // does not fall back to the map's fee.
    if (!ok || !std::isfinite(typed) || typed < 0) return 0;
    return money::roundSatang(typed);
}

// Looks the id up in the loaded list, so an id without a matching entry counts as no courier.
std::optional<DeliveryCourier> DeliveryMapSheet::selectedCourier() const {
    if (!courierId_) return std::nullopt;
    for (const DeliveryCourier& c : couriers_)
        if (c.id == *courierId_) return c;
    return std::nullopt;
}

QCoro::Task<void> DeliveryMapSheet::boot(QPointer<DeliveryMapSheet> self, double currentFee) {
    // The context is taken from the sheet before the first wait, so later steps can use it without
    // going through self.
    if (!self) co_return;
    platform::EngineContext& ctx = *self->ctx_;
    platform::ProviderContainer& cells = ctx.providers();
    const SessionPtr session = cells.read(sessionProvider);
    const ShopSettings shop = cells.read(shopSettingsProvider);
    // The session's store comes first; the settings' store id is used when nobody is signed in.
    const QString storeId = session ? session->storeId : shop.storeId;

    DeliveryMapSettings settings = co_await DeliverySettingsStore::load(ctx, storeId);
    // The sheet may have been destroyed or closed during the wait. The check is repeated after the
    // second load for the same reason.
    if (!self || self->closed_) co_return;
    const QList<DeliveryCourier> all = co_await DeliveryCourierStore::load(ctx, storeId);
    if (!self || self->closed_) co_return;

    // The shop's own pin is the one in its profile.
    const ShopSettings profile = cells.read(shopSettingsProvider);
    // The rates come from the delivery store, but its coordinates are replaced or cleared. Without
    // the clearing, a shop that has no location in its profile would still be measured from a
    // stored pin.
    if (profile.hasShopLocation()) {
        settings.shopLat = profile.shopLat;
        settings.shopLng = profile.shopLng;
    } else {
        settings.shopLat.reset();
        settings.shopLng.reset();
    }
    self->settings_ = settings;
    // Inactive couriers are left out here, so they can be neither listed nor preselected.
    self->couriers_.clear();
    for (const DeliveryCourier& c : all)
        if (c.active) self->couriers_.append(c);

    const std::optional<QString> current = cells.read(deliveryCourierIdProvider);
    // The courier chosen earlier is kept if still in the list. Failing that, a sole courier is
    // picked automatically; with two or more, nobody is chosen and the cashier decides.
    self->courierId_.reset();
    if (current && std::any_of(self->couriers_.begin(), self->couriers_.end(),
                               [&](const DeliveryCourier& c) { return c.id == *current; }))
        self->courierId_ = current;
    else if (self->couriers_.size() == 1)
        self->courierId_ = self->couriers_.front().id;
    // Cleared after settings and couriers are in place, because it unlocks map taps and the
    // buttons at the next rebuild.
    self->loading_ = false;

    if (const std::optional<MapLatLng> pin = self->shopPoint())
        self->map_->moveTo(*pin, kStartZoom);
    // The fee already on the bill stays until the cashier pins again.
    if (currentFee > 0 && std::isfinite(currentFee)) {
        self->setFieldText(feeFieldText(currentFee));
        // setFieldText() does not set this. Without it, feeToSave() would work from the map, find
        // no house pinned yet and return 0 in place of the bill's fee.
        self->manual_ = true;
    }
    self->rebuild();
}

bool DeliveryMapSheet::eventFilter(QObject* watched, QEvent* event) {
    // A tap on a fee of 0 selects it, so typing replaces it.
    if (watched == fee_ && event->type() == QEvent::MouseButtonRelease) {
        bool ok = false;
        if (fee_->text().trimmed().toDouble(&ok) == 0 && ok)
            QMetaObject::invokeMethod(fee_, &QLineEdit::selectAll, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void DeliveryMapSheet::setFieldText(const QString& text) { fee_->setText(text); }

// Brings the widgets in line with the state and must be called after a change to it. It leaves the
// fee field's text alone, so it can run on each keystroke without disturbing the cursor.
void DeliveryMapSheet::rebuild() {
    const bool pin = settings_.hasShopPin();
    const bool owner = isOwner();
    help_->setText(pin ? QStringLiteral("แตะแผนที่ตรงบ้านลูกค้า — คำนวณทันที (เรทจากตั้งค่า ") +
                             feeFieldText(settings_.perKm) +
                             QStringLiteral(" บาท/กม.) · หมุดแดง = ร้าน")
                       : QStringLiteral("ยังไม่ได้ตั้งตำแหน่งร้าน / เรทค่าส่ง"));

    // Held back while loading, since the missing pin may just not have been read yet.
    banner_->setVisible(!pin && !loading_);
    bannerText_->setText(owner ? QStringLiteral("ไปตั้งค่า → ตำแหน่งร้าน\nบันทึก GPS ร้าน + "
                                                "กม.ละกี่บาท ก่อน แล้วค่อยคิดค่าส่ง")
                               : QStringLiteral("ให้เจ้าของร้านตั้งค่าตำแหน่งร้านและเรทค่าส่งก่อน"));
    bannerArrow_->setVisible(owner);

    busy_->setVisible(loading_);
    map_->setShop(shopPoint());
    map_->setHouse(customer_);
    map_->setCrossVisible(pin);

    const std::optional<double> km = distanceKm();
    // Taken once, so the summary, the commission estimate and the main button all show the same
    // amount.
    const double toSave = feeToSave();
    summary_->setVisible(km.has_value());
    if (km)
        summary_->setText(QStringLiteral("ระยะ ") + twoDecimals(*km) +
                          QStringLiteral(" กม. · ค่าส่ง ") + groupedBaht(toSave) +
                          QStringLiteral(" บาท"));

    pinButton_->setEnabled(!loading_ && pin);
    hereButton_->setEnabled(!loading_ && !locating_);
    hereBusy_->setVisible(locating_);

    // The list is refilled from scratch, with the row for no courier at index 0. The rows after it
    // carry the courier's id as data.
    courier_->clear();
    courier_->addItem(QStringLiteral("ไม่ระบุคนส่ง"), QString());
    for (const DeliveryCourier& c : couriers_)
        courier_->addItem(c.name + QStringLiteral(" · ") + c.commissionLabel(), c.id);
    // findData() gives -1 for an id that is not in the list, and max() below turns that into row
    // 0.
    const int chosen = courierId_ ? courier_->findData(*courierId_) : 0;
    courier_->setCurrentIndex(std::max(0, chosen));
    const std::optional<DeliveryCourier> selected = selectedCourier();
    if (couriers_.isEmpty()) {
        courierHelp_->setText(QStringLiteral("ตั้งค่า → พนักงานส่ง เพื่อเพิ่มรายชื่อ"));
    } else if (!selected) {
        courierHelp_->setText(QStringLiteral("เลือกคนส่งเพื่อบันทึกลงบิล"));
    } else {
        QString text = QStringLiteral("คอมมิชชั่น ") + selected->commissionLabel();
        // Shown for a fee above 0, the same condition under which save() puts a commission on the
        // quote.
        if (toSave > 0)
            text += QStringLiteral(" · ≈ ") + groupedBaht(selected->commissionForFee(toSave)) +
                    QStringLiteral(" บาท");
        courierHelp_->setText(text);
    }

    fee_->setEnabled(pin);
    if (!pin)
        feeHelp_->setText(QStringLiteral("ตั้งตำแหน่งร้านในตั้งค่าก่อน"));
    else if (manual_)
        feeHelp_->setText(QStringLiteral("แก้เองแล้ว — กดรีเฟรชเพื่อคำนวณจากแผนที่ใหม่"));
    else if (!customer_)
        feeHelp_->setText(QStringLiteral("แตะแผนที่หรือกดปักจุดส่ง"));
    else
        feeHelp_->setText(QStringLiteral("คำนวณจากระยะอัตโนมัติ · แก้ได้ถ้าต้องการ"));
    refresh_->setEnabled(km.has_value());

    // Without a shop pin the button still works for the owner, because save() then leads to the
    // location settings.
    main_->setEnabled(pin || owner);
    if (!pin)
        main_->setText(owner ? QStringLiteral("ไปตั้งค่าตำแหน่งร้าน")
                             : QStringLiteral("รอเจ้าของร้านตั้งค่าตำแหน่ง"));
    else if (toSave > 0)
        main_->setText(QStringLiteral("ใช้ค่าส่ง ") + groupedBaht(toSave) + QStringLiteral(" บาท"));
    else
        main_->setText(QStringLiteral("บันทึกค่าส่ง"));
}

void DeliveryMapSheet::toast(const QString& text) {
    // Without a messenger above the sheet, the message is dropped.
    if (PosNoticeMessenger* notice = PosNotice::maybeOf(this)) {
        PosSnackBar bar;
        bar.text = text;
        bar.durationMs = kNoticeMs;
        notice->showSnackBar(bar);
    }
}

void DeliveryMapSheet::pinCustomerAt(double lat, double lng) {
    if (!settings_.hasShopPin()) {
        toast(QStringLiteral("ยังไม่มีตำแหน่งร้าน — ไปตั้งค่า → ตำแหน่งร้าน ก่อน"));
        return;
    }
    // The house and the manual flag are set before anything is computed: calcFee() measures to
    // customer_, and rebuild() would otherwise still take the fee from the field. Pinning
    // therefore replaces a fee typed by hand.
    customer_ = MapLatLng{lat, lng};
    manual_ = false;
    const double km = distanceKm().value_or(0);
    const double fee = calcFee();
    setFieldText(feeFieldText(fee));
    rebuild();
    toast(QStringLiteral("บ้านลูกค้า · ") + twoDecimals(km) + QStringLiteral(" กม. · ค่าส่ง ") +
          groupedBaht(fee) + QStringLiteral(" บาท"));
}

void DeliveryMapSheet::pinCustomerAtMapCenter() {
    // A map without a layout has no centre to pin, so the cashier is asked to tap instead.
    if (!map_->isLaidOut()) {
        platform::debugLog(QStringLiteral("pin at center failed: StateError map not laid out"));
        toast(QStringLiteral("แผนที่ยังไม่พร้อม — ลองแตะแผนที่"));
        return;
    }
    const MapLatLng c = map_->center();
    pinCustomerAt(c.lat, c.lng);
}

void DeliveryMapSheet::onMapTap(double lat, double lng) {
    // A tap before loading ends, or without a shop pin, is ignored without a message; in the
    // latter case the banner already explains it.
    if (loading_ || !settings_.hasShopPin()) return;
    pinCustomerAt(lat, lng);
}

void DeliveryMapSheet::recalcFeeFromMap() {
    // Checked before manual_ is cleared, so a failed recalculation keeps the fee typed by hand.
    if (!distanceKm()) {
        toast(QStringLiteral("แตะแผนที่หรือกดปักจุดส่งก่อน"));
        return;
    }
    manual_ = false;
    setFieldText(feeFieldText(calcFee()));
    rebuild();
}

void DeliveryMapSheet::goToCurrentLocation() {
    // locating_ stays set until a search ends, so a second tap does not start another one that
    // would replace seeking_ and the connections.
    if (loading_ || locating_) return;
    platform::detach(locate(QPointer<DeliveryMapSheet>(this)),
                     QStringLiteral("delivery current location"));
}

QCoro::Task<void> DeliveryMapSheet::locate(QPointer<DeliveryMapSheet> self) {
    if (!self) co_return;
    self->locating_ = true;
    self->rebuild();
    // Created at the first search and kept for later ones, from the options if they supply a
    // factory.
    if (!self->locator_)
        self->locator_ = self->options_.locator ? self->options_.locator() : createDeviceLocator();
    DeviceLocator* locator = self->locator_.get();
    if (!locator || !locator->serviceEnabled()) {
        self->toast(QStringLiteral("เปิดตำแหน่ง (GPS) ของเครื่องก่อน"));
        self->locating_ = false;
        self->rebuild();
        co_return;
    }
    // The platform here has no permission prompt: a refusal shows up as
    // an access error of the search itself.
    platform::Completer<MapLatLng> answer;
    // Refers to the same pending answer the coroutine waits for, which lets the destructor end
    // that wait.
    self->seeking_ = answer;
    // The locator is reused, so handlers from an earlier search are removed first; they would
    // otherwise stay connected and pile up with each search.
    QObject::disconnect(locator, nullptr, self, nullptr);
    QObject::connect(locator, &DeviceLocator::positionFound, self,
                     [answer](double lat, double lng) mutable {
                         answer.complete(MapLatLng{lat, lng});
                     });
    QObject::connect(locator, &DeviceLocator::failed, self,
                     [answer](DeviceLocator::Failure failure, const QString& detail) mutable {
                         answer.completeError(LocateFailure(failure, detail));
                     });
    // A limit of the sheet's own, so the wait ends even if the locator sends neither a position
    // nor a failure.
    self->locateLimit_.start(kLocateLimitMs, [answer]() mutable {
        answer.completeError(
            LocateFailure(DeviceLocator::Failure::timeout, QStringLiteral("limit passed")));
    });
    // Called after the handlers are connected, so an answer that comes at once is not missed.
    locator->requestUpdate(int(kLocateLimitMs));

    std::optional<MapLatLng> found;
    // Kept for later instead of being handled in the catch block, so the check that the sheet
    // still exists comes before any reaction to the failure.
    std::exception_ptr error;
    try {
        found = co_await answer;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || self->closed_) co_return;
    // Stops the limit's timer once the wait has ended by another way, so it does not fire for a
    // finished search.
    self->locateLimit_.cancel();
    self->seeking_.reset();
    if (found) {
        if (self->map_->isLaidOut())
            self->map_->moveTo(*found, kHereZoom);
        else
            platform::debugLog(QStringLiteral("map move failed: StateError map not laid out"));
        // The map moves but nothing is pinned: the position found is the till's, not the
        // customer's, so the fee stays as it was.
        self->toast(QStringLiteral("เลื่อนไปตำแหน่งปัจจุบันแล้ว — แตะบ้านลูกค้าเพื่อคิดค่าส่ง"));
    } else {
        // Stays empty for errors other than LocateFailure; those get the general message, as do
        // the failure kinds not named below.
        std::optional<DeviceLocator::Failure> kind;
        try {
            // Rethrown to sort the stored error by type. It is set whenever found is empty, since
            // the wait either returns a position or throws.
            std::rethrow_exception(error);
        } catch (const LocateFailure& failure) {
            kind = failure.failure();
        } catch (...) {
        }
        if (kind == DeviceLocator::Failure::timeout) {
            self->toast(QStringLiteral("หาตำแหน่งนานเกินไป — ลองใหม่อีกครั้ง"));
        } else if (kind == DeviceLocator::Failure::accessDenied) {
            self->toast(QStringLiteral("ไม่ได้รับอนุญาตใช้ตำแหน่ง — อนุญาตแล้วลองใหม่"));
        } else {
            platform::debugLog(QStringLiteral("current location failed: ") +
                               platform::errorTypeName(error));
            self->toast(QStringLiteral("หาตำแหน่งไม่สำเร็จ — อนุญาต GPS แล้วลองใหม่"));
        }
    }
    // Reached after success and failure alike, so the button is enabled again.
    self->locating_ = false;
    self->rebuild();
}

void DeliveryMapSheet::openLocationSettings() {
    if (isOwner()) {
        closeThenOpen(QStringLiteral("/admin/settings/location"));
        return;
    }
    toast(QStringLiteral("ให้เจ้าของร้านตั้งค่าตำแหน่งร้านและเรทค่าส่งก่อน"));
}

void DeliveryMapSheet::openCourierSettings() {
    closeThenOpen(QStringLiteral("/admin/settings/couriers"));
}

void DeliveryMapSheet::closeThenOpen(const QString& location) {
    // Looked up before closing, while the sheet is still in the widget tree the search starts
    // from. It is held weakly because the push happens later.
    QPointer<platform::Router> router(platform::Router::of(this));
    close(std::nullopt);
    if (!router) {
        platform::debugLog(QStringLiteral("delivery settings open failed: StateError no router"));
        return;
    }
    // After the frame, once the sheet has left.
    QMetaObject::invokeMethod(
        router,
        [router, location] {
            if (router) router->push(location);
        },
        Qt::QueuedConnection);
}

void DeliveryMapSheet::save() {
    if (!settings_.hasShopPin()) {
        openLocationSettings();
        return;
    }
    const double fee = feeToSave();
    // A fee of 0 is refused when nothing was pinned or typed, since the cashier has not decided
    // anything yet. A pinned house within the free distance, or a typed 0, is a valid answer and
    // goes through.
    if (fee <= 0 && !customer_ && !manual_) {
        toast(QStringLiteral("ปักหมุดบ้านลูกค้าก่อน — แตะแผนที่หรือกดปักจุดส่ง"));
        return;
    }
    DeliveryQuote quote;
    quote.fee = fee;
    // Stays empty when the fee was typed without pinning a house.
    quote.km = distanceKm();
    // A free delivery carries no courier and no commission, even if one is selected.
    if (fee > 0) {
        if (const std::optional<DeliveryCourier> c = selectedCourier()) {
            quote.courierId = c->id;
            quote.courierName = c->name;
            quote.commission = c->commissionForFee(fee);
        }
    }
    close(quote);
}

// Sends an empty quote, which is still an answer; the close button sends none, so the caller can
// tell clearing from cancelling.
void DeliveryMapSheet::clearFee() { close(DeliveryQuote{}); }

void DeliveryMapSheet::chooseCourier(std::optional<QString> id) {
    // Kept in the sheet alone; the choice leaves it with the quote in save().
    courierId_ = std::move(id);
    rebuild();
}

void DeliveryMapSheet::close(std::optional<DeliveryQuote> answer) {
    if (closed_) return;
    platform::Route* route = platform::Route::of(this);
    // Returns before closed_ is set, so a sheet without a route stays usable.
    if (!route) return;
    // Set before the route closes, so a second call in the meantime returns at the top and a
    // waiting coroutine sees that the sheet is done.
    closed_ = true;
    if (answer)
        route->close(*answer);
    else
        route->close();
}

QCoro::Task<std::optional<DeliveryQuote>> openDeliveryMapSheet(QWidget* context, double currentFee,
                                                               DeliveryMapSheet::Options options) {
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    // As this is a coroutine, the exception reaches the caller when it awaits the result.
    if (!ctx) throw platform::StateError(QStringLiteral("No engine above this page"));
    // Measured once on opening, as a share of the window's height and cut to whole pixels. 0 means
    // there is no window to measure, and the sheet then gets no height limit.
    const int height = context && context->window()
                           ? int(context->window()->height() * DeliveryMapSheet::kHeightShare)
                           : 0;
    co_return co_await showPosSelectionPage<DeliveryQuote>(
        context, QStringLiteral("เลือกจุดจัดส่ง"),
        [ctx, currentFee, options, height](QWidget* page) -> QWidget* {
            auto* sheet = new DeliveryMapSheet(*ctx, currentFee, options, page);
            if (height > 0) sheet->setMaximumHeight(height);
            return sheet;
        });
}

}  // namespace korvanta
