/*
 * Lists the buyers who ask for tax invoices and provides the form that adds or changes one. The
 * form's validate() gives a trimmed draft, which edit() passes through saveBuyer to the
 * TaxBuyerStore. The page watches the store's provider and searches again on a change, so saved,
 * deleted or pulled records reach the list that way. Deleting and editing both need an actor and a
 * record within the page's scope.
 */
#include "app/features/admin/books/tax_buyers_page.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/core/routing/route_table.h"
#include "app/core/ui/pos_openers.h"
#include "app/services/tax/tax_buyer_store.h"
#include "platform/async/async.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;
using platform::RouteResult;

namespace {

TaxBuyerStore& storeOf(EngineContext& ctx) { return ctx.providers().read(taxBuyerStoreProvider); }

// No record id is passed, so adding and editing make the same call. The arguments are all strings
// and don't follow the draft's field order, so the compiler won't notice two that are swapped. The
// by-value parameters keep the draft alive in the coroutine's frame until the save ends.
QCoro::Task<void> saveBuyer(EngineContext* ctx, TaxBuyerDraft d, QString storeId) {
    co_await storeOf(*ctx).saveForStore(d.address, d.branch, d.name, d.phone, storeId, d.taxId,
                                        d.note);
}

// The tax id is always there; an empty branch or address is left out along with its separator.
// With no branch and the address "Bangkok" the line has two parts and a single dot.
QString buyerSubtitle(const TaxBuyer& b) {
    QStringList parts{QStringLiteral("เลขภาษี ") + b.taxId};
    if (!b.branch.isEmpty()) parts.append(b.branch);
    if (!b.address.isEmpty()) parts.append(b.address);
    return parts.join(QStringLiteral(" · "));
}

}  // namespace

void registerTaxBuyersPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/tax-buyers"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminTaxBuyersPage(engine);
                      });
}

// ---- list page -------------------------------------------------------------

AdminTaxBuyersPage::AdminTaxBuyersPage(EngineContext& ctx, QWidget* parent)
    : RecordBookPageOf(
          ctx,
          {QStringLiteral("buyers"), QStringLiteral("ผู้ขอใบกำกับภาษี"),
           QStringLiteral("ค้นหาชื่อ / เลขภาษี / ที่อยู่ / เบอร์"), QStringLiteral("ยังไม่มีผู้ขอใบกำกับภาษี"),
           QStringLiteral("ซิงค์ผู้ขอใบกำกับแล้ว · %1 รายการจากคลาวด์")},
          parent) {
    // Set before start(), so that a store change from then on already redraws the list.
    ctx.providers().watch(taxBuyerStoreProvider, this, [this] { refresh(); });
    start();
}

QList<RecordBookRow> AdminTaxBuyersPage::searchRows(const QString& storeId, const QString& query) {
    // Kept in the same order as the rows built from it: row i describes shown_[i].
    shown_ = storeOf(*ctx_).search(storeId, query);
    QList<RecordBookRow> rows;
    rows.reserve(shown_.size());
    for (const TaxBuyer& b : shown_) rows.append({b.id, b.name.left(1), b.name, buyerSubtitle(b)});
    return rows;
}

QString AdminTaxBuyersPage::lastFailure() const {
    // The message is copied into the returned string, so the caller holds no reference into the
    // store.
    const TaxBuyerCloudSyncResult& r = storeOf(*ctx_).lastCloudResult();
    return r.ok ? QString() : r.message;
}

QCoro::Task<RecordBookPullResult> AdminTaxBuyersPage::pullStore(QString storeId) {
    TaxBuyerStore& store = storeOf(*ctx_);
    // From here on the page isn't touched, just the local result, so closing the page during the
    // pull does no harm to this coroutine's own steps.
    const TaxBuyerCloudSyncResult r = co_await store.pullFromCloud(std::move(storeId));
    co_return RecordBookPullResult{r.ok, r.message, r.count};
}

void AdminTaxBuyersPage::edit(std::optional<TaxBuyer> existing) {
    const auto who = actor();
    // Adding needs an actor; changing a buyer also needs that buyer's store to be in scope.
    if (!who || (existing && !inScope(existing->storeId))) return;
    EngineContext* ctx = ctx_;
    // Captures the engine pointer instead of this, as the page may be gone when the draft is
    // saved.
    std::function<QCoro::Task<void>(TaxBuyerDraft, QString)> save = [ctx](TaxBuyerDraft d,
                                                                          QString storeId) {
        return saveBuyer(ctx, std::move(d), std::move(storeId));
    };
    platform::detach(
        runEditor<TaxBuyerDraft>(
            QPointer<RecordBookListPage>(this), *who,
            existing ? QStringLiteral("แก้ไขผู้ขอใบกำกับภาษี") : QStringLiteral("เพิ่มผู้ขอใบกำกับภาษี"),
            new TaxBuyerEditorPage(existing), std::move(save), QStringLiteral("tax buyer save"),
            existing ? QStringLiteral("บันทึกแล้ว") : QStringLiteral("เพิ่มผู้ขอใบกำกับภาษีแล้ว")),
        QStringLiteral("tax buyer editor"));
}

void AdminTaxBuyersPage::confirmDelete(TaxBuyer buyer) {
    const auto who = actor();
    if (!who || !inScope(buyer.storeId)) return;
    EngineContext* ctx = ctx_;
    // A single arg() call keeps a "%2" inside a buyer's name from being taken for the tax id's
    // marker.
    const QString text = QStringLiteral("ลบ «%1» (%2)").arg(buyer.name, buyer.taxId);
    // Copies what the removal needs, because buyer ends with this method, before the user has
    // answered.
    std::function<QCoro::Task<void>()> remove = [ctx, id = buyer.id, storeId = buyer.storeId] {
        return storeOf(*ctx).remove(id, storeId);
    };
    platform::detach(runDelete(QPointer<RecordBookListPage>(this), *who, QStringLiteral("buyer"),
                               QStringLiteral("ลบผู้ขอใบกำกับภาษี?"), text, std::move(remove),
                               QStringLiteral("tax buyer delete")),
                     QStringLiteral("tax buyer delete"));
}

// ---- editor ----------------------------------------------------------------

TaxBuyerEditorPage::TaxBuyerEditorPage(std::optional<TaxBuyer> existing, QWidget* parent)
    : RecordBookEditor(QStringLiteral("buyer"), parent) {
    const TaxBuyer e = existing.value_or(TaxBuyer{});
    taxId_ =
        addField(QStringLiteral("เลขประจำตัวผู้เสียภาษี *"), QStringLiteral("buyer_tax_id"), e.taxId);
    taxId_->setPlaceholderText(QStringLiteral("13 หลัก"));
    // Caps the tax id at 13 digits and refuses other characters as they are typed. The field owns
    // the validator.
    taxId_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{0,13}"))),
        taxId_));
    taxId_->setInputMethodHints(Qt::ImhDigitsOnly);
    name_ = addField(QStringLiteral("ชื่อผู้ซื้อ / บริษัท *"), QStringLiteral("buyer_name"), e.name);
    branch_ = addField(QStringLiteral("สาขา"), QStringLiteral("buyer_branch"), e.branch);
    branch_->setPlaceholderText(QStringLiteral("เช่น สำนักงานใหญ่ / สาขา 00001"));

    column_->addWidget(recordBookCaption(QStringLiteral("ที่อยู่"), this));
    address_ = new QPlainTextEdit(e.address, this);
    address_->setObjectName(QStringLiteral("buyer_address"));
    address_->setAccessibleName(QStringLiteral("ที่อยู่"));
    // Tab moves on to the phone field instead of putting a tab character into the address.
    address_->setTabChangesFocus(true);
    // Makes room for two to three lines of the current font: a line spacing of 20 gives heights
    // from 56 to 76. A longer address scrolls inside the box.
    const int line = QFontMetrics(address_->font()).lineSpacing();
    address_->setMinimumHeight(2 * line + 16);
    address_->setMaximumHeight(3 * line + 16);
    column_->addWidget(address_);

    phone_ = addField(QStringLiteral("เบอร์โทร"), QStringLiteral("buyer_phone"), e.phone);
    phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    note_ = addField(QStringLiteral("หมายเหตุ"), QStringLiteral("buyer_note"), e.note);
    // Enter saves from the last field; in the address box it starts a new line.
    connect(note_, &QLineEdit::returnPressed, this, [this] { save(); });
    finish(taxId_);
}

std::optional<TaxBuyerDraft> TaxBuyerEditorPage::validate() {
    // Filled by position, so the order here has to match the fields of TaxBuyerDraft. Trimming
    // takes blanks off the ends and leaves line breaks within the address.
    TaxBuyerDraft d{taxId_->text().trimmed(),  name_->text().trimmed(),
                    branch_->text().trimmed(), address_->toPlainText().trimmed(),
                    phone_->text().trimmed(),  note_->text().trimmed()};
    // Checked after trimming, so a name of blanks counts as missing.
    if (d.taxId.isEmpty() || d.name.isEmpty()) {
        showError(QStringLiteral("กรอกเลขผู้เสียภาษีและชื่อผู้ซื้อให้ครบ"));
        return std::nullopt;
    }
    return d;
}

void TaxBuyerEditorPage::save() { answer(validate()); }

}  // namespace korvanta
