/*
 * Supplies the building blocks for pages that edit a member's balance: mode chips, labelled
 * fields, history rows, date texts and a framed page whose title follows the member list. A
 * concrete page first builds its body, then hands it to placeSheet, which creates the app bar and
 * starts watching the list. Members are looked up by id at each use instead of being held, so a
 * renamed or removed member shows at the next refresh. Opening goes through a coroutine that
 * pushes the page on the root navigator and lasts until it closes.
 */
#include "app/features/admin/members/member_balance_sheet.h"

#include <QCoro/QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <tuple>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/services/members/member_cells.h"
#include "platform/errors/errors.h"
#include "platform/router/navigator.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

namespace {

constexpr auto kArrowUp = MaterialIcon(0xE5D8);
constexpr auto kArrowDown = MaterialIcon(0xE5DB);
constexpr QRgb kUpGreen = 0xFF15803D;
constexpr QRgb kUpGreenPale = 0xFFDCFCE7;

// Selects the field's text after the tap has placed the cursor.
class ZeroTapSelector : public QObject {
public:
    // The field is the parent, so the filter is deleted with it and edit_ stays valid for as long
    // as the filter lives.
    explicit ZeroTapSelector(QLineEdit* edit) : QObject(edit), edit_(edit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A filter sees the release before the field does, so the selection is queued to run once
        // the field has finished with the click. Any other number keeps the cursor where the tap
        // put it.
        if (watched == edit_ && event->type() == QEvent::MouseButtonRelease && readsZero())
            QMetaObject::invokeMethod(edit_, &QLineEdit::selectAll, Qt::QueuedConnection);
        // The event is passed on, so the field still handles the click as usual.
        return false;
    }

private:
    // Commas are dropped before parsing, so "0", "0.00" and "0,000" all count as zero. Empty or
    // unreadable text fails the parse and is not selected.
    bool readsZero() const {
        bool ok = false;
        const double value = edit_->text().trimmed().remove(QLatin1Char(',')).toDouble(&ok);
        return ok && value == 0;
    }
    QLineEdit* edit_;
};

// Pads with zeros on the left: 7 gives "07", 12 stays "12".
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

// Answers a copy of the first match, so the caller's member keeps its values when the list changes
// later. The credit form's save relies on this to compare the balance before and after.
std::optional<Member> findListedMember(platform::ProviderContainer& cells, const QString& id) {
    for (const Member& m : cells.read(membersProvider))
        if (m.id == id) return m;
    return std::nullopt;
}

QString memberNameOrPhone(const Member& member) {
    const QString name = member.name.value_or(QString()).trimmed();
    return name.isEmpty() ? member.phone : name;
}

// Converts to local time before splitting into fields, because near midnight the local day can
// differ from the UTC one. 5 March 2025 gives "05/03/2025"; with 14:07 memberEventTime gives
// "05/03/2025 14:07".
QString memberEventDay(const platform::DateTime& time) {
    const platform::DateTime::Fields f = time.toLocal().fields();
    return twoDigits(f.day) + QLatin1Char('/') + twoDigits(f.month) + QLatin1Char('/') +
           QString::number(f.year);
}

QString memberEventTime(const platform::DateTime& time) {
    const platform::DateTime::Fields f = time.toLocal().fields();
    return memberEventDay(time) + QLatin1Char(' ') + twoDigits(f.hour) + QLatin1Char(':') +
           twoDigits(f.minute);
}

MemberModeChips::MemberModeChips(const QString& prefix, const QString& setLabel,
                                 const QString& addLabel, const QString& subLabel, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The order matters: setMode matches a chip's position with the numeric value of its mode, so
    // these entries must follow the enum's values counted from 0.
    const struct {
        MemberBalanceMode mode;
        const QString& label;
        const char* suffix;
    } entries[] = {{MemberBalanceMode::set, setLabel, "_mode_set"},
                   {MemberBalanceMode::add, addLabel, "_mode_add"},
                   {MemberBalanceMode::sub, subLabel, "_mode_sub"}};
    for (const auto& entry : entries) {
        auto* chip = new PosChip(entry.label, std::nullopt, this);
        chip->setObjectName(prefix + QLatin1String(entry.suffix));
        chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Copied out because the table is gone once the constructor returns, while the lambda runs
        // at later taps.
        const MemberBalanceMode mode = entry.mode;
        connect(chip, &QAbstractButton::clicked, this, [this, mode] {
            // A tap on the chosen chip ends here, so onChanged hears only real changes. For the
            // others the mode is stored first, so a callback that reads mode() gets the new one.
            if (mode == mode_) return;
            setMode(mode);
            if (onChanged) onChanged(mode);
        });
        row->addWidget(chip, 1);
        chips_.append(chip);
    }
    setMode(MemberBalanceMode::set);
}

void MemberModeChips::setMode(MemberBalanceMode mode) {
    mode_ = mode;
    // Sets each chip anew instead of only the old and new one, which keeps exactly one selected.
    // For a mode of value 1, chip 1 is switched on and chips 0 and 2 off.
    for (qsizetype i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(int(mode) == int(i));
}

MemberSheetField memberSheetField(const QString& name, const QString& label, QWidget* parent) {
    MemberSheetField field;
    field.block = new QWidget(parent);
    auto* column = new QVBoxLayout(field.block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    field.label = new QLabel(label, field.block);
    field.label->setObjectName(name + QStringLiteral("_label"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(field.label);
    field.edit = new QLineEdit(field.block);
    field.edit->setObjectName(name);
    // The visible label is a separate widget, so the field carries the text itself for screen
    // readers.
    field.edit->setAccessibleName(label);
    field.edit->setMinimumHeight(PosTheme::kControlHeight);
    column->addWidget(field.label);
    column->addWidget(field.edit);
    return field;
}

void selectAllOnTapWhenZero(QLineEdit* edit) {
    edit->installEventFilter(new ZeroTapSelector(edit));
}

QWidget* memberHistoryRow(const QString& name, bool up, const QString& title, const QString& detail,
                          QWidget* trailing, QWidget* parent) {
    const QColor ink = up ? QColor::fromRgba(kUpGreen) : PosTheme::color(PosColors::roseError);
    const QColor pale = up ? QColor::fromRgba(kUpGreenPale) : PosTheme::color(PosColors::paleRose);
    QLabel* avatar = materialIconLabel(up ? kArrowUp : kArrowDown, ink, 22);
    avatar->setObjectName(QStringLiteral("member_history_avatar"));
    avatar->setProperty("up", up);
    avatar->setFixedSize(40, 40);
    avatar->setAlignment(Qt::AlignCenter);
    // A radius of 20 on the fixed 40 by 40 label draws a full circle.
    avatar->setStyleSheet(
        QStringLiteral("QLabel#member_history_avatar { background: %1; border-radius: 20px; }")
            .arg(pale.name()));

    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("member_history_title"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 16, 700).applyTo(heading);
    auto* line = new QLabel(detail);
    line->setObjectName(QStringLiteral("member_history_detail"));
    line->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(line);

    PosRecordTileOptions options;
    options.framed = true;
    options.leading = avatar;
    options.title = heading;
    options.subtitle = line;
    options.trailing = trailing;
    auto* tile = new PosRecordTile(options, parent);
    tile->setObjectName(name);
    return tile;
}

// Keeps the order of the parts, so callers can pass optional values as empty strings: a time,
// "ขาย", "" and "" give the time and "ขาย" with one dot between. Only empty parts give an empty
// line.
QString memberDetailLine(const QStringList& parts) {
    QStringList kept;
    for (const QString& p : parts)
        if (!p.isEmpty()) kept.append(p);
    return kept.join(QStringLiteral(" · "));
}

QLabel* memberSheetLabel(const QString& text, const char* name, PosTextStyle style,
                         QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    style.applyTo(label);
    return label;
}

QLabel* addMemberHistoryHead(QVBoxLayout* column, const QString& title, const char* prefix,
                             QWidget* parent) {
    // The names joined below are temporaries. They last until memberSheetLabel returns, which is
    // enough because it copies them into the object name.
    const QByteArray name(prefix);
    auto* head = new QHBoxLayout;
    head->addWidget(
        memberSheetLabel(title, (name + "_history_heading").constData(),
                         PosTheme::thai(PosTheme::color(PosColors::ink), 17, 700), parent),
        1);
    QLabel* count =
        memberSheetLabel(QString(), (name + "_history_count").constData(),
                         PosTheme::thai(PosTheme::color(PosColors::slate), 13, 500), parent);
    // The heading takes the stretch and may wrap, while the count stays on one line at the right.
    count->setWordWrap(false);
    head->addWidget(count);
    column->addLayout(head);
    return count;
}

// appBar is an output: the caller keeps the pointer to change the title later, as
// MemberBalancePage does after passing an empty one.
QWidget* memberSheetFrame(PosChromeAppBar*& appBar, const QString& title, QWidget* body,
                          QWidget* bottomBar, QWidget* page) {
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    appBar = new PosChromeAppBar(title, bar);
    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::page);
    options.bottomBar = bottomBar;
    return new PosWorkspace(appBar, body, options, page);
}

// Only stores its arguments. The derived constructor has to build its body and call placeSheet,
// and until then appBar_ is null.
MemberBalancePage::MemberBalancePage(platform::EngineContext& ctx, QString memberId,
                                     QString fallbackTitle, QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      memberId_(std::move(memberId)),
      fallbackTitle_(std::move(fallbackTitle)) {}

void MemberBalancePage::placeSheet(QWidget* body, QWidget* bottomBar) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Fills appBar_, which refreshTitle uses without a null check, so it has to come before the
    // watch and the first refresh.
    layout->addWidget(memberSheetFrame(appBar_, QString(), body, bottomBar, this));
    ctx_->providers().watch(membersProvider, this, [this] { refreshTitle(); });
    refreshTitle();
}

QString MemberBalancePage::title() const {
    const std::optional<Member> member = findListedMember(ctx_->providers(), memberId_);
    return member ? memberNameOrPhone(*member) : fallbackTitle_;
}

void MemberBalancePage::refreshTitle() { appBar_->titleLabel()->setText(title()); }

// Both lookups come before make runs, so no page is built when there is nowhere to push it; the
// error then reaches whoever awaits the task. context and make are used only before the wait, so
// neither is needed once the page is open.
QCoro::Task<void> pushMemberBalancePage(
    QWidget* context, const std::function<QWidget*(platform::EngineContext&)>& make) {
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    platform::Navigator* root = platform::Navigator::rootOf(context);
    if (!ctx || !root) throw platform::StateError(QStringLiteral("No navigator above this page"));
    auto closed = root->push(make(*ctx));
    co_await closed;
}

}  // namespace korvanta
