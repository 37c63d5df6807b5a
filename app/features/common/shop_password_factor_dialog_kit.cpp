/*
 * Builds the common pieces of the authentication dialogs and runs their life on the navigator.
 * frameDialog sets up the outer layout and returns an inner one, which callers fill through
 * addField, addText and addErrorLine. openDialog shows the finished dialog and waits both for its
 * route's result and for the widget's destruction. closeDialog is the other end of that path,
 * handing the value to the route openDialog is waiting on.
 */
#include "app/features/common/shop_password_factor_dialog_kit.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/ui/committed_digits_formatter.h"
#include "app/core/ui/pos_theme.h"
#include "platform/errors/errors.h"
#include "platform/router/navigator.h"

namespace korvanta::authkit {

QVBoxLayout* frameDialog(QDialog* dialog, const QString& title, int maxWidth, bool scrollable,
                         const QString& objectName) {
    dialog->setObjectName(objectName);
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    dialog->setMaximumWidth(maxWidth);
    // The floor of 320 gives way to a smaller maximum: 440 allows widths from 320 to 440, while
    // 280 fixes the width at 280.
    dialog->setMinimumWidth(std::min(maxWidth, 320));
    dialog->resize(maxWidth, dialog->height());
    // The id selector keeps the background and rounding off the child widgets, so objectName must
    // be usable as a style sheet id.
    dialog->setStyleSheet(QStringLiteral("QDialog#%1 { background: #FFFFFF; border-radius: %2px; }")
                              .arg(objectName)
                              .arg(PosTheme::kDialogRadius));
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(24, 24, 24, 16);
    outer->setSpacing(12);
    auto* heading = new QLabel(title, dialog);
    heading->setObjectName(objectName + QStringLiteral("_title"));
    heading->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 20, 800).applyTo(heading);
    outer->addWidget(heading);
    if (!scrollable) {
        auto* content = new QVBoxLayout;
        content->setSpacing(10);
        outer->addLayout(content);
        outer->addStretch(1);
        return content;
    }
    auto* scroll = new QScrollArea(dialog);
    // The body follows the viewport's width, so long labels wrap; with the horizontal bar switched
    // off, wider content would be cut.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setObjectName(objectName + QStringLiteral("_body"));
    // The dialog is white; the viewport would paint the page colour.
    for (QWidget* w : {static_cast<QWidget*>(scroll->viewport()), body}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, PosTheme::color(PosColors::white));
        w->setPalette(p);
        w->setAutoFillBackground(true);
    }
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(0, 0, 6, 0);
    content->setSpacing(10);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    return content;
}

QLineEdit* addField(QVBoxLayout* layout, QWidget* parent, const FieldOptions& field) {
    auto* caption = new QLabel(field.label, parent);
    caption->setObjectName(field.objectName + QStringLiteral("_label"));
    caption->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(caption);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(field.objectName);
    edit->setAccessibleName(field.label);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    caption->setBuddy(edit);
    if (field.maxLength > 0) edit->setMaxLength(field.maxLength);
    // Without a limit the formatter gets 32767, the length a QLineEdit allows by default.
    if (field.digitsOnly)
        CommittedDigitsFormatter(field.maxLength > 0 ? field.maxLength : 32767).attachTo(edit);
    if (field.hidden) edit->setEchoMode(QLineEdit::Password);
    Qt::InputMethodHints hints = Qt::ImhNone;
    if (field.numericKeyboard) hints |= Qt::ImhDigitsOnly;
    if (field.phoneKeyboard) hints |= Qt::ImhDialableCharactersOnly;
    // setInputMethodHints below replaces the whole set, including what setEchoMode put there for a
    // password, so a hidden field has to state its hints again here.
    if (field.noSuggestions || field.hidden)
        hints |= Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    if (field.hidden) hints |= Qt::ImhSensitiveData | Qt::ImhHiddenText;
    edit->setInputMethodHints(hints);
    layout->addWidget(caption);
    layout->addWidget(edit);
    return edit;
}

QLabel* addErrorLine(QVBoxLayout* layout, QWidget* parent, const QString& objectName, bool bold,
                     bool centred) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    if (centred) label->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::roseError), 14, bold ? 700 : 500).applyTo(label);
    // A hidden label takes no room in the layout; showError reveals it once there is text.
    label->hide();
    layout->addWidget(label);
    return label;
}

// An empty text hides the line again, so the same call also clears an error.
void showError(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

QLabel* addText(QVBoxLayout* layout, QWidget* parent, const QString& text, int size, int weight) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), size, weight).applyTo(label);
    layout->addWidget(label);
    return label;
}

void closeDialog(QDialog* dialog, platform::RouteResult value) {
    if (platform::Route* route = platform::Route::of(dialog)) {
        // The route found may belong to a page that merely contains the dialog. Closing it then
        // would take the page away, so the kind and the widget must both match.
        if (route->kind() == platform::RouteKind::dialog && route->widget() == dialog) {
            route->close(std::move(value));
            return;
        }
    }
    // Without a route the value itself is lost; only its presence survives, as Accepted or
    // Rejected.
    dialog->done(value.has_value() ? QDialog::Accepted : QDialog::Rejected);
}

QCoro::Task<platform::RouteResult> openDialog(QWidget* context, QDialog* dialog,
                                              bool barrierDismissible) {
    platform::Navigator* root = platform::Navigator::rootOf(context);
    if (!root) {
        // The dialog belongs to this function from the call on, so it is deleted before the throw.
        delete dialog;
        throw platform::StateError(QStringLiteral("No navigator above this page"));
    }
    // A dialog without a parent would start from the application's palette and font; these come
    // from the window it opens over.
    if (QWidget* window = context->window()) {
        dialog->setPalette(window->palette());
        dialog->setFont(window->font());
    }
    platform::Completer<void> gone;
    // Connected before the dialog is shown, so its destruction cannot be missed. The queued call
    // completes the future from the event loop, after the destructor has finished, and not in the
    // middle of it.
    QObject::connect(dialog, &QObject::destroyed, [gone]() mutable {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [gone]() mutable { gone.complete(); },
            Qt::QueuedConnection);
    });
    platform::RouteSettings settings;
    settings.barrierDismissible = barrierDismissible;
    settings.name = dialog->objectName();
    auto task = root->showDialog(dialog, settings);
    const platform::RouteResult result = co_await task;
    // The caller resumes only once the dialog object is destroyed. A dialog that is closed but
    // kept alive would leave it waiting.
    co_await gone.future();
    co_return result;
}

}  // namespace korvanta::authkit
