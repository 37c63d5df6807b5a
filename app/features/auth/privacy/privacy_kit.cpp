/*
 * Builds the small pieces shared by the privacy page's panels: styled labels, a busy bar and a
 * yes-or-no dialog. Error labels and the bar start hidden, and showText() ties a label's
 * visibility to its content. confirmStep() suspends its caller until the dialog is closed and
 * reports the choice as a bool.
 */
#include "app/features/auth/privacy/privacy_kit.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"

namespace korvanta::privacykit {

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 18, 800).applyTo(label);
    return label;
}

QLabel* text(const QString& text, QWidget* parent, int weight) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, weight, 1.4).applyTo(label);
    return label;
}

QLabel* errorText(QWidget* parent, const QString& objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::roseError), 14, 600).applyTo(label);
    // Hidden until there is something to say, so an empty label takes no room in the layout.
    label->hide();
    return label;
}

QProgressBar* progressBar(QWidget* parent, const QString& objectName) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(objectName);
    // Equal minimum and maximum put Qt's bar in its busy mode, which shows activity without a
    // percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->setStyleSheet(
        QStringLiteral("QProgressBar { background: #FFF0F3; border: none; }"
                       "QProgressBar::chunk { background: #C51436; }"));
    bar->hide();
    return bar;
}

// An empty string hides the label, so callers can pass a possibly empty text without a test of
// their own.
void showText(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// Title and body are by value because the coroutine keeps using them after the caller's
// temporaries could be gone.
QCoro::Task<bool> confirmStep(QWidget* context, QString title, QString body) {
    auto* dialog = new QDialog;
    QVBoxLayout* content =
        authkit::frameDialog(dialog, title, 440, true, QStringLiteral("deletion_confirm_dialog"));
    authkit::addText(content, dialog, body);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* no = new PosButton(PosButtonKind::text, QStringLiteral("กลับ"), dialog);
    no->setObjectName(QStringLiteral("deletion_confirm_no"));
    no->setOnPressed([dialog] { authkit::closeDialog(dialog, platform::RouteResult(false)); });
    auto* yes = new PosButton(PosButtonKind::filled, QStringLiteral("ยืนยัน"), dialog);
    yes->setObjectName(QStringLiteral("deletion_confirm_yes"));
    yes->setOnPressed([dialog] { authkit::closeDialog(dialog, platform::RouteResult(true)); });
    buttons->addWidget(no);
    buttons->addWidget(yes);
    // The cast relies on frameDialog() having given the dialog a QVBoxLayout as its top layout.
    static_cast<QVBoxLayout*>(dialog->layout())->addLayout(buttons);
    const platform::RouteResult result = co_await authkit::openDialog(context, dialog, true);
    // Only an explicit yes counts: a result that holds no bool is read as false.
    co_return platform::resultAs<bool>(result).value_or(false);
}

}  // namespace korvanta::privacykit
