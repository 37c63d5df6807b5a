/*
 * Asks the cashier for a 1-based position and hands it back to an awaiting caller.
 * promptMovePosition builds the dialog on a route, the field takes digits only, and submit is the
 * one way to an answer: it parses the text against the count, then closes the route with the
 * number. Cancel closes the same route without a value. When no route holds the dialog, both fall
 * back to the plain QDialog accept and reject, and chosen() carries the answer.
 */
#include "app/features/till/shelf/shelf_position_prompt.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "platform/router/route.h"

namespace korvanta {

namespace {

// The pattern also matches an empty text, so the validator lets the cashier clear the field while
// typing; parsePosition turns the empty text down on its own. Without Unicode properties, \d
// matches the ASCII digits only.
const QRegularExpression& digitsOnly() {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("\\d*")));
    return re;
}

}  // namespace

MovePositionDialog::MovePositionDialog(const QString& title, int current, int count,
                                       QWidget* parent)
    : QDialog(parent), count_(count) {
    setObjectName(QStringLiteral("move_position_dialog"));
    setWindowTitle(title);
    setMinimumWidth(320);
    setMaximumWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("move_position_title"));
    heading->setWordWrap(true);
    PosTextStyle::of(PosTheme::color(PosColors::ink), 18, 700).applyTo(heading);
    column->addWidget(heading);

    auto* hint = new QLabel(QStringLiteral("กรอกตำแหน่งที่ต้องการ (1–%1)").arg(count), this);
    hint->setObjectName(QStringLiteral("move_position_hint"));
    PosTextStyle::of(PosTheme::color(PosColors::slate), 13).applyTo(hint);
    column->addWidget(hint);

    auto* label = new QLabel(QStringLiteral("ตำแหน่ง"), this);
    PosTextStyle::of(PosTheme::color(PosColors::ink), 13, 600).applyTo(label);
    column->addWidget(label);
    field_ = new QLineEdit(QString::number(current), this);
    field_->setObjectName(QStringLiteral("move_position_field"));
    field_->setAccessibleName(QStringLiteral("ตำแหน่ง"));
    // The validator limits the characters, not the range: 0 or a number above the count can stand
    // in the field until submit checks it.
    field_->setValidator(new QRegularExpressionValidator(digitsOnly(), field_));
    field_->setInputMethodHints(Qt::ImhDigitsOnly);
    field_->setMinimumHeight(PosTheme::kControlHeight);
    field_->installEventFilter(this);
    label->setBuddy(field_);
    column->addWidget(field_);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), this);
    cancel->setObjectName(QStringLiteral("move_position_cancel"));
    // Closing without a value is what makes the awaiting caller see no answer.
    cancel->setOnPressed([this] {
        if (platform::Route* route = platform::Route::of(this))
            route->close();
        else
            reject();
    });
    auto* move = new PosButton(PosButtonKind::filled, QStringLiteral("ย้าย"), this);
    move->setObjectName(QStringLiteral("move_position_confirm"));
    move->setOnPressed([this] { submit(false); });
    actions->addWidget(cancel);
    actions->addWidget(move);
    column->addLayout(actions);

    // Focus once the dialog is on screen.
    QMetaObject::invokeMethod(
        field_,
        [f = field_] {
            // Selecting the text lets the first typed digit replace the current position instead
            // of being added to it.
            f->setFocus();
            f->selectAll();
        },
        Qt::QueuedConnection);
}

// With a count of 12, " 07 " gives 7, while "0", "13" and an empty text give none. A digit run too
// long for an int fails in toInt and gives none as well. A count below 1 refuses every input.
std::optional<int> MovePositionDialog::parsePosition(const QString& text, int count) {
    const QString t = text.trimmed();
    if (!digitsOnly().match(t).hasMatch() || t.isEmpty()) return std::nullopt;
    bool ok = false;
    const int p = t.toInt(&ok);
    if (!ok || p < 1 || p > count) return std::nullopt;
    return p;
}

// Runs before the field sees the event. Enter is consumed, so neither the line edit nor the
// dialog's own Enter handling acts on it. The selection after a click on a zero is queued because
// the field has yet to process the release itself.
bool MovePositionDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                submit(true);
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // A zero is replaced, not edited.
            if (field_->text().trimmed() == QStringLiteral("0"))
                QMetaObject::invokeMethod(
                    field_, [f = field_] { f->selectAll(); }, Qt::QueuedConnection);
        }
    }
    return QDialog::eventFilter(watched, event);
}

// A refused text leaves the dialog open with the text as typed. The button explains the range in a
// notice, while Enter stays silent.
void MovePositionDialog::submit(bool fromEnter) {
    const std::optional<int> p = parsePosition(field_->text(), count_);
    if (!p) {
        if (fromEnter) return;
        // The pointer turns null when the asking widget is destroyed; the dialog itself is then
        // the place to look for a messenger.
        QWidget* from = noticeContext_ ? noticeContext_.data() : this;
        if (PosNoticeMessenger* notice = PosNotice::maybeOf(from)) {
            PosSnackBar bar;
            bar.text = QStringLiteral("ใส่ตัวเลข 1–%1").arg(count_);
            bar.durationMs = kNoticeMs;
            notice->showSnackBar(bar);
        }
        return;
    }
    // Stored before closing, so that chosen() already holds the answer for code that runs on the
    // close.
    chosen_ = p;
    if (platform::Route* route = platform::Route::of(this))
        route->close(*p);
    else
        accept();
}

QCoro::Task<std::optional<int>> promptMovePosition(QWidget* context, int current, int count,
                                                   QString title) {
    // The guarded pointer is copied into the builder, so the dialog never receives a dangling
    // context if the asking widget is gone by then.
    QPointer<QWidget> from(context);
    const platform::RouteResult answer = co_await showFormDialog(context, [=] {
        auto* dialog = new MovePositionDialog(title, current, count);
        dialog->setNoticeContext(from);
        return dialog;
    });
    // submit closes the route with an int, so the type read here has to stay the same.
    co_return platform::resultAs<int>(answer);
}

}  // namespace korvanta
