#include "app/features/admin/books/service_contacts_page.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/providers/app_providers.h"
#include "app/core/routing/route_table.h"
#include "app/core/seams/service_contact_picker.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_theme.h"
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
const ShopServiceKind kKinds[] = {ShopServiceKind::transfer, ShopServiceKind::topup,
                                  ShopServiceKind::billPay};

ServiceContactStore& storeOf(EngineContext& ctx) {
    return ctx.providers().read(serviceContactStoreProvider);
}

QValidator* digitsUpTo(int n, QObject* parent) {
    return new QRegularExpressionValidator(QRegularExpression(QRegularExpression::anchoredPattern(
                                               QStringLiteral("[0-9]{0,%1}").arg(n))),
                                           parent);
}

QLabel* chevron(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(
        materialIconImage(MaterialIcon::chevronRight, PosTheme::color(PosColors::slate), 22)
            .pixmap(22, 22));
    return label;
}

QLabel* boldTitle(const QString& text) {
    auto* label = new QLabel(text);
    PosTheme::thai(std::nullopt, 15, 700).applyTo(label);
    return label;
}

// Picks through the contact book's sheet.
class BookServiceContactPicker : public ServiceContactPicker {
public:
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
    installServiceContactPicker(ctx.providers(),
                                std::make_shared<BookServiceContactPicker>(&ctx.providers()));
}

// ---- list page -------------------------------------------------------------

AdminServiceContactsPage::AdminServiceContactsPage(EngineContext& ctx, QWidget* parent)
    : RecordBookListPage(ctx,
                         {QStringLiteral("contacts"), QStringLiteral("สมุดผู้ติดต่อบริการ"), kSearchHint,
                          QStringLiteral("ยังไม่มีผู้ติดต่อบริการ"),
                          QStringLiteral("ซิงค์ผู้ติดต่อบริการแล้ว · %1 รายการจากคลาวด์")},
                         parent) {
    ctx.providers().watch(serviceContactStoreProvider, this, [this] { refresh(); });
    start();
}

QList<QWidget*> AdminServiceContactsPage::buildRows(const QString& storeId, const QString& query) {
    QList<QWidget*> rows;
    for (const ServiceContact& c : storeOf(*ctx_).search(storeId, query)) {
        PosRecordTileOptions o;
        o.framed = true;
        o.leading = recordBookBadge(c.title());
        o.title = boldTitle(c.title());
        o.subtitleText = c.subtitle();
        o.trailing = chevron(nullptr);
        o.onTap = [this, c] { edit(c); };
        o.onLongPress = [this, c] { confirmDelete(c); };
        auto* tile = new PosRecordTile(o);
        tile->setObjectName(QStringLiteral("contact_row_") + c.id);
        rows.append(tile);
    }
    return rows;
}

QString AdminServiceContactsPage::lastFailure() const {
    const ShopCloudSyncResult& r = storeOf(*ctx_).lastCloudResult();
    return r.ok ? QString() : r.message;
}

QCoro::Task<RecordBookPullResult> AdminServiceContactsPage::pullStore(QString storeId) {
    ServiceContactStore& store = storeOf(*ctx_);
    const ShopCloudSyncResult r = co_await store.pullFromCloud(std::move(storeId));
    co_return RecordBookPullResult{r.ok, r.message, r.count};
}

void AdminServiceContactsPage::edit(std::optional<ServiceContact> existing) {
    const auto who = actor();
    if (!who || (existing && !inScope(existing->storeId))) return;
    platform::detach(runEdit(QPointer<RecordBookListPage>(this), ctx_, std::move(existing), *who),
                     QStringLiteral("service contact editor"));
}

QCoro::Task<void> AdminServiceContactsPage::runEdit(QPointer<RecordBookListPage> self,
                                                    EngineContext* ctx,
                                                    std::optional<ServiceContact> existing,
                                                    RecordBookActor actor) {
    auto opened = pushPosForm(
        self, existing ? QStringLiteral("แก้ไขผู้ติดต่อบริการ") : QStringLiteral("เพิ่มผู้ติดต่อบริการ"),
        new ServiceContactEditorPage(existing));
    const RouteResult result = co_await opened;
    const auto draft = platform::resultAs<ServiceContactDraft>(result);
    if (!draft || !sameActor(self, actor)) co_return;
    ServiceContact c;
    c.id = existing ? existing->id : QString();
    c.storeId = self->sessionStoreId();
    c.kind = draft->kind;
    c.updatedAt = ctx->clock().now();
    c.customerName = draft->customerName;
    c.phone = draft->phone;
    c.nationalId = draft->nationalId;
    c.bankName = draft->bankName;
    c.accountNo = draft->accountNo;
    c.accountName = draft->accountName;
    c.billRef = draft->billRef;
    QString failure;
    try {
        co_await storeOf(*ctx).upsert(std::move(c));
    } catch (const std::exception& e) {
        failure = recordBookFailure(QStringLiteral("service contact save"), e);
    }
    if (!self) co_return;
    if (!failure.isEmpty())
        self->notice(failure);
    else
        self->notice(existing ? QStringLiteral("บันทึกแล้ว") : QStringLiteral("เพิ่มผู้ติดต่อบริการแล้ว"));
}

void AdminServiceContactsPage::confirmDelete(ServiceContact contact) {
    const auto who = actor();
    if (!who || !inScope(contact.storeId)) return;
    platform::detach(runDelete(QPointer<RecordBookListPage>(this), ctx_, std::move(contact), *who),
                     QStringLiteral("service contact delete"));
}

QCoro::Task<void> AdminServiceContactsPage::runDelete(QPointer<RecordBookListPage> self,
                                                      EngineContext* ctx, ServiceContact contact,
                                                      RecordBookActor actor) {
    const QString text =
        QStringLiteral("ลบ «%1» (%2)").arg(contact.title(), thaiName(contact.kind));
    const RouteResult answer = co_await showFormDialog(self, [text] {
        return posDeleteDialog(QStringLiteral("contact"), QStringLiteral("ลบผู้ติดต่อบริการ?"), text);
    });
    if (platform::resultAs<bool>(answer) != true || !sameActor(self, actor)) co_return;
    QString failure;
    try {
        co_await storeOf(*ctx).remove(contact.id, contact.storeId);
    } catch (const std::exception& e) {
        failure = recordBookFailure(QStringLiteral("service contact delete"), e);
    }
    if (self) self->notice(failure.isEmpty() ? QStringLiteral("ลบแล้ว") : failure);
}

// ---- editor ----------------------------------------------------------------

ServiceContactEditorPage::ServiceContactEditorPage(std::optional<ServiceContact> existing,
                                                   QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("contact_editor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    column->addWidget(recordBookCaption(QStringLiteral("ประเภทบริการ *"), this));
    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("contact_kind"));
    kind_->setMinimumHeight(PosTheme::kControlHeight);
    for (ShopServiceKind k : kKinds) kind_->addItem(thaiName(k), int(k));
    const ShopServiceKind kind = existing ? existing->kind : ShopServiceKind::transfer;
    kind_->setCurrentIndex(kind_->findData(int(kind)));
    column->addWidget(kind_);

    auto add = [&](const QString& label, const QString& name, const QString& value) {
        column->addWidget(recordBookCaption(label, this));
        QLineEdit* edit = recordBookField(name, label, this);
        edit->setText(value);
        column->addWidget(edit);
        return edit;
    };
    const ServiceContact e = existing.value_or(ServiceContact{});
    name_ = add(QStringLiteral("ชื่อลูกค้า"), QStringLiteral("contact_name"), e.customerName);
    phone_ = add(QStringLiteral("เบอร์โทร"), QStringLiteral("contact_phone"), e.phone);
    phone_->setValidator(digitsUpTo(10, phone_));
    phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    nationalId_ =
        add(QStringLiteral("เลขบัตรประชาชน"), QStringLiteral("contact_national_id"), e.nationalId);
    nationalId_->setValidator(digitsUpTo(13, nationalId_));
    nationalId_->setInputMethodHints(Qt::ImhDigitsOnly);
    nationalId_->installEventFilter(this);
    bank_ = add(QStringLiteral("ธนาคาร / เครือข่าย"), QStringLiteral("contact_bank"), e.bankName);
    bank_->setPlaceholderText(QStringLiteral("เช่น กสิกรไทย / AIS"));
    accountNo_ =
        add(QStringLiteral("เลขบัญชี / เบอร์เติม"), QStringLiteral("contact_account_no"), e.accountNo);
    accountName_ =
        add(QStringLiteral("ชื่อบัญชี / บริษัท"), QStringLiteral("contact_account_name"), e.accountName);
    billRef_ = add(QStringLiteral("เลขบิล / อ้างอิง"), QStringLiteral("contact_bill_ref"), e.billRef);
    connect(billRef_, &QLineEdit::returnPressed, this, [this] { save(); });

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("contact_error"));
    error_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::crimson), 13, 600).applyTo(error_);
    error_->hide();
    column->addWidget(error_);

    auto* saveButton = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"), this);
    saveButton->setObjectName(QStringLiteral("contact_save"));
    saveButton->setMinimumTouchSize({0, 48});
    saveButton->setOnPressed([this] { save(); });
    column->addWidget(saveButton);
}

void ServiceContactEditorPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    QTimer::singleShot(250, this, [this] {
        if (isVisible()) name_->setFocus(Qt::OtherFocusReason);
    });
}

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
    if (d.customerName.isEmpty() && d.phone.isEmpty() && d.accountNo.isEmpty() &&
        d.billRef.isEmpty()) {
        error_->setText(QStringLiteral("กรอกอย่างน้อยชื่อ เบอร์ เลขบัญชี หรือเลขบิล"));
        error_->show();
        return std::nullopt;
    }
    return d;
}

void ServiceContactEditorPage::save() {
    const auto draft = validate();
    if (!draft) return;
    if (platform::Route* route = platform::Route::of(this)) route->close(RouteResult(*draft));
}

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
        if (platform::Route* route = platform::Route::of(this)) route->close();
    });
    header->addWidget(close);
    column->addLayout(header);

    search_ = recordBookField(QStringLiteral("contact_picker_search"), kSearchHint, this);
    search_->setPlaceholderText(kSearchHint);
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    column->addWidget(search_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    rows_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->addStretch(1);
    scroll->setWidget(rows_);
    column->addWidget(scroll, 1);

    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("contact_picker_empty"));
    empty_->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    column->addWidget(empty_);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        setMinimumHeight(int(screen->availableGeometry().height() * 0.72));
    cells.watch(serviceContactStoreProvider, this, [this] { refresh(); });
    refresh();
}

void ServiceContactPickerSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    search_->setFocus(Qt::OtherFocusReason);
}

void ServiceContactPickerSheet::refresh() {
    while (rowsLayout_->count() > 1) {
        QLayoutItem* item = rowsLayout_->takeAt(0);
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const QList<ServiceContact> found =
        storeId_.isEmpty()
            ? QList<ServiceContact>()
            : cells_->read(serviceContactStoreProvider).search(storeId_, search_->text(), kind_);
    int i = 0;
    for (const ServiceContact& c : found) {
        PosRecordTileOptions o;
        o.titleText = c.title();
        o.subtitleText = c.subtitle();
        o.onTap = [this, c] {
            if (platform::Route* route = platform::Route::of(this)) route->close(RouteResult(c));
        };
        auto* tile = new PosRecordTile(o, rows_);
        tile->setObjectName(QStringLiteral("contact_pick_") + c.id);
        rowsLayout_->insertWidget(i++, tile);
    }
    empty_->setText(storeId_.isEmpty() ? kNoShop : QStringLiteral("ไม่พบผู้ติดต่อ"));
    empty_->setVisible(found.isEmpty());
}

QCoro::Task<std::optional<ServiceContact>> pickServiceContact(QWidget* context,
                                                              platform::ProviderContainer& cells,
                                                              ShopServiceKind kind) {
    const SessionPtr session = cells.read(sessionProvider);
    const QString storeId = session ? session->storeId : QString();
    platform::ProviderContainer* c = &cells;
    co_return co_await showPosSelectionPage<ServiceContact>(
        context, QStringLiteral("เลือกผู้ติดต่อ"), [c, storeId, kind](QWidget*) -> QWidget* {
            return new ServiceContactPickerSheet(*c, storeId, kind);
        });
}

}  // namespace korvanta
