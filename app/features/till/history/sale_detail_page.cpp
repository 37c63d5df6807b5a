/*
 * Shows one stored bill or credit note in full and runs the work that starts from it: reprinting,
 * the tax invoice, linking a member and bill management. Each pass reads the sale anew by id and
 * shop; changes go back to the sale queue as an updated copy, and listeners bring the page up to
 * date. Bursts of events are gathered into one queued pass, and refresh() skips the rebuild when
 * the contents are equal. The operations are static coroutines over a QPointer, to be tested after
 * each wait because the page may have closed. While busy_ is set, the page's actions are disabled.
 */
#include "app/features/till/history/sale_detail_page.h"

#include <QBuffer>
#include <QCheckBox>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/ui/asset_paths.h"
#include "app/core/ui/brand_logo.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/platform_io.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/domain/store_id.h"
#include "app/features/till/cart/member_picker_sheet.h"
#include "app/features/till/history/bill_management_page.h"
#include "app/services/print/escpos_receipt_printer.h"
#include "app/services/print/pdf_print_dialog.h"
#include "app/services/print/receipt_printer_cell.h"
#include "app/services/print/tax_invoice_pdf.h"
#include "app/services/reports/report_sales_lists.h"
#include "app/services/reports/shop_reports.h"
#include "app/services/sound/pos_sound_service.h"
#include "app/services/sound/sound_cells.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/tax/tax_buyer_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

constexpr auto kPrintIcon = static_cast<MaterialIcon>(0xE8AD);  // print
constexpr auto kEditIcon = static_cast<MaterialIcon>(0xE3C9);   // edit
constexpr int kBookFailureMs = 3000;
constexpr int kMarkPixels = 256;
const QColor kRed(0xB9, 0x1C, 0x1C);
const QColor kGrey(0x94, 0xA3, 0xB8);

QLabel* label(const QString& text, qreal size = 15, int weight = 400,
              QColor color = PosTheme::color(PosColors::ink), QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    PosTheme::thai(color, size, weight).applyTo(l);
    return l;
}

// Money as the slip prints it: whole baht bare, else two decimals ("3.60").
QString money(double value) {
    // The stored amounts are whole satang already.
    return std::isfinite(value) ? formatSlipMoney(value) : QStringLiteral("0");
}
// Drops the sign, so a refund stored as -120 is shown as 120; the words beside it say that it is a
// refund.
QString unsignedMoney(double value) { return money(std::fabs(value)); }

// "เงินสด", or each channel with its amount when the bill was split.
QString paymentsShown(const Sale& bill) {
    const QList<ReportPayment> paid = reportSettledPayments(bill);
    if (paid.size() == 1) return paid.first().label;
    QStringList parts;
    for (const ReportPayment& p : paid)
        parts << p.label + QLatin1Char(' ') + unsignedMoney(p.amount);
    // Without a settled payment this is an empty string, and buildBill() then leaves the payment
    // row out.
    return parts.join(QStringLiteral(" / "));
}

QString quantity(double value) { return billQuantityText(value); }

// Moves the instant to shop time first and borrows the tax invoice's date format, so the page and
// the document write the same moment alike.
QString shopTime(const platform::DateTime& instant) {
    return TaxInvoicePdf::date(platform::Clock::toShopTime(instant));
}

// A credit note is itself a Sale, told apart by carrying returnInfo. Once this is true, returnInfo
// may be dereferenced.
bool isCreditNote(const Sale& s) { return s.returnInfo != nullptr; }
bool isVoided(const Sale& s) { return s.status == SaleStatus::voided; }

// An empty text becomes no value, so the SaleChanges field assigned from it holds nothing rather
// than an empty string.
std::optional<QString> nonEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Every stored field alike (Sale's own == compares only some).
bool sameContent(const Sale& a, const Sale& b) { return a.toJson() == b.toJson(); }
// Two absent bills count as equal; an absent and a present one differ, so a bill that disappears
// or turns up causes a rebuild.
bool sameContent(const std::optional<Sale>& a, const std::optional<Sale>& b) {
    return a.has_value() == b.has_value() && (!a || sameContent(*a, *b));
}
// Compares position by position, so the same sales in another order count as different.
// creditNotesOf() sorts its result for this reason.
bool sameContent(const QList<Sale>& a, const QList<Sale>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!sameContent(a.at(i), b.at(i))) return false;
    return true;
}

// Gives the text for a notice: a platform error's own message, or errorText() for anything else.
// The pointer must hold an exception, since rethrowing a null one is undefined.
QString messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::Error& e) {
        return e.message();
    } catch (...) {
        return platform::errorText(std::current_exception());
    }
}

QWidget* keyValue(const QString& key, const QString& value, const QString& name, bool emphasised,
                  QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    const int size = emphasised ? 18 : 15;
    const int weight = emphasised ? 800 : 500;
    // The key takes all spare width, which pushes the value to the right edge.
    h->addWidget(label(key, size, weight, PosTheme::color(PosColors::slate), row), 1);
    QLabel* v = label(value, size, weight, PosTheme::color(PosColors::ink), row);
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(v);
    return row;
}

// The brand mark as PNG bytes; none when the drawing cannot be rendered.
std::optional<QByteArray> brandMarkPng() {
    QSvgRenderer svg(resolveAssetPath(BrandLogo::kMarkAsset));
    if (!svg.isValid()) return std::nullopt;
    QImage image(kMarkPixels, kMarkPixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before drawing; otherwise parts that the
    // mark does not cover would hold garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    // The painter must let go of the image before it is encoded below.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return bytes;
}

// The reprint question: the checkboxes of the offered QR codes.
class ReprintDialog : public QDialog {
public:
    // The choices carry both which boxes to offer and how they start. A code that is not offered
    // gets no checkbox: its pointer stays null and finish() passes its value on unchanged.
    ReprintDialog(const Sale& bill, ReprintChoices choices) : choices_(choices) {
        setObjectName(QStringLiteral("reprint-dialog"));
        setModal(true);
        setWindowTitle(QStringLiteral("พิมพ์ใบเสร็จ"));
        setStyleSheet(QStringLiteral("QDialog#reprint-dialog { background: #FFFFFF; }"));
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(24, 24, 24, 16);
        v->setSpacing(10);
        v->addWidget(label(windowTitle(), 20, 800));
        auto option = [this, v](const char* name, const QString& text, const QString& sub,
                                bool checked) {
            auto* box = new QCheckBox(text, this);
            box->setObjectName(QLatin1String(name));
            box->setChecked(checked);
            v->addWidget(box);
            v->addWidget(label(sub, 13, 400, PosTheme::color(PosColors::slate), this));
            return box;
        };
        if (choices.offerPromptPay)
            promptPay_ = option("reprint-promptpay", QStringLiteral("พิมพ์ QR พร้อมเพย์ลงสลิป"),
                                QStringLiteral("เลือกได้เฉพาะบิลนี้"), choices.promptPay);
        if (choices.offerTransfer) {
            // Recorded merchant codes decide the wording before channel images do. With neither,
            // which happens when the bill has just a stored yes or no for the transfer code, the
            // general transfer title is used.
            const bool merchant = !bill.merchantReceiptQrs.isEmpty();
            const bool images = merchant || !bill.receiptImageQrChannelIds.isEmpty();
            transfer_ = option("reprint-transfer",
                               images ? QStringLiteral("พิมพ์ QR รับชำระเงินลงสลิป")
                                      : QStringLiteral("พิมพ์ QR เงินโอนลงสลิป"),
                               merchant ? QStringLiteral("ใช้ QR และยอดเงินที่บันทึกไว้ในบิลนี้")
                                        : QStringLiteral("ใช้รูป QR ของร้านในบิลนี้ที่บันทึกไว้บนเครื่องนี้"),
                               choices.transfer);
        }
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* no = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), this);
        no->setObjectName(QStringLiteral("reprint-cancel"));
        no->setOnPressed([this] { finish(false); });
        auto* yes = new PosButton(PosButtonKind::filled, QStringLiteral("พิมพ์"), this);
        yes->setObjectName(QStringLiteral("reprint-print"));
        yes->setOnPressed([this] { finish(true); });
        row->addWidget(no);
        row->addWidget(yes);
        v->addLayout(row);
    }

private:
    // Printing closes with a copy of the choices updated from the boxes that exist. Cancelling
    // closes with an empty result, which runPrintReceipt() reads as no answer, and it prints
    // nothing.
    void finish(bool print) {
        platform::RouteResult result;
        if (print) {
            ReprintChoices c = choices_;
            if (promptPay_) c.promptPay = promptPay_->isChecked();
            if (transfer_) c.transfer = transfer_->isChecked();
            result = c;
        }
        if (platform::Route* route = platform::Route::of(this)) route->close(result);
    }
    ReprintChoices choices_;
    QCheckBox* promptPay_ = nullptr;
    QCheckBox* transfer_ = nullptr;
};

}  // namespace

// What the bill stored wins over the defaults, which are the shop setting for PromptPay and the
// presence of stored codes for transfer. A bill with printTransferQr false and one merchant code
// therefore gives transfer = false but offerTransfer = true: the box is shown, unticked.
ReprintChoices reprintChoicesFor(const Sale& bill, const ShopSettings& settings) {
    const bool storedQr =
        !bill.merchantReceiptQrs.isEmpty() || !bill.receiptImageQrChannelIds.isEmpty();
    ReprintChoices c;
    c.promptPay = bill.printPromptPayQr.value_or(settings.printPromptPayOnSlip);
    c.transfer = bill.printTransferQr.value_or(storedQr);
    // Depends on the shop's id alone, whatever the bill stored; an id made of spaces counts as
    // none.
    c.offerPromptPay = !settings.promptPayId.trimmed().isEmpty();
    c.offerTransfer = bill.printTransferQr.has_value() || storedQr;
    return c;
}

QString taxInvoiceFileName(const QString& receiptNo) {
    return QStringLiteral("tax-invoice-") + documentFileNamePart(receiptNo) +
           QStringLiteral(".pdf");
}

// Fills each field from the first source that has it. The phone comes from the bill's buyer, then
// its member, then the book; the name from the buyer, then the member. Branch and address come
// from the stored address, then the book. If the buyer has no phone but both the member and the
// book do, the member's is used.
BuyerInfo buyerFormInput(const Sale& bill, const std::optional<TaxBuyer>& bookEntry) {
    const QString stored = bill.buyerAddress().value_or(QString());
    // runTaxInvoice() stores branch and address joined as one text, so they have to be parted
    // again for the form's two fields.
    const BuyerAddressSplit split = splitBuyerAddressAndBranch(stored);
    QString address = split.lines.join(u'\n');
    QString branch = split.branch;
    QString phone = bill.buyerPhone().value_or(QString()).trimmed();
    if (phone.isEmpty()) phone = bill.memberPhone.value_or(QString()).trimmed();
    // The book fills gaps and does not replace anything the bill already says, so an old book
    // entry cannot overwrite the buyer recorded for this sale.
    if (bookEntry) {
        if (phone.isEmpty()) phone = bookEntry->phone.trimmed();
        if (branch.isEmpty()) branch = bookEntry->branch.trimmed();
        if (address.isEmpty()) address = bookEntry->address.trimmed();
    }
    BuyerInfo info;
    info.name = bill.buyerName().value_or(QString());
    if (info.name.isEmpty()) info.name = bill.memberName.value_or(QString());
    info.taxId = bill.buyerTaxId().value_or(QString());
    // When neither the split nor the book yields an address, the stored text goes in unsplit.
    info.address = address.isEmpty() ? stored : address;
    info.branch = branch;
    info.phone = phone;
    info.action = BuyerInvoiceAction::pdf;
    return info;
}

SaleDetailPage::SaleDetailPage(platform::EngineContext& ctx, QString saleId, QString storeId,
                               SaleDetailDialogs dialogs, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      saleId_(std::move(saleId)),
      storeId_(std::move(storeId)),
      dialogs_(std::move(dialogs)) {
    setObjectName(QStringLiteral("sale-detail-page"));
    PosChromeAppBarOptions bar;
    bar.onBack = [this] {
        // Detached, so the page closes without waiting for the sound to finish.
        platform::detach(ctx_.providers().read(posSoundServiceProvider).tap(),
                         QStringLiteral("sale detail back sound"));
        if (platform::Route* route = platform::Route::of(this))
            route->close(platform::RouteResult());
    };
    appBar_ = new PosChromeAppBar(QStringLiteral("รายละเอียดบิล"), bar);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosWorkspace(appBar_, scroll_, {}, this));

    platform::ProviderContainer& cells = ctx_.providers();
    // Queue and report changes may concern other bills, so they go through refresh(), which
    // compares first. A session or settings change can alter what is shown while the bill stays
    // the same, for instance the shop or the VAT rate, so those two rebuild without comparing.
    cells.listen(saleQueueProvider, this, [this](MemorySaleQueue&) { scheduleRefresh(); });
    cells.listen(sessionProvider, this, [this] { scheduleRebuild(); });
    cells.listen(shopSettingsProvider, this, [this] { scheduleRebuild(); });
    cells.listen(reportSalesProvider, this, [this](ReportSalesList&) { scheduleRefresh(); });
    // The first fill is direct, so the page has its content before any provider reports a change.
    rebuild();
}

SaleDetailPage::~SaleDetailPage() = default;

// Gives the bill just while the session belongs to the bill's shop. After a sign-out or a change
// of shop the page says that the bill was not found, even if the queue still holds it. Shop ids
// are normalized before the comparison, so two spellings of one id match.
std::optional<Sale> SaleDetailPage::currentSale() const {
    const SessionPtr session = ctx_.providers().read(sessionProvider);
    if (!session || StoreId::normalized(session->storeId) != StoreId::normalized(storeId_))
        return std::nullopt;
    return ctx_.providers().read(saleQueueProvider).get(saleId_, storeId_);
}

BillActionHost SaleDetailPage::actionHost() {
    BillActionHost host;
    host.page = this;
    host.billId = saleId_;
    host.storeId = storeId_;
    // The callbacks hold a QPointer and not this, because bill management may call them after the
    // page has been deleted.
    QPointer<SaleDetailPage> self(this);
    host.setBusy = [self](bool busy) {
        if (self) self->setBusy(busy);
    };
    host.rebuild = [self] {
        if (self) self->rebuild();
    };
    return host;
}

// Gathers any number of calls into one rebuild on the next turn of the event loop: ten calls in a
// row post one. If a direct rebuild() comes first, it clears the flag, and the posted call finds
// it false and does nothing.
void SaleDetailPage::scheduleRebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (rebuildQueued_) rebuild();
        },
        Qt::QueuedConnection);
}

void SaleDetailPage::scheduleRefresh() {
    // A queued rebuild already covers a refresh. In the other order both can be queued; if the
    // refresh finds a difference, its rebuild clears both flags and the second call falls through.
    if (refreshQueued_ || rebuildQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (refreshQueued_) refresh();
        },
        Qt::QueuedConnection);
}

void SaleDetailPage::refresh() {
    refreshQueued_ = false;
    ++refreshes_;
    // Another bill's change leaves the shown content as it is.
    const std::optional<Sale> bill = currentSale();
    // The notes are collected just when the bill is present and unchanged, since a changed bill
    // leads to a rebuild anyway and collecting may search the whole report list.
    if (sameContent(bill, shownBill_) && (!bill || sameContent(creditNotesOf(*bill), shownNotes_)))
        return;
    rebuild();
}

// Collects the credit notes that the bill lists, first from the sale queue, then from the merged
// report sales for ids the queue could not answer. The result runs from newest to oldest. An id
// found in neither place is left out, so there may be fewer notes than listed ids.
QList<Sale> SaleDetailPage::creditNotesOf(const Sale& bill) {
    QList<Sale> notes;
    if (!bill.hasReturns()) return notes;
    const MemorySaleQueue& queue = ctx_.providers().read(saleQueueProvider);
    const QString shop = StoreId::normalized(bill.storeId);
    // A matching id is not enough: the note must name this bill as its source and belong to the
    // same shop. A queue entry that fails this is treated as missing and looked for in the
    // reports.
    auto isNoteOfBill = [&](const Sale& note) {
        return note.returnInfo && note.returnInfo->sourceSaleId == bill.id &&
               StoreId::normalized(note.storeId) == shop;
    };
    // An id listed twice is taken once, so a note does not get two cards.
    QSet<QString> seen;
    QStringList missing;
    for (const QString& id : bill.refundDocumentIds) {
        if (seen.contains(id)) continue;
        seen.insert(id);
        std::optional<Sale> note = queue.get(id, bill.storeId);
        if (note && isNoteOfBill(*note))
            notes.append(std::move(*note));
        else
            missing.append(id);
    }
    if (!missing.isEmpty()) {
        // A note made on another till may be only in the cloud's receipts.
        ReportSalesList& merged = ctx_.providers().read(reportSalesProvider);
        // If the report list changes after this call, the constructor's listener schedules a
        // refresh, and the search below runs again on the new revision.
        merged.request();
        // Both refresh() and rebuild() come through here, so the outcome of the last search is
        // kept. With revision 7 and missing ids a and b, a second call reuses it; revision 8, or a
        // different list of ids, searches again.
        if (!mergedNotes_ || mergedNotes_->revision != merged.revision() ||
            mergedNotes_->ids != missing) {
            MergedNotes found{merged.revision(), missing, {}};
            // A set, because each sale in the report list is tested against the wanted ids.
            const QSet<QString> wanted(missing.cbegin(), missing.cend());
            for (const Sale& note : *merged.value())
                if (note.returnInfo && wanted.contains(note.id) && isNoteOfBill(note))
                    found.notes.append(note);
            mergedNotes_ = std::move(found);
        }
        notes.append(mergedNotes_->notes);
    }
    // The two sources come in unrelated orders. Time and then id give a fixed order even for notes
    // made at the same moment, so an unchanged set of notes compares equal in refresh().
    std::sort(notes.begin(), notes.end(), [](const Sale& a, const Sale& b) {
        if (!a.createdAt.isAtSameMomentAs(b.createdAt)) return a.createdAt.isAfter(b.createdAt);
        return a.id < b.id;
    });
    return notes;
}

void SaleDetailPage::setBusy(bool busy) {
    // Setting the same state again costs no rebuild.
    if (busy_ == busy) return;
    busy_ = busy;
    // Direct and not queued, so the spinner and the disabled actions are in place before the
    // caller starts its work.
    rebuild();
}

void SaleDetailPage::notice(const QString& text, int durationMs) {
    PosSnackBar bar;
    bar.text = text;
    bar.durationMs = durationMs;
    PosNotice::of(this).showSnackBar(bar);
}

QCoro::Task<void> SaleDetailPage::print(Sale sale, ReceiptPrintOptions options) {
    // A print function given in the dialogs takes the place of the receipt printer. This method is
    // not a coroutine itself; it hands the chosen task straight to the caller.
    if (dialogs_.printSale) return dialogs_.printSale(std::move(sale), std::move(options));
    return ctx_.providers()
        .read(receiptPrinterProvider)
        .printSale(std::move(sale), std::move(options));
}

// The bill's state and the staff member's right must both allow the change. The editing operations
// ask this when they run, since either may have changed after the page was drawn.
bool SaleDetailPage::mayEditMember(const Sale& bill) const {
    return bill.canEditBill() &&
           ctx_.providers().read(staffPermissionsProvider).contains(StaffPermission::editBill);
}

// ---- layout -----------------------------------------------------------------------

void SaleDetailPage::rebuild() {
    // This pass reads the latest state, so queued passes have nothing left to do. Clearing both
    // flags turns them into no-ops.
    rebuildQueued_ = false;
    refreshQueued_ = false;
    ++rebuilds_;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(10);
    const std::optional<Sale> bill = currentSale();
    // Keeps what this content is built from, because refresh() decides by comparing against these
    // two. They must be set on each rebuild, also when the bill is gone.
    shownBill_ = bill;
    shownNotes_ = bill ? creditNotesOf(*bill) : QList<Sale>();
    if (!bill) {
        appBar_->titleLabel()->setText(QStringLiteral("รายละเอียดบิล"));
        QLabel* missing =
            label(QStringLiteral("ไม่พบบิลนี้"), 16, 600, PosTheme::color(PosColors::slate), content);
        missing->setObjectName(QStringLiteral("sale-detail-missing"));
        missing->setAlignment(Qt::AlignCenter);
        column->addWidget(missing);
        column->addStretch(1);
    } else {
        appBar_->titleLabel()->setText(bill->receiptNo);
        buildBill(column, *bill);
    }
    if (busy_) {
        auto* spinner = new PosSpinner(PosTheme::color(PosColors::crimson), 28, content);
        spinner->setObjectName(QStringLiteral("sale-detail-spinner"));
        column->addWidget(spinner, 0, Qt::AlignHCenter);
    }
    // A rebuild may run inside a handler of the old content: it goes later.
    if (QWidget* old = scroll_->takeWidget()) {
        // takeWidget() gives up ownership, so the old content has to be deleted here. Hiding it
        // keeps it off the screen until the event loop gets to that.
        old->hide();
        old->deleteLater();
    }
    scroll_->setWidget(content);
}

// Adds the rows from top to bottom. A credit note shows its amounts without sign and is worded as
// a refund; a voided bill gets a box with time and reason and no action chips. Both get the
// document actions instead, and a bill with returns ends with its credit notes.
void SaleDetailPage::buildBill(QVBoxLayout* column, const Sale& bill) {
    // The layout was already installed on the content widget by rebuild(), so this is not null.
    QWidget* parent = column->parentWidget();
    const bool credit = isCreditNote(bill);
    const bool voided = isVoided(bill);
    QLabel* number = label(bill.receiptNo, 26, 800, voided ? kGrey : kRed, parent);
    number->setObjectName(QStringLiteral("sale-detail-receipt"));
    column->addWidget(number);
    QLabel* time =
        label(shopTime(bill.createdAt), 14, 400, PosTheme::color(PosColors::slate), parent);
    time->setObjectName(QStringLiteral("sale-detail-time"));
    column->addWidget(time);

    if (credit) {
        QLabel* note = label(QStringLiteral("ใบลดหนี้ · อ้างอิง ") + bill.returnInfo->sourceReceiptNo +
                                 u'\n' + bill.returnInfo->reason,
                             14, 600, kRed, parent);
        note->setObjectName(QStringLiteral("sale-detail-credit-note"));
        column->addWidget(note);
    }
    if (bill.hasReturns()) {
        // Counts the ids listed on the bill, not the notes found, so the number can be higher than
        // the cards shown below.
        QLabel* note = label(QStringLiteral("บิลนี้มีใบลดหนี้ %1 ฉบับ · คงยอดบิลเดิมไว้ในประวัติ")
                                 .arg(bill.refundDocumentIds.size()),
                             14, 600, PosTheme::color(PosColors::slate), parent);
        note->setObjectName(QStringLiteral("sale-detail-returns-note"));
        column->addWidget(note);
    }
    if (voided) {
        QString text = QStringLiteral("ยกเลิกแล้ว");
        if (bill.cancelledAt()) text += QStringLiteral(" · ") + shopTime(*bill.cancelledAt());
        const QString reason = bill.cancelReason().value_or(QString());
        // The reason line stays even without a stored reason and then shows a dash.
        text += QStringLiteral("\nเหตุผล: ") + (reason.isEmpty() ? QStringLiteral("-") : reason);
        QLabel* box = label(text, 14, 600, kRed, parent);
        box->setObjectName(QStringLiteral("sale-detail-voided"));
        box->setStyleSheet(QStringLiteral(
            "QLabel { background: #FEF2F2; border: 1px solid #FECACA; border-radius: 10px; "
            "padding: 10px; }"));
        column->addWidget(box);
    }
    buildMemberCard(column, bill);

    for (int i = 0; i < bill.lines.size(); ++i) {
        const CartLine& l = bill.lines.at(i);
        const double amount = l.netAmount();
        auto* row = new QWidget(parent);
        row->setObjectName(QStringLiteral("sale-detail-line-%1").arg(i));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 4, 0, 4);
        // On a credit note a quantity of -2 is shown as 2, since the word in front already says
        // that it was returned. On an ordinary bill the sign stays, so a negative line remains
        // visible as such.
        const QString qty = credit ? quantity(std::fabs(l.qty)) : quantity(l.qty);
        h->addWidget(label((credit ? QStringLiteral("คืน ") : QString()) + l.name +
                               QStringLiteral(" × ") + qty,
                           15, 500, PosTheme::color(PosColors::ink), row),
                     1);
        QLabel* value = label(credit ? unsignedMoney(amount) : money(amount), 15, 600,
                              PosTheme::color(PosColors::ink), row);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(value);
        column->addWidget(row);
    }
    auto* divider = new QFrame(parent);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #E2E8F0;"));
    column->addWidget(divider);
    column->addWidget(keyValue(QStringLiteral("ส่วนลด"), money(bill.discount),
                               QStringLiteral("sale-detail-discount"), false, parent));
    if (bill.vatAmount != 0) {
        const ShopSettings& settings = ctx_.providers().read(shopSettingsProvider);
        // Rounded, not cut, because a rate times 100 may fall just short of the whole number: 0.29
        // * 100 is slightly below 29 in floating point and would be cut to 28.
        const QString key =
            credit ? QStringLiteral("VAT ที่ลด")
                   : QStringLiteral("VAT %1%").arg(std::llround(settings.vatRate * 100));
        column->addWidget(keyValue(key, unsignedMoney(bill.vatAmount),
                                   QStringLiteral("sale-detail-vat"), false, parent));
    }
    const QString totalKey = credit   ? QStringLiteral("ยอดคืนเงิน")
                             : voided ? QStringLiteral("ยอดที่ยกเลิก")
                                      : QStringLiteral("ยอดสุทธิ");
    column->addWidget(keyValue(totalKey, unsignedMoney(bill.total),
                               QStringLiteral("sale-detail-total"), true, parent));
    if (const QString paid = paymentsShown(bill); !paid.isEmpty())
        column->addWidget(keyValue(credit ? QStringLiteral("คืนเงินทาง") : QStringLiteral("ชำระโดย"),
                                   paid, QStringLiteral("sale-detail-payment"), false, parent));

    if (!voided) buildActions(column, bill);
    if (credit || voided) {
        // The enabled state is fixed at construction. That is enough, since setBusy() rebuilds the
        // page on each change.
        auto* docs = new FinancialDocumentActions(ctx_, bill, !busy_, dialogs_.documents, parent);
        column->addWidget(docs);
    }
    // rebuild() filled shownNotes_ from this same bill just before, so the notes are not collected
    // a second time.
    if (bill.hasReturns()) buildCreditNotes(column, shownNotes_);
    column->addStretch(1);
}

// Here the card looks just at the bill and at busy_. The staff right is checked in runEditMember()
// and runClearMember() when the user taps.
void SaleDetailPage::buildMemberCard(QVBoxLayout* column, const Sale& bill) {
    QWidget* parent = column->parentWidget();
    const bool editable = bill.canEditBill();
    const bool enabled = editable && !busy_;
    const bool hasMember = bill.memberId.has_value();
    const QString phone = bill.memberPhone.value_or(QString());
    const QString name = bill.memberName.value_or(QString());
    PosRecordTileOptions o;
    o.framed = true;
    o.leading = materialIconLabel(MaterialIcon::person, PosTheme::color(PosColors::slate), 24);
    // A member without a name is shown by phone number.
    o.titleText = hasMember ? (name.isEmpty() ? phone : name) : QStringLiteral("ยังไม่ได้ผูกสมาชิก");
    // A bill whose member cannot change offers no step to change it.
    o.subtitleText = hasMember && !phone.isEmpty() ? phone
                     : editable                    ? QStringLiteral("กดเพื่อใส่สมาชิกลงบิลย้อนหลัง")
                     : isVoided(bill) ? QStringLiteral("บิลยกเลิกแล้ว")
                                      : QStringLiteral("บิลนี้ใส่สมาชิกย้อนหลังไม่ได้");
    if (editable) {
        QPointer<SaleDetailPage> self(this);
        auto* action = new PosButton(PosButtonKind::text, hasMember ? QStringLiteral("ลบสมาชิก")
                                                                    : QStringLiteral("เลือกสมาชิก"));
        action->setObjectName(QStringLiteral("sale-detail-member-action"));
        action->setMaterialIcon(hasMember ? MaterialIcon::close : MaterialIcon::personAdd, 18);
        // hasMember is the state the card was drawn with, so the button does what its text says:
        // it removes the linked member or opens the picker.
        action->setOnPressed([self, hasMember] {
            if (!self) return;
            platform::detach(hasMember ? self->clearMember() : self->editMember(),
                             QStringLiteral("sale detail member"));
        });
        action->setEnabled(enabled);
        o.trailing = action;
        // A tap on the card itself opens the picker also when a member is linked, so one can be
        // replaced without being removed first.
        if (enabled)
            o.onTap = [self] {
                if (self)
                    platform::detach(self->editMember(), QStringLiteral("sale detail member"));
            };
    }
    auto* card = new PosRecordTile(o, parent);
    card->setObjectName(QStringLiteral("sale-detail-member"));
    card->setEnabled(enabled);
    column->addWidget(card);
}

void SaleDetailPage::buildActions(QVBoxLayout* column, const Sale& bill) {
    auto* row = new QWidget(column->parentWidget());
    auto* wrap = new PosWrapLayout(row, 8, 8, Qt::AlignLeft);
    QPointer<SaleDetailPage> self(this);
    const StaffPermissionSet rights = ctx_.providers().read(staffPermissionsProvider);
    // The chips differ just in data, with the operation passed as a pointer to a member function.
    // The helper captures by reference and is used within this method alone, while the click
    // handler outlives it and therefore copies self and run. The task is detached because a click
    // handler cannot wait for it.
    auto chip = [&](const char* name, const QString& text, MaterialIcon icon, bool enabled,
                    QCoro::Task<void> (SaleDetailPage::*run)()) {
        auto* c = new PosChip(text, icon, row);
        c->setObjectName(QLatin1String(name));
        c->setEnabled(enabled && !busy_);
        connect(c, &QAbstractButton::clicked, this, [self, run] {
            if (self) platform::detach(((*self).*run)(), QStringLiteral("sale detail action"));
        });
        wrap->addWidget(c);
    };
    const bool credit = isCreditNote(bill);
    if (!credit) {
        chip("sale-detail-print", QStringLiteral("พิมพ์ใบเสร็จ"), kPrintIcon, true,
             &SaleDetailPage::printReceipt);
        // Either right is enough to enable the chip; without both it is still shown, but disabled.
        chip("sale-detail-manage", QStringLiteral("จัดการบิล"), kEditIcon,
             rights.contains(StaffPermission::editBill) ||
                 rights.contains(StaffPermission::voidBill),
             &SaleDetailPage::manageBill);
    }
    if (bill.canEditBill())
        chip("sale-detail-edit-member", QStringLiteral("แก้สมาชิก"), MaterialIcon::person, true,
             &SaleDetailPage::editMember);
    if (!credit && !bill.hasReturns())
        chip("sale-detail-tax-invoice", QStringLiteral("ใบกำกับภาษี"), MaterialIcon::receiptLong,
             true, &SaleDetailPage::taxInvoice);
    // A credit note whose member cannot be edited gets no chip at all. The empty row is then
    // deleted, as it is already a child of the content widget and would otherwise linger there
    // outside the layout.
    if (wrap->count() > 0)
        column->addWidget(row);
    else
        delete row;
}

void SaleDetailPage::buildCreditNotes(QVBoxLayout* column, const QList<Sale>& notes) {
    QWidget* parent = column->parentWidget();
    // The heading appears even when none of the listed notes has been found yet.
    column->addWidget(label(QStringLiteral("เอกสารคืน / ยกเลิกรายสินค้า"), 17, 700,
                            PosTheme::color(PosColors::ink), parent));
    for (const Sale& note : notes) {
        auto* card = new QWidget(parent);
        card->setObjectName(QStringLiteral("sale-detail-refund-") + note.id);
        // The selector names this card, so the border and background do not spread to the widgets
        // inside it.
        card->setStyleSheet(
            QStringLiteral(
                "QWidget#sale-detail-refund-%1 { background: #FFFFFF; border: 1px solid #E2E8F0; "
                "border-radius: 12px; }")
                .arg(note.id));
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(12, 10, 12, 10);
        v->setSpacing(4);
        v->addWidget(label(note.receiptNo + QStringLiteral(" · ") + shopTime(note.createdAt), 15,
                           700, PosTheme::color(PosColors::ink), card));
        // returnInfo can be used without a test, because creditNotesOf() lets no other sale
        // through.
        v->addWidget(label(note.returnInfo->reason + QStringLiteral(" · คืน ") +
                               unsignedMoney(note.total) + QStringLiteral(" บาท"),
                           14, 500, kRed, card));
        for (const CartLine& l : note.lines)
            v->addWidget(
                label(l.name + QStringLiteral(" × ") + quantity(std::fabs(l.qty)) + u' ' + l.unit,
                      14, 400, PosTheme::color(PosColors::slate), card));
        v->addWidget(new FinancialDocumentActions(ctx_, note, !busy_, dialogs_.documents, card));
        column->addWidget(card);
    }
}

// ---- operations -------------------------------------------------------------------

QCoro::Task<void> SaleDetailPage::printReceipt() {
    // This and the wrappers below hand a QPointer to a static coroutine. A member coroutine would
    // keep a bare this, which dangles if the page is closed during a wait.
    return runPrintReceipt(QPointer<SaleDetailPage>(this));
}
QCoro::Task<void> SaleDetailPage::taxInvoice() {
    return runTaxInvoice(QPointer<SaleDetailPage>(this));
}
QCoro::Task<void> SaleDetailPage::printTaxInvoiceSlip(Sale bill) {
    return runTaxInvoiceSlip(QPointer<SaleDetailPage>(this), std::move(bill));
}
QCoro::Task<void> SaleDetailPage::editMember() {
    return runEditMember(QPointer<SaleDetailPage>(this));
}
QCoro::Task<void> SaleDetailPage::clearMember() {
    return runClearMember(QPointer<SaleDetailPage>(this));
}
QCoro::Task<void> SaleDetailPage::manageBill() { return korvanta::manageBill(actionHost()); }

// Checks that the slip printer is enabled, asks which QR codes to add, then prints and reports the
// outcome. Voided bills and credit notes skip the question, as do bills with no code to offer, and
// print with the choices worked out from the bill and the settings.
QCoro::Task<void> SaleDetailPage::runPrintReceipt(QPointer<SaleDetailPage> self) {
    if (!self || self->busy_) co_return;
    const std::optional<Sale> bill = self->currentSale();
    if (!bill) co_return;
    platform::EngineContext* ctx = &self->ctx_;
    // A copy, so that settings changed while the question is open do not mix into this print.
    const ShopSettings settings = ctx->providers().read(shopSettingsProvider);
    if (!settings.slipPrinter.device.enabled) {
        self->notice(QStringLiteral("ยังไม่ได้เปิดเครื่องพิมพ์ใบเสร็จ — ไปที่ตั้งค่าร้าน"));
        co_return;
    }
    ReprintChoices choices = reprintChoicesFor(*bill, settings);
    if (!isVoided(*bill) && !isCreditNote(*bill) &&
        (choices.offerPromptPay || choices.offerTransfer)) {
        const Sale shown = *bill;
        const platform::RouteResult answer = co_await showFormDialog(
            self, [shown, choices] { return new ReprintDialog(shown, choices); });
        const std::optional<ReprintChoices> picked = platform::resultAs<ReprintChoices>(answer);
        if (!self || !picked) co_return;
        choices = *picked;
    }
    ReceiptPrintOptions options;
    options.shopName = settings.shopName;
    options.printPromptPayQr = choices.promptPay;
    // Left unset when the transfer code was not offered, so the printer gets no choice instead of
    // a refusal that nobody made.
    if (choices.offerTransfer) options.printTransferQr = choices.transfer;
    self->setBusy(true);
    try {
        co_await self->print(*bill, options);
        if (self)
            self->notice(QStringLiteral("พิมพ์ใบเสร็จ ") + bill->receiptNo + QStringLiteral(" แล้ว"));
    } catch (...) {
        // Caught here so that the busy state is lifted below after a failure too; otherwise the
        // page's actions would stay disabled. The log gets just the type of the error, while the
        // user sees its message.
        const std::exception_ptr error = std::current_exception();
        platform::debugLog(QStringLiteral("receipt reprint failed: ") +
                           platform::errorTypeName(error));
        if (self) self->notice(QStringLiteral("พิมพ์ใบเสร็จไม่สำเร็จ: ") + messageOf(error));
    }
    if (self) self->setBusy(false);
}

// Asks for the buyer, stores it in the bill, saves it to the buyer book and then produces the
// chosen output. The order matters: a failed store ends the run, so no invoice goes out with a
// buyer that the bill does not hold. A failed book save just gives a notice, since the invoice
// does not depend on it.
QCoro::Task<void> SaleDetailPage::runTaxInvoice(QPointer<SaleDetailPage> self) {
    if (!self || self->busy_) co_return;
    const std::optional<Sale> opened = self->currentSale();
    if (!opened || isVoided(*opened)) co_return;
    // Held apart from self, because the steps after a wait need the providers and self may be null
    // by then.
    platform::EngineContext* ctx = &self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr session = cells.read(sessionProvider);
    std::optional<TaxBuyer> entry;
    const QString storedTaxId = opened->buyerTaxId().value_or(QString()).trimmed();
    // A book entry is looked up by shop and tax id, so without a session or a stored tax id the
    // form is filled from the bill alone.
    if (session && !storedTaxId.isEmpty())
        entry = cells.read(taxBuyerStoreProvider).byTaxId(session->storeId, storedTaxId);
    const std::optional<BuyerInfo> result =
        co_await openBuyerInfoPage(self, buyerFormInput(*opened, entry));
    if (!self || !result) co_return;
    // Read again: the bill may have gone or been voided while the form was open.
    const std::optional<Sale> bill = self->currentSale();
    if (!bill || isVoided(*bill)) co_return;

    const QString name = result->name.trimmed();
    const QString taxId = result->taxId.trimmed();
    const QString address = result->address.trimmed();
    const QString branch = result->branch.trimmed();
    const QString phone = result->phone.trimmed();
    QStringList addressParts;
    // The branch goes first and blanks are left out: branch B with address X gives two lines, B
    // above X, while either one alone gives a single line without a stray break. buyerFormInput()
    // splits this text again the next time.
    for (const QString& part : {branch, address})
        if (!part.isEmpty()) addressParts.append(part);
    const QString joined = addressParts.join(u'\n');
    SaleChanges changes;
    changes.buyerName = nonEmpty(name);
    changes.buyerTaxId = nonEmpty(taxId);
    changes.buyerAddress = nonEmpty(joined);
    changes.buyerPhone = nonEmpty(phone);
    // The buyer must reach the cloud copy, which the reports and other tills read.
    changes.cloudSynced = false;
    // Built on the bill read after the form closed, not on the one opened, so changes made to it
    // meanwhile are kept.
    const Sale updated = bill->copyWith(changes);
    try {
        co_await cells.read(saleQueueProvider).update(updated);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        platform::debugLog(QStringLiteral("tax invoice buyer store failed: ") +
                           platform::errorTypeName(error));
        if (self) self->notice(QStringLiteral("สร้างใบกำกับไม่สำเร็จ: ") + messageOf(error));
        co_return;
    }
    if (!self) co_return;

    // Read again, since the session may have changed during the waits. After a sign-out the book
    // is skipped, as it is when the tax id or the name is blank.
    const SessionPtr now = cells.read(sessionProvider);
    if (now && !taxId.isEmpty() && !name.isEmpty()) {
        try {
            co_await cells.read(taxBuyerStoreProvider)
                .saveForStore(address, branch, name, phone, now->storeId, taxId);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            platform::debugLog(QStringLiteral("tax buyer book save failed: ") +
                               platform::errorTypeName(error));
            if (self)
                self->notice(QStringLiteral("บันทึกสมุดผู้ซื้อไม่สำเร็จ: ") + messageOf(error),
                             kBookFailureMs);
        }
        if (!self) co_return;
    }
    switch (result->action) {
        case BuyerInvoiceAction::slip:
            co_await runTaxInvoiceSlip(self, updated);
            break;
        case BuyerInvoiceAction::a4:
        case BuyerInvoiceAction::pdf:
            // Both outputs build the same document; the last argument chooses between the print
            // dialog and sharing.
            co_await runTaxInvoiceDocument(self, updated, joined, result->name, result->taxId,
                                           result->action == BuyerInvoiceAction::a4);
            break;
    }
}

// Prints the bill it is given and does not read it again, so the slip carries the buyer that
// runTaxInvoice() has just stored. The bill is taken by value because the coroutine needs its own
// copy across the waits.
QCoro::Task<void> SaleDetailPage::runTaxInvoiceSlip(QPointer<SaleDetailPage> self, Sale bill) {
    if (!self) co_return;
    platform::EngineContext* ctx = &self->ctx_;
    const ShopSettings settings = ctx->providers().read(shopSettingsProvider);
    if (!settings.slipPrinter.device.enabled) {
        self->notice(QStringLiteral("ยังไม่ได้เปิดเครื่องพิมพ์สลิป — ไปที่ตั้งค่าร้าน"));
        co_return;
    }
    ReceiptPrintOptions options;
    options.shopName = settings.shopName;
    // Both are set to false and not left unset, so the request says no to payment codes whatever
    // the bill or the shop settings hold.
    options.printPromptPayQr = false;
    options.printTransferQr = false;
    // Two titles for one print job: the original and the copy.
    options.documentCopies = QStringList{QStringLiteral("ต้นฉบับ"), QStringLiteral("สำเนา")};
    self->setBusy(true);
    try {
        co_await self->print(bill, options);
        if (self)
            self->notice(QStringLiteral("พิมพ์ใบกำกับ ") + bill.receiptNo +
                         QStringLiteral(" แล้ว (ต้นฉบับ + สำเนา)"));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        platform::debugLog(QStringLiteral("tax invoice slip failed: ") +
                           platform::errorTypeName(error));
        if (self) self->notice(QStringLiteral("พิมพ์สลิปไม่สำเร็จ: ") + messageOf(error));
    }
    if (self) self->setBusy(false);
}

QCoro::Task<void> SaleDetailPage::runTaxInvoiceDocument(QPointer<SaleDetailPage> self, Sale bill,
                                                        QString address, QString name,
                                                        QString taxId, bool a4) {
    if (!self) co_return;
    platform::EngineContext* ctx = &self->ctx_;
    // Copied before the first wait, because the page may be gone when the print or share function
    // is needed.
    const FinancialDocumentDialogs dialogs = self->dialogs_.documents;
    self->setBusy(true);
    try {
        const ShopSettings settings = ctx->providers().read(shopSettingsProvider);
        // The address is the joined text of branch and address lines, the same one that was stored
        // in the bill.
        const QByteArray bytes =
            co_await TaxInvoicePdf::build(address, name, taxId, brandMarkPng(), bill, settings);
        const QString fileName = taxInvoiceFileName(bill.receiptNo);
        // Printing goes on even if the page was closed while the document was being built. Sharing
        // needs the page as its context and is skipped then.
        if (a4) {
            co_await printPdfThroughDialog(bytes, fileName, a4DocumentLauncher(dialogs.print));
        } else if (self) {
            if (dialogs.share)
                co_await dialogs.share(self, bytes, fileName);
            else
                co_await shareFile(self, bytes, fileName);
        }
        if (self) self->notice(QStringLiteral("สร้างใบกำกับภาษีแล้ว (ต้นฉบับ + สำเนา)"));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        platform::debugLog(QStringLiteral("tax invoice document failed: ") +
                           platform::errorTypeName(error));
        if (self) self->notice(QStringLiteral("สร้างใบกำกับไม่สำเร็จ: ") + messageOf(error));
    }
    if (self) self->setBusy(false);
}

// Opens the member picker and writes the chosen member into the bill. Closing the picker without a
// choice changes nothing.
QCoro::Task<void> SaleDetailPage::runEditMember(QPointer<SaleDetailPage> self) {
    if (!self || self->busy_) co_return;
    const std::optional<Sale> opened = self->currentSale();
    if (!opened || !self->mayEditMember(*opened)) co_return;
    std::optional<Member> member;
    if (self->dialogs_.pickMember)
        member = co_await self->dialogs_.pickMember(self);
    else
        member = co_await openMemberPicker(self);
    if (!self || !member) co_return;
    const std::optional<Sale> bill = self->currentSale();
    // Checked a second time, since the bill may have been voided or the staff rights changed while
    // the picker was open.
    if (!bill || !self->mayEditMember(*bill)) co_return;
    SaleChanges changes;
    changes.memberId = member->id;
    changes.memberPhone = member->phone;
    changes.memberName = member->name;
    // As with the buyer, the cloud copy no longer matches once the member has changed.
    changes.cloudSynced = false;
    co_await self->ctx_.providers().read(saleQueueProvider).update(bill->copyWith(changes));
    if (!self) co_return;
    // Does not wait for the queue's listener, so the new member is on screen together with the
    // notice. It also cancels a pass the listener may have queued.
    self->rebuild();
    self->notice(QStringLiteral("บันทึกสมาชิกในบิลแล้ว"));
}

QCoro::Task<void> SaleDetailPage::runClearMember(QPointer<SaleDetailPage> self) {
    if (!self || self->busy_) co_return;
    const std::optional<Sale> bill = self->currentSale();
    if (!bill || !self->mayEditMember(*bill)) co_return;
    SaleChanges changes;
    // Removal has a flag of its own, because unset member fields mean no change: runTaxInvoice()
    // leaves them unset and the member stays.
    changes.clearMember = true;
    changes.cloudSynced = false;
    co_await self->ctx_.providers().read(saleQueueProvider).update(bill->copyWith(changes));
    if (!self) co_return;
    self->rebuild();
    self->notice(QStringLiteral("ลบสมาชิกออกจากบิลแล้ว"));
}

// Finishes when the page is closed, so a caller can wait for that. The ids are taken by value, as
// the coroutine must own them until then.
QCoro::Task<void> openSaleDetail(QWidget* context, QString saleId, QString storeId) {
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    // Thrown inside a coroutine, so the error reaches the caller when it awaits the task.
    if (!ctx) throw platform::StateError(QStringLiteral("No engine above this page"));
    auto closed = pushPosPage(
        context, [ctx, saleId, storeId] { return new SaleDetailPage(*ctx, saleId, storeId); });
    co_await closed;
}

}  // namespace korvanta
