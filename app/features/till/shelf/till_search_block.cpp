/*
 * Puts the till's search row above a help line that comes and goes with the keyboard state. Three
 * triggers lead to the same refreshHelpLine: a change of search mode, a change of the keyboard
 * inset and focus entering the search box. It derives the line's visibility from the current state
 * each time, so the triggers may come in any order.
 */
#include "app/features/till/shelf/till_search_block.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/core/ui/keyboard_back_guard.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/till/search/till_search.h"
#include "app/features/till/search/till_search_row.h"
#include "platform/async/async.h"

namespace korvanta {

TillSearchBlock::TillSearchBlock(platform::EngineContext& ctx, TillSearch& search,
                                 std::function<void()> customPrice, QWidget* parent)
    : QWidget(parent), ctx_(ctx), search_(search) {
    setObjectName(QStringLiteral("till_search_block"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 12, 8);
    column->setSpacing(6);
    TillSearchRow::Actions actions;
    actions.customPrice = std::move(customPrice);
    row_ = new TillSearchRow(search, std::move(actions), this);
    column->addWidget(row_);

    help_ = new QWidget(this);
    help_->setObjectName(QStringLiteral("till_keyboard_help"));
    auto* line = new QHBoxLayout(help_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addStretch(1);
    helpText_ = new QLabel(help_);
    helpText_->setObjectName(QStringLiteral("till_keyboard_help_text"));
    helpText_->setWordWrap(true);
    helpText_->setAlignment(Qt::AlignCenter);
    PosTextStyle::of(PosTheme::color(PosColors::slate), 13).applyTo(helpText_);
    line->addWidget(helpText_);
    auto* open =
        new PosButton(PosButtonKind::text, QString::fromUtf8(kKeyboardSettingsLabel), help_);
    open->setObjectName(QStringLiteral("till_keyboard_help_open"));
    // The search belongs to the caller, so the button checks a guarded pointer before it opens the
    // settings.
    QPointer<TillSearch> target(&search);
    open->setOnPressed([target] {
        if (target)
            platform::detach(target->openKeyboardSettings(), QStringLiteral("keyboard settings"));
    });
    line->addWidget(open);
    line->addStretch(1);
    column->addWidget(help_);
    help_->hide();

    // Has to exist before the first refreshHelpLine at the end of the constructor, which reads its
    // inset.
    insets_ = new InputMethodKeyboardInsets(this);
    connect(insets_, &KeyboardInsetSource::metricsChanged, this, [this] { refreshHelpLine(); });
    connect(&search, &TillSearch::modeChanged, this, [this] { refreshHelpLine(); });
    // The keyboard status is read again when the cashier comes back to the
    // box (from the keyboard settings, say).
    if (QLineEdit* box = row_->box()) box->installEventFilter(this);
    refreshHelpLine();
}

// Only observes: the event goes on, so the box still takes the focus as usual.
bool TillSearchBlock::eventFilter(QObject* watched, QEvent* event) {
    if (row_ && watched == row_->box() && event->type() == QEvent::FocusIn) refreshHelpLine();
    return QWidget::eventFilter(watched, event);
}

TillSearchBlock::~TillSearchBlock() = default;

// Judged relative to the block, so the line counts as showing even while the block itself is not
// on screen.
QWidget* TillSearchBlock::helpLine() const { return help_->isVisibleTo(this) ? help_ : nullptr; }

// Three things must hold: typing mode with a known status, a help text that isn't empty, and no
// inset at the bottom. The label is written only when the line is shown; while hidden it keeps its
// last text.
void TillSearchBlock::refreshHelpLine() {
    std::optional<QString> text;
    if (search_.typingMode() && search_.keyboardStatus()) text = search_.keyboardStatus()->help();
    const bool show = text && !text->isEmpty() && insets_->bottomInset() <= 0;
    if (show) helpText_->setText(*text);
    help_->setVisible(show);
}

}  // namespace korvanta
