/*
 * Shows a shop's expenses with search, period and category filters, a count and sum of what is
 * shown, and ways to add, change, delete and sync. Data flows from the ExpenseStore into the list
 * model through reload(), while render() applies the filters and updates the labels. Changes go to
 * the store, whose provider then triggers reload(), so no action edits the rows itself. While the
 * page is hidden, both methods merely set dirty_, and showEvent() catches up. Work that waits on
 * the store or a dialog holds the page through a QPointer, since the page can close in between.
 */
#include "app/features/admin/expenses/admin_expenses_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/report_period.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/report_kit.h"
#include "app/features/admin/expenses/expense_editor_sheet.h"
#include "app/features/admin/expenses/expense_list.h"
#include "app/services/books/expense_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr auto kSyncIcon = MaterialIcon(0xE627);
constexpr auto kAddIcon = MaterialIcon(0xE145);

ExpenseStore& storeOf(EngineContext& ctx) { return ctx.providers().read(expenseStoreProvider); }

SessionPtr sessionOf(EngineContext& ctx) { return ctx.providers().read(sessionProvider); }

// Without a messenger around the page the notice is dropped.
void showNotice(QWidget* page, const QString& text) {
    PosNoticeMessenger* messenger = PosNotice::maybeOf(page);
    if (!messenger) return;
    PosSnackBar bar;
    bar.text = text;
    messenger->showSnackBar(bar);
}

}  // namespace

void registerAdminExpensesPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/expenses"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminExpensesPage(engine);
                      });
}

AdminExpensesPage::AdminExpensesPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("expenses_page"));

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 0);
    column->setSpacing(10);

    search_ = posSearchField(QStringLiteral("expenses_search"),
                             QStringLiteral("ค้นหาหัวข้อ / หมายเหตุ / ผู้บันทึก"), body);
    // Search text narrows rows that are already loaded, so render() is enough and the store isn't
    // read again.
    connect(search_, &QLineEdit::textChanged, this, [this] { render(); });
    column->addWidget(search_);

    period_ = new ReportPeriodSelector(ctx, body);
    period_->setObjectName(QStringLiteral("expenses_period"));
    column->addWidget(period_);

    // One scrolling row: every category, then each one.
    auto* chipStrip = new QScrollArea(body);
    chipStrip->setObjectName(QStringLiteral("expenses_chips"));
    chipStrip->setFrameShape(QFrame::NoFrame);
    chipStrip->setWidgetResizable(true);
    chipStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    chipStrip->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    chipStrip->viewport()->setAutoFillBackground(false);
    auto* chipRow = new QWidget;
    chipRow->setAutoFillBackground(false);
    auto* chipLayout = new QHBoxLayout(chipRow);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(8);
    // The click handler copies category, because this helper's parameters are gone by the time a
    // chip is clicked.
    const auto addChip = [&](const QString& label, const QString& name,
                             std::optional<ExpenseCategory> category) {
        auto* chip = new PosChip(label, std::nullopt, chipRow);
        chip->setObjectName(QStringLiteral("expenses_chip_") + name);
        connect(chip, &QAbstractButton::clicked, this,
                [this, category] { selectCategory(category); });
        chipLayout->addWidget(chip);
        chips_.append(chip);
    };
    // The order matters to selectCategory(): the chip for all categories has index 0, and the
    // others follow kExpenseCategoryNames from index 1.
    addChip(QStringLiteral("ทุกหมวด"), QStringLiteral("all"), std::nullopt);
    for (const auto& [category, name] : kExpenseCategoryNames)
        addChip(expenseCategoryLabel(category), QLatin1String(name), category);
    chipLayout->addStretch(1);
    chipStrip->setWidget(chipRow);
    // Measured after the chips are added, as the size hint depends on them. A hint of 40 gives a
    // strip of 52, the extra 12 being left below or around the row.
    chipStrip->setFixedHeight(chipRow->sizeHint().height() + 12);
    column->addWidget(chipStrip);

    auto* totals = new QWidget(body);
    totals->setObjectName(QStringLiteral("expenses_totals"));
    // The selector names this one widget, so the background and rounded corners don't spread to
    // the labels inside. It has to match the object name set above.
    totals->setStyleSheet(
        QStringLiteral("QWidget#expenses_totals { background: %1; border-radius: 14px; }")
            .arg(PosTheme::color(PosColors::paleRose).name()));
    auto* totalsRow = new QHBoxLayout(totals);
    totalsRow->setContentsMargins(14, 10, 14, 10);
    count_ = new QLabel(totals);
    count_->setObjectName(QStringLiteral("expenses_count"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 600).applyTo(count_);
    sum_ = new QLabel(totals);
    sum_->setObjectName(QStringLiteral("expenses_sum"));
    PosTheme::thai(PosTheme::color(PosColors::crimson), 18, 800).applyTo(sum_);
    totalsRow->addWidget(count_, 1);
    totalsRow->addWidget(sum_);
    column->addWidget(totals);

    warning_ = new QLabel(QStringLiteral("ค่าใช้จ่ายยังซิงค์ไม่สำเร็จ · แสดงรายการในเครื่อง"), body);
    warning_->setObjectName(QStringLiteral("expenses_warning"));
    warning_->setWordWrap(true);
    warning_->setStyleSheet(
        QStringLiteral("QLabel { background: #FFF3E0; color: #E65100; "
                       "border: 1px solid #FFB74D; border-radius: 10px; padding: 10px; }"));
    warning_->hide();
    column->addWidget(warning_);

    model_ = new ExpenseListModel(this);
    view_ = new ExpenseListView(model_, body);
    view_->setObjectName(QStringLiteral("expenses_rows"));
    view_->setAccessibleName(QStringLiteral("บันทึกค่าใช้จ่าย"));
    connect(view_, &PosRowListView::partTapped, this, [this](int row, int part) {
        if (row < 0 || row >= model_->rowCount()) return;
        // A copy, because the editor and the delete dialog outlast this call while the model's
        // rows may be replaced.
        const ShopExpense expense = model_->expenseAt(row);
        // A tap on any part other than the delete part opens the editor.
        if (part == ExpenseListView::kDeletePart)
            confirmDelete(expense);
        else
            openEditor(expense);
    });
    column->addWidget(view_, 1);

    empty_ = new QLabel(QStringLiteral("ไม่มีค่าใช้จ่ายในช่วงวันที่เลือก"), body);
    empty_->setObjectName(QStringLiteral("expenses_empty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    // Has the same stretch as the list: render() shows one of the two, and that one fills the
    // space.
    column->addWidget(empty_, 1);

    auto* add = new PosButton(PosButtonKind::filled, QStringLiteral("เพิ่มรายการ"));
    add->setObjectName(QStringLiteral("expenses_add"));
    add->setMaterialIcon(kAddIcon, 20);
    add->setMinimumTouchSize({56, 56});
    add->setContentPadding({18, 0, 20, 0});
    add->setOnPressed([this] { openEditor(std::nullopt); });

    auto* sync = new PosAppBarIconButton(
        kSyncIcon, [this] { refresh(); }, QStringLiteral("ซิงค์ค่าใช้จ่าย"));
    sync->setObjectName(QStringLiteral("expenses_sync"));
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.actions = {sync};
    PosWorkspaceOptions options;
    options.floatingActionButton = add;
    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("บันทึกค่าใช้จ่าย"), bar), body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    auto& cells = ctx.providers();
    // A change of store data or session needs the rows loaded again; a change of period just
    // filters the loaded ones.
    cells.watch(expenseStoreProvider, this, [this] { reload(); });
    cells.watch(sessionProvider, this, [this] { reload(); });
    cells.watch(reportPeriodProvider, this, [this] { render(); });
    // Marks the first chip. The page isn't visible yet, so the render() inside only sets dirty_,
    // and the first showing loads the rows.
    selectCategory(std::nullopt);
    // One pull right after the current work.
    QTimer::singleShot(0, this, [this] { refresh(); });
}

AdminExpensesPage::~AdminExpensesPage() = default;

// Reads the session at each call, so a change of shop is picked up; an empty string means no
// session.
QString AdminExpensesPage::sessionStoreId() const {
    const SessionPtr session = sessionOf(*ctx_);
    return session ? session->storeId : QString();
}

void AdminExpensesPage::selectCategory(std::optional<ExpenseCategory> category) {
    category_ = category;
    // Chip i stands for entry i - 1 of the names: chip 2 is compared with
    // kExpenseCategoryNames[1]. Chip 0 is selected exactly when no category is given, so one chip
    // is marked at a time.
    for (qsizetype i = 0; i < chips_.size(); ++i)
        chips_[i]->setSelected(
            i == 0 ? !category : category && kExpenseCategoryNames[i - 1].first == *category);
    render();
}

// Loads the shop's expenses and then filters them. Hidden, it leaves the model as it is and
// postpones the work; without a shop the model is emptied, so rows of an earlier session don't
// linger.
void AdminExpensesPage::reload() {
    if (!isVisible()) {
        dirty_ = true;
        return;
    }
    const QString storeId = sessionStoreId();
    model_->setExpenses(storeId.isEmpty() ? QList<ShopExpense>()
                                          : storeOf(*ctx_).forStore(storeId));
    render();
}

// Filters and redraws what the model already holds. Hidden, it marks the page dirty, and the
// reload() at the next showing covers the missed filter change too.
void AdminExpensesPage::render() {
    if (!isVisible()) {
        dirty_ = true;
        return;
    }
    dirty_ = false;
    // The filter has to be set first, because the count and the sum below are read from the
    // filtered rows.
    model_->setFilter({category_, ctx_->providers().read(reportPeriodProvider), search_->text()});
    const int shown = model_->rowCount();
    count_->setText(QStringLiteral("รวม %1 รายการ").arg(shown));
    // The sum is held in hundredths and divided for display: 12345 becomes 123.45.
    sum_->setText(formatAdminMoney(double(model_->shownSatang()) / 100.0) + QStringLiteral(" บาท"));
    const std::optional<ShopCloudSyncResult> last = storeOf(*ctx_).lastCloudResult();
    // Stays hidden until there is a cloud result, and after one that was ok.
    warning_->setVisible(last && !last->ok);
    view_->setVisible(shown > 0);
    empty_->setVisible(shown == 0);
}

void AdminExpensesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The widget already counts as visible here, so reload() does its work instead of postponing
    // it again.
    if (dirty_) reload();
}

void AdminExpensesPage::refresh() {
    platform::detach(runRefresh(QPointer<AdminExpensesPage>(this)),
                     QStringLiteral("expenses pull"));
}

// The page is used before the await and not after it. New rows arrive through the watch on the
// store's provider, not from this coroutine.
QCoro::Task<void> AdminExpensesPage::runRefresh(QPointer<AdminExpensesPage> self) {
    if (!self) co_return;
    const QString storeId = self->sessionStoreId();
    if (storeId.isEmpty()) co_return;
    // A failed pull shows through the warning line only.
    co_await storeOf(*self->ctx_).pullFromCloud(storeId);
}

void AdminExpensesPage::openEditor(std::optional<ShopExpense> existing) {
    const SessionPtr session = sessionOf(*ctx_);
    EngineContext* ctx = ctx_;
    QPointer<AdminExpensesPage> self(this);
    // The save callback copies the engine pointer, the guarded page and the expense, so a save
    // doesn't depend on this page still being open. Without a session the staff name is empty.
    auto* sheet =
        new ExpenseEditorSheet(existing, session ? session->staffName : QString(),
                               ctx->clock().now(), [ctx, self, existing](ExpenseDraft draft) {
                                   return saveDraft(ctx, self, existing, std::move(draft));
                               });
    (void)pushPosFullScreen(
        this, existing ? QStringLiteral("แก้ไขค่าใช้จ่าย") : QStringLiteral("บันทึกค่าใช้จ่าย"), sheet);
}

// If the store throws, the exception leaves through the returned task and the success notice is
// skipped.
QCoro::Task<void> AdminExpensesPage::saveDraft(EngineContext* ctx, QPointer<AdminExpensesPage> self,
                                               std::optional<ShopExpense> existing,
                                               ExpenseDraft d) {
    ExpenseStore& store = storeOf(*ctx);
    if (existing) {
        // Starts from the stored expense, so whatever the draft doesn't cover, such as the id, is
        // kept. A new editable field has to be copied here and passed to add() below.
        ShopExpense changed = *existing;
        changed.title = d.title;
        changed.amount = d.amount;
        changed.spentAt = d.spentAt;
        changed.category = d.category;
        changed.payMethod = d.payMethod;
        changed.note = d.note;
        changed.actor = d.actor;  // an emptied recorder stays empty
        co_await store.update(std::move(changed));
    } else {
        // The session is read at saving, not when the sheet was opened, so the expense goes to the
        // shop signed in at that moment.
        const SessionPtr session = sessionOf(*ctx);
        const QString storeId = session ? session->storeId : QString();
        // A new expense with no recorder takes the signed-in staff name, unlike an edited one:
        // with "Nok" signed in, an empty field is added as "Nok" but updated as empty.
        const QString actor =
            d.actor.isEmpty() ? (session ? session->staffName : QString()) : d.actor;
        co_await store.add(storeId, d.title, d.amount, d.spentAt, d.category, d.payMethod, d.note,
                           actor);
    }
    // The page may have closed during the save; the expense is stored either way and just the
    // notice is left out.
    if (self)
        showNotice(self,
                   existing ? QStringLiteral("แก้ไขรายการแล้ว") : QStringLiteral("บันทึกค่าใช้จ่ายแล้ว"));
}

void AdminExpensesPage::confirmDelete(ShopExpense expense) {
    platform::detach(runDelete(QPointer<AdminExpensesPage>(this), std::move(expense)),
                     QStringLiteral("expense delete"));
}

QCoro::Task<void> AdminExpensesPage::runDelete(QPointer<AdminExpensesPage> self,
                                               ShopExpense expense) {
    const QString text =
        expense.title + u'\n' + formatAdminMoney(expense.amount) + QStringLiteral(" บาท");
    // The dialog's builder holds its own copy of the text.
    const platform::RouteResult answer = co_await showFormDialog(self, [text] {
        return posDeleteDialog(QStringLiteral("expense"), QStringLiteral("ลบรายการค่าใช้จ่าย?"), text);
    });
    // The page is checked first, as it may have closed behind the dialog. Anything but a true
    // answer, including a dismissed dialog, deletes nothing.
    if (!self || platform::resultAs<bool>(answer) != true) co_return;
    try {
        co_await storeOf(*self->ctx_).remove(expense.id);
    } catch (const platform::StateError& e) {
        if (self) showNotice(self, e.message());
    }
}

}  // namespace korvanta
