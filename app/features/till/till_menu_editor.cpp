/*
 * Lets the cashier rearrange a private copy of the till menu order and hands the result back to
 * whoever opened the dialog; nothing is stored from here. The arrow buttons and the handle drag
 * both end in moveEntry, which changes order_ and has placeRows lay the row widgets out to match.
 * The rows are made once in the constructor and kept by entry in rowOf_, so a new order needs no
 * new widgets. Saving, cancelling and closing meet in finish, which answers through the dialog's
 * route when it has one.
 */
#include "app/features/till/till_menu_editor.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "platform/router/route.h"

namespace korvanta {

namespace {

// Glyphs of the icon font this dialog alone uses.
constexpr MaterialIcon kIconDragHandle = MaterialIcon(0xE25D);
constexpr MaterialIcon kIconArrowUp = MaterialIcon(0xE5D8);
constexpr MaterialIcon kIconArrowDown = MaterialIcon(0xE5DB);

constexpr int kMargin = 20;
constexpr int kRowHeight = 52;

}  // namespace

// A height of 844 gives int(464.2) = 464, 1080 gives 594 and is cut to 480, and 280 gives 154 and
// is raised to 160.
int TillMenuEditor::listHeightFor(int screenHeight) {
    return std::clamp(int(screenHeight * 0.55), 160, 480);
}

TillMenuEditor::TillMenuEditor(QList<TillMenu> order, QWidget* parent)
    : QDialog(parent), order_(normalizeTillMenuOrder(tillMenuNames(order))) {
    setObjectName(QStringLiteral("till_menu_editor"));
    setModal(true);
    setWindowTitle(QStringLiteral("จัดลำดับเมนูหน้าขาย"));
    setStyleSheet(QStringLiteral("QDialog#till_menu_editor { background: #FFFFFF; border-radius: "
                                 "%1px; }")
                      .arg(PosTheme::kDialogRadius));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kMargin, 16, kMargin, 16);
    outer->setSpacing(8);

    auto* title = new QLabel(QStringLiteral("จัดลำดับเมนูหน้าขาย"), this);
    title->setObjectName(QStringLiteral("till_menu_title"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 18, 800).applyTo(title);
    outer->addWidget(title);
    auto* hint = new QLabel(QStringLiteral("ลากที่สัญลักษณ์ ≡ หรือกดลูกศรขึ้นลง"), this);
    hint->setObjectName(QStringLiteral("till_menu_hint"));
    hint->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13).applyTo(hint);
    outer->addWidget(hint);

    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("till_menu_list"));
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    rowsHost_ = new QWidget(list_);
    rows_ = new QVBoxLayout(rowsHost_);
    rows_->setContentsMargins(0, 0, 12, 0);  // room for the scroll bar
    rows_->setSpacing(4);
    // makeRow only creates the widgets; their places come from placeRows at the end of the
    // constructor. An entry without a row would make rowOf_.at() throw there.
    for (TillMenu entry : defaultTillMenuOrder()) rowOf_[entry] = makeRow(entry, rowsHost_);
    // The stretch stays the last item, because placeRows inserts the rows before it, and it takes
    // the spare height so that the rows stay packed at the top.
    rows_->addStretch(1);
    list_->setWidget(rowsHost_);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->availableGeometry().height() : 844;
    list_->setFixedSize(kListWidth, listHeightFor(screenHeight));
    outer->addWidget(list_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto* reset = new PosButton(PosButtonKind::text, QStringLiteral("คืนค่าเดิม"), this);
    reset->setObjectName(QStringLiteral("till_menu_reset"));
    reset->setOnPressed([this] { resetToDefault(); });
    actions->addWidget(reset);
    actions->addStretch(1);
    auto* cancel = new PosButton(PosButtonKind::outlined, QStringLiteral("ยกเลิก"), this);
    cancel->setObjectName(QStringLiteral("till_menu_cancel"));
    cancel->setMinimumTouchSize({0, PosTheme::kControlHeight});
    cancel->setOnPressed([this] { dismiss(); });
    actions->addWidget(cancel);
    auto* saveButton = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"), this);
    saveButton->setObjectName(QStringLiteral("till_menu_save"));
    saveButton->setMaterialIcon(MaterialIcon::check, 20);
    saveButton->setMinimumTouchSize({0, PosTheme::kControlHeight});
    saveButton->setOnPressed([this] { save(); });
    actions->addWidget(saveButton);
    outer->addLayout(actions);

    placeRows();
}

TillMenuEditor::Row TillMenuEditor::makeRow(TillMenu entry, QWidget* parent) {
    const QString name = tillMenuName(entry);
    const QString label = tillMenuLabel(entry);
    Row row;
    row.widget = new QWidget(parent);
    row.widget->setObjectName(QStringLiteral("till_menu_row_") + name);
    row.widget->setFixedHeight(kRowHeight);
    row.widget->setAttribute(Qt::WA_StyledBackground);
    row.widget->setStyleSheet(
        QStringLiteral("QWidget#till_menu_row_%1 { background: #F7F9FC; border: 1px solid %2; "
                       "border-radius: 12px; }")
            .arg(name, QColor::fromRgba(PosColors::line).name()));
    auto* layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(8);

    row.handle =
        materialIconLabel(kIconDragHandle, PosTheme::color(PosColors::slate), 24, row.widget);
    row.handle->setObjectName(QStringLiteral("till_menu_handle_") + name);
    row.handle->setAccessibleName(QStringLiteral("ลากย้าย ") + label);
    row.handle->setToolTip(QStringLiteral("ลากย้าย ") + label);
    row.handle->setCursor(Qt::OpenHandCursor);
    // The handle's presses and releases are read in eventFilter, which finds the entry by
    // comparing this pointer.
    row.handle->installEventFilter(this);
    layout->addWidget(row.handle);

    layout->addWidget(materialIconLabel(tillMenuIcon(entry), PosTheme::color(PosColors::crimson),
                                        22, row.widget));
    auto* text = new QLabel(label, row.widget);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 600).applyTo(text);
    layout->addWidget(text, 1);

    const auto arrow = [&](MaterialIcon icon, const QString& prefix, const QString& suffix,
                           int delta) {
        auto* b = new PosButton(PosButtonKind::text, QString(), row.widget);
        b->setObjectName(prefix + name);
        b->setMaterialIcon(icon, 22);
        b->setToolTip(QStringLiteral("เลื่อน ") + label + suffix);
        b->setAccessibleName(b->toolTip());
        b->setMinimumTouchSize({PosTheme::kMinTouch, PosTheme::kMinTouch});
        b->setOnPressed([this, entry, delta] {
            // The index is looked up at the press, not captured, because earlier moves may have
            // shifted the entry since the row was made.
            const int at = int(order_.indexOf(entry));
            moveEntry(at, at + delta);
        });
        layout->addWidget(b);
        return b;
    };
    row.up = arrow(kIconArrowUp, QStringLiteral("till_menu_up_"), QStringLiteral(" ขึ้น"), -1);
    row.down = arrow(kIconArrowDown, QStringLiteral("till_menu_down_"), QStringLiteral(" ลง"), 1);
    return row;
}

// The rows stay the same widgets and are only laid out anew, so a button
// that moved its own row is not deleted under its click.
void TillMenuEditor::placeRows() {
    // Taking the rows out first leaves just the stretch in the layout, so an index in order_ is
    // also the layout index. removeWidget does not delete the widget, and on the first call, with
    // no row placed yet, it does nothing.
    for (const auto& [entry, row] : rowOf_) rows_->removeWidget(row.widget);
    for (int i = 0; i < order_.size(); ++i) {
        const Row& row = rowOf_.at(order_[i]);
        rows_->insertWidget(i, row.widget);
        row.up->setEnabled(i > 0);
        row.down->setEnabled(i < order_.size() - 1);
    }
}

void TillMenuEditor::moveEntry(int from, int to) {
    const int n = int(order_.size());
    // A drop on the entry's own row gives from == to and changes nothing, and a step past either
    // end is ignored.
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    order_.move(from, to);
    placeRows();
}

void TillMenuEditor::resetToDefault() {
    order_ = defaultTillMenuOrder();
    placeRows();
}

// Turns a height within rowsHost_ into an index of order_. A row also owns most of the gap under
// it: with rows 52 high and 4 apart, row 0 has its bottom at 51, so y = 54 gives 0 and y = 55
// gives 1. A point above the rows gives 0, one below them the last index.
int TillMenuEditor::rowAt(int yInList) const {
    for (int i = 0; i < order_.size(); ++i) {
        const QWidget* w = rowOf_.at(order_[i]).widget;
        if (yInList < w->geometry().bottom() + rows_->spacing()) return i;
    }
    return int(order_.size()) - 1;
}

// A drag is a left press on a handle and the release that follows; the row jumps once, on release.
// Qt keeps sending mouse events to the pressed widget until the button is up, so the release
// arrives here even when the cursor is over another row.
bool TillMenuEditor::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
        return QDialog::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return QDialog::eventFilter(watched, event);
    if (type == QEvent::MouseButtonPress) {
        for (const auto& [entry, row] : rowOf_)
            if (row.handle == watched) {
                dragged_ = entry;
                row.handle->setCursor(Qt::ClosedHandCursor);
                return true;
            }
        return QDialog::eventFilter(watched, event);
    }
    if (!dragged_) return QDialog::eventFilter(watched, event);
    const TillMenu entry = *std::exchange(dragged_, std::nullopt);
    rowOf_.at(entry).handle->setCursor(Qt::OpenHandCursor);
    // Mapping to rowsHost_ rather than to the visible list counts in the scroll offset. Dropping
    // the entry at index 0 on the row at index 2 turns sale, services, history into services,
    // history, sale.
    const QPoint inHost = rowsHost_->mapFromGlobal(mouse->globalPosition().toPoint());
    moveEntry(int(order_.indexOf(entry)), rowAt(inHost.y()));
    return true;
}

void TillMenuEditor::save() { finish(order_); }

void TillMenuEditor::dismiss() { finish(std::nullopt); }

// QDialog calls this on Escape, so that way out also gives the opener its answer of none.
void TillMenuEditor::reject() { dismiss(); }

// The route is closed only when this dialog is that route's own widget; otherwise the dialog ends
// as an ordinary QDialog. The base class functions are named in full because reject() leads back
// here through dismiss(), and an unqualified call would recurse without end.
void TillMenuEditor::finish(std::optional<QList<TillMenu>> result) {
    if (platform::Route* route = platform::Route::of(this);
        route && route->kind() == platform::RouteKind::dialog && route->widget() == this) {
        route->close(result ? platform::RouteResult(*result) : platform::RouteResult{});
        return;
    }
    if (result)
        QDialog::accept();
    else
        QDialog::reject();
}

QCoro::Task<std::optional<QList<TillMenu>>> TillMenuEditor::open(QWidget* context,
                                                                 QList<TillMenu> order) {
    const platform::RouteResult result =
        co_await showFormDialog(context, [order] { return new TillMenuEditor(order); });
    co_return platform::resultAs<QList<TillMenu>>(result);
}

}  // namespace korvanta
