/*
 * Runs two modal PIN checks, each ending in a ShopStaff or in none. In the first, showStaffPinGate
 * takes the store through its roster steps in a fixed order, then StaffPinSheet lists the active
 * members and has the store verify the PIN of the selected one. In the second,
 * showVerifiedOwnerPinGate loads a roster, verifiedRosterOwner reduces it to a single owner, and
 * VerifiedOwnerPinSheet compares the PIN with that owner's hash. The sheets wait in static
 * coroutines that hold them through a QPointer, because a sheet may be gone on resumption.
 * closeDialog carries the outcome to the openDialog call the gate is awaiting.
 */
#include "app/features/auth/staff_pin_gate.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/build_settings.h"
#include "app/domain/store_id.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::FormatError;
using platform::Json;

namespace {

constexpr QRgb kAccent = 0xFFC51436;

// A failing authorisation callback counts as a refusal.
void logCheckFailure() {
    // Must be called from inside a catch block: std::current_exception() is null elsewhere. Only
    // the type is logged, not the message.
    platform::debugLog(QStringLiteral("owner pin authorisation check failed (%1)")
                           .arg(platform::errorTypeName(std::current_exception())));
}
constexpr QRgb kTileBorder = 0xFFE4E7EC;

// A missing key and a value that is not a string both give nullopt, so callers treat them as the
// same defect.
std::optional<QString> textOf(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Checks one roster row and records its id in seen, which the caller keeps across the whole roster
// so that a repeated id fails. The id is stored only after all other checks have passed. Ids are
// compared as written; trimming serves only to detect blanks.
bool validRow(const Json& row, const QString& storeId, QSet<QString>& seen) {
    const std::optional<QString> id = textOf(row, "id");
    if (!id || id->trimmed().isEmpty() || seen.contains(*id)) return false;
    // A row without a storeId yields nullopt, which is unequal to any string, so it is refused
    // like a row of another shop.
    if (textOf(row, "storeId") != storeId) return false;
    const std::optional<QString> name = textOf(row, "name");
    if (!name || name->trimmed().isEmpty()) return false;
    const std::optional<QString> role = textOf(row, "role");
    // The comparison is exact: "owner" passes, "Owner" does not.
    if (!role || (*role != QLatin1String("owner") && *role != QLatin1String("admin") &&
                  *role != QLatin1String("cashier")))
        return false;
    auto active = row.find("active");
    if (active == row.end() || !active->is_boolean()) return false;
    // Only the presence of a string is required here, so a cashier may have an empty hash.
    // verifiedRosterOwner refuses an empty one for the owner it would return.
    if (!textOf(row, "pinHash")) return false;
    const std::optional<QString> createdAt = textOf(row, "createdAt");
    if (!createdAt || !platform::DateTime::tryParse(*createdAt)) return false;
    seen.insert(*id);
    return true;
}

// Missing, null and empty permissions pass. Otherwise each entry must be a string found in
// kStaffPermissionNames; one unknown name fails the row and, through the caller, the whole roster.
bool validPermissions(const Json& row) {
    auto it = row.find("permissions");
    if (it == row.end() || it->is_null()) return true;
    if (!it->is_array()) return false;
    for (const Json& item : *it) {
        if (!item.is_string()) return false;
        const std::string name = item.get<std::string>();
        bool known = false;
        for (const auto& [value, text] : kStaffPermissionNames)
            if (name == text) known = true;
        if (!known) return false;
    }
    return true;
}

const QString kUnconfirmedTitle = QStringLiteral("ยังยืนยัน PIN เจ้าของร้านไม่ได้");
const QString kUnconfirmedText = QStringLiteral(
    "กรุณาเชื่อมต่ออินเทอร์เน็ตและซิงก์รายชื่อพนักงานจากเครื่องเดิมก่อน แล้วลองเข้าสู่ระบบอีกครั้ง "
    "เครื่องนี้จะไม่สร้างหรือเปลี่ยน PIN ให้");

QDialog* unconfirmedDialog() {
    auto* dialog = new QDialog;
    QVBoxLayout* content = authkit::frameDialog(dialog, kUnconfirmedTitle, 420, false,
                                                QStringLiteral("verified_owner_unavailable"));
    authkit::addText(content, dialog, kUnconfirmedText);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new PosButton(PosButtonKind::text, QStringLiteral("ปิด"), dialog);
    close->setObjectName(QStringLiteral("verified_owner_unavailable_close"));
    // Capturing the raw pointer works because the button is a child of the dialog and cannot
    // outlive it.
    close->setOnPressed([dialog] { authkit::closeDialog(dialog, {}); });
    row->addWidget(close);
    // The button row goes into the dialog's own layout, after the content box. The cast relies on
    // frameDialog having installed a QVBoxLayout; the sheets below depend on the same.
    static_cast<QVBoxLayout*>(dialog->layout())->addLayout(row);
    return dialog;
}

}  // namespace

// ---- roster of the verified path ---------------------------------------------

QCoro::Task<std::optional<Json>> loadVerifiedOwnerRoster(platform::EngineContext& ctx,
                                                         QString storeId) {
    CloudClient* client = cloudClient(ctx);
    if (!client || !client->database) throw platform::StateError(QStringLiteral("คลาวด์ยังไม่พร้อม"));
    // This shared pointer keeps the database alive across the co_await, even if the client lets go
    // of it meanwhile.
    std::shared_ptr<platform::CloudDatabase> db = client->database;
    const platform::CloudDocumentSnapshot snapshot =
        co_await db->collection(QString::fromLatin1(StaffStore::kCloudCollection))
            .doc(storeId)
            .get(platform::CloudGetSource::Server);
    // The flags are checked although the server was asked for, because the owner's PIN hash is
    // later taken from this snapshot.
    if (snapshot.fromCache || snapshot.hasPendingWrites)
        throw platform::StateError(QStringLiteral("Unconfirmed staff snapshot"));
    co_return snapshot.json();
}

// Works all or nothing: a malformed row throws even if it belongs to a cashier, instead of being
// skipped. For example, an active owner A and a cashier give A. A second active owner B makes two
// candidates and throws, unless B's id is in deletedStaffIds, which leaves A again.
ShopStaff verifiedRosterOwner(const std::optional<Json>& roster, const QString& storeId,
                              const DateTime& now) {
    // The document must name the shop itself; the path it was read from is not enough. A nullopt
    // roster, meaning no document, also ends here.
    if (!roster || !roster->is_object() || textOf(*roster, "storeId") != storeId)
        throw FormatError(QStringLiteral("Missing staff roster"));
    // Stays null when the key is missing and then fails the array check below.
    Json staff;
    if (auto it = roster->find("staff"); it != roster->end()) staff = *it;
    // The list may be stored as an array or as a string holding JSON text. The string is unpacked
    // once, so text that parses to anything but an array is still refused.
    if (staff.is_string()) {
        try {
            staff = platform::jsonParse(QString::fromStdString(staff.get<std::string>()));
        } catch (const std::exception&) {
            throw FormatError(QStringLiteral("Invalid staff roster"));
        }
    }
    if (!staff.is_array()) throw FormatError(QStringLiteral("Invalid staff roster"));
    QSet<QString> deleted;
    // Without this key nothing counts as deleted. A key that is present but not an array, null
    // included, throws rather than being read as an empty list.
    if (auto it = roster->find("deletedStaffIds"); it != roster->end()) {
        if (!it->is_array()) throw FormatError(QStringLiteral("Invalid staff tombstones"));
        for (const Json& id : *it) {
            if (!id.is_string()) throw FormatError(QStringLiteral("Invalid staff tombstones"));
            deleted.insert(QString::fromStdString(id.get<std::string>()));
        }
    }
    QSet<QString> seen;
    std::vector<ShopStaff> candidates;
    for (const Json& row : staff) {
        if (!row.is_object()) throw FormatError(QStringLiteral("Invalid staff row"));
        // Runs before fromJson, so the conversion only sees rows with a known role, a boolean
        // active flag and a readable date.
        if (!validRow(row, storeId, seen))
            throw FormatError(QStringLiteral("Invalid scoped staff row"));
        if (!validPermissions(row)) throw FormatError(QStringLiteral("Invalid staff permissions"));
        const ShopStaff member = ShopStaff::fromJson(row, now);
        // Other roles and inactive owners are skipped only now, after their rows have been
        // validated.
        if (member.role != StaffRole::owner || !member.active) continue;
        // Comes before the hash check, so a deleted owner with an empty hash is skipped and does
        // not fail the roster.
        if (deleted.contains(member.id)) continue;
        if (member.pinHash.trimmed().isEmpty())
            throw FormatError(QStringLiteral("Owner PIN unavailable"));
        candidates.push_back(member);
    }
    // No owner and several owners are refused alike; picking one of several would be a guess about
    // whose PIN counts.
    if (candidates.size() != 1)
        throw FormatError(QStringLiteral("Unambiguous active owner required"));
    return candidates.front();
}

// ---- staff PIN sheet ---------------------------------------------------------

StaffPinSheet::StaffPinSheet(StaffStore& store, QString storeId, QWidget* parent)
    : QDialog(parent), store_(&store), storeId_(std::move(storeId)) {
    QVBoxLayout* content = authkit::frameDialog(this, QStringLiteral("เลือกพนักงาน"), 420, false,
                                                QStringLiteral("staff_pin_sheet"));

    retry_ = new PosButton(PosButtonKind::text, QStringLiteral("ดึงรายชื่ออีกครั้ง"), this);
    retry_->setObjectName(QStringLiteral("staff_pin_retry"));
    retry_->setMaterialIcon(MaterialIcon::cloud);
    retry_->setOnPressed([this] { retryCloud(); });
    auto* retryRow = new QHBoxLayout;
    auto* ring = new PosSpinner(PosTheme::color(PosColors::crimson), 16, this);
    // No member points to the ring; rebuild() finds it by this object name, so both places must
    // change together. The same holds for "staff_pin_list".
    ring->setObjectName(QStringLiteral("staff_pin_pulling"));
    ring->hide();
    retryRow->addWidget(ring);
    retryRow->addWidget(retry_);
    retryRow->addStretch(1);
    content->addLayout(retryRow);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("staff_pin_list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A long roster scrolls inside this height instead of pushing the PIN field and the buttons
    // down.
    scroll->setMaximumHeight(220);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listHost_ = new QWidget(scroll);
    listBox_ = new QVBoxLayout(listHost_);
    listBox_->setContentsMargins(0, 0, 0, 0);
    listBox_->setSpacing(6);
    // The layout is already installed on listHost_ at this point; QScrollArea needs that to size
    // the widget properly. The scroll area owns listHost_ from here on.
    scroll->setWidget(listHost_);
    content->addWidget(scroll);

    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("staff_pin_empty"));
    empty_->setWordWrap(true);
    empty_->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(empty_);
    content->addWidget(empty_);

    // The icon and the field share one parent, so rebuild() can hide both with a single call.
    pinRow_ = new QWidget(this);
    auto* pinBox = new QVBoxLayout(pinRow_);
    pinBox->setContentsMargins(0, 0, 0, 0);
    auto* pinLine = new QHBoxLayout;
    pinLine->addWidget(materialIconLabel(MaterialIcon::lock, PosColors::slate, 20, pinRow_));
    auto* pinFieldBox = new QVBoxLayout;
    authkit::FieldOptions field;
    field.label = QStringLiteral("PIN");
    field.objectName = QStringLiteral("staff_pin_field");
    // The field enforces the upper limit of 6 digits; submit() enforces the lower limit of 4.
    field.maxLength = 6;
    field.digitsOnly = true;
    field.hidden = true;
    field.numericKeyboard = true;
    pin_ = authkit::addField(pinFieldBox, pinRow_, field);
    pin_->setAlignment(Qt::AlignCenter);
    pinLine->addLayout(pinFieldBox, 1);
    pinBox->addLayout(pinLine);
    connect(pin_, &QLineEdit::returnPressed, this, &StaffPinSheet::submit);
    content->addWidget(pinRow_);

    errorLabel_ =
        authkit::addErrorLine(content, this, QStringLiteral("staff_pin_error"), true, true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), this);
    cancel->setObjectName(QStringLiteral("staff_pin_cancel"));
    cancel->setOnPressed([this] { closeWith(std::nullopt); });
    submit_ = new PosButton(PosButtonKind::filled, QStringLiteral("เข้าหน้าขาย"), this);
    submit_->setObjectName(QStringLiteral("staff_pin_submit"));
    submit_->setOnPressed([this] { submit(); });
    buttons->addWidget(cancel);
    buttons->addWidget(submit_);
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);

    // A change in the store while the sheet is open redraws the list. The PIN field is not part of
    // what is rebuilt, so typed digits survive. Qt drops the connection when the sheet is
    // destroyed.
    connect(store_, &platform::ChangeNotifier::changed, this, &StaffPinSheet::rebuild);
    rebuild();
}

QString StaffPinSheet::errorText() const { return error_; }

// Keeps error_ and the visible line in step; an empty text clears both.
void StaffPinSheet::setError(const QString& text) {
    error_ = text;
    authkit::showError(errorLabel_, text);
}

// The id is not checked here: rebuild() drops it again if it is not an active member of the shop.
// An earlier error is cleared, since it concerned the previous choice.
void StaffPinSheet::select(const QString& staffId) {
    selectedId_ = staffId;
    setError({});
    rebuild();
}

// Redraws the tiles and the state of the controls from the store, selectedId_ and pulling_. Change
// one of these first, then call this. The error line is left alone, so a message set just before
// stays visible.
void StaffPinSheet::rebuild() {
    // takeAt() hands the layout item to the caller, hence the delete below. The tile is a separate
    // object owned by listHost_ and needs its own removal.
    while (QLayoutItem* item = listBox_->takeAt(0)) {
        // Later: the tap that asked for this rebuild may still be running.
        if (QWidget* w = item->widget()) {
            // deleteLater() waits for the event loop, so without hiding, the old tiles could still
            // show beside the new ones.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const QList<ShopStaff> staff = store_->activeForStore(storeId_);
    // Someone who was deactivated or removed loses the selection, so submit() asks for a new
    // choice instead of checking a PIN for a person no longer listed.
    if (selectedId_) {
        bool present = false;
        for (const ShopStaff& s : staff) present = present || s.id == *selectedId_;
        if (!present) selectedId_.reset();
    }
    for (const ShopStaff& member : staff) {
        const bool selected = selectedId_ == member.id;
        auto* frame = new QFrame(listHost_);
        frame->setObjectName(QStringLiteral("staff_pin_tile_") + member.id);
        frame->setProperty("selected", selected);
        const QColor border = QColor::fromRgba(selected ? kAccent : kTileBorder);
        QColor background = Qt::white;
        if (selected) {
            const QColor accent = QColor::fromRgba(kAccent);
            // Mixes 8% accent into 92% white, channel by channel. The accent's red is 197 of 255,
            // about 0.773, which gives 0.92 + 0.08 * 0.773, about 0.982.
            background =
                QColor::fromRgbF(0.92 + 0.08 * accent.redF(), 0.92 + 0.08 * accent.greenF(),
                                 0.92 + 0.08 * accent.blueF());
        }
        // The selector names this one frame, so the border and background do not spread to the
        // widgets inside it.
        frame->setStyleSheet(
            QStringLiteral(
                "QFrame#%1 { border: 1px solid %2; border-radius: %3px; background: %4; }")
                .arg(frame->objectName(), border.name(), QString::number(PosTheme::kControlRadius),
                     background.name()));
        auto* frameBox = new QVBoxLayout(frame);
        // One pixel on each side keeps the tile from painting over the frame's border.
        frameBox->setContentsMargins(1, 1, 1, 1);
        PosRecordTileOptions options;
        options.leading = materialIconLabel(
            selected ? MaterialIcon::radioButtonChecked : MaterialIcon::radioButtonUnchecked,
            selected ? kAccent : PosColors::slate, 22, frame);
        auto* name = new QLabel(member.name, frame);
        PosTheme::thai(PosTheme::color(PosColors::ink), 16, 700).applyTo(name);
        options.title = name;
        options.subtitleText = staffRoleLabel(member.role);
        options.backgroundColor = background;
        // member refers into the local staff list, which is gone by the time of a tap, so the
        // lambda takes its own copy of the id.
        const QString id = member.id;
        QPointer<StaffPinSheet> self(this);
        options.onTap = [self, id] {
            if (self) self->select(id);
        };
        frameBox->addWidget(new PosRecordTile(options, frame));
        listBox_->addWidget(frame);
    }
    const bool any = !staff.isEmpty();
    if (QWidget* list = findChild<QWidget*>(QStringLiteral("staff_pin_list")))
        list->setVisible(any);
    pinRow_->setVisible(any);
    empty_->setVisible(!any);
    if (!any) {
        // An empty list has two meanings: after a successful cloud result the shop has no active
        // staff, otherwise the roster could not be loaded and the text suggests fetching it again.
        empty_->setText(
            store_->lastCloudResult().ok
                ? QStringLiteral("ยังไม่มีพนักงานในร้านนี้\nให้เจ้าของร้านเข้าด้วยเบอร์ร้าน → หลังบ้าน → "
                                 "พนักงานร้าน → เพิ่ม\nแล้วออกจากระบบ แล้วล็อกอินใหม่บนเครื่องนี้")
                : QStringLiteral("ยังโหลดรายชื่อพนักงานจากคลาวด์ไม่ได้บนเครื่องนี้\nกด “ดึงรายชื่ออีกครั้ง” "
                                 "หรืออัปเดตแอปแล้วล็อกอินใหม่"));
    }
    // Disabling the button does not stop the return key in the PIN field, which is why submit()
    // tests isEnabled() itself.
    submit_->setEnabled(any);
    retry_->setEnabled(!pulling_);
    retry_->setText(pulling_ ? QStringLiteral("กำลังดึง…") : QStringLiteral("ดึงรายชื่ออีกครั้ง"));
    if (QWidget* ring = findChild<QWidget*>(QStringLiteral("staff_pin_pulling")))
        ring->setVisible(pulling_);
    // The cloud icon goes away during a pull, while the ring is shown in front of the button.
    retry_->setMaterialIcon(pulling_ ? std::nullopt
                                     : std::optional<MaterialIcon>(MaterialIcon::cloud));
}

void StaffPinSheet::submit() {
    if (!submit_->isEnabled() || checking_) return;
    if (!selectedId_) {
        setError(QStringLiteral("เลือกพนักงานก่อน"));
        return;
    }
    const QString pin = pin_->text();
    // Only the length is judged here: "123" stops with a message, "1234" goes to the store.
    if (pin.trimmed().size() < 4) {
        setError(QStringLiteral("ใส่ PIN 4–6 หลัก"));
        return;
    }
    // Set before the coroutine starts, because a check that finished without suspending would
    // clear the flag first and a later assignment would leave it stuck.
    checking_ = true;
    platform::detach(check(QPointer<StaffPinSheet>(this), store_, pin, *selectedId_, storeId_),
                     QStringLiteral("staff pin check"));
}

// Static, with its parameters taken by value, so the coroutine frame holds copies of the PIN and
// ids and does not need the sheet to stay alive.
QCoro::Task<void> StaffPinSheet::check(QPointer<StaffPinSheet> self, StaffStore* store, QString pin,
                                       QString staffId, QString storeId) {
    std::optional<ShopStaff> member;
    // An exception leaves member empty, so the user sees the same message as for a wrong PIN; only
    // the log tells the two apart.
    try {
        member = co_await store->verifyPin(pin, staffId, storeId);
    } catch (const std::exception& e) {
        platform::debugLog(
            QStringLiteral("staff pin check failed (%1)").arg(platform::errorTypeName(e)));
    }
    // The sheet may have been closed and destroyed during the wait, so no member may be touched
    // before this test.
    if (!self) co_return;
    self->checking_ = false;
    if (!member) {
        self->setError(QStringLiteral("PIN ไม่ถูกต้อง"));
        co_return;
    }
    self->closeWith(member);
}

// Allows one pull at a time. The flag is set before rebuild(), which then shows the ring and
// disables the retry button.
void StaffPinSheet::retryCloud() {
    if (pulling_) return;
    pulling_ = true;
    setError({});
    rebuild();
    platform::detach(pull(QPointer<StaffPinSheet>(this), store_, storeId_),
                     QStringLiteral("staff roster pull"));
}

QCoro::Task<void> StaffPinSheet::pull(QPointer<StaffPinSheet> self, StaffStore* store,
                                      QString storeId) {
    // Kept in a local because the sheet may be gone when the failure arrives; it is shown only
    // after the self test below.
    QString failure;
    try {
        co_await store->reloadForLogin(storeId);
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    }
    if (!self) co_return;
    self->pulling_ = false;
    if (!failure.isEmpty()) self->setError(QStringLiteral("ดึงรายชื่อไม่สำเร็จ: ") + failure);
    // Needed after success and failure alike: it hides the ring, enables the button again and
    // picks the matching empty text.
    self->rebuild();
}

void StaffPinSheet::closeWith(std::optional<ShopStaff> staff) {
    // An empty result reaches the gate as nullopt, the same as a cancelled sheet.
    authkit::closeDialog(this, staff ? platform::RouteResult(*staff) : platform::RouteResult());
}

// ---- verified owner PIN sheet ------------------------------------------------

VerifiedOwnerPinSheet::VerifiedOwnerPinSheet(ShopStaff owner, std::function<bool()> authorised,
                                             QWidget* parent)
    : QDialog(parent), owner_(std::move(owner)), authorised_(std::move(authorised)) {
    QVBoxLayout* content = authkit::frameDialog(this, QStringLiteral("ยืนยันเจ้าของร้าน"), 420, true,
                                                QStringLiteral("verified_owner_pin_sheet"));
    QLabel* name = authkit::addText(content, this, owner_.name, 17, 700);
    name->setObjectName(QStringLiteral("verified_owner_name"));
    authkit::addText(content, this, QStringLiteral("ใส่ PIN เจ้าของร้านเดิมที่ตั้งไว้บนเครื่องหลัก"), 14);
    authkit::FieldOptions field;
    field.label = QStringLiteral("PIN เจ้าของร้าน");
    field.objectName = QStringLiteral("verified_owner_pin");
    field.maxLength = 6;
    field.digitsOnly = true;
    field.hidden = true;
    field.numericKeyboard = true;
    pin_ = authkit::addField(content, this, field);
    connect(pin_, &QLineEdit::returnPressed, this, &VerifiedOwnerPinSheet::submit);
    error_ = authkit::addErrorLine(content, this, QStringLiteral("verified_owner_pin_error"));
    content->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), this);
    cancel->setObjectName(QStringLiteral("verified_owner_pin_cancel"));
    cancel->setOnPressed([this] { closeWith(std::nullopt); });
    auto* confirm = new PosButton(PosButtonKind::filled, QStringLiteral("ยืนยัน PIN"), this);
    confirm->setObjectName(QStringLiteral("verified_owner_pin_confirm"));
    confirm->setOnPressed([this] { submit(); });
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
    pin_->setFocus();
}

QString VerifiedOwnerPinSheet::errorText() const {
    // isVisible() also depends on the dialog, so this is empty while the sheet itself is not
    // shown, even if a message has been set.
    return error_->isVisible() ? error_->text() : QString();
}

// Without a callback the answer is yes. An exception is caught here so that it does not escape
// into Qt's event handling.
bool VerifiedOwnerPinSheet::stillAuthorised() const {
    try {
        return !authorised_ || authorised_();
    } catch (...) {
        logCheckFailure();
        return false;
    }
}

void VerifiedOwnerPinSheet::submit() {
    if (checking_) return;
    // Tested before the PIN is looked at. The sheet closes rather than showing an error, since
    // another attempt could not succeed either.
    if (!stillAuthorised()) {
        closeWith(std::nullopt);
        return;
    }
    // The pattern must cover the whole text. Unanchored, "1234567" would match on its first six
    // digits.
    static const QRegularExpression pinRule(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d{4,6}")));
    const QString pin = pin_->text().trimmed();
    if (!pinRule.match(pin).hasMatch()) {
        authkit::showError(error_, QStringLiteral("PIN เจ้าของร้านไม่ถูกต้อง"));
        return;
    }
    checking_ = true;
    platform::detach(check(QPointer<VerifiedOwnerPinSheet>(this), pin, owner_.pinHash),
                     QStringLiteral("verified owner pin check"));
}

QCoro::Task<void> VerifiedOwnerPinSheet::check(QPointer<VerifiedOwnerPinSheet> self, QString pin,
                                               QString pinHash) {
    // The sheet stays usable during this wait, so it can be cancelled before the answer comes.
    const bool matches = co_await ShopAuthStore::verifySecretOnWorker(pin, pinHash);
    if (!self) co_return;
    self->checking_ = false;
    // The right to act may have ended while the PIN was checked.
    if (!self->stillAuthorised()) {
        self->closeWith(std::nullopt);
        co_return;
    }
    if (matches) {
        self->closeWith(self->owner_);
        co_return;
    }
    authkit::showError(self->error_, QStringLiteral("PIN เจ้าของร้านไม่ถูกต้อง"));
}

void VerifiedOwnerPinSheet::closeWith(std::optional<ShopStaff> staff) {
    authkit::closeDialog(this, staff ? platform::RouteResult(*staff) : platform::RouteResult());
}

// ---- gates -------------------------------------------------------------------

QCoro::Task<std::optional<ShopStaff>> showStaffPinGate(QWidget* context, QString ownerName,
                                                       platform::ProviderContainer& container,
                                                       QString storeId) {
    // The page and the store can each disappear during any of the waits below, so both are tracked
    // and tested before they are used again.
    QPointer<QWidget> screen(context);
    StaffStore& staffStore = container.read(staffStoreProvider);
    QPointer<StaffStore> store(&staffStore);
    // All the steps and the sheet use this normalized id, so different spellings of one number
    // cannot address different shops.
    const QString id = StoreId::normalized(storeId);
    // The reload comes before ensureOwner, so that the step which may need the default PIN works
    // on a refreshed roster.
    co_await staffStore.reloadForLogin(id);
    if (!store) co_return std::nullopt;
    co_await staffStore.ensureOwner(ownerName, QString::fromLatin1(settings::kDefaultOwnerPin), id);
    if (!store) co_return std::nullopt;
    // A failure reported in this result does not stop the gate; the sheet still opens with the
    // members the store has.
    const StaffCloudSyncResult pulled = co_await staffStore.pullFromCloud(id);
    (void)pulled;  // the sheet reads the outcome from the store
    if (!store) co_return std::nullopt;
    co_await staffStore.collapseDuplicateOwners(id, ownerName);
    // The page matters only from here on, as the place to show the sheet. If it closes earlier,
    // the store steps still run to the end.
    if (!screen || !store) co_return std::nullopt;
    auto* sheet = new StaffPinSheet(staffStore, id);
    const platform::RouteResult result = co_await authkit::openDialog(screen, sheet, false);
    co_return platform::resultAs<ShopStaff>(result);
}

QCoro::Task<std::optional<ShopStaff>> showVerifiedOwnerPinGate(
    std::function<bool()> stillAuthorised, QWidget* context, VerifiedOwnerRosterLoader rosterLoader,
    QString storeId) {
    QPointer<QWidget> screen(context);
    // Joins two conditions: the page still exists and the caller still agrees. It is asked again
    // after waits, and a copy goes into the sheet, so both apply the same rule.
    const auto authorised = [screen, stillAuthorised]() {
        if (!screen) return false;
        if (!stillAuthorised) return true;
        try {
            return stillAuthorised();
        } catch (...) {
            logCheckFailure();
            return false;
        }
    };
    const QString id = StoreId::normalized(storeId);
    // These cases end without a dialog; the "cannot confirm" message is kept for failures while
    // the roster is being fetched and checked.
    if (!StoreId::isValidThaiMobile(id) || DemoShop::isDemo(id) || !authorised())
        co_return std::nullopt;
    platform::EngineContext* engine = platform::EngineContext::of(context);
    if (!engine) co_return std::nullopt;

    std::optional<ShopStaff> owner;
    // C++ does not allow co_await inside a catch handler, so the failure is noted here and the
    // dialog is opened after the try block.
    bool failed = false;
    try {
        LocalShopCloudScope& scope = engine->get<LocalShopCloudScope>();
        co_await scope.requireCloud(id);
        if (!screen) co_return std::nullopt;
        QCoro::Task<std::optional<Json>> load =
            rosterLoader ? rosterLoader(id) : loadVerifiedOwnerRoster(*engine, id);
        // Limits the load to 8000 ms, so that a server that does not answer cannot hold up the
        // sign-in.
        const std::optional<Json> roster = co_await platform::withTimeout(
            engine->timers(), std::move(load), kVerifiedOwnerRosterTimeoutMs);
        if (!screen) co_return std::nullopt;
        // Asked a second time because the shop's scope may have changed while the roster was
        // loading.
        co_await scope.requireCloud(id);
        if (!authorised()) co_return std::nullopt;
        // A FormatError from here lands in the same handler as a failed load, so a doubtful roster
        // and an unreachable one look the same to the user.
        owner = verifiedRosterOwner(roster, id, engine->clock().nowUtc());
    } catch (const std::exception& e) {
        // The roster carries the owner's PIN hash: the type only.
        platform::debugLog(
            QStringLiteral("verified owner roster failed (%1)").arg(platform::errorTypeName(e)));
        failed = true;
    }
    if (failed) {
        if (authorised()) co_await authkit::openDialog(screen, unconfirmedDialog(), true);
        co_return std::nullopt;
    }
    if (!authorised()) co_return std::nullopt;
    // owner is set at this point: each path that skipped the assignment has either returned or set
    // failed.
    auto* sheet = new VerifiedOwnerPinSheet(*owner, authorised);
    const platform::RouteResult result = co_await authkit::openDialog(screen, sheet, false);
    // Authorisation may end between the closing of the sheet and this resumption; an accepted PIN
    // is then discarded.
    if (!authorised()) co_return std::nullopt;
    co_return platform::resultAs<ShopStaff>(result);
}

}  // namespace korvanta
