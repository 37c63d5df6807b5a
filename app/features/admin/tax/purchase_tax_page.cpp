/*
 * Runs the purchase-tax ledger screen: a searchable, sortable list for the chosen period, with
 * adding, editing, deleting and CSV export. The store, the period, the search box and the sort
 * choice all lead to rebuild, which refreshes the labels and fills shown_ and the row model in
 * step. Editing, saving and exporting run as detached coroutines that hold the page through a
 * QPointer and test it again after a wait. The form returns values without storing them;
 * validation, ids and storage happen in runEdit and runSave.
 */
#include "app/features/admin/tax/purchase_tax_page.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/platform_io.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/report_kit.h"
#include "app/features/admin/tax/purchase_tax_form.h"
#include "app/services/csv/purchase_tax_csv.h"
#include "app/services/tax/purchase_tax_cells.h"
#include "app/services/tax/purchase_tax_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"
#include "platform/time/time_source.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// Glyphs of the icon font the kit does not name.
constexpr auto kSortIcon = MaterialIcon(0xE164);
constexpr auto kDownloadIcon = MaterialIcon(0xF090);
constexpr auto kAddIcon = MaterialIcon(0xE145);
constexpr auto kCreditNoteIcon = MaterialIcon(0xE860);

// An error derived from platform::Error shows its own message; any other exception gets a general
// Thai text, so its what() does not reach the screen.
QString errorText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const platform::Error*>(&e)) return own->message();
    return QStringLiteral("เกิดข้อผิดพลาด กรุณาลองใหม่");
}

}  // namespace

void registerPurchaseTaxPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/purchase-tax"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminPurchaseTaxPage(engine);
                      });
}

// ---- rows ------------------------------------------------------------------

PurchaseTaxRowModel::Row PurchaseTaxRowModel::rowOf(const PurchaseTaxEntry& e) {
    QStringList parts{purchaseTaxDate(e.invoiceDate)};
    if (!e.invoiceNo.trimmed().isEmpty()) parts << e.invoiceNo;
    if (!e.supplierTaxId.trimmed().isEmpty()) parts << e.supplierTaxId;
    if (e.isCreditNote) parts << QStringLiteral("ใบลดหนี้");
    const double total = e.amountExVat + e.vatAmount + e.amountNonVat;
    return {e.id,
            e.supplierName,
            parts.join(QStringLiteral(" · ")),
            purchaseTaxMoney(total),
            QStringLiteral("VAT ") + purchaseTaxMoney(e.vatAmount),
            total < 0,
            e.isCreditNote};
}

PurchaseTaxRowModel::PurchaseTaxRowModel(QObject* parent) : KeyedRowsModel<Row>(parent) {}

void PurchaseTaxRowModel::setRows(QList<Row> next) {
    replaceRows(
        std::move(next), [](const Row& r) { return r.id; },
        [](const Row& a, const Row& b) { return a == b; });
}

// Painting does not go through here: the delegate reads the rows directly. The roles below serve
// accessibility and plain text access, with the supplier as the name and the remaining texts
// joined as the description.
QVariant PurchaseTaxRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows().size()) return {};
    const Row& r = rows()[index.row()];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return r.title;
        case Qt::AccessibleDescriptionRole:
            return r.details + QStringLiteral(" · ") + r.total + QStringLiteral(" · ") + r.vat;
        default:
            return {};
    }
}

namespace {

constexpr int kPadX = 16;
constexpr int kPadY = 10;
constexpr int kBadge = 40;
constexpr int kGap = 12;

QFont boldFont() { return PosTheme::thai(std::nullopt, 15, 700).font(); }
QFont smallFont() { return PosTheme::thai(std::nullopt, 13).font(); }

class PurchaseTaxRowDelegate : public QStyledItemDelegate {
public:
    explicit PurchaseTaxRowDelegate(PurchaseTaxListView* view)
        : QStyledItemDelegate(view), view_(view) {}

    // Badge, minimum touch size and the two text lines compete for the height; the 40-pixel badge
    // alone gives 40 + 20 + 1 = 61 pixels, so a row is never lower than that.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        const int texts =
            QFontMetrics(boldFont()).height() + 2 + QFontMetrics(smallFont()).height();
        // One pixel more for the divider.
        return {1, std::max({kBadge, PosTheme::kMinTouch, texts}) + 2 * kPadY + 1};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto& r = view_->rows()->rows().at(index.row());
        const QRect rect = option.rect;
        // The view paints its rows with one painter, so pen, brush, font and hint are restored at
        // the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->fillRect(rect, view_->pressedRow() == index.row() ? PosTheme::color(PosColors::line)
                                                             : PosTheme::color(PosColors::white));
        // The divider takes the bottom pixel line of the row; the last row has none.
        if (index.row() + 1 < view_->rows()->rowCount())
            p->fillRect(QRect(rect.left() + kPadX, rect.bottom(), rect.width() - 2 * kPadX, 1),
                        PosTheme::color(PosColors::line));
        // The centre ignores that divider pixel: in a 61-pixel row cy is top + 30 and the badge
        // covers offsets 10 to 49.
        const int cy = rect.top() + (rect.height() - 1) / 2;
        const QRect badge(rect.left() + kPadX, cy - kBadge / 2, kBadge, kBadge);
        p->setPen(Qt::NoPen);
        p->setBrush(PosTheme::color(PosColors::paleRose));
        p->drawEllipse(badge);
        paintMaterialIcon(*p, badge, r.creditNote ? kCreditNoteIcon : MaterialIcon::receiptLong,
                          PosTheme::color(PosColors::crimson), 22);

        const QFont bold = boldFont(), small = smallFont();
        const QFontMetrics bm(bold), sm(small);
        // QRect::right() is the last pixel inside, hence + 1. In a 360-pixel row starting at 0 the
        // text ends at 344; the badge ends at pixel 55, so the left texts start at 68. An 80-pixel
        // trailing column then begins at 264 and leaves 184 for supplier and details.
        const int right = rect.right() + 1 - kPadX;
        // The amounts are not elided: they take the width they need, and the left texts get what
        // remains.
        const int trailingWidth =
            std::max(bm.horizontalAdvance(r.total), sm.horizontalAdvance(r.vat));
        const int th = bm.height(), sh = sm.height();
        const int top = cy - (th + 2 + sh) / 2;
        const QRect totalRect(right - trailingWidth, top, trailingWidth, th);
        p->setFont(bold);
        p->setPen(PosTheme::color(r.negative ? PosColors::crimson : PosColors::ink));
        p->drawText(totalRect, Qt::AlignRight | Qt::AlignVCenter, r.total);
        p->setFont(small);
        p->setPen(PosTheme::color(PosColors::slate));
        p->drawText(QRect(totalRect.left(), top + th + 2, trailingWidth, sh),
                    Qt::AlignRight | Qt::AlignVCenter, r.vat);

        const int left = badge.right() + 1 + kGap;
        // On a very narrow row the difference can reach zero or below; 1 keeps the rectangle and
        // the elision width positive.
        const int width = std::max(1, totalRect.left() - kGap - left);
        p->setFont(bold);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(QRect(left, top, width, th), Qt::AlignLeft | Qt::AlignVCenter,
                    bm.elidedText(r.title, Qt::ElideRight, width));
        p->setFont(small);
        p->setPen(PosTheme::color(PosColors::slate));
        p->drawText(QRect(left, top + th + 2, width, sh), Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(r.details, Qt::ElideRight, width));
        p->restore();
    }

private:
    PurchaseTaxListView* view_;
};

}  // namespace

// Neither setItemDelegate nor setModel takes ownership: the delegate is a child of this view, the
// model a child of the page that creates it.
PurchaseTaxListView::PurchaseTaxListView(PurchaseTaxRowModel* model, QWidget* parent)
    : PosRowListView(parent), model_(model) {
    setObjectName(QStringLiteral("purchase-tax-list"));
    setItemDelegate(new PurchaseTaxRowDelegate(this));
    setModel(model);
    setCursor(Qt::PointingHandCursor);
    // Room so the floating button never covers the last row.
    setEndRoom(88);
}

// ---- page ------------------------------------------------------------------

AdminPurchaseTaxPage::AdminPurchaseTaxPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("admin_purchase_tax_page"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 0);
    column->setSpacing(10);

    status_ = new QLabel(body);
    status_->setObjectName(QStringLiteral("purchase-tax-status"));
    status_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(status_);
    column->addWidget(status_);

    column->addWidget(new ReportPeriodSelector(ctx, body));

    search_ = new QLineEdit(body);
    search_->setObjectName(QStringLiteral("purchase-tax-search"));
    search_->setPlaceholderText(QStringLiteral("ค้นหาผู้ขาย / เลขใบกำกับ / เลขภาษี"));
    search_->setAccessibleName(search_->placeholderText());
    search_->setMinimumHeight(44);
    search_->setClearButtonEnabled(true);
    search_->addAction(
        materialIconImage(MaterialIcon::search, PosTheme::color(PosColors::slate), 20),
        QLineEdit::LeadingPosition);
    // Filtering runs on each change of the text, over the whole list held by the store.
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    column->addWidget(search_);

    period_ = new QLabel(body);
    period_->setObjectName(QStringLiteral("purchase-tax-period-summary"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(period_);
    column->addWidget(period_);
    total_ = new QLabel(body);
    total_->setObjectName(QStringLiteral("purchase-tax-total"));
    total_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 700).applyTo(total_);
    column->addWidget(total_);

    model_ = new PurchaseTaxRowModel(this);
    list_ = new PurchaseTaxListView(model_, body);
    // The tapped row indexes shown_, which rebuild fills in the same order as the model. edit
    // takes a copy, so a later rebuild cannot change the entry being edited.
    connect(list_, &PosRowListView::partTapped, this, [this](int row, int) {
        if (row >= 0 && row < shown_.size()) edit(shown_[row]);
    });
    column->addWidget(list_, 1);
    empty_ = new QLabel(body);
    empty_->setObjectName(QStringLiteral("purchase-tax-empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    column->addWidget(empty_, 1);

    auto* sort = new PosButton(PosButtonKind::text, QString());
    sort->setObjectName(QStringLiteral("purchase-tax-sort"));
    sort->setMaterialIcon(kSortIcon, 22);
    sort->setToolTip(QStringLiteral("เรียงรายการ"));
    sort->setAccessibleName(QStringLiteral("เรียงรายการ"));
    sort->setMinimumTouchSize({44, 44});
    // The menu is built anew for each press so the check mark reflects sort_ at that moment, and
    // WA_DeleteOnClose removes it afterwards. The button is its parent in case the page goes
    // first.
    sort->setOnPressed([this, sort] {
        auto* menu = new QMenu(sort);
        menu->setObjectName(QStringLiteral("purchase-tax-sort-menu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const auto add = [&](const QString& text, PurchaseTaxSort value) {
            QAction* a = menu->addAction(text);
            a->setCheckable(true);
            a->setChecked(sort_ == value);
            connect(a, &QAction::triggered, this, [this, value] { setSort(value); });
        };
        add(QStringLiteral("วันที่เอกสาร (เก่า → ใหม่)"), PurchaseTaxSort::invoiceDate);
        add(QStringLiteral("ลำดับการกรอก (ก่อน → หลัง)"), PurchaseTaxSort::entryOrder);
        // popup(), not exec(): no nested event loop.
        menu->popup(sort->mapToGlobal(QPoint(0, sort->height())));
    });
    sortButton_ = sort;
    auto* exportButton = new PosButton(PosButtonKind::text, QString());
    exportButton->setObjectName(QStringLiteral("purchase-tax-export"));
    exportButton->setMaterialIcon(kDownloadIcon, 22);
    exportButton->setToolTip(QStringLiteral("ส่งออก CSV ตามตัวกรอง"));
    exportButton->setAccessibleName(QStringLiteral("ส่งออก CSV ตามตัวกรอง"));
    exportButton->setMinimumTouchSize({44, 44});
    exportButton->setOnPressed([this] { exportCsv(); });

    auto* add = new PosButton(PosButtonKind::filled, QStringLiteral("เพิ่มรายการ"));
    add->setObjectName(QStringLiteral("purchase-tax-add"));
    add->setMaterialIcon(kAddIcon, 20);
    add->setMinimumTouchSize({56, 56});
    add->setContentPadding({18, 0, 20, 0});
    add->setOnPressed([this] { edit(std::nullopt); });

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.actions = {sort, exportButton};
    PosWorkspaceOptions options;
    options.floatingActionButton = add;
    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("ภาษีซื้อ"), bar), body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    // A store change or a new period redraws the list. The first rebuild comes last because it
    // writes to the labels, list and model created above.
    platform::ProviderContainer& cells = ctx.providers();
    cells.watch(purchaseTaxStoreProvider, this, [this] { rebuild(); });
    cells.watch(reportPeriodProvider, this, [this] { rebuild(); });
    rebuild();
}

PurchaseTaxStore& AdminPurchaseTaxPage::store() const {
    return ctx_->providers().read(purchaseTaxStoreProvider);
}

void AdminPurchaseTaxPage::setSort(PurchaseTaxSort sort) {
    sort_ = sort;
    rebuild();
}

// Applies the same period, search and sort as rebuild, so an export holds what the list shows, in
// the same order.
QList<PurchaseTaxEntry> AdminPurchaseTaxPage::filtered() const {
    return filterPurchaseTaxEntries(store().items(), ctx_->providers().read(reportPeriodProvider),
                                    search_->text(), sort_);
}

// Searches the whole ledger, not just the shown rows, so a supplier from another period is still
// offered.
QList<PurchaseTaxEntry> AdminPurchaseTaxPage::suppliers(
    const QString& typed, const std::optional<QString>& editingId) const {
    return suppliersByTaxId(store().items(), typed, editingId);
}

void AdminPurchaseTaxPage::rebuild() {
    const PurchaseTaxStore& s = store();
    std::optional<QString> status;
    // One status at a time: loading comes before unsynced entries, and the last error shows only
    // when the store is ready and nothing is pending. Without any of these the label is hidden and
    // takes no room.
    if (!s.isReady())
        status = QStringLiteral("กำลังโหลดภาษีซื้อ…");
    else if (s.pendingCount() > 0)
        status = QStringLiteral("บันทึกในเครื่องแล้ว · รอซิงค์ %1 รายการ").arg(s.pendingCount());
    else
        status = s.lastError();
    status_->setText(status.value_or(QString()));
    status_->setVisible(status.has_value());

    const ReportPeriod period = ctx_->providers().read(reportPeriodProvider);
    period_->setText(QStringLiteral("วันที่เอกสาร · ") + period.label());
    const QList<PurchaseTaxEntry> all = s.items();
    shown_ = filterPurchaseTaxEntries(all, period, search_->text(), sort_);
    // Sums only taxable base and VAT; amountNonVat stays out. Credit notes subtract through their
    // sign: 1,000 with 70 and -200 with -14 give 800 and 56 over two entries.
    double base = 0, vat = 0;
    QList<PurchaseTaxRowModel::Row> rows;
    rows.reserve(shown_.size());
    for (const auto& e : shown_) {
        base += e.amountExVat;
        vat += e.vatAmount;
        rows.append(PurchaseTaxRowModel::rowOf(e));
    }
    total_->setText(QStringLiteral("%1 รายการ · ฐานภาษี %2 · VAT %3")
                        .arg(shown_.size())
                        .arg(purchaseTaxMoney(base), purchaseTaxMoney(vat)));
    model_->setRows(std::move(rows));
    list_->setVisible(!shown_.isEmpty());
    empty_->setVisible(shown_.isEmpty());
    // An empty ledger invites a first entry; a ledger whose entries are all filtered out says so
    // instead.
    empty_->setText(all.isEmpty() ? QStringLiteral("กดเพิ่มรายการเพื่อบันทึกใบกำกับภาษีซื้อ")
                                  : QStringLiteral("ไม่มีรายการภาษีซื้อที่ตรงกับช่วงวันที่และคำค้น"));
}

// Shows nothing when no messenger is found for the page.
void AdminPurchaseTaxPage::notice(const QString& text) {
    PosNoticeMessenger* messenger = PosNotice::maybeOf(this);
    if (!messenger) return;
    PosSnackBar bar;
    bar.text = text;
    messenger->showSnackBar(bar);
}

// Nothing opens without a session, whose storeId a new entry needs. runSave asks again, since the
// session may end while the form is open.
void AdminPurchaseTaxPage::edit(std::optional<PurchaseTaxEntry> entry) {
    if (!ctx_->providers().read(sessionProvider)) return;
    platform::detach(runEdit(QPointer<AdminPurchaseTaxPage>(this), std::move(entry)),
                     QStringLiteral("purchase tax edit"));
}

QCoro::Task<void> AdminPurchaseTaxPage::runEdit(QPointer<AdminPurchaseTaxPage> self,
                                                std::optional<PurchaseTaxEntry> entry) {
    const ShopSettings settings = self->ctx_->providers().read(shopSettingsProvider);
    // With VAT disabled in the settings the form still needs a rate and uses 7 percent.
    const double rate = settings.vatEnabled ? settings.vatRate : 0.07;
    const std::optional<QString> editingId =
        entry ? std::optional<QString>(entry->id) : std::nullopt;
    QPointer<AdminPurchaseTaxPage> page = self;
    // The form holds this callback and may call it when the page is gone; it then returns no
    // suggestions. editingId keeps the edited document from being offered to itself.
    PurchaseTaxSuggest suggest = [page, editingId](const QString& digits) {
        return page ? page->suppliers(digits, editingId) : QList<PurchaseTaxEntry>{};
    };
    EngineContext* ctx = self->ctx_;
    auto opened = pushPosPage(self, [ctx, entry, rate, suggest]() -> QWidget* {
        return new PurchaseTaxFormDialog(*ctx, entry, rate, suggest);
    });
    const platform::RouteResult closed = co_await opened;
    const auto result = platform::resultAs<PurchaseTaxFormResult>(closed);
    // Three ways to stop with nothing stored: the page was destroyed, the form was cancelled, or
    // the page is no longer visible.
    if (!self || !result || !self->isVisible()) co_return;

    if (result->kind == PurchaseTaxFormResult::Kind::remove) {
        if (!entry) co_return;
        const QString name = entry->supplierName;
        // The form is already closed here, so the confirmation is opened from the ledger page.
        const platform::RouteResult answer = co_await showFormDialog(self, [name] {
            return posDeleteDialog(QStringLiteral("purchase_tax"), QStringLiteral("ลบรายการภาษีซื้อ?"),
                                   name);
        });
        // A dismissed dialog gives an empty optional, which also differs from true, so only an
        // explicit yes deletes.
        if (!self || platform::resultAs<bool>(answer) != true) co_return;
        QString failure;
        try {
            co_await self->store().remove(entry->id);
        } catch (const std::exception& e) {
            // The log gets the error's type name alone; the readable text goes to the user.
            platform::debugLog(QStringLiteral("purchase tax remove failed: ") +
                               platform::errorTypeName(e));
            failure = errorText(e);
        }
        if (self) self->notice(failure.isEmpty() ? QStringLiteral("ลบรายการแล้ว") : failure);
        co_return;
    }
    co_await runSave(self, entry, result->entry);
}

// self is valid on entry because runEdit tested it just before, and nothing suspends until upsert;
// from there it has to be tested again.
QCoro::Task<void> AdminPurchaseTaxPage::runSave(QPointer<AdminPurchaseTaxPage> self,
                                                std::optional<PurchaseTaxEntry> existing,
                                                PurchaseTaxEntry form) {
    if (form.supplierName.trimmed().isEmpty()) {
        self->notice(QStringLiteral("ใส่ชื่อผู้ขาย / ผู้ให้บริการ"));
        co_return;
    }
    // Three zero amounts are refused, while one non-zero amount is enough: 0, 0 and 250 passes.
    // Absolute values let the negative amounts of a credit note count.
    if (!(std::abs(form.amountExVat) > 0) && !(std::abs(form.vatAmount) > 0) &&
        !(std::abs(form.amountNonVat) > 0)) {
        self->notice(QStringLiteral("ใส่มูลค่าอย่างน้อยหนึ่งช่อง"));
        co_return;
    }
    const SessionPtr session = self->ctx_->providers().read(sessionProvider);
    if (!session) co_return;
    // Starting from the stored entry keeps its id, storeId and createdAt, so an edit does not move
    // it in entry order.
    PurchaseTaxEntry e = existing.value_or(PurchaseTaxEntry{});
    if (!existing) {
        // The first 8 characters of a UUID without braces are its first hex group, so an id has 11
        // characters.
        e.id = QStringLiteral("pt_") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
        e.storeId = session->storeId;
        e.createdAt = self->ctx_->clock().now().toLocal();
    }
    e.invoiceDate = form.invoiceDate;
    e.supplierName = form.supplierName.trimmed();
    e.supplierTaxId = form.supplierTaxId.trimmed();
    e.invoiceNo = form.invoiceNo.trimmed();
    e.description = form.description.trimmed();
    e.note = form.note.trimmed();
    const QString branch = form.branchCode.trimmed();
    e.branchCode = branch.isEmpty() ? QStringLiteral("00000") : branch;
    e.amountExVat = form.amountExVat;
    e.vatAmount = form.vatAmount;
    e.amountNonVat = form.amountNonVat;
    e.isCreditNote = form.isCreditNote;
    bool ok = true;
    try {
        co_await self->store().upsert(e);
    } catch (const std::exception& error) {
        platform::debugLog(QStringLiteral("purchase tax save failed: ") +
                           platform::errorTypeName(error));
        // ok carries the outcome out of the try block, so the page is tested once, before either
        // notice.
        ok = false;
    }
    if (!self) co_return;
    self->notice(!ok        ? QStringLiteral("บันทึกภาษีซื้อไม่สำเร็จ กรุณาลองใหม่")
                 : existing ? QStringLiteral("อัปเดตรายการแล้ว")
                            : QStringLiteral("บันทึกภาษีซื้อแล้ว"));
}

void AdminPurchaseTaxPage::exportCsv() {
    platform::detach(runExport(QPointer<AdminPurchaseTaxPage>(this)),
                     QStringLiteral("purchase tax export"));
}

QCoro::Task<void> AdminPurchaseTaxPage::runExport(QPointer<AdminPurchaseTaxPage> self) {
    // Taken once before the download, so the file, the emptiness check and the count in the notice
    // agree even if the list changes meanwhile.
    const QList<PurchaseTaxEntry> entries = self->filtered();
    if (entries.isEmpty()) {
        self->notice(QStringLiteral("ไม่มีรายการภาษีซื้อที่ตรงกับตัวกรอง"));
        co_return;
    }
    // Nothing has suspended since filtered(), so the file name carries the same period as the
    // entries.
    const ReportPeriod period = self->ctx_->providers().read(reportPeriodProvider);
    const QString name =
        QStringLiteral("purchase-tax-") + period.fileLabel() + QStringLiteral(".csv");
    bool saved = false;
    QString failure;
    try {
        saved = co_await downloadTextFile(self, name, PurchaseTaxCsv::exportEntries(entries));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("purchase tax export failed: ") +
                           platform::errorTypeName(e));
        failure = errorText(e);
    }
    if (!self) co_return;
    // When downloadTextFile returns false without throwing, neither branch applies and no notice
    // appears.
    if (!failure.isEmpty())
        self->notice(failure);
    else if (saved)
        self->notice(QStringLiteral("Export ภาษีซื้อแล้ว %1 รายการ").arg(entries.size()));
}

}  // namespace korvanta
