/*
 * Opens pages, forms and dialogs on a navigator and hands their closing result back as an
 * awaitable. The page openers first resolve the navigator near the context and then push one
 * widget. showFormDialog goes to the root navigator instead and waits twice: for the route's
 * result, then for the dialog's destruction. posDeleteDialog builds a question whose two buttons
 * answer through closeFormDialog, which picks between closing a route and ending a plain dialog.
 */
#include "app/core/ui/pos_openers.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_form_page.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "platform/errors/errors.h"
#include "platform/router/navigator.h"

namespace korvanta {

using platform::Navigator;
using platform::RouteResult;
using platform::SharedTask;

namespace {

// Throws instead of returning null. The openers call it before they run a builder or create a
// page, so a missing navigator leaves no half-built page behind.
Navigator& navigatorOf(QWidget* context) {
    Navigator* nav = Navigator::of(context);
    if (!nav) throw platform::StateError(QStringLiteral("No navigator above this page"));
    return *nav;
}

}  // namespace

SharedTask<RouteResult> pushPosPage(QWidget* context, const PosPageBuilder& builder) {
    Navigator& nav = navigatorOf(context);
    return nav.push(builder());
}

SharedTask<RouteResult> pushPosForm(QWidget* context, const QString& title, QWidget* body) {
    Navigator& nav = navigatorOf(context);
    return nav.push(new PosFormPage(title, body));
}

SharedTask<RouteResult> showPosSelectionPageRaw(QWidget* context, const QString& title,
                                                const PosBodyBuilder& builder) {
    Navigator& nav = navigatorOf(context);
    // The page wants its body at construction, but the builder wants the page. An empty holder
    // breaks the circle: it goes into the page first and receives the built body afterwards.
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("pos_selection_body"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new PosFormPage(title, holder);
    // An unset builder or a null body leaves the page open with an empty holder.
    if (QWidget* body = builder ? builder(page) : nullptr) layout->addWidget(body);
    return nav.push(page);
}

SharedTask<RouteResult> pushPosFullScreen(QWidget* context, const QString& title, QWidget* body) {
    Navigator& nav = navigatorOf(context);
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::page);
    return nav.push(new PosWorkspace(new PosChromeAppBar(title, bar), body, options));
}

// The builder is taken by value so the coroutine frame owns it. context is used only before the
// first co_await, so it may disappear while the dialog is open. A throw in here reaches the caller
// when it awaits the task.
QCoro::Task<RouteResult> showFormDialog(QWidget* context, PosDialogBuilder builder) {
    Navigator* root = Navigator::rootOf(context);
    if (!root) throw platform::StateError(QStringLiteral("No navigator above this page"));
    QDialog* dialog = builder();
    // A builder may decline by returning null; the caller then gets the same empty result as for a
    // dialog closed without an answer.
    if (!dialog) co_return RouteResult{};
    // The look of the window the dialog was asked from.
    if (QWidget* window = context ? context->window() : nullptr) {
        // A style sheet the dialog set itself wins, as in posDeleteDialog; palette and font are
        // replaced in any case.
        if (dialog->styleSheet().isEmpty()) dialog->setStyleSheet(window->styleSheet());
        dialog->setPalette(window->palette());
        dialog->setFont(window->font());
    }
    // Connected before the dialog is shown, so its destruction cannot be missed. The lambdas
    // complete copies of gone while the coroutine awaits the original, which relies on copies
    // sharing one state. A dialog kept alive after closing would hold the caller at the second
    // co_await.
    platform::Completer<void> gone;
    // destroyed() comes from inside the widget's destructor: resume the
    // caller on the next turn, once the dialog is fully gone.
    QObject::connect(dialog, &QObject::destroyed, [gone]() mutable {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [gone]() mutable { gone.complete(); },
            Qt::QueuedConnection);
    });
    platform::RouteSettings settings;
    settings.barrierDismissible = true;
    const RouteResult result = co_await root->showDialog(dialog, settings);
    // The dialog widget leaves on the next event-loop turn.
    co_await gone.future();
    co_return result;
}

void closeFormDialog(QDialog* dialog, bool answer) {
    // Route::of may find the route of a page that merely contains the dialog. Checking the kind
    // and the widget keeps an answer from closing that page.
    if (platform::Route* route = platform::Route::of(dialog);
        route && route->kind() == platform::RouteKind::dialog && route->widget() == dialog) {
        route->close(platform::RouteResult(answer));
        return;
    }
    dialog->done(answer ? QDialog::Accepted : QDialog::Rejected);
}

// The dialog is returned without a parent, so it belongs to the caller until something shows it.
QDialog* posDeleteDialog(const QString& key, const QString& title, const QString& text) {
    auto* dialog = new QDialog;
    const QString name = key + QStringLiteral("_delete_dialog");
    dialog->setObjectName(name);
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(420);
    // The #name selector limits the background and radius to the dialog itself, not its labels and
    // buttons. It must match the object name set above.
    dialog->setStyleSheet(QStringLiteral("QDialog#%1 { background: #FFFFFF; border-radius: %2px; }")
                              .arg(name)
                              .arg(PosTheme::kDialogRadius));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, dialog);
    PosTheme::thai(PosTheme::color(PosColors::ink), 20, 800).applyTo(heading);
    layout->addWidget(heading);
    auto* body = new QLabel(text, dialog);
    body->setObjectName(key + QStringLiteral("_delete_text"));
    body->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15).applyTo(body);
    layout->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Captures the dialog pointer by value because the handlers outlive this function; the buttons
    // are children of the dialog, so they do not outlive it.
    const auto closeWith = [dialog](bool answer) { closeFormDialog(dialog, answer); };
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), dialog);
    cancel->setObjectName(key + QStringLiteral("_delete_cancel"));
    cancel->setOnPressed([closeWith] { closeWith(false); });
    auto* confirm = new PosButton(PosButtonKind::filled, QStringLiteral("ลบ"), dialog);
    confirm->setObjectName(key + QStringLiteral("_delete_confirm"));
    confirm->setOnPressed([closeWith] { closeWith(true); });
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addLayout(row);
    return dialog;
}

}  // namespace korvanta
