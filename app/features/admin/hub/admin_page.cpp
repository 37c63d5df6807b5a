/*
 * Builds the shop's management page: a gradient header, a side menu that is either fixed or a
 * slide-in drawer, and a body that shows the searchable tile groups or a detail page framed beside
 * the menu. Provider changes lead to refresh(), which computes the entries, filters them by the
 * search text and rebuilds header, menus and tiles from scratch. Resizing goes through
 * applyLayout(), which rebuilds only when a layout rule changes its answer. Since a tap can
 * destroy the widget it came from, handlers hold QPointers and old widgets are deleted later, not
 * at once. The registration at the end hooks the page into the admin routes and into workspaces.
 */
#include "app/features/admin/hub/admin_page.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <QtMath>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/shop_server_session.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_gradient_surface.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/shop_logo.h"
#include "app/features/admin/hub/admin_hub_tile.h"
#include "app/features/common/page_openers.h"
#include "app/services/auth/sign_out.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/notifications/shop_notification_log.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/settings/shop_profile_store.h"
#include "app/services/staff/staff_cells.h"
#include "platform/log/log.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using platform::Navigator;
using platform::Route;
using platform::RouteResult;

namespace {

// Also the first menu entry's text and part of its object name, and the header's name when there
// is no session.
const QString kHubTitle = QStringLiteral("จัดการร้าน");
// Shared by the hub body and the side menu, which each show it when their own list is empty.
const QString kNothingFound = QStringLiteral("ไม่พบเมนูที่ค้นหา");

QLabel* label(const QString& text, QRgb color, qreal size, int weight, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(l);
    return l;
}

// Deletion waits for the event loop because the caller is often a handler of a button inside w,
// which must outlive its own click. Hiding and unparenting take w off the page at once, so old and
// new content never show together. Null is accepted because a layout item may hold no widget.
void dropWidget(QWidget* w) {
    if (!w) return;
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

// A white card with a light border.
class Card : public QWidget {
public:
    Card(qreal radius, QWidget* parent = nullptr) : QWidget(parent), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(PosTheme::color(PosColors::line), 1));
        p.setBrush(PosTheme::color(PosColors::white));
        // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole border inside
        // the widget: at width 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    }

private:
    qreal radius_;
};

class Glyph : public QWidget {
public:
    Glyph(MaterialIcon icon, int side, QColor color, QWidget* parent = nullptr)
        : QWidget(parent), icon_(icon), color_(color) {
        setFixedSize(side, side);
        // Presses on the icon go to the widget beneath it, as if the icon were not there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintMaterialIcon(p, QRectF(rect()), icon_, color_, width());
    }

private:
    MaterialIcon icon_;
    QColor color_;
};

// One side-menu entry; a selected one is drawn on the brand gradient.
class MenuEntry : public QAbstractButton {
public:
    // The selection is fixed for the entry's lifetime: painting reads selected_, not isChecked(),
    // so the highlight moves to another entry only when rebuildMenus() makes new ones.
    MenuEntry(MaterialIcon icon, const QString& text, bool selected, bool danger,
              std::function<void()> onTap, QWidget* parent = nullptr)
        : QAbstractButton(parent), icon_(icon), selected_(selected), danger_(danger) {
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setCheckable(true);
        setChecked(selected);
        setFont(PosTheme::thai(std::nullopt, 14, selected ? 700 : 500).font(font()));
        // onTap may close the drawer or rebuild the menu this button sits in. The button survives
        // until the handler returns because dropWidget() defers the deletion.
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
            if (onTap) onTap();
        });
    }
    QSize sizeHint() const override { return {240, 44}; }
    QSize minimumSizeHint() const override { return {120, 44}; }

protected:
    void enterEvent(QEnterEvent* e) override {
        hovered_ = true;
        update();
        QAbstractButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        hovered_ = false;
        update();
        QAbstractButton::leaveEvent(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // One pixel is left free above and below, so a 44 px entry paints a 42 px shape and
        // neighbouring highlights do not touch.
        const QRectF r = QRectF(rect()).adjusted(0, 1, 0, -1);
        QColor fg = PosTheme::color(danger_ ? PosColors::crimson : PosColors::ink);
        QColor iconColor = PosTheme::color(danger_ ? PosColors::crimson : PosColors::slate);
        // Selection wins over hover, press and focus, and its white replaces the crimson of a
        // danger entry too.
        if (selected_) {
            QPainterPath path;
            path.addRoundedRect(r, 12, 12);
            p.fillPath(path, PosTheme::gradient(PosGradient::primary, r));
            fg = iconColor = PosTheme::color(PosColors::white);
        } else if (hovered_ || isDown() || hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(PosTheme::color(PosColors::paleRose));
            p.drawRoundedRect(r, 12, 12);
        }
        paintMaterialIcon(p, QRectF(10, 0, 24, height()), icon_, iconColor, 22);
        p.setPen(fg);
        p.setFont(font());
        // The text starts 10 px after the icon box, which ends at 34, and stops 8 px before the
        // right edge: at the hinted width of 240 it has 188 px, and longer titles end in an
        // ellipsis.
        const QRectF textRect(44, 0, width() - 52, height());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text(), Qt::ElideRight, int(textRect.width())));
    }

private:
    MaterialIcon icon_;
    bool selected_;
    bool danger_;
    bool hovered_ = false;
};

// A circle holding the first character of the staff name.
class Avatar : public QWidget {
public:
    Avatar(const QString& letter, QWidget* parent = nullptr) : QWidget(parent), letter_(letter) {
        setObjectName(QStringLiteral("admin_header_avatar"));
        setFixedSize(38, 38);
        setAccessibleName(letter);
    }
    QString letter() const { return letter_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(PosTheme::color(PosColors::white));
        p.drawEllipse(QRectF(rect()));
        p.setPen(PosTheme::color(PosColors::crimson));
        p.setFont(PosTheme::thai(std::nullopt, 16, 800).font(font()));
        p.drawText(rect(), Qt::AlignCenter, letter_);
    }

private:
    QString letter_;
};

// Covers the page; the panel sits at the start, a press beside it closes.
class Drawer : public QWidget {
public:
    // The panel gets an empty layout here; openDrawer() puts the first menu in it and
    // rebuildMenus() swaps the menu while the drawer stays open. The panel's own position is set
    // in resizeEvent(), as the drawer itself has no layout.
    Drawer(std::function<void()> onDismiss, QWidget* parent)
        : QWidget(parent), onDismiss_(std::move(onDismiss)) {
        setObjectName(QStringLiteral("admin_drawer"));
        panel_ = new QWidget(this);
        panel_->setObjectName(QStringLiteral("admin_drawer_panel"));
        panel_->setAutoFillBackground(true);
        QPalette p = panel_->palette();
        p.setColor(QPalette::Window, PosTheme::color(PosColors::white));
        panel_->setPalette(p);
        auto* layout = new QVBoxLayout(panel_);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    QWidget* panel() const { return panel_; }

protected:
    void resizeEvent(QResizeEvent*) override {
        // On a page narrower than the side menu the panel takes the full width, which leaves no
        // strip beside it to press; Escape and the menu entries still close it.
        panel_->setGeometry(0, 0, qMin(AdminPage::kSideMenuWidth, width()), height());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Alpha 0x73 is 115 of 255, so the page shows through at a little over half strength. The
        // panel is a child with an opaque background and is painted over this shade.
        p.fillRect(rect(), QColor(0x17, 0x21, 0x39, 0x73));
    }
    void mousePressEvent(QMouseEvent* e) override {
        // The geometry test is needed because a press that the panel's children do not accept
        // travels up to the drawer as well. Without it, a press on a heading or on empty menu
        // space would close the drawer.
        if (!panel_->geometry().contains(e->position().toPoint()) && onDismiss_) onDismiss_();
    }

private:
    std::function<void()> onDismiss_;
    QWidget* panel_;
};

// Cuts at a grapheme boundary, not after one QChar, so that Thai vowel and tone marks stay with
// their consonant: "กิ่ง" gives "กิ่", three QChars, where left(1) would give a bare "ก". Empty
// text gives a fixed letter, which the avatar shows when there is no session.
QString firstGrapheme(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("พ");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    // toNextBoundary() answers -1 when it finds no boundary; the first QChar is used then.
    return end > 0 ? text.left(end) : text.left(1);
}

// Builds the question only; the caller shows it and acts on the answer. Both buttons answer
// through the lambda below, which carries a bool.
QDialog* signOutDialog() {
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("admin_sign_out_dialog"));
    dialog->setModal(true);
    dialog->setWindowTitle(QStringLiteral("ออกจากระบบ"));
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(440);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto* title = label(QStringLiteral("ออกจากระบบ"), PosColors::ink, 20, 800, dialog);
    title->setObjectName(QStringLiteral("admin_sign_out_title"));
    layout->addWidget(title);
    auto* text = label(QStringLiteral("ต้องการออกจากระบบและกลับหน้าเข้าสู่ระบบหรือไม่?"), PosColors::ink,
                       15, 400, dialog);
    text->setObjectName(QStringLiteral("admin_sign_out_text"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // A dialog shown as a route has to close through that route, since this is how the bool
    // reaches the code awaiting it. The kind and widget tests make sure the route found is the
    // dialog's own and not one belonging to something around it. Without such a route the dialog
    // ends with the usual QDialog result.
    const auto answer = [dialog](bool yes) {
        if (Route* route = Route::of(dialog);
            route && route->kind() == platform::RouteKind::dialog && route->widget() == dialog) {
            route->close(RouteResult(yes));
            return;
        }
        dialog->done(yes ? QDialog::Accepted : QDialog::Rejected);
    };
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), dialog);
    cancel->setObjectName(QStringLiteral("admin_sign_out_cancel"));
    cancel->setOnPressed([answer] { answer(false); });
    auto* confirm = new PosButton(PosButtonKind::filled, QStringLiteral("ออกจากระบบ"), dialog);
    confirm->setObjectName(QStringLiteral("admin_sign_out_confirm"));
    confirm->setOnPressed([answer] { answer(true); });
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addLayout(row);
    return dialog;
}

// Runs as a coroutine that outlasts the tap, so the page is held by a QPointer and checked after
// the wait, while ctx is a plain pointer and must outlive the whole run. Any answer other than
// true, including a dialog closed without one, ends it with nothing changed.
QCoro::Task<void> runSignOut(QPointer<AdminPage> self, EngineContext* ctx) {
    const RouteResult answer = co_await showFormDialog(self, [] { return signOutDialog(); });
    // A hub that left the screen while the question was open signs nobody out.
    if (!self || platform::resultAs<bool>(answer) != true) co_return;
    // The clock-out entry needs the staff name and store id of the current session, so it is
    // written before signOutShop().
    if (const SessionPtr session = ctx->providers().read(sessionProvider))
        logStaffClockOut(ctx->providers(), session->staffName, session->storeId);
    signOutShop(*ctx);
    // Checked once more in case signing out has destroyed the page; the login page is opened only
    // from a hub that still exists.
    if (self) ctx->providers().read(appRouterProvider).go(QString::fromLatin1(kLoginRoute));
}

}  // namespace

// ---- layout rules ------------------------------------------------------------

AdminPage::Layout AdminPage::layoutFor(QSize window, qreal textScale, bool hasSession) {
    const int w = window.width();
    const int h = window.height();
    const auto s = [textScale](qreal size) { return size * textScale; };
    Layout l;
    // From here on the answer depends only on the three arguments, so applyLayout() can compare
    // two results to decide whether a rebuild is needed.
    l.wide = w >= 720;
    // Height counts as well: a 1200 x 450 window is wide enough but too low, and gets the menu
    // button and drawer.
    l.permanentMenu = w >= 1024 && h >= 500;
    // One name line plus 16 px of padding, at least 68; a session adds the shop id line. At text
    // scale 1 in a wide window, 1.4 * 17 + 16 = 39.8 is raised to 68, and the id line adds 1.35 *
    // 11 + 4 = 18.85, so 86.85 becomes 87. The sizes 17, 15 and 11 are repeated in rebuildHeader()
    // and have to change together with these.
    qreal header = std::max<qreal>(68, 1.4 * s(l.wide ? 17 : 15) + 16);
    if (hasSession) header += 1.35 * s(11) + 4;
    // The tiny subtraction keeps floating-point noise just above a whole number from costing an
    // extra pixel.
    l.headerHeight = qCeil(header - 1e-9);
    // Below 360 px the logo gives way once 15 px text grows past 19: at scale 1.2 it is 18 and the
    // logo stays, at 1.3 it is 19.5 and the logo goes.
    l.showHomeLogo = w >= 360 || s(15) <= 19;
    // The role and avatar go at a text scale of 1.5, where 14 px text reaches 21, however wide the
    // window is.
    l.showRole = w >= 1120 && s(14) < 21;
    return l;
}

// ---- page --------------------------------------------------------------------

AdminPage::AdminPage(EngineContext& ctx, QWidget* detail, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), detail_(detail), detailShown_(detail != nullptr) {
    setObjectName(QStringLiteral("admin_page"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, PosTheme::color(PosColors::page));
    setPalette(palette);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // An empty slot that keeps the header's place at the top while rebuildHeader() swaps the
    // widget in it.
    headerSlot_ = new QVBoxLayout;
    headerSlot_->setContentsMargins(0, 0, 0, 0);
    root->addLayout(headerSlot_);

    auto* bodyRow = new QHBoxLayout;
    bodyRow->setContentsMargins(0, 0, 0, 0);
    bodyRow->setSpacing(0);
    root->addLayout(bodyRow, 1);

    // This widget and the divider live as long as the page. rebuildMenus() replaces only what is
    // inside, and applyLayout() hides both when the drawer takes over.
    menuSlot_ = new QWidget(this);
    menuSlot_->setObjectName(QStringLiteral("admin_side_menu"));
    menuSlot_->setFixedWidth(kSideMenuWidth);
    menuSlot_->setAutoFillBackground(true);
    QPalette white = menuSlot_->palette();
    white.setColor(QPalette::Window, PosTheme::color(PosColors::white));
    menuSlot_->setPalette(white);
    menuSlotLayout_ = new QVBoxLayout(menuSlot_);
    menuSlotLayout_->setContentsMargins(0, 0, 0, 0);
    bodyRow->addWidget(menuSlot_);
    menuDivider_ = new QWidget(this);
    menuDivider_->setFixedWidth(1);
    menuDivider_->setAutoFillBackground(true);
    QPalette line = menuDivider_->palette();
    line.setColor(QPalette::Window, PosTheme::color(PosColors::line));
    menuDivider_->setPalette(line);
    bodyRow->addWidget(menuDivider_);

    // The hub body and the framed detail share this stack, so switching between them in
    // setLocation() keeps the search text and the scroll position.
    auto* stackHost = new QWidget(this);
    stack_ = new QStackedLayout(stackHost);
    stack_->setContentsMargins(0, 0, 0, 0);
    bodyRow->addWidget(stackHost, 1);

    // The hub's own body.
    hubBody_ = new QScrollArea(stackHost);
    hubBody_->setObjectName(QStringLiteral("admin_hub_body"));
    hubBody_->setWidgetResizable(true);
    hubBody_->setFrameShape(QFrame::NoFrame);
    hubBody_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("admin_hub_content"));
    content->setAutoFillBackground(true);
    content->setPalette(palette);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(14);
    auto* breadcrumb =
        label(QStringLiteral("หน้าขาย / จัดการร้าน"), PosColors::slate, 13, 500, content);
    breadcrumb->setObjectName(QStringLiteral("admin_hub_breadcrumb"));
    column->addWidget(breadcrumb);

    searchRow_ = new QWidget(content);
    searchRowLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, searchRow_);
    searchRowLayout_->setContentsMargins(0, 0, 0, 0);
    searchRowLayout_->setSpacing(12);
    titleBlock_ = new QWidget(searchRow_);
    auto* titleColumn = new QVBoxLayout(titleBlock_);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(2);
    auto* title = label(kHubTitle, PosColors::ink, 22, 800, titleBlock_);
    title->setObjectName(QStringLiteral("admin_hub_title"));
    titleColumn->addWidget(title);
    auto* tagline = label(QStringLiteral("สินค้า ลูกค้า และการตั้งค่า ในที่เดียว"), PosColors::slate, 14, 400,
                          titleBlock_);
    tagline->setObjectName(QStringLiteral("admin_hub_tagline"));
    tagline->setWordWrap(true);
    titleColumn->addWidget(tagline);
    searchRowLayout_->addWidget(titleBlock_, 1);

    searchField_ = new QLineEdit(searchRow_);
    searchField_->setObjectName(QStringLiteral("shop_menu_search"));
    searchField_->setPlaceholderText(QStringLiteral("ค้นหาเมนู เช่น สต็อก"));
    searchField_->setMinimumHeight(PosTheme::kControlHeight);
    searchField_->addAction(
        materialIconImage(MaterialIcon::search, PosTheme::color(PosColors::slate), 20),
        QLineEdit::LeadingPosition);
    auto* clear = searchField_->addAction(
        materialIconImage(MaterialIcon::close, PosTheme::color(PosColors::slate), 20),
        QLineEdit::TrailingPosition);
    clear->setObjectName(QStringLiteral("shop_menu_search_clear"));
    clear->setToolTip(QStringLiteral("ล้างการค้นหา"));
    clear->setVisible(false);
    // Clearing the field emits textChanged, so the handler below hides this button and restores
    // the full lists; nothing more is needed here.
    connect(clear, &QAction::triggered, this, [this] { searchField_->clear(); });
    // The field itself is never rebuilt by a search, so it keeps focus and cursor while the tiles
    // change under it.
    connect(searchField_, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
        clear->setVisible(!text.isEmpty());
        onSearchEdited(text);
    });
    searchRowLayout_->addWidget(searchField_, 0, Qt::AlignVCenter);
    column->addWidget(searchRow_);

    emptyLabel_ = label(kNothingFound, PosColors::slate, 15, 500, content);
    emptyLabel_->setObjectName(QStringLiteral("admin_hub_empty"));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setMinimumHeight(80);
    column->addWidget(emptyLabel_);

    // The groups have a layout of their own so that rebuildGroups() can empty it without touching
    // the breadcrumb, search row or empty-result label above.
    groupsLayout_ = new QVBoxLayout;
    groupsLayout_->setContentsMargins(0, 0, 0, 0);
    groupsLayout_->setSpacing(16);
    column->addLayout(groupsLayout_);
    // Takes up the spare height, so a few groups stay at the top and are not spread over the page.
    column->addStretch(1);
    hubBody_->setWidget(content);
    // The viewport is watched, not the page, because its width also changes when the side menu or
    // a scroll bar appears; eventFilter() then arranges the search row again.
    hubBody_->viewport()->installEventFilter(this);
    stack_->addWidget(hubBody_);

    // Without a detail widget the stack holds the hub body alone and framed_ is not created here;
    // showsDetail() covers that case.
    if (detail) {
        framed_ = new PosEmbeddedWorkspace(detail, stackHost);
        stack_->addWidget(framed_);
        stack_->setCurrentWidget(framed_);
    }

    auto& cells = ctx.providers();
    // These cells feed the entry list, the header or both. Each change runs the full refresh(), so
    // a new value used by the page needs a watch here as well, or the page goes stale.
    cells.watch(sessionProvider, this, [this] { refresh(); });
    cells.watch(staffPermissionsProvider, this, [this] { refresh(); });
    cells.watch(isShopOwnerProvider, this, [this] { refresh(); });
    cells.watch(shopSettingsProvider, this, [this] { refresh(); });
    cells.watch(shopServerJoinedProvider, this, [this] { refresh(); });
    // The notification store reports changes by signal, not as a new cell value; the unread count
    // is read again in refresh().
    connect(&cells.read(notificationStoreProvider), &platform::ChangeNotifier::changed, this,
            [this] { refresh(); });
    // The first build of header, menus and tiles. It comes last because it uses the slots, the
    // label and the layouts created above.
    refresh();
}

AdminPage::~AdminPage() = default;

platform::Router& AdminPage::router() const { return ctx_->providers().read(appRouterProvider); }

// Both are needed: a page built without a detail keeps showing the hub body even when
// setLocation() asks for the detail.
bool AdminPage::showsDetail() const { return detail_ && detailShown_; }

// The menus depend on both values: path_ decides which entry is highlighted, and the mode decides
// whether the search filter applies to the menu. A call that repeats the current state therefore
// rebuilds nothing.
void AdminPage::setLocation(bool showDetail, const QString& path) {
    const bool modeChanged = detailShown_ != showDetail;
    const bool pathChanged = path_ != path;
    detailShown_ = showDetail;
    path_ = path;
    stack_->setCurrentWidget(showsDetail() ? framed_ : static_cast<QWidget*>(hubBody_));
    if (modeChanged || pathChanged) rebuildMenus();
}

void AdminPage::refresh() {
    auto& cells = ctx_->providers();
    const SessionPtr session = cells.read(sessionProvider);
    const StaffPermissionSet rights = cells.read(staffPermissionsProvider);
    const bool owner = cells.read(isShopOwnerProvider);
    // Unread notifications are counted per store, so without a session there is no store to ask
    // about and the count is 0.
    const int unread =
        session ? cells.read(notificationStoreProvider).unreadCount(session->storeId) : 0;
    all_ = adminHubEntries(rights, owner, unread, cells.read(shopServerJoinedProvider));
    visible_ = filterAdminHubEntries(all_, search_);
    // Forced, because the shop name, rights or entries may have changed while the window size did
    // not. It has to follow the two lists above, since the menus it rebuilds are made from them.
    applyLayout(true);
    rebuildGroups();
}

// Without force this is cheap enough to run on each resize step: it measures, compares and returns
// while the result stays the same. Going from 1023 to 1024 px wide at sufficient height switches
// permanentMenu and gets past the check.
void AdminPage::applyLayout(bool force) {
    const bool hasSession = ctx_->providers().read(sessionProvider) != nullptr;
    const Layout next =
        layoutFor(PosResponsive::windowSize(this), PosResponsive::textScale(this), hasSession);
    if (!force && layoutKnown_ && next == layout_) return;
    layout_ = next;
    layoutKnown_ = true;
    menuSlot_->setVisible(layout_.permanentMenu);
    menuDivider_->setVisible(layout_.permanentMenu);
    // Closed before rebuildMenus(), which would otherwise fill a drawer that is about to go.
    if (layout_.permanentMenu) closeDrawer();
    rebuildHeader();
    rebuildMenus();
}

// Builds a complete new header from layout_ and the current session, then swaps it for the old
// one. layout_ must be up to date, because it fixes the height and decides which parts appear;
// applyLayout() sees to that.
void AdminPage::rebuildHeader() {
    auto& cells = ctx_->providers();
    const SessionPtr session = cells.read(sessionProvider);
    const qreal scale = PosResponsive::textScale(this);

    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 6, 16, 6);
    h->setSpacing(12);
    QPointer<AdminPage> self(this);
    // The menu button exists only while the menu is a drawer, the same condition that openDrawer()
    // checks.
    if (!layout_.permanentMenu) {
        auto* menu = new PosButton(PosButtonKind::text, QString(), row);
        menu->setObjectName(QStringLiteral("admin_menu_button"));
        menu->setToolTip(QStringLiteral("เมนูร้าน"));
        menu->setAccessibleName(QStringLiteral("เมนูร้าน"));
        menu->setMaterialIcon(MaterialIcon::menu, 26);
        menu->setForegroundColor(PosTheme::color(PosColors::white));
        menu->setMinimumTouchSize(QSize(PosTheme::kMinTouch, PosTheme::kMinTouch));
        menu->setOnPressed([self] {
            if (self) self->openDrawer();
        });
        h->addWidget(menu);
    }
    if (layout_.showHomeLogo) {
        const qreal side = layout_.wide ? 44 : 38;
        auto* logo = new ShopHomeLogo(
            [self] {
                if (self) self->returnToTill();
            },
            side, 14, 24, row);
        logo->setObjectName(QStringLiteral("shop_home_logo"));
        h->addWidget(logo);
    }

    QString name = kHubTitle;
    if (session) name = activeShopHeaderName(cells.read(shopSettingsProvider), *session);
    auto* names = new QWidget(row);
    auto* nameColumn = new QVBoxLayout(names);
    nameColumn->setContentsMargins(0, 0, 0, 0);
    nameColumn->setSpacing(2);
    auto* nameLabel = new PosElidedLabel(name, 1, names);
    nameLabel->setObjectName(QStringLiteral("active_shop_header_name"));
    // The text scale is multiplied in by hand to match the height layoutFor() worked out; at scale
    // 1.5 a wide header uses 25.5 px for the name.
    nameLabel->setFont(
        PosTheme::thai(std::nullopt, (layout_.wide ? 17 : 15) * scale, 800).font(font()));
    nameLabel->setTextColor(PosTheme::color(PosColors::white));
    nameColumn->addWidget(nameLabel);
    // The second line appears under the same condition as the extra height in layoutFor(), a
    // present session.
    if (session) {
        auto* idLabel = new PosElidedLabel(QStringLiteral("รหัสร้าน ") + session->storeId, 1, names);
        idLabel->setObjectName(QStringLiteral("active_shop_header_id"));
        idLabel->setFont(PosTheme::thai(std::nullopt, 11 * scale, 500).font(font()));
        idLabel->setTextColor(PosTheme::color(PosColors::white));
        nameColumn->addWidget(idLabel);
        names->setToolTip(name + QStringLiteral(" · รหัสร้าน ") + session->storeId);
    } else {
        names->setToolTip(name);
    }
    h->addWidget(names, 1, Qt::AlignVCenter);

    if (layout_.showRole) {
        auto* role = label(
            session && session->isAdmin ? QStringLiteral("ผู้ดูแลร้าน") : QStringLiteral("พนักงานร้าน"),
            PosColors::white, 13, 600, row);
        role->setObjectName(QStringLiteral("admin_header_role"));
        h->addWidget(role);
        h->addWidget(new Avatar(firstGrapheme(session ? session->staffName : QString()), row));
    }

    auto* back =
        new PosButton(PosButtonKind::elevated,
                      layout_.wide ? QStringLiteral("กลับหน้าขาย") : QStringLiteral("หน้าขาย"), row);
    back->setObjectName(QStringLiteral("admin_back_to_till"));
    back->setBackgroundColor(PosTheme::color(PosColors::white));
    back->setForegroundColor(PosTheme::color(PosColors::crimson));
    back->setMaterialIcon(MaterialIcon::pointOfSale, 18);
    back->setOnPressed([self] {
        if (self) self->returnToTill();
    });
    h->addWidget(back, 0, Qt::AlignVCenter);

    auto* surface = new PosGradientSurface(row, QMargins(0, 0, 0, 0), 0, PosGradient::header, this);
    surface->setObjectName(QStringLiteral("admin_header"));
    surface->setFixedHeight(layout_.headerHeight);
    // On the first call there is no old header. Later the old one is deleted with a delay, as a
    // handler of one of its buttons may still be running.
    if (header_) {
        headerSlot_->removeWidget(header_);
        dropWidget(header_);
    }
    header_ = surface;
    headerSlot_->addWidget(surface);
    // A child added to a parent that is already visible stays hidden until shown, so the rebuilt
    // parts are shown explicitly.
    surface->show();
}

void AdminPage::rebuildGroups() {
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately: the item at once, the card later.
    while (QLayoutItem* item = groupsLayout_->takeAt(0)) {
        dropWidget(item->widget());
        delete item;
    }
    emptyLabel_->setVisible(visible_.empty());
    QPointer<AdminPage> self(this);
    // The body groups its entries by adminHubBodyGroups(), the menu by adminHubGroups(), so the
    // two need not show the same groups.
    for (const AdminHubGroupTiles& g : groupAdminHubEntries(visible_, adminHubBodyGroups())) {
        auto* card = new Card(PosTheme::kCardRadius);
        card->setObjectName(QStringLiteral("admin_hub_group"));
        card->setProperty("groupTitle", g.group.title);
        auto* col = new QVBoxLayout(card);
        col->setContentsMargins(16, 14, 16, 16);
        col->setSpacing(12);
        auto* head = new QHBoxLayout;
        head->setSpacing(10);
        head->addWidget(new Glyph(g.group.icon, 22, PosTheme::color(PosColors::crimson), card));
        auto* title = label(g.group.title, PosColors::ink, 16, 800, card);
        title->setObjectName(QStringLiteral("admin_hub_group_title"));
        head->addWidget(title, 1);
        col->addLayout(head);
        QList<AdminHubTile*> tiles;
        // Each handler keeps its own copy of the entry, because refresh() and a search replace the
        // lists the entries come from.
        for (const AdminHubEntry& e : g.entries)
            tiles << new AdminHubTile(
                e.icon, e.title, e.subtitle,
                [self, e] {
                    if (self) self->runTile(e);
                },
                e.route);
        // At most three columns of at least 240 px. By the rule given for columnsFor(), 740 px
        // gives 750 / 250 = 3 columns, 739 gives 2 and 489 gives 1.
        col->addWidget(new AdminHubTileGrid(tiles, 3, 240, card));
        groupsLayout_->addWidget(card);
        card->show();
    }
}

// Makes a new menu on each call, so the fixed slot and the drawer never share widgets. The
// highlight and the entries are taken from path_ and the lists at this moment; a later change
// shows only after rebuildMenus().
QWidget* AdminPage::buildMenu(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("shop_menu_list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette white = content->palette();
    white.setColor(QPalette::Window, PosTheme::color(PosColors::white));
    content->setPalette(white);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(2);

    QPointer<AdminPage> self(this);
    // Highlighted only on the exact path "/admin"; the other entries leave that decision to
    // adminHubEntrySelected().
    auto* home =
        new MenuEntry(MaterialIcon::dashboard, kHubTitle, path_ == u"/admin", false, [self] {
            if (!self) return;
            self->closeDrawer();
            self->goFromMenu(QStringLiteral("/admin"));
        });
    home->setObjectName(QStringLiteral("shop_menu_") + kHubTitle);
    col->addWidget(home);

    // Beside a detail page the search field is out of sight, so a filter left in it must not hide
    // entries; the full list is used there. On the hub itself the menu follows the search like the
    // tiles.
    const std::vector<AdminHubEntry>& list = showsDetail() ? all_ : visible_;
    for (const AdminHubGroupTiles& g : groupAdminHubEntries(list, adminHubGroups())) {
        auto* heading = label(g.group.title, PosColors::slate, 12, 700, content);
        heading->setObjectName(QStringLiteral("shop_menu_group"));
        heading->setContentsMargins(10, 12, 0, 4);
        col->addWidget(heading);
        for (const AdminHubEntry& e : g.entries) {
            auto* entry =
                new MenuEntry(e.icon, e.title, adminHubEntrySelected(e, path_), false, [self, e] {
                    if (self) self->runMenuEntry(e);
                });
            entry->setObjectName(QStringLiteral("shop_menu_") + e.title);
            col->addWidget(entry);
        }
    }
    if (list.empty()) {
        auto* none = label(kNothingFound, PosColors::slate, 13, 500, content);
        none->setObjectName(QStringLiteral("shop_menu_empty"));
        none->setContentsMargins(10, 12, 0, 12);
        col->addWidget(none);
    }
    auto* divider = new QWidget(content);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, PosTheme::color(PosColors::line));
    divider->setPalette(line);
    col->addSpacing(8);
    col->addWidget(divider);
    col->addSpacing(8);
    // Privacy and sign-out are added outside the filtered list, so they remain when a search finds
    // nothing. Neither has a location to match, so they are never highlighted.
    auto* privacy = new MenuEntry(MaterialIcon::privacyTip,
                                  QStringLiteral("ความเป็นส่วนตัว / ขอลบบัญชี"), false, false, [self] {
                                      if (!self) return;
                                      self->closeDrawer();
                                      self->openAccountPrivacy();
                                  });
    privacy->setObjectName(QStringLiteral("shop_menu_account_privacy"));
    col->addWidget(privacy);
    auto* logout =
        new MenuEntry(MaterialIcon::logout, QStringLiteral("ออกจากระบบ"), false, true, [self] {
            if (!self) return;
            self->closeDrawer();
            self->startSignOut();
        });
    logout->setObjectName(QStringLiteral("shop_menu_logout"));
    col->addWidget(logout);
    col->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// Refills both places a menu can be. An open drawer keeps its frame and gets new contents, so a
// refresh in the background does not close it while someone is using it.
void AdminPage::rebuildMenus() {
    while (QLayoutItem* item = menuSlotLayout_->takeAt(0)) {
        dropWidget(item->widget());
        delete item;
    }
    if (layout_.permanentMenu) {
        QWidget* menu = buildMenu(menuSlot_);
        menuSlotLayout_->addWidget(menu);
        menu->show();
    }
    // The cast holds because openDrawer() is the only place that sets drawer_ to a widget, and it
    // is a Drawer.
    if (auto* drawer = static_cast<Drawer*>(drawer_.data())) {
        QLayout* panel = drawer->panel()->layout();
        while (QLayoutItem* item = panel->takeAt(0)) {
            dropWidget(item->widget());
            delete item;
        }
        QWidget* menu = buildMenu(drawer->panel());
        panel->addWidget(menu);
        menu->show();
    }
}

// Does nothing when a drawer is already open or the menu is fixed, so a second tap cannot stack
// two drawers.
void AdminPage::openDrawer() {
    if (drawer_ || layout_.permanentMenu) return;
    QPointer<AdminPage> self(this);
    auto* drawer = new Drawer(
        [self] {
            if (self) self->closeDrawer();
        },
        this);
    drawer->panel()->layout()->addWidget(buildMenu(drawer->panel()));
    // The drawer covers the page without being in its layout, so its size is set here and again in
    // resizeEvent().
    drawer->setGeometry(rect());
    drawer_ = drawer;
    drawer->show();
    drawer->raise();
}

// May be called with no drawer open, which is why the menu handlers call it unconditionally, even
// from the fixed menu. The pointer is cleared before the widget is dropped, so code running in
// between already sees the drawer as closed.
void AdminPage::closeDrawer() {
    if (!drawer_) return;
    QWidget* drawer = drawer_;
    drawer_ = nullptr;
    dropWidget(drawer);
}

// Filters the entries already in all_ without reading the providers again, and leaves the header
// alone. The menus are rebuilt only on the hub, because beside a detail page they list all_ and
// would come out the same.
void AdminPage::onSearchEdited(const QString& text) {
    search_ = text;
    visible_ = filterAdminHubEntries(all_, search_);
    rebuildGroups();
    if (!showsDetail()) rebuildMenus();
}

// A till menu takes precedence over a route when an entry has both; an entry with neither does
// nothing.
void AdminPage::runTile(const AdminHubEntry& entry) {
    if (entry.tillMenu) {
        // Stored before the move to the till, so the request is already there when the till page
        // comes up.
        ctx_->providers().set(pendingTillMenuProvider, std::optional<QString>(*entry.tillMenu));
        returnToTill();
        return;
    }
    if (entry.route) router().push(*entry.route);
}

// Checks the route first, the reverse of runTile(): an entry with both a route and a till menu
// goes to its route from here but to the till from its tile. A route is reached by go(), where a
// tile uses push().
void AdminPage::runMenuEntry(const AdminHubEntry& entry) {
    // The entry belongs to the handler of the button just pressed, which may sit in this drawer.
    // It can still be read afterwards only because dropWidget() deletes later.
    closeDrawer();
    if (entry.route)
        goFromMenu(*entry.route);
    else
        runTile(entry);
}

void AdminPage::goFromMenu(const QString& location) {
    ctx_->providers().set(shopServicesOverlayOpenProvider, false);
    router().go(location);
}

// Shared by the logo, the back button and the tiles that open a till menu. Whatever lies above the
// router's page is popped first, so that no dialog or pushed page stays on top of the till after
// go().
void AdminPage::returnToTill() {
    closeDrawer();
    ctx_->providers().set(shopServicesOverlayOpenProvider, false);
    // isFirst() ends the popping at the bottom route even if no router page is found on the way
    // down.
    if (Navigator* nav = Navigator::rootOf(this))
        nav->popUntil([](const Route& r) { return r.isFirst() || r.isRouterPage(); });
    router().go(QStringLiteral("/till"));
}

// Nothing waits for the coroutine, so it is detached with a name. It gets a QPointer because the
// page may go away while the question is open.
void AdminPage::startSignOut() {
    platform::detach(runSignOut(QPointer<AdminPage>(this), ctx_),
                     QStringLiteral("shop sign-out dialog"));
}

// A failure to open is logged and the user stays on the hub. Only exceptions derived from
// std::exception are caught here.
void AdminPage::openAccountPrivacy() {
    try {
        showAccountPrivacyPage(this);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("account privacy open failed: ") +
                           QString::fromUtf8(e.what()));
    }
}

void AdminPage::placeSearchRow() {
    // Measured on the viewport, so a fixed side menu counts: a window of 1024 px can still stack
    // the title above the search field when less than 720 px remains beside the menu.
    const bool sideBySide = hubBody_->viewport()->width() >= 720;
    searchRowLayout_->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (sideBySide) {
        searchField_->setFixedWidth(350);
    } else {
        // setFixedWidth() sets both the minimum and the maximum, so both have to be undone here;
        // otherwise the field would stay 350 px wide after the row has turned vertical.
        searchField_->setMinimumWidth(0);
        searchField_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

bool AdminPage::eventFilter(QObject* watched, QEvent* event) {
    // Only observes the resize; the event is passed on, so the scroll area still handles it.
    if (watched == hubBody_->viewport() && event->type() == QEvent::Resize) placeSearchRow();
    return QWidget::eventFilter(watched, event);
}

void AdminPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout(false);
    // Tested after applyLayout(), which may just have closed the drawer because the window became
    // wide enough for the fixed menu.
    if (drawer_) drawer_->setGeometry(rect());
}

// The constructor's refresh() can run before the page sits in its window, so size and text scale
// are measured again once it is shown.
void AdminPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyLayout(false);
}

void AdminPage::keyPressEvent(QKeyEvent* event) {
    // Escape is used up only while a drawer is open; otherwise it goes on to the base class like
    // any other key.
    if (event->key() == Qt::Key_Escape && drawer_) {
        closeDrawer();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- registration ------------------------------------------------------------

void registerManagementHub(EngineContext& ctx) {
    // Two callbacks: one builds the page around the detail navigator, the other tells an existing
    // page which location to show. The second ignores a frame that is not an AdminPage.
    registerAdminFrame(
        ctx, AdminFrameBuilder{[](EngineContext& engine, Navigator* detail) -> QWidget* {
                                   return new AdminPage(engine, detail);
                               },
                               [](QWidget* frame, bool showDetail, const platform::RouterState& s) {
                                   if (auto* page = qobject_cast<AdminPage*>(frame))
                                       page->setLocation(showDetail, s.path);
                               }});
    // The hook keeps this pointer and uses it each time a workspace is framed, so the context has
    // to outlive the hook.
    EngineContext* engine = &ctx;
    ctx.set(std::make_shared<PosWorkspaceHubHook>(PosWorkspaceHubHook{[engine](PosWorkspace& ws) {
        // A pushed page has no location of its own: the menu shows the one
        // it was opened from.
        const Route* route = Route::of(&ws);
        // The route's own name comes first; the router's location is the fallback when there is no
        // route or its name is empty.
        QString location = route ? route->name() : QString();
        if (location.isEmpty())
            if (const platform::Router* router = platform::Router::of(&ws))
                location = router->location();
        // Only the path is kept, because the menu compares it with the paths of its entries.
        const QString path = platform::parseLocation(location).path;
        ws.frameIn([engine, path](QWidget* scaffold) {
            auto* page = new AdminPage(*engine, scaffold);
            // The page already shows the scaffold, as it was built with a detail; this call
            // supplies the path, and the menus are rebuilt with the matching entry highlighted.
            page->setLocation(true, path);
            return page;
        });
    }}));
}

}  // namespace korvanta
