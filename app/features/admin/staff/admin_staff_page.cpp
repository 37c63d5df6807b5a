/*
 * Lists the signed-in shop's staff with a search box and edits one member at a time in a page
 * pushed over the list. The list redraws from the staff store whenever the session or store
 * provider notifies it; its tiles lead to the editor or the delete dialog. The editor keeps a
 * draft of role, rights and active flag, mirrors it into its widgets through one refresh step, and
 * rechecks session, rights and row before it writes. The coroutines hold their page through a
 * QPointer, since it can be destroyed while they wait. A finished save closes the editor with
 * true, which tells the list to drop its filter.
 */
#include "app/features/admin/staff/admin_staff_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/core/routing/route_table.h"
#include "app/core/shop_scope/account_deletion_scope.h"
#include "app/core/ui/committed_digits_formatter.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_save_button.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/domain/store_id.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/staff/owner_pin_cloud.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/navigator.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;
using platform::RouteResult;

namespace {

// Used by the list's empty text and by the editor's save, so a session with a blank store id reads
// the same in both.
const QString kNoStoreId = QStringLiteral("ไม่พบรหัสร้าน — ออกแล้วเข้าสู่ระบบใหม่");
// Shown both when the list declines to open an owner's row and when the editor declines to store
// one, because the signed-in member can change between the two.
const QString kOwnerOnlyRow = QStringLiteral("เฉพาะเจ้าของบัญชีนี้แก้ไขข้อมูลเจ้าของร้านได้");
const QString kOwnerRenames = QStringLiteral("เจ้าของร้านเท่านั้นที่เปลี่ยนชื่อพนักงานได้");

// The order of the entries in the editor's role box.
const StaffRole kRoles[] = {StaffRole::owner, StaffRole::admin, StaffRole::cashier};

SessionPtr currentSession(EngineContext& ctx) { return ctx.providers().read(sessionProvider); }

// Reads the provider on each call instead of keeping a result, so asking again after a dialog sees
// rights that were withdrawn in the meantime.
bool holdsStaffRight(EngineContext& ctx) {
    return ctx.providers().read(staffPermissionsProvider).count(StaffPermission::staff) > 0;
}

StaffStore& staffStoreOf(EngineContext& ctx) { return ctx.providers().read(staffStoreProvider); }

// The text a notice shows for a failure of the store: its own refusals and
// the deletion fence's as they stand. Anything else (a stored list that does
// not parse, a storage error) speaks English and may quote stored data, so
// the user reads that nothing was stored and the log gets its type.
QString failureMessage(const QString& what, const std::exception& e) {
    if (auto* refusal = dynamic_cast<const platform::StateError*>(&e)) return refusal->message();
    if (auto* fence = dynamic_cast<const AccountDeletionException*>(&e)) return fence->message();
    platform::debugLog(what + QStringLiteral(" failed (%1)").arg(platform::errorTypeName(e)));
    return QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ");
}

// Shows the first character of the name, or "?" for an empty name, so that the circle is not left
// blank.
QLabel* badge(const QString& name, QWidget* parent) {
    auto* label = new QLabel(name.isEmpty() ? QStringLiteral("?") : name.left(1), parent);
    label->setObjectName(QStringLiteral("staff_badge"));
    label->setFixedSize(40, 40);
    label->setAlignment(Qt::AlignCenter);
    // The radius of 20 is half of the fixed 40 by 40 size, which makes the square a circle. Change
    // both together.
    label->setStyleSheet(
        QStringLiteral("QLabel#staff_badge { background: %1; color: %2; border-radius: 20px; }")
            .arg(PosTheme::color(PosColors::paleRose).name(),
                 PosTheme::color(PosColors::crimson).name()));
    label->setFont(PosTheme::thai(std::nullopt, 16, 700).font());
    return label;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(label);
    return label;
}

QLabel* note(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(label);
    return label;
}

// The caption above a field is a separate label that is not linked to it as a buddy, so the
// accessible name is what tells a screen reader which field this is.
QLineEdit* field(const QString& objectName, const QString& accessible, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setAccessibleName(accessible);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    return edit;
}

// "ลบพนักงาน?" with cancel (false) and delete (true).
QDialog* deleteDialog(const QString& name) {
    return posDeleteDialog(QStringLiteral("staff"), QStringLiteral("ลบพนักงาน?"),
                           QStringLiteral("ลบ «%1» ออกจากร้าน").arg(name));
}

}  // namespace

void registerAdminStaffPages(EngineContext& ctx) {
    // Only the list has a path here. The editor is pushed directly by openEditor(), since its
    // constructor needs the row, the store id and the acting staff id.
    registerRoutePage(ctx, QStringLiteral("/admin/staff"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminStaffPage(engine);
                      });
}

// ---- list page -------------------------------------------------------------

AdminStaffPage::AdminStaffPage(EngineContext& ctx, QWidget* parent) : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("admin_staff_page"));

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(10);

    search_ = field(QStringLiteral("staff_search"), QStringLiteral("ค้นหาชื่อ / รหัส / สิทธิ์"), body);
    search_->setPlaceholderText(QStringLiteral("ค้นหาชื่อ / รหัส / สิทธิ์"));
    search_->addAction(
        materialIconImage(MaterialIcon::search, PosTheme::color(PosColors::slate), 20),
        QLineEdit::LeadingPosition);
    search_->setClearButtonEnabled(true);
    // textChanged also fires when code changes the text, so clearing the box in openEditor()
    // redraws the list through this same connection.
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    column->addWidget(search_);

    summary_ = new QLabel(body);
    summary_->setObjectName(QStringLiteral("staff_summary"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 500).applyTo(summary_);
    column->addWidget(summary_);

    loading_ = new PosSpinner(PosTheme::color(PosColors::crimson), 28, body);
    loading_->setObjectName(QStringLiteral("staff_loading"));
    column->addWidget(loading_, 0, Qt::AlignHCenter);

    scroll_ = new QScrollArea(body);
    scroll_->setObjectName(QStringLiteral("staff_list"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    listHost_ = new QWidget(scroll_);
    list_ = new QVBoxLayout(listHost_);
    // Room at the end so the floating button never covers the last row.
    list_->setContentsMargins(0, 0, 0, 88);
    list_->setSpacing(8);
    scroll_->setWidget(listHost_);
    column->addWidget(scroll_, 1);

    empty_ = new QLabel(body);
    empty_->setObjectName(QStringLiteral("staff_empty"));
    empty_->setWordWrap(true);
    empty_->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    column->addWidget(empty_, 1);

    auto* add = new PosButton(PosButtonKind::filled, QStringLiteral("เพิ่มพนักงาน"));
    add->setObjectName(QStringLiteral("staff_add"));
    add->setMaterialIcon(MaterialIcon::personAdd, 20);
    add->setMinimumTouchSize({56, 56});
    add->setContentPadding({18, 0, 20, 0});
    add->setOnPressed([this] { edit(std::nullopt); });

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    PosWorkspaceOptions options;
    options.floatingActionButton = add;
    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("พนักงานร้าน"), bar), body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    platform::ProviderContainer& cells = ctx.providers();
    // watch() hands back the current value as well as registering the callback. Both callbacks
    // lead to rebuild(), which touches the search box, list, spinner and labels, so those must
    // exist before this point.
    const SessionPtr session = cells.watch(sessionProvider, this, [this] { rebuild(); });
    StaffStore& staff = cells.watch(staffStoreProvider, this, [this] { rebuild(); });
    // Draws once before the load starts, so the spinner shows at once if the store has not loaded
    // yet.
    rebuild();

    // Once per opening: a signed-in shop is reloaded with a cloud pull.
    const QString storeId = session ? session->storeId : QString();
    // The store id is taken once, here. A session that changes later redraws the list through the
    // watch above but does not start another reload.
    platform::detach(boot(QPointer<AdminStaffPage>(this), &staff, storeId),
                     QStringLiteral("staff page boot"));
}

AdminStaffPage::~AdminStaffPage() = default;

StaffStore& AdminStaffPage::store() const { return staffStoreOf(*ctx_); }

QCoro::Task<void> AdminStaffPage::boot(QPointer<AdminStaffPage> self, StaffStore* store,
                                       QString storeId) {
    // Without a signed-in shop there is no id to reload for, so the store is only hydrated. The
    // page is not touched until the wait is over, and then only if it still exists.
    if (!storeId.isEmpty())
        co_await store->reloadForLogin(storeId);
    else
        co_await store->hydrate();
    if (self) self->rebuild();
}

// A row matches when its name, code or role label contains the query. The query is trimmed and
// lowercased first: " A1 " becomes "a1" and finds the code "A12". A blank query returns the rows
// unchanged.
QList<ShopStaff> AdminStaffPage::filtered(const QList<ShopStaff>& rows, const QString& search) {
    const QString q = search.trimmed().toLower();
    if (q.isEmpty()) return rows;
    QList<ShopStaff> out;
    for (const ShopStaff& row : rows)
        if (row.name.toLower().contains(q) || row.code.toLower().contains(q) ||
            staffRoleLabel(row.role).contains(q))
            out << row;
    return out;
}

QString AdminStaffPage::summaryText() const { return summary_->text(); }

QString AdminStaffPage::emptyText() const {
    // isVisibleTo(this) asks whether the label would show if the page did, so the answer is right
    // even before the page is on screen. The check is needed because rebuild() sets the text even
    // while the label is hidden.
    return empty_->isVisibleTo(this) ? empty_->text() : QString();
}

bool AdminStaffPage::isLoading() const { return loading_->isVisibleTo(this); }

// Redraws the whole list from the current session, store and search text. It keeps nothing from
// the previous run, so it can be called at any time after construction and any number of times.
void AdminStaffPage::rebuild() {
    const SessionPtr session = currentSession(*ctx_);
    const QString storeId = session ? session->storeId : QString();
    const StaffStore& staff = store();
    // A blank store id gives an empty list without asking the store; the text chosen further down
    // then explains why.
    shown_ = storeId.trimmed().isEmpty() ? QList<ShopStaff>()
                                         : filtered(staff.forStore(storeId), search_->text());

    summary_->setText(QStringLiteral("ทั้งหมด %1 คน · แคชเชียร์เข้าขายด้วย PIN").arg(shown_.size()));

    // takeAt() passes ownership of the layout item to the caller but not of its widget, so the two
    // are freed separately. The stretch at the end has no widget, hence the null check.
    while (QLayoutItem* item = list_->takeAt(0)) {
        // Later: the tap that asked for this rebuild may still be running.
        if (QWidget* w = item->widget()) {
            // Hidden at once because deleteLater() waits for the event loop, and until then the
            // old tile would stay visible among the new ones.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    QPointer<AdminStaffPage> self(this);
    for (const ShopStaff& row : shown_) {
        PosRecordTileOptions options;
        options.leading = badge(row.name, nullptr);
        options.titleText = row.name;
        // Role, code and state are joined with a dot, and an empty code is left out before
        // joining. Code 07 on an active member gives the role, "รหัส 07" and "ใช้งาน"; without a
        // code there are two parts and no stray separator.
        QStringList parts{staffRoleLabel(row.role)};
        if (!row.code.isEmpty()) parts << QStringLiteral("รหัส ") + row.code;
        parts << (row.active ? QStringLiteral("ใช้งาน") : QStringLiteral("ปิดใช้งาน"));
        options.subtitleText = parts.join(QStringLiteral(" · "));
        options.trailing =
            row.active
                ? materialIconLabel(MaterialIcon::chevronRight, PosColors::slate, 22, nullptr)
                : materialIconLabel(MaterialIcon::block, PosColors::line, 22, nullptr);
        options.trailing->setObjectName(row.active ? QStringLiteral("staff_row_open")
                                                   : QStringLiteral("staff_row_off"));
        // The closure keeps its own copy of the row as it was drawn. The delete and save steps
        // later compare that copy with the store to notice a change made since.
        options.onTap = [self, row] {
            if (self) self->edit(row);
        };
        // An owner's tile gets no long press, so the list offers no way to delete an owner.
        // confirmDelete() checks the role again for itself.
        if (row.role != StaffRole::owner)
            options.onLongPress = [self, row] {
                if (self) self->confirmDelete(row);
            };
        auto* tile = new PosRecordTile(options, listHost_);
        tile->setObjectName(QStringLiteral("staff_row_") + row.id);
        list_->addWidget(tile);
    }
    list_->addStretch(1);

    // Exactly one of spinner, list and empty text is visible: the spinner until the store has
    // loaded, then the list if it has rows, otherwise the text.
    const bool loading = !staff.loaded();
    loading_->setVisible(loading);
    scroll_->setVisible(!loading && !shown_.isEmpty());
    empty_->setVisible(!loading && shown_.isEmpty());
    // The order matters: a missing store id explains an empty list better than a search without
    // matches, and that better than a shop without staff. For example, a blank id with "abc" typed
    // shows the store id message.
    if (storeId.trimmed().isEmpty())
        empty_->setText(kNoStoreId);
    else if (!search_->text().trimmed().isEmpty())
        empty_->setText(QStringLiteral("ไม่พบพนักงานที่ตรงกับ「%1」").arg(search_->text().trimmed()));
    else
        empty_->setText(QStringLiteral("ยังไม่มีพนักงาน"));
}

// No value means a new member. These checks decide whether the editor opens at all; runSave()
// repeats them because the session, the rights and the row can change while it is open.
void AdminStaffPage::edit(std::optional<ShopStaff> existing) {
    const SessionPtr session = currentSession(*ctx_);
    if (!session) return;
    if (!holdsStaffRight(*ctx_)) {
        showStaffNotice(this, QStringLiteral("เฉพาะผู้จัดการ/เจ้าของร้านเท่านั้น"));
        return;
    }
    // An owner's row opens only for that same member: having the staff right is not enough, the
    // signed-in staff id must equal the row's id.
    if (existing && existing->role == StaffRole::owner && session->staffId != existing->id) {
        showStaffNotice(this, kOwnerOnlyRow);
        return;
    }
    // The store and staff ids are those of the session at this moment. The editor keeps them and
    // refuses to save once the session no longer matches.
    platform::detach(openEditor(QPointer<AdminStaffPage>(this), ctx_, std::move(existing),
                                session->storeId, session->staffId),
                     QStringLiteral("staff editor"));
}

QCoro::Task<void> AdminStaffPage::openEditor(QPointer<AdminStaffPage> self, EngineContext* ctx,
                                             std::optional<ShopStaff> existing, QString storeId,
                                             QString staffId) {
    // The factory captures copies and the engine pointer, not the list page, so building the
    // editor does not depend on the list still existing.
    auto opened = pushPosPage(self, [ctx, existing, storeId, staffId]() -> QWidget* {
        return new StaffEditorPage(*ctx, existing, storeId, staffId);
    });
    const RouteResult result = co_await opened;
    // Only an explicit true counts as saved. Leaving with the back button closes without a result,
    // and the list then keeps its search text.
    if (!self || platform::resultAs<bool>(result) != true) co_return;
    // A filter left in place could hide the member just saved. clear() emits no signal when the
    // box is already empty, so the explicit rebuild() below covers that case.
    self->search_->clear();
    self->rebuild();
}

// Stops silently for an owner's row, a missing session, another shop or a missing staff right.
// Store ids are normalized on both sides, so two spellings of the same id still count as equal.
void AdminStaffPage::confirmDelete(ShopStaff row) {
    if (row.role == StaffRole::owner) return;
    const SessionPtr session = currentSession(*ctx_);
    if (!session || StoreId::normalized(session->storeId) != StoreId::normalized(row.storeId) ||
        !holdsStaffRight(*ctx_))
        return;
    platform::detach(runDelete(QPointer<AdminStaffPage>(this), ctx_, std::move(row),
                               session->staffId, StoreId::normalized(session->storeId)),
                     QStringLiteral("staff delete"));
}

QCoro::Task<void> AdminStaffPage::runDelete(QPointer<AdminStaffPage> self, EngineContext* ctx,
                                            ShopStaff row, QString staffId, QString storeId) {
    const QString name = row.name;
    // The dialog gets only the name, copied beforehand, so it does not rely on the row or the page
    // while it is open.
    const RouteResult answer = co_await showFormDialog(self, [name] { return deleteDialog(name); });
    if (!self || platform::resultAs<bool>(answer) != true) co_return;
    // The world may have moved while the dialog was open.
    const SessionPtr session = currentSession(*ctx);
    // The ids passed in were taken before the dialog opened. If someone else has signed in or the
    // shop has changed since, the confirmation no longer applies and nothing is deleted.
    if (!session || session->staffId != staffId || StoreId::normalized(session->storeId) != storeId)
        co_return;
    StaffStore& store = staffStoreOf(*ctx);
    // Compares the whole row, not just its id. A row that is gone gives an empty optional and an
    // edited one gives different contents; both end the delete, so the user never removes
    // something other than what the dialog was opened for.
    if (store.byId(row.id, row.storeId) != std::optional<ShopStaff>(row) || !holdsStaffRight(*ctx))
        co_return;
    QString failure;
    try {
        co_await store.deleteStaff(row.id, row.storeId);
    } catch (const std::exception& e) {
        // Building the message also writes the log entry for unexpected errors, so such a failure
        // is logged even if the page is gone and no notice can be shown.
        failure = failureMessage(QStringLiteral("staff delete"), e);
    }
    if (!failure.isEmpty() && self) showStaffNotice(self, failure, PosSnackBar::kDefaultDurationMs);
}

// ---- editor ----------------------------------------------------------------

StaffEditorPage::StaffEditorPage(EngineContext& ctx, std::optional<ShopStaff> existing,
                                 QString storeId, QString actorStaffId, QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      existing_(std::move(existing)),
      storeId_(std::move(storeId)),
      actorStaffId_(std::move(actorStaffId)),
      popGuard_(std::make_shared<platform::PopGuard>(true)) {
    setObjectName(QStringLiteral("staff_editor_page"));
    if (existing_) {
        role_ = existing_->role;
        active_ = existing_->active;
    }
    // A row with its own stored set starts from that set. A row without one, and a new member,
    // start from the defaults of the role.
    permissions_ = existing_ && existing_->permissions ? *existing_->permissions
                                                       : defaultStaffPermissions(role_);

    barSave_ = new PosAppBarSaveButton([this] { save(); });
    PosChromeAppBarOptions barOptions;
    barOptions.backgroundColor = PosTheme::color(PosColors::white);
    barOptions.actions = {barSave_};
    // Does nothing during a save. Otherwise it closes the route without a result, which
    // openEditor() reads as not saved.
    barOptions.onBack = [this] {
        if (saving_) return;
        if (platform::Route* route = platform::Route::of(this)) route->close();
    };
    bar_ = new PosChromeAppBar(title(), barOptions);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* card = new QWidget(scroll);
    card->setObjectName(QStringLiteral("staff_editor_card"));
    card->setStyleSheet(QStringLiteral("QWidget#staff_editor_card { background: #FFFFFF; }"));
    auto* form = new QVBoxLayout(card);
    form->setContentsMargins(24, 20, 24, 24);
    form->setSpacing(8);
    scroll->setWidget(card);

    form->addWidget(caption(QStringLiteral("ชื่อพนักงาน *"), card));
    name_ = field(QStringLiteral("staff_name"), QStringLiteral("ชื่อพนักงาน *"), card);
    name_->setText(existing_ ? existing_->name : QString());
    form->addWidget(name_);
    nameNote_ = note(kOwnerRenames, QStringLiteral("staff_name_note"), card);
    form->addWidget(nameNote_);

    form->addSpacing(6);
    form->addWidget(caption(QStringLiteral("รหัสพนักงาน (ไม่บังคับ)"), card));
    code_ = field(QStringLiteral("staff_code"), QStringLiteral("รหัสพนักงาน (ไม่บังคับ)"), card);
    code_->setText(existing_ ? existing_->code : QString());
    form->addWidget(code_);

    form->addSpacing(6);
    form->addWidget(caption(QStringLiteral("ตำแหน่ง"), card));
    roleBox_ = new QComboBox(card);
    roleBox_->setObjectName(QStringLiteral("staff_role"));
    roleBox_->setMinimumHeight(PosTheme::kControlHeight);
    for (StaffRole r : kRoles) {
        // Nobody becomes owner here; the entry shows only on an owner's row.
        if (r == StaffRole::owner && role_ != StaffRole::owner) continue;
        // The role travels as item data because its position varies: cashier is at index 1 on an
        // ordinary row but at index 2 on an owner's row, where the owner entry comes first. Look
        // entries up with findData(), not by index.
        roleBox_->addItem(staffRoleLabel(r), int(r));
    }
    roleBox_->setCurrentIndex(roleBox_->findData(int(role_)));
    // activated fires only for a choice by the user. refresh() sets the index from code, and with
    // currentIndexChanged that would call chooseRole() and replace the ticked rights with
    // defaults.
    connect(roleBox_, &QComboBox::activated, this,
            [this](int index) { chooseRole(StaffRole(roleBox_->itemData(index).toInt())); });
    form->addWidget(roleBox_);

    form->addSpacing(10);
    auto* heading = new QLabel(QStringLiteral("สิทธิ์การใช้งานรายพนักงาน"), card);
    PosTheme::thai(PosTheme::color(PosColors::ink), 16, 700).applyTo(heading);
    form->addWidget(heading);
    ownerLine_ =
        note(QStringLiteral("เจ้าของร้านใช้ได้ทุกสิทธิ์"), QStringLiteral("staff_owner_rights"), card);
    form->addWidget(ownerLine_);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    int index = 0;
    for (const auto& [right, key] : kStaffPermissionNames) {
        auto* box = new QCheckBox(staffPermissionLabel(right), card);
        box->setObjectName(QStringLiteral("staff_right_") + QLatin1String(key));
        box->setMinimumHeight(PosTheme::kMinTouch);
        const StaffPermission p = right;
        // clicked, unlike toggled, stays quiet when refresh() calls setChecked(), so drawing the
        // draft into the boxes does not write back into the draft.
        connect(box, &QCheckBox::clicked, this, [this, p](bool on) {
            if (role_ == StaffRole::owner || saving_) return;
            if (on)
                permissions_.insert(p);
            else
                permissions_.erase(p);
            refresh();
        });
        // Fills two columns row by row: the fifth right has index 4 and lands in row 2, column 0.
        grid->addWidget(box, index / 2, index % 2);
        rights_[right] = box;
        ++index;
    }
    form->addLayout(grid);

    form->addSpacing(10);
    // The label states the rule runSave() applies: a new member needs a PIN, while for an existing
    // one a blank field leaves the PIN as it is.
    const QString pinLabel = existing_ ? QStringLiteral("PIN ใหม่ (ว่างไว้ = ไม่เปลี่ยน)")
                                       : QStringLiteral("PIN เข้าใช้งาน * (4–6 หลัก)");
    form->addWidget(caption(pinLabel, card));
    pin_ = field(QStringLiteral("staff_pin"), pinLabel, card);
    pin_->setMaxLength(6);
    CommittedDigitsFormatter(6).attachTo(pin_);
    pin_->setEchoMode(QLineEdit::Password);
    pin_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    // Asks an on-screen keyboard for digits and tells it not to suggest or remember what is typed.
    pin_->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhHiddenText |
                              Qt::ImhNoPredictiveText);
    connect(pin_, &QLineEdit::returnPressed, this, &StaffEditorPage::save);
    form->addWidget(pin_);
    form->addWidget(
        note(QStringLiteral("ใช้ตอนเลือกพนักงานหลังล็อกอินร้าน"), QStringLiteral("staff_pin_note"), card));

    // The switch exists only for a stored member who is not an owner. For the rest activeSwitch_
    // stays null, so any use of it needs a null check, as in refresh().
    if (existing_ && existing_->role != StaffRole::owner) {
        form->addSpacing(6);
        activeSwitch_ = new QCheckBox(QStringLiteral("เปิดใช้งาน"), card);
        activeSwitch_->setObjectName(QStringLiteral("staff_active"));
        activeSwitch_->setMinimumHeight(PosTheme::kMinTouch);
        activeSwitch_->setChecked(active_);
        connect(activeSwitch_, &QCheckBox::toggled, this, [this](bool on) { active_ = on; });
        form->addWidget(activeSwitch_);
    }

    form->addSpacing(12);
    save_ = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"), card);
    save_->setObjectName(QStringLiteral("staff_save"));
    save_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    save_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    save_->setOnPressed([this] { save(); });
    form->addWidget(save_);
    form->addStretch(1);

    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::white);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosWorkspace(bar_, scroll, options));

    // Renaming follows who is signed in.
    ctx.providers().watch(isShopOwnerProvider, this, [this] { refresh(); });
    // Must come after all widgets are built, since refresh() sets nearly every one of them.
    refresh();
}

StaffEditorPage::~StaffEditorPage() = default;

QString StaffEditorPage::title() const {
    return existing_ ? QStringLiteral("แก้ไขพนักงาน") : QStringLiteral("เพิ่มพนักงาน");
}

// A new member can be named by whoever may add one; an existing name can be changed only by the
// shop owner. runSave() enforces the same rule when storing.
bool StaffEditorPage::canRename() const {
    return !existing_ || ctx_->providers().read(isShopOwnerProvider);
}

void StaffEditorPage::chooseRole(StaffRole role) {
    // An owner's role never changes and nobody becomes owner here.
    if (saving_ || (existing_ && existing_->role == StaffRole::owner) || role == StaffRole::owner) {
        // The box already shows the refused choice, so refresh() puts it back to role_.
        refresh();
        return;
    }
    role_ = role;
    // Picking a role replaces rights ticked by hand with that role's defaults. This also happens
    // when the same role is picked again, because activated fires even if the choice did not
    // change.
    permissions_ = defaultStaffPermissions(role);
    refresh();
}

void StaffEditorPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page can be shown more than once; the guard must be added, and the focus set, only the
    // first time.
    if (focused_) return;
    focused_ = true;
    // The route is looked up here because the constructor runs before the route has received the
    // page. The guard lets refresh() block leaving during a save.
    if (platform::Route* route = platform::Route::of(this); route && route->widget() == this)
        route->addPopEntry(popGuard_);
    if (canRename()) name_->setFocus();
}

// The one place where the draft and saving_ are turned into widget state. Other methods change the
// fields and then call this, so a new control that must lock during a save belongs here.
void StaffEditorPage::refresh() {
    const bool rename = canRename();
    // A member who may not rename gets a read-only field whose text can still be selected; during
    // a save the field is disabled altogether.
    name_->setReadOnly(!rename || saving_);
    name_->setEnabled(!saving_);
    nameNote_->setVisible(!rename);
    code_->setEnabled(!saving_);
    const bool roleFixed = existing_ && existing_->role == StaffRole::owner;
    roleBox_->setEnabled(!roleFixed && !saving_);
    roleBox_->setCurrentIndex(roleBox_->findData(int(role_)));
    const bool owner = role_ == StaffRole::owner;
    ownerLine_->setVisible(owner);
    for (const auto& [right, box] : rights_) {
        // An owner shows every right ticked whatever permissions_ holds, and the boxes stay
        // locked.
        box->setChecked(owner || permissions_.count(right) > 0);
        box->setEnabled(!owner && !saving_);
    }
    pin_->setEnabled(!saving_);
    if (activeSwitch_) activeSwitch_->setEnabled(!saving_);
    save_->setText(saving_ ? QStringLiteral("กำลังบันทึก…") : QStringLiteral("บันทึก"));
    save_->setEnabled(!saving_);
    barSave_->setBusy(saving_);
    barSave_->setEnabled(!saving_);
    if (bar_->backButton()) bar_->backButton()->setEnabled(!saving_);
    popGuard_->setCanPop(!saving_);
}

void StaffEditorPage::setSaving(bool saving) {
    saving_ = saving;
    refresh();
}

void StaffEditorPage::refuse(const QString& text) { showStaffNotice(this, text); }

void StaffEditorPage::save() {
    // A QCoro task starts running at once, so the checks in runSave() and setSaving(true) happen
    // before the call below returns. A second tap or Enter therefore finds saving_ set and stops
    // here.
    if (saving_) return;
    platform::detach(runSave(QPointer<StaffEditorPage>(this), ctx_), QStringLiteral("staff save"));
}

// Runs all checks first, without waiting on anything, so each refusal leaves the form open and
// editable. Only then does it lock the form and write. The page pointer needs no test until the
// first co_await.
QCoro::Task<void> StaffEditorPage::runSave(QPointer<StaffEditorPage> self, EngineContext* ctx) {
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) {
        self->refuse(QStringLiteral("หมดเวลาเข้าสู่ระบบ — เข้าใหม่แล้วลองอีกครั้ง"));
        co_return;
    }
    // Compares the session with the ids the page was opened with, so a form opened by one member
    // or shop is not stored under another.
    if (session->staffId != self->actorStaffId_ ||
        StoreId::normalized(session->storeId) != StoreId::normalized(self->storeId_)) {
        self->refuse(QStringLiteral("ผู้ใช้หรือร้านเปลี่ยนแล้ว กรุณาเปิดหน้าพนักงานใหม่"));
        co_return;
    }
    const StaffPermissionSet actorRights = cells.read(staffPermissionsProvider);
    if (!actorRights.count(StaffPermission::staff)) {
        self->refuse(QStringLiteral("ไม่มีสิทธิ์จัดการพนักงาน"));
        co_return;
    }
    StaffStore& store = cells.read(staffStoreProvider);
    const std::optional<ShopStaff> existing = self->existing_;
    if (existing) {
        const std::optional<ShopStaff> current = store.byId(existing->id, existing->storeId);
        // The stored row must still equal the copy the form was filled from. Otherwise this save
        // would overwrite a change made elsewhere while the editor was open.
        if (!current || *current != *existing ||
            StoreId::normalized(current->storeId) != StoreId::normalized(session->storeId)) {
            self->refuse(QStringLiteral("ข้อมูลพนักงานเปลี่ยนแล้ว กรุณาเปิดรายการใหม่"));
            co_return;
        }
        if (current->role == StaffRole::owner && session->staffId != current->id) {
            self->refuse(kOwnerOnlyRow);
            co_return;
        }
    }
    const StaffPermissionSet rights = self->permissions_;
    // Every right in the draft is checked, including those the member already had. If the row
    // holds a right the signed-in member lacks, the save is refused even when no box was touched.
    if (self->role_ != StaffRole::owner) {
        for (StaffPermission p : rights)
            if (!actorRights.count(p)) {
                self->refuse(QStringLiteral("มอบสิทธิ์ได้เฉพาะสิทธิ์ที่คุณมีอยู่"));
                co_return;
            }
    }
    const QString storeId = session->storeId.trimmed();
    if (storeId.isEmpty()) {
        self->refuse(kNoStoreId);
        co_return;
    }
    QString name = self->name_->text().trimmed();
    // Someone other than the shop owner may save the other fields but must leave the name alone.
    // The comparison ignores outer spaces, and the stored spelling is put back afterwards: a
    // stored "A " compares as "A" and is written as "A " again.
    if (existing && !cells.read(isShopOwnerProvider)) {
        if (name != existing->name.trimmed()) {
            self->refuse(kOwnerRenames);
            co_return;
        }
        name = existing->name;
    }
    if (name.isEmpty()) {
        self->refuse(QStringLiteral("กรุณาระบุชื่อพนักงาน"));
        co_return;
    }
    const QString pin = self->pin_->text().trimmed();
    // Both ends count: 4 and 6 digits pass, 3 does not. An empty PIN is too short for a new member
    // but is let through for an existing one, where it means no change.
    const bool pinLengthOk = pin.size() >= 4 && pin.size() <= 6;
    if (!existing && !pinLengthOk) {
        self->refuse(QStringLiteral("PIN ต้องมี 4–6 หลัก"));
        co_return;
    }
    if (existing && !pin.isEmpty() && !pinLengthOk) {
        self->refuse(QStringLiteral("PIN ใหม่ต้องมี 4–6 หลัก"));
        co_return;
    }

    self->setSaving(true);
    // The fields are copied before the first wait, because the page and its widgets may be gone
    // when the coroutine resumes.
    const QString code = self->code_->text().trimmed();
    const StaffRole role = self->role_;
    const bool active = self->active_;
    try {
        // A new PIN for an owner goes through the cloud step before the local row is written. If
        // that step does not report success, nothing is stored locally.
        if (existing && existing->role == StaffRole::owner && !pin.isEmpty()) {
            const bool cloudDone = co_await updateCloudOwnerPinBeforeStaffSave(
                *ctx, *session, QPointer<QWidget>(self.data()), pin, *existing);
            if (!self) co_return;
            const SessionPtr now = cells.read(sessionProvider);
            const bool same =
                now && now->staffId == session->staffId && now->storeId == session->storeId;
            // The wait above may have been long, so the signed-in member, the shop and the row are
            // compared again. Any difference unlocks the form and ends the save without a local
            // write.
            if (!cloudDone || !same || store.byId(existing->id, existing->storeId) != existing) {
                self->setSaving(false);
                co_return;
            }
        }
        std::optional<ShopStaff> stored;
        if (!existing) {
            StaffStore::NewStaff fields;
            fields.code = code;
            fields.name = name;
            fields.permissions = rights;
            fields.pin = pin;
            // Creating a member cannot produce an owner; an owner role here becomes admin.
            fields.role = role == StaffRole::owner ? StaffRole::admin : role;
            fields.storeId = storeId;
            const ShopStaff made = co_await store.create(fields);
            stored = made;
        } else {
            // Starts from the existing row so that fields the form does not edit, such as the ids,
            // keep their values. An owner's row keeps its role and stays active whatever the draft
            // says.
            ShopStaff row = *existing;
            row.permissions = rights;
            row.name = name;
            row.code = code;
            row.role = existing->role == StaffRole::owner ? StaffRole::owner : role;
            row.active = existing->role == StaffRole::owner ? true : active;
            const ShopStaff kept = co_await store.upsert(row);
            stored = kept;
            // The PIN has its own store call and is skipped when the field was left blank. It uses
            // the id and store id of the row that upsert() returned.
            if (!pin.isEmpty()) co_await store.updatePin(kept.id, pin, kept.storeId);
        }
        if (!self) co_return;
        if (existing) {
            // The signed-in member renamed: the session follows.
            const SessionPtr now = cells.read(sessionProvider);
            if (now && StoreId::normalized(now->storeId) == StoreId::normalized(stored->storeId) &&
                now->staffId == stored->id && now->staffName != stored->name) {
                // The session object is shared and const, so the new name goes into a copy that
                // replaces it in the provider. The copy is then saved too, so the persisted
                // session does not keep the old name.
                StoreSession renamed = *now;
                renamed.staffName = stored->name;
                cells.set(sessionProvider, std::make_shared<const StoreSession>(renamed));
                co_await ctx->get<SessionPersistence>().saveShop(renamed);
                if (!self) co_return;
            }
        }
        showStaffNotice(
            self,
            existing ? QStringLiteral("บันทึกแล้ว")
                     : QStringLiteral(
                           "เพิ่มพนักงานแล้ว — ออกจากระบบแล้วล็อกอินด้วยเบอร์ร้าน แล้วเลือกชื่อพนักงาน + PIN"),
            PosSnackBar::kDefaultDurationMs);
        // Clears the flag without refresh(), so the controls stay disabled while the page closes.
        // The guard must be released by hand first, since it has blocked leaving since the save
        // began.
        self->saving_ = false;
        self->popGuard_->setCanPop(true);
        if (platform::Route* route = platform::Route::of(self); route && route->widget() == self)
            route->close(RouteResult(true));
    } catch (const std::exception& e) {
        // Built before the page check, so an unexpected error still reaches the log when the page
        // is gone. If the page is there, the form is unlocked with its contents intact.
        const QString message = failureMessage(QStringLiteral("staff save"), e);
        if (!self) co_return;
        self->setSaving(false);
        showStaffNotice(self, message, PosSnackBar::kDefaultDurationMs);
    }
}

}  // namespace korvanta
