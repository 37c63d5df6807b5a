/*
 * Runs one document output at a time for the sale the widget holds and shows its progress and its
 * outcome. A pressed button calls output(), which hands a guarded pointer to run(); run() keeps
 * the busy flag and the error, while produce() picks the printer, the PDF builder and the dialog.
 * Both are static coroutines on a QPointer, because the widget may be destroyed while they wait.
 * State changes go into the fields first and reach the buttons, the bar and the error line through
 * refresh().
 */
#include "app/features/common/financial_document_actions.h"

#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/platform_io.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/services/print/cancellation_pdf.h"
#include "app/services/print/credit_note_pdf.h"
#include "app/services/print/pdf_print_dialog.h"
#include "app/services/print/receipt_printer_cell.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Glyphs of the icon font that the kit's icon list does not name.
constexpr MaterialIcon kPrintIcon = MaterialIcon(0xE8AD);
constexpr MaterialIcon kPdfIcon = MaterialIcon(0xE415);

// The order here is the order of the buttons in the row. The values also index buttons_ and
// kFinancialDocumentOutputNames, so a further output needs an entry here, a name, a larger
// buttons_ array and a case in each switch below.
constexpr FinancialDocumentOutput kOutputs[] = {
    FinancialDocumentOutput::slip, FinancialDocumentOutput::a4, FinancialDocumentOutput::pdf};

const QString kNotADocument = QStringLiteral("ไม่ใช่เอกสารคืนสินค้าหรือยกเลิกบิล");
const QString kSlipOff = QStringLiteral("เปิดใช้งานเครื่องพิมพ์สลิปในอุปกรณ์เชื่อมต่อก่อน");
const QString kSlipBluetooth = QStringLiteral("เครื่องพิมพ์สลิปนี้รองรับ USB / LAN หรือเลือกพิมพ์ A4");
const QString kFailedPrefix = QStringLiteral("ดำเนินการไม่สำเร็จ: ");

// Return data decides before the status does: a voided sale that also has returnInfo is treated as
// a credit note, both in its file name and in the choice of PDF builder.
bool isCreditNote(const Sale& sale) { return sale.returnInfo != nullptr; }
bool qualifies(const Sale& sale) { return isCreditNote(sale) || sale.status == SaleStatus::voided; }

QString buttonText(FinancialDocumentOutput output) {
    switch (output) {
        case FinancialDocumentOutput::slip:
            return QStringLiteral("พิมพ์สลิป");
        case FinancialDocumentOutput::a4:
            return QStringLiteral("พิมพ์ A4");
        case FinancialDocumentOutput::pdf:
            return QStringLiteral("ดาวน์โหลด PDF");
    }
    // The switch has no default, so a compiler that checks enum switches can point out a missing
    // case; this return serves values outside the enum.
    return {};
}

MaterialIcon buttonIcon(FinancialDocumentOutput output) {
    switch (output) {
        case FinancialDocumentOutput::slip:
            return MaterialIcon::receiptLong;
        case FinancialDocumentOutput::a4:
            return kPrintIcon;
        case FinancialDocumentOutput::pdf:
            return kPdfIcon;
    }
    return MaterialIcon::receiptLong;
}

// Our errors carry the Thai text the cashier reads; others their own text.
QString describe(const std::exception& e) {
    if (const auto* own = dynamic_cast<const platform::Error*>(&e)) return own->message();
    return platform::errorText(e);
}

}  // namespace

QString financialDocumentOutputName(FinancialDocumentOutput output) {
    // The enum value is the array index, so the names must stay in the order of the enumerators.
    return QString::fromLatin1(kFinancialDocumentOutputNames[int(output)]);
}

// Replaces in place, one UTF-16 unit at a time, so the length stays the same: "A/12.3" becomes
// "A_12_3". An empty number stays empty, and two numbers that differ just in replaced characters
// give the same part.
QString documentFileNamePart(const QString& receiptNo) {
    QString out = receiptNo;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                           (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!plain) c = QLatin1Char('_');
    }
    return out;
}

std::function<QCoro::Task<bool>(QPrinter&)> a4DocumentLauncher(
    std::function<QCoro::Task<bool>(QPrinter&)> inner) {
    // inner is captured by value, so the launcher does not depend on the caller's copy. The layout
    // goes onto the printer before either dialog is opened, so the dialog starts from A4 portrait.
    return [inner](QPrinter& printer) -> QCoro::Task<bool> {
        printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                          QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
        if (inner) return inner(printer);
        return systemPrintDialog()(printer);
    };
}

QString financialDocumentFileName(const Sale& sale) {
    const QString kind =
        isCreditNote(sale) ? QStringLiteral("credit-note") : QStringLiteral("cancelled-bill");
    // With return data, receipt "A/12" gives "credit-note-A_12.pdf".
    return kind + QLatin1Char('-') + documentFileNamePart(sale.receiptNo) + QStringLiteral(".pdf");
}

FinancialDocumentActions::FinancialDocumentActions(platform::EngineContext& ctx, Sale sale,
                                                   bool enabled, FinancialDocumentDialogs dialogs,
                                                   QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      sale_(std::move(sale)),
      hostEnabled_(enabled),
      dialogs_(std::move(dialogs)) {
    setObjectName(QStringLiteral("financial_document_actions"));
    // As tall as its buttons need at its width: a cap at the one-line size
    // hint cut the wrapped "ดาวน์โหลด PDF" off on a phone. The pages end their
    // columns with a stretch, so it is never stretched.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(kSpacing);
    buttonRow_ = new QWidget(this);
    auto* wrap = new PosWrapLayout(buttonRow_, kSpacing, kSpacing, Qt::AlignLeft);
    for (FinancialDocumentOutput o : kOutputs) {
        auto* b = new PosButton(PosButtonKind::filled, buttonText(o), buttonRow_);
        b->setMaterialIcon(buttonIcon(o));
        // Stored by enum value rather than by loop position, because button() and rebuildButtons()
        // look the buttons up that way.
        buttons_[int(o)] = b;
        wrap->addWidget(b);
    }
    v->addWidget(buttonRow_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("document_progress"));
    // An equal minimum and maximum of 0 turns the bar into a moving busy indicator, as the steps
    // report no percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(3);
    v->addWidget(progress_);
    errorLine_ = new QLabel(this);
    errorLine_->setObjectName(QStringLiteral("document_error"));
    errorLine_->setWordWrap(true);
    PosTheme::thai(QColor(PosColors::actionRed), 13, 500).applyTo(errorLine_);
    v->addWidget(errorLine_);
    // Must come after the widgets are created: it uses the filled buttons_, and the refresh() it
    // ends with touches progress_ and errorLine_.
    rebuildButtons();
    refresh();
}

PosButton* FinancialDocumentActions::button(FinancialDocumentOutput output) const {
    return buttons_[int(output)];
}

// An output already under way is not affected, since produce() works on its own copy of the sale.
void FinancialDocumentActions::setSale(Sale sale) {
    sale_ = std::move(sale);
    rebuildButtons();
}

void FinancialDocumentActions::setHostEnabled(bool enabled) {
    hostEnabled_ = enabled;
    refresh();
}

void FinancialDocumentActions::rebuildButtons() {
    QPointer<FinancialDocumentActions> self(this);
    for (FinancialDocumentOutput o : kOutputs) {
        PosButton* b = buttons_[int(o)];
        // The object name contains the sale id, so it has to be set again whenever the sale
        // changes.
        b->setObjectName(QStringLiteral("document-") + sale_.id + QLatin1Char('-') +
                         financialDocumentOutputName(o));
        // The handler holds a QPointer and no sale, so a press acts on the sale current at that
        // moment. Nobody awaits the task here, so it is detached and run() turns its exceptions
        // into the error line.
        b->setOnPressed([self, o] {
            if (self) platform::detach(self->output(o), QStringLiteral("financial document"));
        });
    }
    refresh();
}

void FinancialDocumentActions::refresh() {
    // Both flags must allow it: the widget's own run and the host page can each block the buttons
    // independently.
    const bool on = !busy_ && hostEnabled_;
    for (PosButton* b : buttons_) b->setEnabled(on);
    progress_->setVisible(busy_);
    errorLine_->setVisible(error_.has_value());
    errorLine_->setText(error_.value_or(QString()));
}

QCoro::Task<void> FinancialDocumentActions::output(FinancialDocumentOutput which) {
    // Not a coroutine itself: the guarded pointer is made before the first step runs, so no
    // coroutine frame relies on a raw this.
    return run(QPointer<FinancialDocumentActions>(this), which);
}

QCoro::Task<void> FinancialDocumentActions::run(QPointer<FinancialDocumentActions> self,
                                                FinancialDocumentOutput which) {
    // Repeats the test behind the disabled buttons, because output() is public and can be called
    // without a press. A refused call ends quietly and leaves the earlier error in place.
    if (!self || self->busy_ || !self->hostEnabled_) co_return;
    // Set before the first wait, so a second call arriving meanwhile is turned away by the check
    // above.
    self->busy_ = true;
    self->error_.reset();
    self->refresh();
    try {
        // The dialogs' true or false answers are not looked at in produce(), so cancelling counts
        // as a normal end; exceptions alone reach the error line.
        co_await produce(self, which);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("financial document failed: ") +
                           platform::errorTypeName(e));
        // The widget may have gone during the wait. The QPointer is then null and the failure is
        // just logged.
        if (self) self->error_ = kFailedPrefix + describe(e);
    } catch (...) {
        platform::debugLog(QStringLiteral("financial document failed: unknown"));
        if (self) self->error_ = kFailedPrefix + platform::errorText(std::current_exception());
    }
    // Success and failure both arrive here, so busy_ is cleared in either case.
    if (!self) co_return;
    self->busy_ = false;
    self->refresh();
}

QCoro::Task<void> FinancialDocumentActions::produce(QPointer<FinancialDocumentActions> self,
                                                    FinancialDocumentOutput which) {
    // self can be used unchecked up to the first co_await, because run() has just tested it and
    // the task starts at once. After a wait it must be tested again.
    platform::ProviderContainer& cells = self->ctx_.providers();
    const ShopSettings settings = cells.read(shopSettingsProvider);
    const std::optional<QByteArray> logo = settings.logoBytes;
    // The block may go while a step waits: the sale and dialogs stay here.
    const Sale sale = self->sale_;
    const FinancialDocumentDialogs dialogs = self->dialogs_;
    // Checked before the output is chosen, so an unsuitable sale is refused for the slip as well
    // as for both PDF outputs.
    if (!qualifies(sale)) throw platform::StateError(kNotADocument);
    if (which == FinancialDocumentOutput::slip) {
        const PrinterDeviceConfig& device = settings.slipPrinter.device;
        // The switched-off case is tested first, so a disabled Bluetooth printer gets the message
        // about enabling it, not the one about its link type.
        if (!device.enabled) throw platform::StateError(kSlipOff);
        if (device.linkType == PrinterLinkType::bluetooth)
            throw platform::StateError(kSlipBluetooth);
        ReceiptPrintOptions options;
        options.shopName = settings.shopName;
        options.printPromptPayQr = false;
        options.printTransferQr = false;
        options.documentCopies = QStringList{QStringLiteral("ต้นฉบับ"), QStringLiteral("สำเนา")};
        // Awaited rather than detached, so a printer exception reaches run() and the buttons stay
        // disabled until the slip is done.
        co_await cells.read(receiptPrinterProvider).printSale(sale, options);
        co_return;
    }
    // One builder runs, not both. The logo goes to the credit note and the shop name to the
    // cancellation note.
    const QByteArray bytes = isCreditNote(sale)
                                 ? co_await CreditNotePdf::build(sale, logo)
                                 : co_await CancellationPdf::build(sale, settings.shopName);
    const QString fileName = financialDocumentFileName(sale);
    if (which == FinancialDocumentOutput::a4) {
        // Does not use the widget, so the A4 print goes on even if the page was closed while the
        // PDF was being built.
        co_await printPdfThroughDialog(bytes, fileName, a4DocumentLauncher(dialogs.print));
        co_return;
    }
    // Sharing needs the widget as the context of its dialog, so it stops here when the widget is
    // gone.
    if (!self) co_return;
    // A closed share dialog is no failure.
    if (dialogs.share)
        co_await dialogs.share(self, bytes, fileName);
    else
        co_await shareFile(self, bytes, fileName);
}

}  // namespace korvanta
