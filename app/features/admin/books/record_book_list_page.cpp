/*
 * Builds the common list page and editor form of the record books and runs their asynchronous
 * edit, delete and pull flows. Session changes, typing and finished pulls lead to refresh(), which
 * asks the subclass for rows and hands them to the model, or only marks the page dirty while it is
 * hidden. The flows are static coroutines holding a QPointer, since the page can be destroyed
 * during a wait. Edits and deletes also compare the actor from the start with the current one
 * before they write.
 */
#include "app/features/admin/books/record_book_list_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/domain/store_id.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

namespace {
constexpr auto kCloudDownloadIcon = MaterialIcon(0xE2C0);
}

QLabel* recordBookBadge(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text.isEmpty() ? QStringLiteral("?") : text.left(1), parent);
    label->setObjectName(QStringLiteral("record_badge"));
    label->setFixedSize(40, 40);
    label->setAlignment(Qt::AlignCenter);
    // The radius is half of the fixed 40 px side, which turns the square into a circle; change
    // both together.
    label->setStyleSheet(
        QStringLiteral("QLabel#record_badge { background: %1; color: %2; border-radius: 20px; }")
            .arg(PosTheme::color(PosColors::paleRose).name(),
                 PosTheme::color(PosColors::crimson).name()));
    label->setFont(PosTheme::thai(std::nullopt, 16, 700).font());
    return label;
}

QLabel* recordBookCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(label);
    return label;
}

QLineEdit* recordBookField(const QString& objectName, const QString& label, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setAccessibleName(label);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    return edit;
}

RecordBookEditor::RecordBookEditor(const QString& prefix, QWidget* parent)
    : QWidget(parent), prefix_(prefix) {
    setObjectName(prefix + QStringLiteral("_editor"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(6);
}

QLineEdit* RecordBookEditor::addField(const QString& label, const QString& name,
                                      const QString& value) {
    column_->addWidget(recordBookCaption(label, this));
    QLineEdit* edit = recordBookField(name, label, this);
    edit->setText(value);
    column_->addWidget(edit);
    return edit;
}

// Call once, after the last addField(): the column only appends, so the error line and button land
// below the fields. showError() uses the label made here and must not run earlier.
void RecordBookEditor::finish(QWidget* focus) {
    focus_ = focus;
    error_ = new QLabel(this);
    error_->setObjectName(prefix_ + QStringLiteral("_error"));
    error_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::crimson), 13, 600).applyTo(error_);
    error_->hide();
    column_->addWidget(error_);

    auto* saveButton = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"), this);
    saveButton->setObjectName(prefix_ + QStringLiteral("_save"));
    saveButton->setMinimumTouchSize({0, 48});
    saveButton->setOnPressed([this] { save(); });
    column_->addWidget(saveButton);
}

void RecordBookEditor::showError(const QString& text) {
    error_->setText(text);
    error_->show();
}

void RecordBookEditor::closeWith(std::any draft) {
    // The route is looked up when the form answers; if there is none, the draft is dropped and
    // nothing closes.
    if (platform::Route* route = platform::Route::of(this)) route->close(std::move(draft));
}

void RecordBookEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus is set for the first show only, so showing the form again leaves the cursor where the
    // user put it.
    if (shown_ || !focus_) return;
    shown_ = true;
    // With this as context, Qt drops the timer if the form is destroyed within the 250 ms;
    // isVisible() covers a form that is merely hidden by then.
    QTimer::singleShot(250, this, [this] {
        if (isVisible()) focus_->setFocus(Qt::OtherFocusReason);
    });
}

QString recordBookFailure(const QString& what, const std::exception& e) {
    // A StateError already carries the text to show and is returned unlogged. Other exceptions
    // leave only their type name in the log, and the user gets one fixed text about the local
    // save.
    if (auto* refusal = dynamic_cast<const platform::StateError*>(&e)) return refusal->message();
    platform::debugLog(what + QStringLiteral(" failed (%1)").arg(platform::errorTypeName(e)));
    return QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ");
}

RecordBookListPage::RecordBookListPage(platform::EngineContext& ctx, Texts texts, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), texts_(std::move(texts)) {
    // Refers to the member, because the texts parameter has been moved from by now.
    const QString& p = texts_.prefix;
    setObjectName(p + QStringLiteral("_page"));

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(10);

    search_ = posSearchField(p + QStringLiteral("_search"), texts_.searchHint, body);
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    column->addWidget(search_);

    count_ = new QLabel(body);
    count_->setObjectName(p + QStringLiteral("_count"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 500).applyTo(count_);
    column->addWidget(count_);

    warning_ = new QLabel(body);
    warning_->setObjectName(p + QStringLiteral("_warning"));
    warning_->setWordWrap(true);
    warning_->setStyleSheet(
        QStringLiteral("QLabel { background: #FFF3E0; color: #E65100; "
                       "border: 1px solid #FFB74D; border-radius: 10px; "
                       "padding: 10px; }"));
    column->addWidget(warning_);

    model_ = new RecordBookModel(this);
    view_ = new RecordBookListView(model_, true, body);
    view_->setObjectName(p + QStringLiteral("_rows"));
    view_->setAccessibleName(texts_.title);
    // The floating add button never covers the last row.
    view_->setEndRoom(80);
    view_->setLongPressMs(RecordBookListView::kLongPressMs);
    // The part index is ignored: a tap anywhere on the row counts as the same tap.
    connect(view_, &PosRowListView::partTapped, this, [this](int row, int) { rowTapped(row); });
    connect(view_, &PosRowListView::rowLongPressed, this, [this](int row) { rowLongPressed(row); });
    column->addWidget(view_, 1);

    empty_ = new QLabel(body);
    empty_->setObjectName(p + QStringLiteral("_empty"));
    empty_->setWordWrap(true);
    empty_->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    // The rows and this text have the same stretch, and refresh() shows just one of them, so
    // whichever is visible fills the rest of the column.
    column->addWidget(empty_, 1);

    auto* addButton = new PosButton(PosButtonKind::filled, QStringLiteral("เพิ่ม"));
    addButton->setObjectName(p + QStringLiteral("_add"));
    addButton->setMaterialIcon(MaterialIcon::personAdd, 20);
    addButton->setMinimumTouchSize({56, 56});
    addButton->setContentPadding({18, 0, 20, 0});
    addButton->setOnPressed([this] { addRecord(); });

    pull_ = new PosAppBarIconButton(
        kCloudDownloadIcon, [this] { pullCloud(); }, QStringLiteral("ดึงจากคลาวด์"));
    pull_->setObjectName(p + QStringLiteral("_pull"));
    spinner_ = new PosSpinner(PosTheme::color(PosColors::crimson), 22);
    spinner_->setObjectName(p + QStringLiteral("_pull_spinner"));
    spinner_->hide();
    auto* actions = new QWidget;
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->addWidget(spinner_);
    actionRow->addWidget(pull_);

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.actions = {actions};
    PosWorkspaceOptions options;
    options.floatingActionButton = addButton;
    auto* workspace = new PosWorkspace(new PosChromeAppBar(texts_.title, bar), body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    // Watched last, when the widgets that refresh() touches exist. A login, logout or change of
    // shop then reloads the rows.
    ctx.providers().watch(sessionProvider, this, [this] { refresh(); });
}

RecordBookListPage::~RecordBookListPage() = default;

// Inside a constructor the page is not visible yet, so this only leaves it marked dirty; the first
// showEvent() does the search.
void RecordBookListPage::start() { refresh(); }

QString RecordBookListPage::sessionStoreId() const {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    // This is the id as the session holds it, not normalized; use actor() or inScope() for
    // comparisons.
    return session ? session->storeId : QString();
}

std::optional<RecordBookActor> RecordBookListPage::actor() const {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    if (!session) return std::nullopt;
    // The id is normalized here so that a session written as "081-234-5678" and one written as
    // "0812345678" count as the same shop.
    return RecordBookActor{session->staffId, StoreId::normalized(session->storeId)};
}

bool RecordBookListPage::inScope(const QString& storeId) const {
    const auto now = actor();
    // Without a session nothing is in scope, not even a record whose store id is empty.
    return now && now->storeId == StoreId::normalized(storeId);
}

// Static and given a guarded pointer, so a coroutine can ask after the page is gone and get false.
// Another staff member of the same shop fails too, which keeps a form opened by one person from
// being saved in another's session.
bool RecordBookListPage::sameActor(const QPointer<RecordBookListPage>& self,
                                   const RecordBookActor& actor) {
    if (!self) return false;
    const auto now = self->actor();
    return now && now->staffId == actor.staffId && now->storeId == actor.storeId;
}

void RecordBookListPage::notice(const QString& text) {
    PosNoticeMessenger* messenger = PosNotice::maybeOf(this);
    if (!messenger) return;
    PosSnackBar bar;
    bar.text = text;
    messenger->showSnackBar(bar);
}

// The runEditor() template in the header goes through this plain function, so the header needs no
// declaration of the form opener. The pointer and title are taken by value because the coroutine
// frame must keep them across the wait.
QCoro::Task<std::any> RecordBookListPage::openEditor(QPointer<RecordBookListPage> self,
                                                     QString title, QWidget* editor) {
    auto opened = pushPosForm(self, title, editor);
    co_return co_await opened;
}

// Turns the outcome of a running save into one notice. The page may be gone when the save returns,
// and then only the notice is skipped. Exceptions not derived from std::exception pass on to the
// awaiting caller.
QCoro::Task<void> RecordBookListPage::finishSave(QPointer<RecordBookListPage> self,
                                                 QCoro::Task<void> save, QString what,
                                                 QString done) {
    QString failure;
    try {
        co_await std::move(save);
    } catch (const std::exception& e) {
        failure = recordBookFailure(what, e);
    }
    if (self) self->notice(failure.isEmpty() ? done : failure);
}

// remove is a function and not a task because a QCoro task starts running as soon as it is
// created; the deletion must not begin before the question is answered.
QCoro::Task<void> RecordBookListPage::runDelete(QPointer<RecordBookListPage> self,
                                                RecordBookActor actor, QString prefix,
                                                QString question, QString text,
                                                std::function<QCoro::Task<void>()> remove,
                                                QString what) {
    const platform::RouteResult answer = co_await showFormDialog(
        self, [prefix, question, text] { return posDeleteDialog(prefix, question, text); });
    // Only an explicit true deletes. The actor is compared after the dialog, since the session can
    // change while it is open.
    if (platform::resultAs<bool>(answer) != true || !sameActor(self, actor)) co_return;
    co_await finishSave(self, remove(), std::move(what), QStringLiteral("ลบแล้ว"));
}

void RecordBookListPage::refresh() {
    if (!isVisible()) {
        // Several changes while hidden collapse into one search, made by showEvent() with the
        // session and query of that moment.
        dirty_ = true;
        return;
    }
    dirty_ = false;
    const QString storeId = sessionStoreId();
    model_->setRows(searchRows(storeId, search_->text()));
    const int shown = model_->rowCount();
    count_->setText(QStringLiteral("ทั้งหมด %1 รายการ · ซิงค์ข้ามเครื่องอัตโนมัติ").arg(shown));
    // Read after the search, so that a failure recorded by this very search shows together with
    // its rows.
    const QString failure = lastFailure();
    warning_->setText(failure);
    warning_->setVisible(!failure.isEmpty());
    // An empty list has two explanations: no shop is logged in, or the shop has no rows for this
    // query.
    empty_->setText(storeId.isEmpty() ? QStringLiteral("ยังไม่ได้เข้าสู่ระบบร้าน")
                                      : texts_.emptyWithStore);
    empty_->setVisible(shown == 0);
    view_->setVisible(shown > 0);
}

void RecordBookListPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt marks the widget visible before it delivers this event, so refresh() gets past its
    // visibility check here.
    if (dirty_) refresh();
    // Later shows may reload the rows from the local search but start no further pull.
    if (firstShown_) return;
    firstShown_ = true;
    // After the first frame.
    QTimer::singleShot(0, this, [this] { pullCloud(true); });
}

void RecordBookListPage::setPulling(bool on) {
    pulling_ = on;
    spinner_->setVisible(on);
}

void RecordBookListPage::pullCloud(bool silent) {
    // One pull at a time: a second request is dropped without a notice, because both would share
    // the same flag and spinner and the first to end would clear them for the other.
    if (pulling_) return;
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    if (!session) return;
    // Must come before the pull starts. A task that finishes without waiting runs through
    // runPull() at once; setting the flag afterwards would leave it on and block later pulls.
    setPulling(true);
    // pullStore() is a member call and runs up to its first wait while the page still exists. From
    // then on runPull() reaches the page only through the QPointer.
    platform::detach(
        runPull(QPointer<RecordBookListPage>(this), pullStore(session->storeId), silent),
        texts_.prefix + QStringLiteral(" cloud pull"));
}

QCoro::Task<void> RecordBookListPage::runPull(QPointer<RecordBookListPage> self,
                                              QCoro::Task<RecordBookPullResult> pull, bool silent) {
    RecordBookPullResult result;
    try {
        result = co_await std::move(pull);
    } catch (...) {
        // Without this reset a pull that throws would leave pulling_ set, and pullCloud() would
        // return early from then on. The rethrow passes the error to the detached task's handling.
        if (self) self->setPulling(false);
        throw;
    }
    if (!self) co_return;
    self->setPulling(false);
    // Done for silent and failed pulls too, since either may have changed the rows or the warning.
    // It reads the session again, so after a change of shop the rows are those of the current one.
    self->refresh();
    if (silent) co_return;
    // On success the pull's own message wins over the count text; on failure its message is shown
    // as it stands.
    if (result.ok)
        self->notice(result.message.isEmpty() ? self->texts_.syncedNotice.arg(result.count)
                                              : result.message);
    else
        self->notice(result.message);
}

}  // namespace korvanta
