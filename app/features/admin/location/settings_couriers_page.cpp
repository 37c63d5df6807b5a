/*
 * Lists the current shop's couriers and lets staff add, edit, switch off or delete them. The list
 * page holds a copy of the stored couriers and draws its rows from it; a change is written to the
 * store first and reaches the screen through a reload that replaces the copy and rebuilds the
 * rows. Adding and editing push the editor page, which closes its route with a finished courier
 * for the list page to store. Store and dialog work runs in detached coroutines, so the page can
 * be destroyed while they wait: each holds a QPointer to it and checks that before touching the
 * page again.
 */
#include "app/features/admin/location/settings_couriers_page.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/location/location_form_kit.h"
#include "app/features/admin/loyalty/loyalty_form_kit.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/services/delivery/delivery_courier_store.h"
#include "platform/async/async.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using platform::RouteResult;

namespace {

constexpr auto kMoreVert = MaterialIcon(0xE5D4);
// Marks an inactive courier twice in a row: as the avatar's fill and as the colour of the
// struck-out name.
const QColor kInactiveGrey(0x94, 0xA3, 0xB8);
const QColor kLightRed(0xF5, 0xC2, 0xCD);

QLabel* avatar(const DeliveryCourier& c) {
    // A courier without a name gets "?" so that the circle is not blank.
    auto* label = new QLabel(c.name.isEmpty() ? QStringLiteral("?") : c.name.left(1));
    label->setObjectName(QStringLiteral("courier_avatar"));
    label->setFixedSize(40, 40);
    label->setAlignment(Qt::AlignCenter);
    const QColor fill = c.active ? PosTheme::color(PosColors::crimson) : kInactiveGrey;
    label->setStyleSheet(QStringLiteral("QLabel#courier_avatar { background: %1; color: #FFFFFF; "
                                        "border-radius: 20px; }")
                             .arg(fill.name()));
    label->setFont(PosTheme::thai(std::nullopt, 16, 700).font());
    return label;
}

// Joins only the parts that apply, so no separator is left dangling: an active courier without a
// phone shows the commission alone, while an inactive one with a phone shows all three parts.
QString details(const DeliveryCourier& c) {
    QStringList parts;
    if (!c.phone.isEmpty()) parts << c.phone;
    parts << QStringLiteral("คอมมิชชั่น ") + c.commissionLabel();
    if (!c.active) parts << QStringLiteral("ปิดใช้งาน");
    return parts.join(QStringLiteral(" · "));
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(label);
    return label;
}

}  // namespace

// ---- list page -------------------------------------------------------------

SettingsCouriersPage::SettingsCouriersPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("settings_couriers_page"));

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(0);

    ring_ = new PosSpinner(PosTheme::color(PosColors::crimson), 32, body);
    ring_->setObjectName(QStringLiteral("couriers_loading"));
    // The ring, the empty state and the scroll area sit in the same column, and rebuildRows()
    // shows exactly one of them at a time.
    column->addWidget(ring_, 1, Qt::AlignCenter);

    empty_ = new QWidget(body);
    empty_->setObjectName(QStringLiteral("couriers_empty"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(
        materialIconLabel(MaterialIcon::deliveryRider, PosColors::line, 72, empty_), 0,
        Qt::AlignHCenter);
    auto* emptyTitle = new QLabel(QStringLiteral("ยังไม่มีพนักงานส่ง"), empty_);
    emptyTitle->setObjectName(QStringLiteral("couriers_empty_title"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 17, 700).applyTo(emptyTitle);
    emptyColumn->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    auto* emptyText = new QLabel(QStringLiteral("เพิ่มชื่อคนส่งและกำหนดค่าคอมมิชชั่น\n"
                                                "ตอนคิดค่าส่งจะเลือกคนส่งบันทึกลงบิลได้"),
                                 empty_);
    emptyText->setObjectName(QStringLiteral("couriers_empty_text"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(emptyText);
    emptyColumn->addWidget(emptyText);
    emptyColumn->addStretch(2);
    column->addWidget(empty_, 1);

    auto* scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    rowsHost_ = new QWidget(scroll);
    rowsHost_->setObjectName(QStringLiteral("couriers_rows"));
    rows_ = new QVBoxLayout(rowsHost_);
    // Room for the floating button under the last card.
    rows_->setContentsMargins(0, 0, 0, 88);
    rows_->setSpacing(8);
    // This stretch stays the last item for the life of the page. It keeps a short list at the top,
    // and rebuildRows() counts on it when clearing and inserting rows.
    rows_->addStretch(1);
    scroll->setWidget(rowsHost_);
    // The page colour shows through.
    scroll->viewport()->setAutoFillBackground(false);
    rowsHost_->setAutoFillBackground(false);
    scroll_ = scroll;
    column->addWidget(scroll, 1);

    auto* add = new PosButton(PosButtonKind::filled, QStringLiteral("เพิ่มคนส่ง"));
    add->setObjectName(QStringLiteral("couriers_add"));
    add->setMaterialIcon(MaterialIcon::personAdd, 20);
    add->setMinimumTouchSize({56, 56});
    add->setContentPadding({18, 0, 20, 0});
    // No courier to edit means the editor starts blank and creates one.
    add->setOnPressed([this] { edit(std::nullopt); });

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    PosWorkspaceOptions options;
    options.floatingActionButton = add;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("พนักงานส่ง"), bar), body, options));

    // Called before the load so that the ring shows at first: loading_ is still true and couriers_
    // is empty.
    rebuildRows();
    reload();
}

SettingsCouriersPage::~SettingsCouriersPage() = default;

// Reads the session afresh on each call, so a coroutine can compare the shop it started under with
// the present one. Without a session the result is empty, and edit(), toggleActive() and remove()
// then do nothing.
QString SettingsCouriersPage::storeId() const {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    return session ? session->storeId : QString();
}

void SettingsCouriersPage::reload() {
    platform::detach(runReload(QPointer<SettingsCouriersPage>(this)),
                     QStringLiteral("couriers load"));
}

// Static, with the page passed as a QPointer, because the page may be gone when the load returns.
// The task runs at once up to its first suspension, so self is still alive where ctx_ and
// storeId() are read; after the await it has to be checked.
QCoro::Task<void> SettingsCouriersPage::runReload(QPointer<SettingsCouriersPage> self) {
    const QList<DeliveryCourier> list =
        co_await DeliveryCourierStore::load(*self->ctx_, self->storeId());
    if (!self) co_return;
    self->couriers_ = list;
    // Nothing sets this back to true, so the ring belongs to the first load only. Later reloads
    // leave the old rows on screen until the new list is there.
    self->loading_ = false;
    self->rebuildRows();
}

// Throws away every row and builds new ones from couriers_, then picks which of the three views is
// visible. It needs no load to run, which is why the constructor can call it first.
void SettingsCouriersPage::rebuildRows() {
    // Stops at one item to spare the trailing stretch.
    while (rows_->count() > 1) {
        QLayoutItem* item = rows_->takeAt(0);
        // Later: the tap or menu that asked for this may still be running.
        if (QWidget* w = item->widget()) {
            // Until the deferred deletion runs the old card is still a child of rowsHost_, so it
            // is hidden to keep it from showing among the new rows.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting that does not delete the widget it
        // refers to.
        delete item;
    }
    // Guards the row callbacks, which hold the page only through this pointer and do nothing once
    // it is gone.
    QPointer<SettingsCouriersPage> self(this);
    int at = 0;
    for (const DeliveryCourier& c : couriers_) {
        PosRecordTileOptions o;
        o.leading = avatar(c);
        auto* title = new QLabel(c.name);
        title->setObjectName(QStringLiteral("courier_name"));
        QFont font = PosTheme::thai(std::nullopt, 15, 700).font();
        // An inactive courier stays in the list with the name struck out and grey, so it can still
        // be edited or switched on again.
        font.setStrikeOut(!c.active);
        title->setFont(font);
        title->setStyleSheet(
            QStringLiteral("color: %1;")
                .arg(c.active ? PosTheme::color(PosColors::ink).name() : kInactiveGrey.name()));
        o.title = title;
        auto* subtitle = new QLabel(details(c));
        subtitle->setObjectName(QStringLiteral("courier_details"));
        subtitle->setWordWrap(true);
        PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(subtitle);
        o.subtitle = subtitle;

        auto* more = new PosButton(PosButtonKind::text, QString());
        // The id sets this button apart from those of the other rows; the menu and its actions
        // carry the same names in every row.
        more->setObjectName(QStringLiteral("courier_menu_") + c.id);
        more->setMaterialIcon(kMoreVert, 22);
        more->setToolTip(QStringLiteral("ตัวเลือก"));
        more->setAccessibleName(QStringLiteral("ตัวเลือก"));
        // Owned by the button, so the menu goes when the row is deleted, and the raw pointers in
        // the button's own handler stay valid as long as that handler can run.
        auto* menu = new QMenu(more);
        menu->setObjectName(QStringLiteral("courier_menu"));
        QAction* editAction = menu->addAction(QStringLiteral("แก้ไข"));
        editAction->setObjectName(QStringLiteral("courier_edit"));
        // The label names what the action will do, not the present state: an active courier is
        // offered switching off.
        QAction* toggle =
            menu->addAction(c.active ? QStringLiteral("ปิดใช้งาน") : QStringLiteral("เปิดใช้งาน"));
        toggle->setObjectName(QStringLiteral("courier_toggle"));
        QAction* del = menu->addAction(QStringLiteral("ลบ"));
        del->setObjectName(QStringLiteral("courier_delete"));
        // The handlers capture the courier by value. The loop's reference points into couriers_,
        // which the next reload replaces.
        connect(editAction, &QAction::triggered, this, [self, c] {
            if (self) self->edit(c);
        });
        connect(toggle, &QAction::triggered, this, [self, c] {
            if (self) self->toggleActive(c);
        });
        connect(del, &QAction::triggered, this, [self, c] {
            if (self) self->remove(c);
        });
        // popup(), not exec(): no nested event loop.
        more->setOnPressed(
            [more, menu] { menu->popup(more->mapToGlobal(QPoint(0, more->height()))); });
        o.trailing = more;
        o.onTap = [self, c] {
            if (self) self->edit(c);
        };
        // The outline tells active from inactive: light grey or light red.
        auto* card = new QFrame(rowsHost_);
        card->setObjectName(QStringLiteral("courier_row_") + c.id);
        // The style rule below selects on this property because QLabel is also a QFrame: a plain
        // QFrame rule would draw the border and background on the labels inside the card too. The
        // property is set before the style sheet so that the rule matches when it is first
        // applied.
        card->setProperty("courierCard", true);
        card->setStyleSheet(
            QStringLiteral("QFrame[courierCard=\"true\"] { background: #FFFFFF; "
                           "border: 1px solid %1; border-radius: 14px; }")
                .arg((c.active ? PosTheme::color(PosColors::line) : kLightRed).name()));
        auto* cardLayout = new QVBoxLayout(card);
        // One pixel on each side keeps the tile from covering the card's one-pixel outline.
        cardLayout->setContentsMargins(1, 1, 1, 1);
        auto* tile = new PosRecordTile(o, card);
        tile->setObjectName(QStringLiteral("courier_tile"));
        cardLayout->addWidget(tile);
        // Inserting at a running index keeps the order of couriers_ and leaves the stretch at the
        // end.
        rows_->insertWidget(at++, card);
    }
    // The three conditions exclude one another: the ring while loading, then the empty state for
    // no couriers, otherwise the rows.
    ring_->setVisible(loading_);
    empty_->setVisible(!loading_ && couriers_.isEmpty());
    scroll_->setVisible(!loading_ && !couriers_.isEmpty());
}

// Opens the editor for the given courier, or for a new one when there is none. The shop is fixed
// here, before the editor opens, so that runEdit() can tell whether it changed in the meantime.
void SettingsCouriersPage::edit(std::optional<DeliveryCourier> existing) {
    const QString store = storeId();
    if (store.isEmpty()) return;
    platform::detach(runEdit(QPointer<SettingsCouriersPage>(this), std::move(existing), store),
                     QStringLiteral("courier editor"));
}

// Waits for the editor's route to close, stores the courier it closed with and reloads the list.
// The arguments are taken by value because they must outlive the call to edit().
QCoro::Task<void> SettingsCouriersPage::runEdit(QPointer<SettingsCouriersPage> self,
                                                std::optional<DeliveryCourier> existing,
                                                QString storeId) {
    // Kept apart from self, so the context can be reached after a wait without going through the
    // page.
    EngineContext* ctx = self->ctx_;
    auto opened =
        pushPosForm(self, existing ? QStringLiteral("แก้ไขพนักงานส่ง") : QStringLiteral("เพิ่มพนักงานส่ง"),
                    new CourierEditorPage(*ctx, storeId, existing));
    const RouteResult result = co_await opened;
    const std::optional<DeliveryCourier> answer = platform::resultAs<DeliveryCourier>(result);
    // Stored only under the shop the editor was opened for.
    if (!answer || !self || self->storeId() != storeId) co_return;
    co_await DeliveryCourierStore::upsert(*ctx, storeId, *answer);
    // The page may have gone during the write, so self is checked a second time.
    if (self) self->reload();
}

// Switches the courier between active and inactive without asking. The reference may belong to a
// row's handler, which a reload destroys, so runToggle() takes its own copy.
void SettingsCouriersPage::toggleActive(const DeliveryCourier& courier) {
    const QString store = storeId();
    if (store.isEmpty()) return;
    platform::detach(runToggle(QPointer<SettingsCouriersPage>(this), courier, store),
                     QStringLiteral("courier toggle"));
}

QCoro::Task<void> SettingsCouriersPage::runToggle(QPointer<SettingsCouriersPage> self,
                                                  DeliveryCourier courier, QString storeId) {
    // Flips only the coroutine's copy; the row keeps its old look until the reload that follows
    // the write.
    courier.active = !courier.active;
    co_await DeliveryCourierStore::upsert(*self->ctx_, storeId, courier);
    if (self) self->reload();
}

// Only starts the deletion; the question to the user is asked in runRemove().
void SettingsCouriersPage::remove(const DeliveryCourier& courier) {
    const QString store = storeId();
    if (store.isEmpty()) return;
    platform::detach(runRemove(QPointer<SettingsCouriersPage>(this), courier, store),
                     QStringLiteral("courier delete"));
}

QCoro::Task<void> SettingsCouriersPage::runRemove(QPointer<SettingsCouriersPage> self,
                                                  DeliveryCourier courier, QString storeId) {
    EngineContext* ctx = self->ctx_;
    const QString text = QStringLiteral("ลบ「%1」ออกจากรายชื่อ").arg(courier.name);
    // The dialog is built by a callback, which carries its own copy of the text.
    const RouteResult answer = co_await showFormDialog(self, [text] {
        return posDeleteDialog(QStringLiteral("courier"), QStringLiteral("ลบพนักงานส่ง?"), text);
    });
    // Only an explicit true deletes: an empty optional also differs from true, so a dialog closed
    // without an answer counts as no. self is tested first because storeId() needs a live page,
    // and a change of shop while the dialog was open cancels the deletion.
    if (!self || platform::resultAs<bool>(answer) != true || self->storeId() != storeId) co_return;
    co_await DeliveryCourierStore::remove(*ctx, storeId, courier.id);
    if (self) self->reload();
}

// ---- editor ----------------------------------------------------------------

QString CourierEditorPage::valueText(double value) {
    // Infinity and NaN have no usable text in a number field, so they read as "0".
    if (!std::isfinite(value)) return QStringLiteral("0");
    const double whole = std::round(value);
    // 30.0 gives "30" and 12.5 falls through to "12.5". Negative zero equals zero, so it is
    // swapped for plain 0.0, which keeps "-0" out of the field.
    if (value == whole) return QString::number(whole == 0 ? 0.0 : whole, 'f', 0);
    return QString::number(value, 'f', 1);
}

double CourierEditorPage::parseValue(const QString& text) {
    QString plain = text.trimmed();
    plain.remove(u',');
    bool ok = false;
    const double value = plain.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

// Builds the form and only then fills it, either from the existing courier or with the defaults
// for a new one. Nothing is written from here: the shop id is kept for save(), which needs it to
// create a courier.
CourierEditorPage::CourierEditorPage(EngineContext& ctx, QString storeId,
                                     std::optional<DeliveryCourier> existing, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), storeId_(std::move(storeId)), existing_(std::move(existing)) {
    setObjectName(QStringLiteral("courier_editor"));
    // A new courier keeps the member's default, percent. This has to be settled before redraw()
    // runs at the end.
    if (existing_) kind_ = existing_->commissionKind;

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget(scroll);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(4, 8, 4, 8);
    column->setSpacing(10);
    column->addWidget(materialIconLabel(MaterialIcon::deliveryRider,
                                        PosTheme::color(PosColors::crimson), 56, host),
                      0, Qt::AlignHCenter);

    column->addWidget(caption(QStringLiteral("ชื่อคนส่ง *"), host));
    name_ = new QLineEdit(host);
    name_->setObjectName(QStringLiteral("courier_name"));
    name_->setAccessibleName(QStringLiteral("ชื่อคนส่ง *"));
    name_->setMinimumHeight(PosTheme::kControlHeight);
    name_->addAction(materialIconImage(MaterialIcon::person, PosTheme::color(PosColors::slate), 20),
                     QLineEdit::LeadingPosition);
    column->addWidget(name_);

    column->addWidget(caption(QStringLiteral("เบอร์โทร (ถ้ามี)"), host));
    phone_ = new QLineEdit(host);
    phone_->setObjectName(QStringLiteral("courier_phone"));
    phone_->setAccessibleName(QStringLiteral("เบอร์โทร (ถ้ามี)"));
    phone_->setMinimumHeight(PosTheme::kControlHeight);
    phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    // Allows digits, "+", "-" and spaces. The "*" also lets the field be empty, as the phone is
    // optional.
    phone_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9+\\- ]*"))),
        phone_));
    phone_->addAction(materialIconImage(MaterialIcon::phone, PosTheme::color(PosColors::slate), 20),
                      QLineEdit::LeadingPosition);
    column->addWidget(phone_);
    // Enter in the name field moves on to the phone. The overload has to be picked because
    // setFocus() also exists with a focus reason.
    connect(name_, &QLineEdit::returnPressed, phone_, qOverload<>(&QWidget::setFocus));

    auto* heading = new QLabel(QStringLiteral("ค่าคอมมิชชั่น"), host);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 700).applyTo(heading);
    column->addWidget(heading);
    auto* parts = new QHBoxLayout;
    parts->setSpacing(8);
    percent_ = new PosChip(QStringLiteral("% ของค่าส่ง"), std::nullopt, host);
    percent_->setObjectName(QStringLiteral("courier_kind_percent"));
    fixed_ = new PosChip(QStringLiteral("บาท/เที่ยว"), std::nullopt, host);
    fixed_->setObjectName(QStringLiteral("courier_kind_fixed"));
    // Equal stretch and an expanding width make the two chips share the row evenly.
    for (PosChip* chip : {percent_, fixed_}) {
        chip->setMinimumHeight(PosTheme::kMinTouch);
        chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        parts->addWidget(chip, 1);
    }
    // A click only reports the choice. Both chips are then set from kind_ in redraw(), so exactly
    // one of them is selected.
    connect(percent_, &QAbstractButton::clicked, this,
            [this] { chooseKind(CourierCommissionKind::percent); });
    connect(fixed_, &QAbstractButton::clicked, this,
            [this] { chooseKind(CourierCommissionKind::fixed); });
    column->addLayout(parts);

    valueLabel_ = caption(QString(), host);
    valueLabel_->setObjectName(QStringLiteral("courier_value_label"));
    column->addWidget(valueLabel_);
    auto* valueRow = new QHBoxLayout;
    valueRow->setSpacing(10);
    auto* value = new LoyaltyNumberField(true, host);
    // Without commas, and a minus sign is dropped like any other stray character: "1,250" becomes
    // "1250" and "-5" becomes "5". The field owns the validator.
    value->setValidator(cappedDecimalValidator(false, value));
    value->setObjectName(QStringLiteral("courier_value"));
    value_ = value;
    valueRow->addWidget(value_, 1);
    valueSuffix_ = new QLabel(host);
    valueSuffix_->setObjectName(QStringLiteral("courier_value_suffix"));
    valueSuffix_->setMinimumWidth(40);
    PosTheme::thai(PosTheme::color(PosColors::slate), 14, 600).applyTo(valueSuffix_);
    valueRow->addWidget(valueSuffix_);
    column->addLayout(valueRow);

    auto* save = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"), host);
    save->setObjectName(QStringLiteral("courier_save"));
    save->setMaterialIcon(MaterialIcon::save, 20);
    save->setFixedHeight(52);
    save->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The local button is also called save and hides the method, so the call has to go through
    // this.
    save->setOnPressed([this] { this->save(); });
    column->addSpacing(6);
    column->addWidget(save);
    column->addStretch(1);
    scroll->setWidget(host);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    name_->setText(existing_ ? existing_->name : QString());
    phone_->setText(existing_ ? existing_->phone : QString());
    // A new courier starts at 30, which reads as 30 percent with the default kind.
    value_->setText(valueText(existing_ ? existing_->commissionValue : 30));
    // The suffix and the value's label have no text until this call, which also selects the chip
    // for kind_.
    redraw();
    if (!existing_)
        QTimer::singleShot(0, name_, [edit = QPointer<QLineEdit>(name_)] {
            if (edit) edit->setFocus();
        });
}

// Changes the unit but leaves the typed number alone, so 30 percent becomes 30 baht per trip. An
// amount that does not suit the new kind, such as 150 after switching to percent, is caught in
// save().
void CourierEditorPage::chooseKind(CourierCommissionKind kind) {
    kind_ = kind;
    redraw();
}

// Brings everything that depends on the kind in line with kind_: the chips, the label, the suffix
// and the accessible name.
void CourierEditorPage::redraw() {
    const bool percent = kind_ == CourierCommissionKind::percent;
    percent_->setSelected(percent);
    fixed_->setSelected(!percent);
    valueLabel_->setText(percent ? QStringLiteral("เปอร์เซ็นต์ (เช่น 30)")
                                 : QStringLiteral("บาทต่อเที่ยว (เช่น 20)"));
    valueSuffix_->setText(percent ? QStringLiteral("%") : QStringLiteral("บาท"));
    // Taken from the label, so it must come after the label's text is set.
    value_->setAccessibleName(valueLabel_->text());
}

void CourierEditorPage::toast(const QString& text) {
    showStaffNotice(this, text, PosSnackBar::kDefaultDurationMs);
}

// Checks the fields in order and stops at the first problem with a notice, leaving the form open
// with its input intact. When all is well it closes the route with the courier, which is the
// answer runEdit() waits for.
void CourierEditorPage::save() {
    // Trimmed before the test, so a name of spaces alone counts as missing.
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) {
        toast(QStringLiteral("ใส่ชื่อคนส่ง"));
        return;
    }
    const double value = parseValue(value_->text());
    if (value < 0) {
        toast(QStringLiteral("ค่าคอมมิชชั่นต้องไม่ติดลบ"));
        return;
    }
    // Exactly 100 passes and 100.01 does not. The limit is for percentages only; an amount per
    // trip is bounded just by the digits the field takes.
    if (kind_ == CourierCommissionKind::percent && value > 100) {
        toast(QStringLiteral("เปอร์เซ็นต์ต้องไม่เกิน 100"));
        return;
    }
    const QString phone = phone_->text().trimmed();
    DeliveryCourier courier;
    if (existing_) {
        // Starting from the stored record keeps what the form does not show, such as the id and
        // the active flag, so an inactive courier stays inactive after an edit.
        courier = *existing_;
        courier.name = name;
        courier.phone = phone;
        courier.commissionKind = kind_;
        courier.commissionValue = value;
    } else {
        courier = DeliveryCourierStore::create(*ctx_, storeId_, name, phone, kind_, value);
    }
    // Outside a route there is nothing to close and nobody waiting for the answer, so the courier
    // goes nowhere.
    if (platform::Route* route = platform::Route::of(this)) route->close(RouteResult(courier));
}

}  // namespace korvanta
