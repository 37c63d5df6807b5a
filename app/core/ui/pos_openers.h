#pragma once
// Openers of pages and dialogs. Each answers the result the page or dialog
// closes with (empty when it was closed without one). No nested event loop:
// pages are pushed and dialogs opened with open() by the navigator.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "platform/async/async.h"
#include "platform/router/route.h"

class QDialog;
class QWidget;

namespace korvanta {

using PosPageBuilder = std::function<QWidget*()>;
// Builds a body inside page (the new page's widget, for Route::of).
using PosBodyBuilder = std::function<QWidget*(QWidget* page)>;
using PosDialogBuilder = std::function<QDialog*()>;

// Pushes the builder's page on the navigator nearest to context. Throws a
// StateError when context has no navigator.
platform::SharedTask<platform::RouteResult> pushPosPage(QWidget* context,
                                                        const PosPageBuilder& builder);
// Pushes a PosFormPage of title and body.
platform::SharedTask<platform::RouteResult> pushPosForm(QWidget* context, const QString& title,
                                                        QWidget* body);
// pushPosForm with a body the builder makes in the new page.
platform::SharedTask<platform::RouteResult> showPosSelectionPageRaw(QWidget* context,
                                                                    const QString& title,
                                                                    const PosBodyBuilder& builder);
// The selection the page closes with; none when the user goes back.
template <typename T>
QCoro::Task<std::optional<T>> showPosSelectionPage(QWidget* context, QString title,
                                                   PosBodyBuilder builder) {
    auto task = showPosSelectionPageRaw(context, title, builder);
    const platform::RouteResult result = co_await task;
    co_return platform::resultAs<T>(result);
}
// Pushes a PosWorkspace with a white PosChromeAppBar of title over body.
platform::SharedTask<platform::RouteResult> pushPosFullScreen(QWidget* context,
                                                              const QString& title, QWidget* body);
// Shows the builder's dialog on the root navigator (a barrier tap closes
// it), in the look of context's window. Completes after the dialog has
// left the screen.
QCoro::Task<platform::RouteResult> showFormDialog(QWidget* context, PosDialogBuilder builder);

// Closes a question dialog with answer: its route when showFormDialog opened
// it, else the dialog itself (Accepted for true).
void closeFormDialog(QDialog* dialog, bool answer);

// A question before deleting, for showFormDialog: title, text, "ยกเลิก"
// answering false and "ลบ" answering true. Its parts are named key +
// "_delete_dialog", "_delete_text", "_delete_cancel" and "_delete_confirm".
QDialog* posDeleteDialog(const QString& key, const QString& title, const QString& text);

}  // namespace korvanta
