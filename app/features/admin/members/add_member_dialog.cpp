/*
 * Builds the form for a new member's phone number, optional name and starting points, and closes
 * its route with the three values as the result; nothing is stored here. The fields are checked
 * only when save() runs, which shows or clears the error lines and goes on to result() once both
 * checks pass. The step buttons, the check and the result all read the points text through
 * readPoints(), so they agree on what counts as a number.
 */
#include "app/features/admin/members/add_member_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "app/core/ui/committed_digits_formatter.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "platform/router/route.h"

namespace korvanta {

namespace {

constexpr int kContentMaxWidth = 480;
// Long enough that a figure too large to read is still typed and refused.
constexpr int kPointsMaxDigits = 32;

const QString kPhoneMissing = QStringLiteral("กรุณาใส่เบอร์โทร");
const QString kPointsInvalid = QStringLiteral("กรุณาใส่แต้มเป็นจำนวนเต็มตั้งแต่ 0");

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(label);
    return label;
}

// Starts hidden, so it takes no room in the form until save() has something to report.
QLabel* errorLine(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::crimson), 12, 600).applyTo(label);
    label->hide();
    return label;
}

QLineEdit* field(const QString& objectName, const QString& accessible, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setAccessibleName(accessible);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    return edit;
}

// Selects the whole text when the field takes focus, so a typed figure
// replaces the "0".
class SelectOnFocus : public QObject {
public:
    using QObject::QObject;

protected:
    // The filter sees the focus event before the field handles it, and a mouse press places the
    // cursor afterwards, which would drop a selection made right here. The zero timer puts it off
    // until the current event is done. Using the field as the timer's context cancels the call if
    // the field is destroyed first.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn)
            if (auto* edit = qobject_cast<QLineEdit*>(watched))
                QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

AddMemberDialog::AddMemberDialog(QWidget* parent)
    : PosFormPage(QStringLiteral("เพิ่มสมาชิก"), new QScrollArea, parent) {
    setObjectName(QStringLiteral("add_member_dialog"));
    // The cast holds because the body is the very QScrollArea passed to the base class above.
    auto* scroll = static_cast<QScrollArea*>(body());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));

    auto* host = new QWidget(scroll);
    auto* centre = new QHBoxLayout(host);
    centre->setContentsMargins(20, 20, 20, 20);
    auto* content = new QWidget(host);
    // On a narrow window the form fills the width between the margins; on a wide one it stops
    // growing at this limit.
    content->setMaximumWidth(kContentMaxWidth);
    centre->addWidget(content, 1);
    scroll->setWidget(host);

    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(8);

    form->addWidget(caption(QStringLiteral("เบอร์โทร"), content));
    phone_ = field(QStringLiteral("add_member_phone"), QStringLiteral("เบอร์โทร"), content);
    phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    form->addWidget(phone_);
    phoneError_ = errorLine(QStringLiteral("add_member_phone_error"), content);
    form->addWidget(phoneError_);

    form->addSpacing(6);
    form->addWidget(caption(QStringLiteral("ชื่อ (ไม่บังคับ)"), content));
    name_ = field(QStringLiteral("add_member_name"), QStringLiteral("ชื่อ (ไม่บังคับ)"), content);
    form->addWidget(name_);

    form->addSpacing(6);
    form->addWidget(caption(QStringLiteral("แต้มเริ่มต้น"), content));
    auto* pointsRow = new QHBoxLayout;
    pointsRow->setSpacing(8);
    auto* minus = new PosButton(PosButtonKind::outlined, QString(), content);
    minus->setObjectName(QStringLiteral("add_member_minus"));
    minus->setToolTip(QStringLiteral("ลดแต้มเริ่มต้น"));
    minus->setAccessibleName(QStringLiteral("ลดแต้มเริ่มต้น"));
    minus->setMaterialIcon(MaterialIcon(0xE15B), 20);  // remove
    minus->setMinimumTouchSize({PosTheme::kControlHeight, PosTheme::kControlHeight});
    minus->setOnPressed([this] { adjust(-1); });
    points_ = field(QStringLiteral("add_member_points"), QStringLiteral("แต้มเริ่มต้น"), content);
    points_->setText(QStringLiteral("0"));
    points_->setInputMethodHints(Qt::ImhDigitsOnly);
    CommittedDigitsFormatter(kPointsMaxDigits).attachTo(points_);
    // The filter is a child of the field it watches, so it lives exactly as long and needs no
    // clean-up.
    points_->installEventFilter(new SelectOnFocus(points_));
    auto* plus = new PosButton(PosButtonKind::outlined, QString(), content);
    plus->setObjectName(QStringLiteral("add_member_plus"));
    plus->setToolTip(QStringLiteral("เพิ่มแต้มเริ่มต้น"));
    plus->setAccessibleName(QStringLiteral("เพิ่มแต้มเริ่มต้น"));
    plus->setMaterialIcon(MaterialIcon(0xE145), 20);  // add
    plus->setMinimumTouchSize({PosTheme::kControlHeight, PosTheme::kControlHeight});
    plus->setOnPressed([this] { adjust(1); });
    pointsRow->addWidget(minus);
    pointsRow->addWidget(points_, 1);
    pointsRow->addWidget(plus);
    form->addLayout(pointsRow);
    auto* hint = new QLabel(QStringLiteral("ไม่ใส่แต้มเริ่มต้น = 0 แต้ม"), content);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(hint);
    form->addWidget(hint);
    pointsError_ = errorLine(QStringLiteral("add_member_points_error"), content);
    form->addWidget(pointsError_);

    form->addSpacing(12);
    auto* save = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"), content);
    save->setObjectName(QStringLiteral("add_member_save"));
    save->setMinimumTouchSize({0, PosTheme::kControlHeight});
    save->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    save->setOnPressed([this] { this->save(); });
    form->addWidget(save);
    form->addStretch(1);

    // Return in the phone field leads on to the name, while in the points field it saves, as the
    // button does.
    connect(phone_, &QLineEdit::returnPressed, this, [this] { name_->setFocus(); });
    connect(points_, &QLineEdit::returnPressed, this, &AddMemberDialog::save);
}

// The phone field takes the focus on the first show only; when the page is hidden and shown again,
// the focus is not pulled away from the field in use.
void AddMemberDialog::showEvent(QShowEvent* event) {
    PosFormPage::showEvent(event);
    if (focused_) return;
    focused_ = true;
    phone_->setFocus();
}

// Accepts plain digits with blanks around them and nothing else. The pattern is needed because
// toLongLong() alone would also take a sign, as in "+5" or "-5". "007" reads as 7; empty text
// gives no value, and neither does a figure beyond the 64-bit range, such as 9223372036854775808.
std::optional<qint64> AddMemberDialog::readPoints(const QString& text) {
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(u"[0-9]+"));
    const QString t = text.trimmed();
    if (!digits.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = t.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// Empty or unreadable text counts as 0, so plus gives 1 and minus gives 0; the result never drops
// below 0. The test for a positive step has to come first, because subtracting a negative step
// from the maximum would itself overflow.
void AddMemberDialog::adjust(int step) {
    const qint64 current = readPoints(points_->text()).value_or(0);
    // Saturates instead of wrapping at the top of the range.
    const qint64 next = step > 0 && current > std::numeric_limits<qint64>::max() - step
                            ? std::numeric_limits<qint64>::max()
                            : std::max<qint64>(current + step, 0);
    points_->setText(QString::number(next));
}

// Blanks and dashes inside the phone number are dropped, so "01-23 45" becomes "012345". Points
// that cannot be read turn into 0 here without a message, so a caller must have run the check in
// save() first; after it, only an empty field takes that path.
AddMemberResult AddMemberDialog::result() const {
    static const QRegularExpression blanksAndDashes(QStringLiteral("[\\s\\-]"));
    AddMemberResult r;
    r.phone = phone_->text().trimmed().remove(blanksAndDashes);
    r.name = name_->text().trimmed();
    r.points = readPoints(points_->text()).value_or(0);
    return r;
}

void AddMemberDialog::save() {
    const bool phoneOk = !phone_->text().trimmed().isEmpty();
    const QString points = points_->text().trimmed();
    // An empty field is allowed and means 0 points, as the hint under it says; text that is there
    // must be readable.
    const bool pointsOk = points.isEmpty() || readPoints(points).has_value();
    // Both fields are reported before the return, so the user sees both problems at once, and a
    // line left from an earlier attempt is cleared when its field is now right.
    phoneError_->setText(phoneOk ? QString() : kPhoneMissing);
    phoneError_->setVisible(!phoneOk);
    pointsError_->setText(pointsOk ? QString() : kPointsInvalid);
    pointsError_->setVisible(!pointsOk);
    if (!phoneOk || !pointsOk) return;
    // Closes the route only when this dialog is the route's own widget. Placed inside another
    // page, the dialog leaves that page open and delivers no result.
    if (platform::Route* route = platform::Route::of(this); route && route->widget() == this)
        route->close(platform::RouteResult(result()));
}

}  // namespace korvanta
