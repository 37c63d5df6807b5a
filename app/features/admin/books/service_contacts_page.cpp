/*
 * Keeps a shop's service contacts: a searchable admin list, the form that adds or changes one, and
 * a sheet where a caller picks one of a given kind. The list and the sheet search the
 * ServiceContactStore and search again when its provider reports a change. The form answers a
 * draft, edit() turns that into a ServiceContact, and upsertContact hands it to the store. A
 * picker request goes from showServiceContactPicker to the picker held by its provider; the book's
 * own picker passes it to pickServiceContact, which opens the sheet and waits for its route's
 * answer.
 */
#include "app/features/admin/books/service_contacts_page.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/service_contact_picker.h"
#include "app/services/books/service_contact_store.h"
#include "platform/async/async.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;
using platform::RouteResult;

namespace {

const QString kSearchHint = QStringLiteral("ค้นหาชื่อ / เบอร์ / บัญชี / เลขบิล");
const QString kNoShop = QStringLiteral("ยังไม่ได้เข้าสู่ระบบร้าน");
// The editor's combo box lists these kinds in this order. A kind left out here could not be
// chosen, and a contact that has it would find no matching entry when opened for editing.
const ShopServiceKind kKinds[] = {ShopServiceKind::transfer, ShopServiceKind::topup,
                                  ShopServiceKind::billPay};

ServiceContactStore& storeOf(EngineContext& ctx) {
    return ctx.providers().read(serviceContactStoreProvider);
}

// A coroutine of its own, so that ctx and c live in its frame across the await. A coroutine lambda
// would read its captures from the closure, which may be gone by the time it resumes.
QCoro::Task<void> upsertContact(EngineContext* ctx, ServiceContact c) {
    co_await storeOf(*ctx).upsert(std::move(c));
}

// The whole text has to match, and the lower bound of 0 keeps an empty field acceptable. With n =
// 10 the pattern is [0-9]{0,10}: "0812345678" fits, while a hyphen or an eleventh digit is refused
// as it is typed. The validator belongs to parent and is deleted with it.
QValidator* digitsUpTo(int n, QObject* parent) {
    return new QRegularExpressionValidator(QRegularExpression(QRegularExpression::anchoredPattern(
                                               QStringLiteral("[0-9]{0,%1}").arg(n))),
                                           parent);
}

// Picks through the contact book's sheet.
class BookServiceContactPicker : public ServiceContactPicker {
public:
    // The container is borrowed, not owned, so it has to outlive the picker.
    explicit BookServiceContactPicker(platform::ProviderContainer* cells) : cells_(cells) {}
    QCoro::Task<std::optional<ServiceContact>> pick(QWidget* context,
                                                    ShopServiceKind kind) override {
        return pickServiceContact(context, *cells_, kind);
    }

private:
    platform::ProviderContainer* cells_;
};

}  // namespace

void registerServiceContactsPages(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/service-contacts"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminServiceContactsPage(engine);
                      });
}

// ---- list page -------------------------------------------------------------

AdminServiceContactsPage::AdminServiceContactsPage(EngineContext& ctx, QWidget* parent)
    : RecordBookPageOf(ctx,
                       {QStringLiteral("contacts"), QStringLiteral("สมุดผู้ติดต่อบริการ"), kSearchHint,
                        QStringLiteral("ยังไม่มีผู้ติดต่อบริการ"),
                        QStringLiteral("ซิงค์ผู้ติดต่อบริการแล้ว · %1 รายการจากคลาวด์")},
                       parent) {
    // The watch is set before start(), so a store change from then on redraws the list. start() is
    // called here because this class's overrides are not in effect while the base constructor
    // runs.
    ctx.providers().watch(serviceContactStoreProvider, this, [this] { refresh(); });
    start();
}

QList<RecordBookRow> AdminServiceContactsPage::searchRows(const QString& storeId,
                                                          const QString& query) {
    // shown_ and the returned rows must keep the same length and order: row i describes shown_[i].
    shown_ = storeOf(*ctx_).search(storeId, query);
    QList<RecordBookRow> rows;
    rows.reserve(shown_.size());
    // The second value is the first character of the title, so "Somchai" gives "S" and an empty
    // title gives an empty string.
    for (const ServiceContact& c : shown_)
        rows.append({c.id, c.title().left(1), c.title(), c.subtitle()});
    return rows;
}

// An empty string means that the last cloud result was ok; otherwise it is that result's message.
QString AdminServiceContactsPage::lastFailure() const {
    const ShopCloudSyncResult& r = storeOf(*ctx_).lastCloudResult();
    return r.ok ? QString() : r.message;
}

// ctx_ is read before the await. After it the coroutine uses its own copy of the result and no
// member of the page, which may have been closed during the pull. The store itself has to stay
// alive until the pull ends.
QCoro::Task<RecordBookPullResult> AdminServiceContactsPage::pullStore(QString storeId) {
    ServiceContactStore& store = storeOf(*ctx_);
    const ShopCloudSyncResult r = co_await store.pullFromCloud(std::move(storeId));
    co_return RecordBookPullResult{r.ok, r.message, r.count};
}

// Without a contact this adds one, otherwise it changes the given one. Nothing opens when there is
// no actor, or when the contact belongs to a store outside the page's scope.
void AdminServiceContactsPage::edit(std::optional<ServiceContact> existing) {
    const auto who = actor();
    if (!who || (existing && !inScope(existing->storeId))) return;
    // The save callback holds the engine pointer and a copy of the id rather than this, as it may
    // run after the page is gone.
    EngineContext* ctx = ctx_;
    const QString id = existing ? existing->id : QString();
    std::function<QCoro::Task<void>(ServiceContactDraft, QString)> save =
        [ctx, id](ServiceContactDraft d, QString storeId) {
            // The contact is built afresh from the draft, not copied from existing. A field that
            // isn't set here goes to the store with its default value, so a new one has to be
            // added to the draft, to validate() and to this list.
            ServiceContact c;
            // Reusing the id ties the save to the contact being edited; a new contact goes to the
            // store with an empty id.
            c.id = id;
            c.storeId = std::move(storeId);
            c.kind = d.kind;
            // Taken when the draft is saved, not when the editor was opened.
            c.updatedAt = ctx->clock().now();
            c.customerName = d.customerName;
            c.phone = d.phone;
            c.nationalId = d.nationalId;
            c.bankName = d.bankName;
            c.accountNo = d.accountNo;
            c.accountName = d.accountName;
            c.billRef = d.billRef;
            return upsertContact(ctx, std::move(c));
        };
    // Nothing waits for the editor to be answered, so the task is detached under a name. The page
    // goes along as a QPointer, which turns null if the page is destroyed in the meantime.
    platform::detach(
        runEditor<ServiceContactDraft>(
            QPointer<RecordBookListPage>(this), *who,
            existing ? QStringLiteral("แก้ไขผู้ติดต่อบริการ") : QStringLiteral("เพิ่มผู้ติดต่อบริการ"),
            new ServiceContactEditorPage(existing), std::move(save),
            QStringLiteral("service contact save"),
            existing ? QStringLiteral("บันทึกแล้ว") : QStringLiteral("เพิ่มผู้ติดต่อบริการแล้ว")),
        QStringLiteral("service contact editor"));
}

void AdminServiceContactsPage::confirmDelete(ServiceContact contact) {
    const auto who = actor();
    if (!who || !inScope(contact.storeId)) return;
    EngineContext* ctx = ctx_;
    // Both values go into one arg() call, which fills the markers in a single pass. With chained
    // calls, a title such as "A%2" would have its own "%2" replaced by the kind.
    const QString text =
        QStringLiteral("ลบ «%1» (%2)").arg(contact.title(), thaiName(contact.kind));
    // The id and storeId are copied because contact ends with this method, while the removal waits
    // for the user's answer.
    std::function<QCoro::Task<void>()> remove = [ctx, id = contact.id, storeId = contact.storeId] {
        return storeOf(*ctx).remove(id, storeId);
    };
    platform::detach(runDelete(QPointer<RecordBookListPage>(this), *who, QStringLiteral("contact"),
                               QStringLiteral("ลบผู้ติดต่อบริการ?"), text, std::move(remove),
                               QStringLiteral("service contact delete")),
                     QStringLiteral("service contact delete"));
}

// ---- editor ----------------------------------------------------------------

ServiceContactEditorPage::ServiceContactEditorPage(std::optional<ServiceContact> existing,
                                                   QWidget* parent)
    : RecordBookEditor(QStringLiteral("contact"), parent) {
    column_->addWidget(recordBookCaption(QStringLiteral("ประเภทบริการ *"), this));
    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("contact_kind"));
    kind_->setMinimumHeight(PosTheme::kControlHeight);
    // The kind's number travels as item data, so validate() can read it back whatever the label or
    // the position in the list.
    for (ShopServiceKind k : kKinds) kind_->addItem(thaiName(k), int(k));
    const ShopServiceKind kind = existing ? existing->kind : ShopServiceKind::transfer;
    kind_->setCurrentIndex(kind_->findData(int(kind)));
    column_->addWidget(kind_);

    // A new contact starts from a default one, which lets the same lines fill the fields for
    // adding and for editing.
    const ServiceContact e = existing.value_or(ServiceContact{});
    name_ = addField(QStringLiteral("ชื่อลูกค้า"), QStringLiteral("contact_name"), e.customerName);
    phone_ = addField(QStringLiteral("เบอร์โทร"), QStringLiteral("contact_phone"), e.phone);
    phone_->setValidator(digitsUpTo(10, phone_));
    // The hint just suggests a keyboard to the platform; it is the validator that keeps other
    // characters out.
    phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    nationalId_ = addField(QStringLiteral("เลขบัตรประชาชน"), QStringLiteral("contact_national_id"),
                           e.nationalId);
    nationalId_->setValidator(digitsUpTo(13, nationalId_));
    nationalId_->setInputMethodHints(Qt::ImhDigitsOnly);
    // Lets eventFilter() see the field's focus events before the field handles them.
    nationalId_->installEventFilter(this);
    bank_ =
        addField(QStringLiteral("ธนาคาร / เครือข่าย"), QStringLiteral("contact_bank"), e.bankName);
    bank_->setPlaceholderText(QStringLiteral("เช่น กสิกรไทย / AIS"));
    accountNo_ = addField(QStringLiteral("เลขบัญชี / เบอร์เติม"), QStringLiteral("contact_account_no"),
                          e.accountNo);
    accountName_ = addField(QStringLiteral("ชื่อบัญชี / บริษัท"), QStringLiteral("contact_account_name"),
                            e.accountName);
    billRef_ =
        addField(QStringLiteral("เลขบิล / อ้างอิง"), QStringLiteral("contact_bill_ref"), e.billRef);
    connect(billRef_, &QLineEdit::returnPressed, this, [this] { save(); });
    finish(name_);
}

// A national id of just "0" is selected as the field gains focus, so the first digit typed
// replaces it. The selection waits for the next turn of the event loop because the filter runs
// before the field's own focus handling, which could undo it. With nationalId_ as the timer's
// context, the call is dropped if the field is destroyed first. The event itself still reaches the
// field.
bool ServiceContactEditorPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == nationalId_ && event->type() == QEvent::FocusIn &&
        nationalId_->text() == QStringLiteral("0"))
        QTimer::singleShot(0, nationalId_, [edit = nationalId_] { edit->selectAll(); });
    return QWidget::eventFilter(watched, event);
}

std::optional<ServiceContactDraft> ServiceContactEditorPage::validate() {
    ServiceContactDraft d;
    d.kind = ShopServiceKind(kind_->currentData().toInt());
    d.customerName = name_->text().trimmed();
    d.phone = phone_->text().trimmed();
    d.nationalId = nationalId_->text().trimmed();
    d.bankName = bank_->text().trimmed();
    d.accountNo = accountNo_->text().trimmed();
    d.accountName = accountName_->text().trimmed();
    d.billRef = billRef_->text().trimmed();
    // One of name, phone, account number or bill reference is enough, as a contact needs something
    // to be found by. A phone alone passes; a bank name alone, or a name of blanks that trimming
    // empties, does not.
    if (d.customerName.isEmpty() && d.phone.isEmpty() && d.accountNo.isEmpty() &&
        d.billRef.isEmpty()) {
        showError(QStringLiteral("กรอกอย่างน้อยชื่อ เบอร์ เลขบัญชี หรือเลขบิล"));
        return std::nullopt;
    }
    return d;
}

// After a failed check answer() receives none, and the error is already on screen.
void ServiceContactEditorPage::save() { answer(validate()); }

// ---- picker ----------------------------------------------------------------

ServiceContactPickerSheet::ServiceContactPickerSheet(platform::ProviderContainer& cells,
                                                     QString storeId, ShopServiceKind kind,
                                                     QWidget* parent)
    : QWidget(parent), cells_(&cells), storeId_(std::move(storeId)), kind_(kind) {
    setObjectName(QStringLiteral("contact_picker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(QStringLiteral("เลือกจากสมุดผู้ติดต่อ"), this);
    PosTheme::thai(std::nullopt, 16, 700).applyTo(heading);
    header->addWidget(heading, 1);
    auto* close = new PosButton(PosButtonKind::text, QString(), this);
    close->setObjectName(QStringLiteral("contact_picker_close"));
    close->setMaterialIcon(MaterialIcon::close, 22);
    close->setToolTip(QStringLiteral("ปิด"));
    close->setAccessibleName(QStringLiteral("ปิด"));
    close->setOnPressed([this] {
        // The route is looked up at the press, since the sheet isn't placed in one yet while it is
        // being built. Outside a route the button does nothing.
        if (platform::Route* route = platform::Route::of(this)) route->close();
    });
    header->addWidget(close);
    column->addLayout(header);

    search_ = posSearchField(QStringLiteral("contact_picker_search"), kSearchHint, this);
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    column->addWidget(search_);

    model_ = new RecordBookModel(this);
    view_ = new RecordBookListView(model_, false, this);
    view_->setObjectName(QStringLiteral("contact_picker_rows"));
    view_->setAccessibleName(QStringLiteral("เลือกผู้ติดต่อ"));
    connect(view_, &PosRowListView::partTapped, this, [this](int row, int) {
        // The row number counts into found_, so it is checked against the current list before use.
        if (row < 0 || row >= found_.size()) return;
        if (platform::Route* route = platform::Route::of(this))
            route->close(RouteResult(found_.at(row)));
    });
    column->addWidget(view_, 1);

    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("contact_picker_empty"));
    empty_->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    column->addWidget(empty_);

    // Takes 72% of the usable screen height, rounded down: 1040 gives 748.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setMinimumHeight(int(screen->availableGeometry().height() * 0.72));
    cells.watch(serviceContactStoreProvider, this, [this] { refresh(); });
    // Comes last because refresh() uses the search field, the model, the view and the empty label.
    // The first rows need this call, as textChanged fires only once the text changes.
    refresh();
}

// Runs at each showing, so a sheet that is shown again also starts in the search field.
void ServiceContactPickerSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    search_->setFocus(Qt::OtherFocusReason);
}

void ServiceContactPickerSheet::refresh() {
    // Without a shop the store isn't searched at all. found_ must match the rows one to one,
    // because a tap is answered from it.
    found_ =
        storeId_.isEmpty()
            ? QList<ServiceContact>()
            : cells_->read(serviceContactStoreProvider).search(storeId_, search_->text(), kind_);
    QList<RecordBookRow> rows;
    rows.reserve(found_.size());
    for (const ServiceContact& c : found_) rows.append({c.id, QString(), c.title(), c.subtitle()});
    model_->setRows(std::move(rows));
    // The label tells "no shop signed in" apart from "nothing found"; it and the list take turns,
    // so one of them is visible at a time.
    empty_->setText(storeId_.isEmpty() ? kNoShop : QStringLiteral("ไม่พบผู้ติดต่อ"));
    empty_->setVisible(found_.isEmpty());
    view_->setVisible(!found_.isEmpty());
}

std::unique_ptr<ServiceContactPicker> makeBookServiceContactPicker(
    platform::ProviderContainer& cells) {
    return std::make_unique<BookServiceContactPicker>(&cells);
}

// Works with whichever picker the provider holds, so callers don't depend on the contact book's
// sheet.
QCoro::Task<std::optional<ServiceContact>> showServiceContactPicker(
    QWidget* context, platform::ProviderContainer& cells, ShopServiceKind kind) {
    // Not a coroutine: the picker's task is answered as it is.
    return cells.read(serviceContactPickerProvider).pick(context, kind);
}

QCoro::Task<std::optional<ServiceContact>> pickServiceContact(QWidget* context,
                                                              platform::ProviderContainer& cells,
                                                              ShopServiceKind kind) {
    // The store id is read once as the picker opens; a later change of session doesn't alter an
    // open sheet. Without a session the id is empty and the sheet shows its no-shop text.
    const SessionPtr session = cells.read(sessionProvider);
    const QString storeId = session ? session->storeId : QString();
    platform::ProviderContainer* c = &cells;
    co_return co_await showPosSelectionPage<ServiceContact>(
        context, QStringLiteral("เลือกผู้ติดต่อ"), [c, storeId, kind](QWidget*) -> QWidget* {
            return new ServiceContactPickerSheet(*c, storeId, kind);
        });
}

}  // namespace korvanta
