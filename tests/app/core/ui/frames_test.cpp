/*
 * Checks the size thresholds of the page frames and tiles, then the openers that put pages,
 * dialogs and workspaces on a navigator. The first tests call static rules with plain numbers. The
 * FramesTest cases build widgets in the fixture's window, resize them, and process events before
 * reading geometry, because layout changes are not settled until then. Opener tests push from a
 * page that is already on a Navigator, close the new route with a result, and check what reaches
 * the caller.
 */
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_form_page.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_workspace.h"
#include "platform/router/navigator.h"
#include "platform/router/router.h"
#include "ui_test_support.h"

namespace korvanta {
namespace {

using platform::Navigator;
using platform::RouteResult;

// The widths sit on both sides of each step: 599 is a phone with one column, 600 has two columns
// and 960 has three. Side padding grows from 20 to 28 at width 1024. At that same width, dropping
// the height from 800 to 599 cuts the top from 20 to 8 and the bottom from 24 to 12.
TEST(PosResponsive, BreakpointsAndPagePadding) {
    struct Case {
        int w, h;
        bool phone;
        int columns;
        QMargins padding;
    } cases[] = {
        {599, 800, true, 1, {12, 12, 12, 24}},   {600, 800, false, 2, {20, 20, 20, 24}},
        {959, 800, false, 2, {20, 20, 20, 24}},  {960, 800, false, 3, {20, 20, 20, 24}},
        {1024, 800, false, 3, {28, 20, 28, 24}}, {1024, 599, false, 3, {28, 8, 28, 12}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PosResponsive::isPhone(c.w), c.phone) << c.w;
        EXPECT_EQ(PosResponsive::columns(c.w), c.columns) << c.w;
        EXPECT_EQ(PosResponsive::pagePadding(QSize(c.w, c.h)), c.padding) << c.w << "x" << c.h;
    }
    // A height passed as second argument wins over the one in the size: 900 with 599 is compact,
    // 500 with 600 is not. Without it the size's own 500 decides.
    EXPECT_TRUE(PosResponsive::isCompactHeight(QSize(1000, 900), 599));
    EXPECT_FALSE(PosResponsive::isCompactHeight(QSize(1000, 500), 600));
    EXPECT_TRUE(PosResponsive::isCompactHeight(QSize(1000, 500)));
}

TEST(PosFormPage, OuterPaddingByBodyHeightAndWindowWidth) {
    // Height is looked at first: 599 gives 8 even in a 1200 wide window. From 600 up the width
    // chooses, 12 for 500 and 24 for 1200.
    EXPECT_EQ(PosFormPage::outerPadding(599, 1200), 8);
    EXPECT_EQ(PosFormPage::outerPadding(600, 500), 12);
    EXPECT_EQ(PosFormPage::outerPadding(600, 1200), 24);
}

TEST(PosEditorPage, CompactRuleAndTitle) {
    // Two limits work together. 350 is compact even at factor 1.0, while 470 needs a factor above
    // 1.5, so 1.6 passes and 1.5 does not. At 480 even a factor of 2.0 leaves the page in its
    // normal form.
    EXPECT_TRUE(PosEditorPage::isCompact(470, 1.6));
    EXPECT_FALSE(PosEditorPage::isCompact(470, 1.5));
    EXPECT_TRUE(PosEditorPage::isCompact(350, 1.0));
    EXPECT_FALSE(PosEditorPage::isCompact(480, 2.0));

    QLabel plain(QStringLiteral("แก้ไขสินค้า"));
    EXPECT_EQ(PosEditorPage::plainTitle(&plain), QStringLiteral("แก้ไขสินค้า"));
    // Text split over styled spans is not reduced to its words. It gets the same general title as
    // an empty label, so callers always have something to show.
    QLabel styled(QStringLiteral("<b>แก้ไข</b><span style='color:red'>สินค้า</span>"));
    EXPECT_EQ(PosEditorPage::plainTitle(&styled), QStringLiteral("แก้ไขข้อมูล"));
    QLabel empty;
    EXPECT_EQ(PosEditorPage::plainTitle(&empty), QStringLiteral("แก้ไขข้อมูล"));
}

class FramesTest : public testing::UiTest {};

TEST_F(FramesTest, AFramedPageReadsTheSizeOfItsAreaNotOfTheWindow) {
    window->resize(1400, 900);
    auto* area = new PosEmbeddedWorkspace(new QWidget, window.get());
    // The area is 560 wide inside a 1400 window. Its child must therefore count as a phone (below
    // 600), while a widget placed directly in the window still sees 1400 by 900.
    area->setGeometry(264, 0, 560, 900);
    EXPECT_EQ(PosResponsive::windowSize(area->child()), QSize(560, 900));
    EXPECT_TRUE(PosResponsive::isPhone(area->child()));
    auto* outside = new QWidget(window.get());
    EXPECT_EQ(PosResponsive::windowSize(outside), QSize(1400, 900));
}

TEST_F(FramesTest, FormPageCardIsCentredUnder960OnTheWhiteCard) {
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new PosFormPage(QStringLiteral("เพิ่มสมาชิก"), new QWidget);
    layout->addWidget(page);
    showWindow(1400, 900);
    QWidget* card = page->card();
    EXPECT_EQ(card->width(), 960);
    // 1400 - 960 leaves 440, so the card starts at x 220. That is why the pixel at x 700 below
    // must be card white and the one at x 100 the page colour, each within a tolerance of 1.
    EXPECT_EQ(card->mapTo(page, QPoint()).x(), (1400 - 960) / 2);
    EXPECT_EQ(card->y(), 24);
    const QImage img = testing::grabImage(page);
    EXPECT_TRUE(testing::near(img.pixelColor(700, 400), PosTheme::color(PosColors::white), 1));
    EXPECT_TRUE(testing::near(img.pixelColor(100, 400), PosTheme::color(PosColors::page), 1));
    window->resize(1400, 600);  // body area below 600
    // The new height reaches the card only through the layout, so events have to run before its
    // position is read. The top gap then falls from 24 to 8, the small value of outerPadding.
    QApplication::processEvents();
    EXPECT_EQ(card->y(), 8);
}

TEST_F(FramesTest, EditorMovesActionsIntoTheScrollWhenCompact) {
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* save = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"));
    auto* editor =
        new PosEditorPage(new QLabel(QStringLiteral("แก้ไขสินค้า")), new QWidget, {save}, true);
    layout->addWidget(editor);
    showWindow(1000, 900);
    // A roomy window is the starting state. Without this check the later compact result could not
    // be told from a page that is compact all the time.
    EXPECT_FALSE(editor->compact());
    EXPECT_FALSE(editor->actionsScrollWithBody());
    window->resize(1000, 64 + 300 + 16);  // card inner height below 360
    QApplication::processEvents();
    EXPECT_TRUE(editor->compact());
    EXPECT_TRUE(editor->actionsScrollWithBody());
    // Moving the button to another parent can leave it hidden. isVisibleTo follows the chain of
    // parents up to the window, so it also catches a button left in a hidden bar.
    EXPECT_TRUE(save->isVisibleTo(window.get()));
    // Growing the window again must undo the move, so the switch has to work in both directions
    // and not just on the first shrink.
    window->resize(1000, 900);
    QApplication::processEvents();
    EXPECT_FALSE(editor->actionsScrollWithBody());
    EXPECT_EQ(editor->title(), QStringLiteral("แก้ไขสินค้า"));

    // With no title and no actions there is no actions bar at all, so users of actionsBar() must
    // expect null. This page has no parent, hence the delete.
    auto* bare = new PosEditorPage(nullptr, new QWidget, {}, false);
    EXPECT_EQ(bare->actionsBar(), nullptr);
    delete bare;
}

// Builds a trailing row of fixed 44 by 44 buttons named icon_0, icon_1 and so on, so a test can
// still find one after the tile has moved it to another parent. The layout makes the buttons
// children of the row, and the row itself is returned without a parent. With withSpacer a stretch
// follows the first button, which makes the row one that cannot wrap.
QWidget* iconRow(int count, bool withSpacer = false) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < count; ++i) {
        auto* b = new QToolButton;
        b->setObjectName(QStringLiteral("icon_%1").arg(i));
        b->setFixedSize(44, 44);
        h->addWidget(b);
        if (withSpacer && i == 0) h->addStretch(1);
    }
    return row;
}

TEST_F(FramesTest, RecordTileStacksItsTrailingRowWhenNarrow) {
    PosRecordTileOptions o;
    o.titleText = QStringLiteral("น้ำดื่ม 600 มล.");
    o.subtitleText = QStringLiteral("คงเหลือ 24");
    o.trailing = iconRow(3);
    auto* tile = new PosRecordTile(o, window.get());
    PosRecordTileOptions s = o;
    // The copied options still point at the first tile's row. A widget has only one parent, so the
    // second tile needs a row of its own.
    s.trailing = iconRow(3, true);
    auto* spacer = new PosRecordTile(s, window.get());
    showWindow(800, 400);
    // 399 is the last width that stacks at normal text size, and 400 below is the first that does
    // not. No layout holds the tile, so its size can be set directly.
    tile->resize(399, 120);
    QApplication::processEvents();
    EXPECT_TRUE(tile->stacked());
    auto* icon = tile->findChild<QToolButton*>(QStringLiteral("icon_2"));
    // Stacking does more than change positions: the buttons are taken out of their row and put
    // into the wrapping container.
    EXPECT_EQ(icon->parentWidget()->objectName(), QStringLiteral("pos_record_tile_wrap"));
    tile->resize(400, 80);
    QApplication::processEvents();
    EXPECT_FALSE(tile->stacked());
    // Larger text raises the limit. At 1.6 a width of 599 stacks, though 400 was wide enough
    // before.
    tile->setProperty("posTextScale", 1.6);
    tile->resize(599, 80);
    QApplication::processEvents();
    EXPECT_TRUE(tile->stacked());
    EXPECT_FALSE(spacer->trailingCanWrap());
    // 300 is far below the limit, yet the tile stays on one line, because a row holding a stretch
    // cannot be wrapped.
    spacer->resize(300, 80);
    QApplication::processEvents();
    EXPECT_FALSE(spacer->stacked());
}

TEST_F(FramesTest, FramedTileRaisesPaddingAndRunsCallbacks) {
    int taps = 0;
    int longPresses = 0;
    PosRecordTileOptions o;
    o.framed = true;
    // Zero padding is asked for on purpose. A framed tile raises it to its minimum of 12 at the
    // sides and 8 above and below.
    o.contentPadding = QMargins();
    o.titleText = QStringLiteral("สมาชิก");
    o.onTap = [&] { ++taps; };
    o.onLongPress = [&] { ++longPresses; };
    auto* tile = new PosRecordTile(o, window.get());
    tile->resize(500, 70);
    showWindow(600, 200);
    EXPECT_EQ(tile->contentPadding(), QMargins(12, 8, 12, 8));
    EXPECT_EQ(tile->outerMargin(), QMargins(8, 5, 8, 5));
    testing::click(tile, QPoint(100, 30));
    EXPECT_EQ(taps, 1);
    testing::sendMouse(tile, QEvent::MouseButtonPress, QPoint(100, 30));
    // Moving the engine's clock between press and release turns the press into a long one without
    // real waiting. The release must not count as a tap as well, so taps stays at 1.
    engine.time.advance(600);
    testing::sendMouse(tile, QEvent::MouseButtonRelease, QPoint(100, 30));
    EXPECT_EQ(longPresses, 1);
    EXPECT_EQ(taps, 1);
}

TEST_F(FramesTest, OpenersPushPagesAndHandBackResults) {
    auto* nav = new Navigator(window.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(nav);
    auto* home = new QWidget;
    nav->pushPage(home);
    showWindow(900, 700);

    auto form = pushPosForm(home, QStringLiteral("เลือกสาขา"), new QWidget);
    // Home and the form make two routes. The next line uses the current route directly, so a
    // failed push has to stop the test here.
    ASSERT_EQ(nav->routes().size(), 2);
    EXPECT_TRUE(qobject_cast<PosFormPage*>(nav->currentRoute()->widget()));
    nav->pop(RouteResult(QStringLiteral("สาขา 1")));
    ASSERT_TRUE(form.isDone());

    QPointer<QWidget> pageSeen;
    std::optional<QString> chosen;
    bool finished = false;
    // The coroutine takes its data as parameters and captures nothing, because captures live in
    // the lambda object and not in the coroutine's frame. The references point at locals of the
    // test, which therefore have to outlive the task.
    auto pick = [](QWidget* from, QPointer<QWidget>& seen, std::optional<QString>& out,
                   bool& done) -> QCoro::Task<void> {
        out = co_await showPosSelectionPage<QString>(
            from, QStringLiteral("เลือก"), [&seen](QWidget* page) {
                seen = page;
                return new QLabel(QStringLiteral("รายการ"));
            });
        done = true;
    };
    auto task = pick(home, pageSeen, chosen, finished);
    // No drain is needed before this check: the call runs the builder and pushes the page before
    // it first suspends.
    ASSERT_TRUE(pageSeen);
    EXPECT_EQ(nav->currentRoute()->widget(), pageSeen.data());
    // Closing the route by way of its page delivers the result, but the awaiting code is only sure
    // to have continued after the drain.
    platform::Route::of(pageSeen)->close(RouteResult(QStringLiteral("ข")));
    drain();
    EXPECT_TRUE(finished);
    EXPECT_EQ(chosen, QStringLiteral("ข"));

    auto full = pushPosFullScreen(home, QStringLiteral("ตัวอย่าง"), new QWidget);
    auto* ws = qobject_cast<PosWorkspace*>(nav->currentRoute()->widget());
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->backgroundColor(), PosTheme::color(PosColors::page));
    auto* bar = ws->findChild<PosChromeAppBar*>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->backgroundColor(), PosTheme::color(PosColors::white));
    nav->pop();
    // A null starting widget throws from the call itself, so the caller need not await anything to
    // see the error.
    EXPECT_THROW(pushPosPage(nullptr, [] { return new QWidget; }), platform::StateError);
}

TEST_F(FramesTest, FormDialogReturnsOnlyAfterTheDialogIsGone) {
    auto* nav = new Navigator(window.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(nav);
    auto* home = new QWidget;
    nav->pushPage(home);
    showWindow(900, 700);

    QPointer<QDialog> dialog;
    std::optional<RouteResult> result;
    bool dialogGoneAtResult = false;
    auto run = [](QWidget* from, QPointer<QDialog>& d, std::optional<RouteResult>& out,
                  bool& gone) -> QCoro::Task<void> {
        auto r = co_await showFormDialog(from, [&d] {
            d = new QDialog;
            return d.data();
        });
        // Read at the moment the await returns: the QPointer is null only if the dialog has
        // already been destroyed, not merely closed.
        gone = d.isNull();
        out = r;
    };
    auto task = run(home, dialog, result, dialogGoneAtResult);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->styleSheet(), window->styleSheet());
    platform::Route::of(dialog)->close(RouteResult(7));
    // The dialog is closed but not yet deleted, so the caller must still be waiting.
    EXPECT_FALSE(result.has_value());
    // Objects given to deleteLater go away only when their DeferredDelete event is delivered,
    // which is forced here. The drain then lets the coroutine go on. Five rounds at most keep a
    // failure from hanging the test.
    for (int i = 0; i < 5 && !result; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        drain();
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(dialogGoneAtResult);
    EXPECT_EQ(platform::resultAs<int>(*result), 7);
}

TEST_F(FramesTest, UnderTheRouterEveryWorkspaceIsFramedOnceButNotInsideTheHub) {
    std::vector<PosWorkspace*> framed;
    // The hook notes the workspaces it is called with, in order, so the list shows both which ones
    // were framed and whether one came twice.
    engine.ctx->set(std::make_shared<PosWorkspaceHubHook>(
        PosWorkspaceHubHook{[&](PosWorkspace& ws) { framed.push_back(&ws); }}));
    const auto workspace = [](const char* title) {
        return new PosWorkspace(new PosChromeAppBar(QString::fromUtf8(title)), new QWidget);
    };
    platform::RouterConfig config;
    config.routes = {
        platform::RouteDef::plain(QStringLiteral("/"),
                                  [](const platform::RouterState&) { return new QWidget; }),
        platform::RouteDef::plain(QStringLiteral("/items"),
                                  [&](const platform::RouterState&) { return workspace("สินค้า"); })};
    platform::Router router(std::move(config));
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(router.navigator());
    showWindow(900, 700);
    // Looks up the current page afresh on each call and gives null when it is not a workspace,
    // hence the assertions after each use.
    const auto top = [&router] {
        return qobject_cast<PosWorkspace*>(router.navigator()->currentRoute()->widget());
    };

    router.go(QStringLiteral("/items"));
    QApplication::processEvents();
    PosWorkspace* routed = top();
    ASSERT_NE(routed, nullptr);
    EXPECT_TRUE(routed->wantsHubFrame());
    EXPECT_EQ(framed, std::vector<PosWorkspace*>{routed});

    // Pages the openers push on the router's navigator keep the hub too.
    (void)pushPosFullScreen(routed, QStringLiteral("ทั้งหน้า"), new QWidget);
    QApplication::processEvents();
    PosWorkspace* full = top();
    ASSERT_NE(full, nullptr);
    (void)pushPosPage(full, [&] { return workspace("หน้าถัดไป"); });
    QApplication::processEvents();
    PosWorkspace* pushed = top();
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(framed, (std::vector<PosWorkspace*>{routed, full, pushed}));
    // Showing a page again sends it another show event, which must not call the hook a second
    // time.
    full->hide();
    full->show();
    EXPECT_EQ(framed.size(), 3u);  // once only

    // Inside the hub's frame, and on a navigator the router does not hold.
    PosWorkspace* inner = workspace("ใน");
    router.navigator()->pushPage(new PosEmbeddedWorkspace(inner));
    auto* elsewhere = new Navigator;
    elsewhere->pushPage(new QWidget);
    layout->addWidget(elsewhere);
    (void)pushPosPage(elsewhere->currentRoute()->widget(), [&] { return workspace("อื่น"); });
    QApplication::processEvents();
    // Both workspaces decline the frame, so the list keeps its three entries: routed, full and
    // pushed.
    EXPECT_FALSE(inner->wantsHubFrame());
    EXPECT_FALSE(qobject_cast<PosWorkspace*>(elsewhere->currentRoute()->widget())->wantsHubFrame());
    EXPECT_EQ(framed.size(), 3u);
}

}  // namespace
}  // namespace korvanta
