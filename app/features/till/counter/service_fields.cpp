#include "app/features/till/counter/service_fields.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/till/counter/service_cart.h"

namespace korvanta {

namespace {

class ZeroSelector : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* edit = static_cast<QLineEdit*>(watched);
            if (readServiceAmount(edit->text()) == 0)
                QMetaObject::invokeMethod(edit, &QLineEdit::selectAll, Qt::QueuedConnection);
        }
        return false;
    }
};

}  // namespace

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

void serviceNotice(QWidget* context, const QString& text, int durationMs) {
    if (PosNoticeMessenger* m = PosNotice::maybeOf(context)) {
        PosSnackBar bar;
        bar.text = text;
        bar.durationMs = durationMs;
        m->showSnackBar(bar);
    }
}

void selectAllWhenZero(QLineEdit* field) { field->installEventFilter(new ZeroSelector(field)); }

}  // namespace korvanta
