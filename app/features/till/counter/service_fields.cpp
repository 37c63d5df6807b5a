/*
 * Supplies the form parts of the service pages: captioned fields, a scrolling column, help text,
 * notices and input limits. The builders return widgets without a parent, and the caller hands
 * them to a layout or parent that then owns them. The validators only limit what can be typed, so
 * a page still has to check a value before using it. Amount limits come from the same constants
 * readServiceAmount uses, which keeps typing and reading in step.
 */
#include "app/features/till/counter/service_fields.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/till/counter/service_cart.h"

namespace korvanta {

namespace {

// An event filter that lives as a child of the field it watches. It is installed only on line
// edits by selectAllWhenZero, which is what makes the static_cast below valid.
class ZeroSelector : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* edit = static_cast<QLineEdit*>(watched);
            // The filter runs before the field handles the release itself, so the selection is
            // queued to come after that handling. Text that cannot be read also counts as 0 here
            // and is selected too.
            if (readServiceAmount(edit->text()) == 0)
                QMetaObject::invokeMethod(edit, &QLineEdit::selectAll, Qt::QueuedConnection);
        }
        // Returning false lets the field receive the event as usual; the filter only adds to it.
        return false;
    }
};

}  // namespace

// The layout takes field into the returned box, so field is destroyed with the box and must not be
// placed elsewhere as well.
QWidget* dec(const QString& label, QLineEdit* field, const QString& helper) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* caption = new QLabel(label, box);
    PosTextStyle::of(PosTheme::color(PosColors::slate), 13, 600).applyTo(caption);
    caption->setBuddy(field);
    column->addWidget(caption);
    column->addWidget(field);
    if (!helper.isEmpty()) {
        auto* help = new QLabel(helper, box);
        PosTextStyle::of(PosTheme::color(PosColors::slate), 12).applyTo(help);
        column->addWidget(help);
    }
    return box;
}

PosButton* pickContactButton(std::function<void()> action) {
    auto* button = new PosButton(PosButtonKind::outlined, QStringLiteral("เลือกจากสมุดผู้ติดต่อ"));
    button->setMaterialIcon(MaterialIcon::person);
    button->setOnPressed(std::move(action));
    return button;
}

QLineEdit* serviceField(const char* objectName) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(objectName));
    edit->setMinimumHeight(PosTheme::kControlHeight);
    return edit;
}

// Without a messenger above context the text is dropped silently, so callers cannot rely on the
// user having seen it.
void serviceNotice(QWidget* context, const QString& text, int durationMs) {
    if (PosNoticeMessenger* m = PosNotice::maybeOf(context)) {
        PosSnackBar bar;
        bar.text = text;
        bar.durationMs = durationMs;
        m->showSnackBar(bar);
    }
}

// Each call installs another filter. makeAmountField already makes this call, so its fields need
// no second one.
void selectAllWhenZero(QLineEdit* field) { field->installEventFilter(new ZeroSelector(field)); }

QVBoxLayout* serviceFormColumn(QWidget* page) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    // Lets the body follow the width of the viewport, so the form fills the page and wrapped hints
    // reflow.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* body = new QWidget;
    scroll->setWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);
    return column;
}

QLabel* serviceHint(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    PosTextStyle::of(PosTheme::color(PosColors::slate), 13).applyTo(label);
    return label;
}

// Zero digits also match, so the field can be cleared; a minimum length has to be checked by the
// page.
void makePhoneField(QLineEdit* field) {
    field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{0,10}"))),
        field));
    field->setInputMethodHints(Qt::ImhDialableCharactersOnly);
}

// Commas may stand anywhere before the point and do not count as digits: "1,234.50" passes, while
// a tenth whole digit or a third decimal is refused. Unfinished text such as "." or "," passes as
// well, since the user may still be typing.
void makeAmountField(QLineEdit* field) {
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QRegularExpression::anchoredPattern(
                                            QStringLiteral("(?:,*[0-9]){0,%1},*(?:\\.[0-9]{0,%2})?")
                                                .arg(kServiceAmountWholeDigits)
                                                .arg(kServiceAmountDecimals))),
                                        field));
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    selectAllWhenZero(field);
}

}  // namespace korvanta
