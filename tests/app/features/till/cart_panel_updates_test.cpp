// The cart panel updated in place: its lines model tells the list what
// changed line by line (one inserted, removed or changed row for a
// single-line change, a reset only for another cart), and after every kind
// of cart change the panel shows what a freshly built one shows while only
// the changed line is laid out again and only its row repaints.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPaintEvent>

#include "app/features/till/cart/cart_lines_model.h"
#include "app/features/till/cart/cart_lines_view.h"
#include "app/features/till/cart/cart_panel.h"
#include "app/features/till/cart/summary_row.h"
#include "app/features/till/till_cells.h"
#include "app/services/catalog/catalog_index.h"
#include "cart_panel_fixture.h"

namespace korvanta::testing {
namespace {

// Checks that a cart change reaches the panel as the smallest update that still gives the right
// picture. The first test feeds two carts to a bare CartLinesModel and compares the signals caught
// by a Recorder. The panel tests change the cart through the controller, wait for the re-total,
// then compare the signals, the number of line layouts and the visible texts with those of a panel
// built from scratch. The last ones watch real paint events and a panel that was hidden during a
// change. Cart lists run oldest first and rows newest first, so an index and its row differ.
CartLine line(const char* id, double qty = 1, double price = 10) {
    CartLine l;
    l.lineId = QString::fromLatin1(id);
    l.productId = l.lineId;
    l.name = l.lineId;
    l.unitPrice = price;
    l.qty = qty;
    return l;
}

// The model's signals as text: "+r" inserted, "-r" removed, "~r" changed,
// "ma>b" row a moved before row b, "reset".
class Recorder {
public:
    // Hears only what the model does after this point, so attach it once the starting cart is set.
    // The model serves as context for the connections because the Recorder is not a QObject.
    explicit Recorder(const CartLinesModel& model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                         [this](const QModelIndex&, int a, int b) { add('+', a, b); });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                         [this](const QModelIndex&, int a, int b) { add('-', a, b); });
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged, &model,
            [this](const QModelIndex& a, const QModelIndex& b) { add('~', a.row(), b.row()); });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model,
                         [this](const QModelIndex&, int from, int, const QModelIndex&, int to) {
                             // Qt numbers the target as before the move, so moving the first of
                             // three rows to the end reads "m0>3". The end of the moved range is
                             // not recorded.
                             events << QStringLiteral("m%1>%2").arg(from).arg(to);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model,
                         [this] { events << QStringLiteral("reset"); });
    }
    QStringList events;

private:
    // A single row is written as "+0" and a range as "+0..2", so an update that touches more rows
    // than expected shows up in the comparison.
    void add(char kind, int a, int b) {
        events << (a == b ? QStringLiteral("%1%2").arg(kind).arg(a)
                          : QStringLiteral("%1%2..%3").arg(kind).arg(a).arg(b));
    }
};

// Readable in a failure message.
std::string joined(const QStringList& texts) { return texts.join(QLatin1Char('\n')).toStdString(); }

// Goes through data() and the id role, as a view would, rather than through lineAt().
QStringList shownIds(const CartLinesModel& model) {
    QStringList ids;
    for (int r = 0; r < model.rowCount(); ++r)
        ids << model.data(model.index(r), CartLinesModel::LineIdRole).toString();
    return ids;
}

// Each case goes from one cart to another and lists the signals in the order they must come. For a
// cart of n lines, index i sits in row n - 1 - i, so "b" in a cart of three is row 1. A reset is
// expected where the two carts share no line, which includes filling an empty cart and clearing
// one.
TEST(CartLinesModel, SingleLineChangesTouchOneRowAndOtherCartsReset) {
    const QList<CartLine> abc = {line("a"), line("b"), line("c")};
    QList<CartLine> bumped = abc;
    bumped[0].qty = 2;  // "a" is the oldest: the bottom row
    QList<CartLine> repriced = abc;
    repriced[1].unitPrice = 12;
    // In the old cart "b" is in row 1. In the new one it comes last, which is row 0, with a new
    // quantity: first the move, then the change, reported at the row it moved to.
    QList<CartLine> rescanned = {line("a"), line("c"), line("b", 2)};
    QList<CartLine> oldestRescanned = {line("b"), line("c"), line("a", 2)};
    QList<CartLine> unshown = abc;
    // No row shows the barcode, so no signal may come, yet the check at the end of the loop still
    // requires the model to hold the new line.
    unshown[2].barcode = QStringLiteral("885");
    const struct {
        const char* name;
        QList<CartLine> from;
        QList<CartLine> to;
        QStringList events;
    } cases[] = {
        {"a new line comes in at the top",
         abc,
         {line("a"), line("b"), line("c"), line("d")},
         {"+0"}},
        {"a step updates its row", abc, bumped, {"~2"}},
        {"a price updates its row", abc, repriced, {"~1"}},
        {"a field no row shows changes nothing", abc, unshown, {}},
        {"a removal removes its row", abc, {line("a"), line("c")}, {"-1"}},
        {"a line replaced in its place", abc, {line("a"), line("x"), line("c")}, {"-1", "+1"}},
        {"removed and added at once", abc, {line("b"), line("c"), line("d")}, {"-2", "+0"}},
        {"a line added to an empty cart", {}, {line("a")}, {"reset"}},
        {"the cart cleared", abc, {}, {"reset"}},
        {"another cart", abc, {line("x"), line("y")}, {"reset"}},
        {"a re-scanned line moves to the top", abc, rescanned, {"m1>0", "~0"}},
        {"so does the oldest", abc, oldestRescanned, {"m2>0", "~0"}},
        {"lines reordered move", abc, {line("c"), line("a"), line("b")}, {"m0>3"}},
        {"nothing changed", abc, abc, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CartLinesModel model;
        // The starting cart goes in before the Recorder is attached, so its own reset is not
        // counted.
        model.setLines(c.from);
        Recorder seen(model);
        model.setLines(c.to);
        EXPECT_EQ(joined(seen.events), joined(c.events));
        QStringList newestFirst;
        // Prepending turns the cart's order round into the order of the rows.
        for (const CartLine& l : c.to) newestFirst.prepend(l.lineId);
        EXPECT_EQ(joined(shownIds(model)), joined(newestFirst));
        for (int r = 0; r < model.rowCount(); ++r)
            EXPECT_EQ(model.lineAt(r), c.to[c.to.size() - 1 - r]);
    }
}

// What a person sees of the panel, one text per item: the header's
// buttons, the wholesale switch, the lines top to bottom and the summary.
QStringList viewOf(CartPanel* panel) {
    // Two panels can be compared as text because both are read in the same fixed order. Widgets
    // that are not shown are left out, so a button that wrongly appears or stays changes the list.
    QStringList seen;
    // isVisibleTo() asks whether the widget would show if the panel did, so the answer does not
    // depend on the windows around it.
    const auto shown = [panel](const QWidget* w) { return w && w->isVisibleTo(panel); };
    for (const char* name :
         {"cart_join_qr", "cart_customer", "cart_member_clear", "cart_hold", "cart_clear"}) {
        auto* b = panel->findChild<QAbstractButton*>(QString::fromLatin1(name));
        if (shown(b)) seen << QStringLiteral("%1 %2 %3").arg(name, b->text()).arg(b->isEnabled());
    }
    seen << QStringLiteral("badge ") + panel->findChild<QLabel*>("cart_item_badge")->text();
    seen << QStringLiteral("wholesale %1")
                .arg(panel->findChild<QCheckBox*>("cart_wholesale")->isChecked());
    if (shown(panel->findChild<QWidget*>("cart_empty"))) seen << QStringLiteral("empty");
    CartLinesView* list = panel->lineList();
    if (shown(list)) {
        // Reads every line, including those scrolled out of view.
        for (int i = 0; i < list->count(); ++i) {
            const CartLinesView::Shown row = list->shownAt(i);
            seen << QStringList{row.lineId,    row.nameLines.join(u'/'), row.texts.price,
                                row.texts.qty, row.texts.total,          row.imageUrl}
                        .join(QLatin1Char('|'));
        }
    }
    for (SummaryRow* row : panel->findChildren<SummaryRow*>())
        if (shown(row))
            seen << QStringLiteral("%1 %2=%3")
                        .arg(row->objectName(), row->labelView()->text(), row->valueView()->text());
    for (QWidget* hint : panel->findChildren<QWidget*>("cart_gift_hint"))
        if (shown(hint)) seen << QStringLiteral("hint ") + hint->findChild<QLabel*>()->text();
    seen << QStringLiteral("net ") + panel->findChild<QLabel*>("cart_net_total")->text();
    auto* pay = panel->findChild<QAbstractButton*>("cart_pay");
    seen << QStringLiteral("pay %1").arg(pay->isEnabled());
    return seen;
}

Product item(const char* id, double price) {
    Product p;
    p.id = QString::fromLatin1(id);
    p.name = QStringLiteral("สินค้า ") + p.id;
    p.price = price;
    p.hasVat = true;
    return p;
}

// The panels here get no actions and no openers, since the changes are made through the
// controller, the cells or the panel's own methods.
class CartPanelUpdateTest : public CartScreenTest {
public:
    void SetUp() override {
        CartScreenTest::SetUp();
        notices = openNavigatorWithNotices(340, 800);
    }

    // Used for the panel under test and for the fresh one it is compared with. Both need the same
    // size, or the names could wrap differently.
    CartPanel* makePanel() {
        auto* panel = new CartPanel(*engine.ctx, {}, std::nullopt, {}, home);
        panel->setGeometry(0, 0, 340, 800);
        panel->show();
        settle();
        return panel;
    }
    // Past the re-total and the panel's update.
    void settle() {
        // Adding or changing lines leaves the totals dirty until a later turn, and reading before
        // that would show old amounts. A timeout fails the test but returns from this method only;
        // the caller runs on.
        ASSERT_TRUE(runUntil([&] { return !till().cart().totalsDirty; }));
        step();
        step();
    }
    // Gives the first line of that product, or an empty id when there is none. The carts here have
    // one line for each product.
    QString idOf(const char* productId) const {
        for (const CartLine& l : tillController(engine.ctx->providers()).cart().lines)
            if (l.productId == QLatin1String(productId)) return l.lineId;
        return {};
    }
};

// What the window repaints of a widget.
class PaintedRegion : public QObject {
public:
    // The filter sees the viewport's events before the viewport does. Qt drops the filter by
    // itself when this object goes.
    explicit PaintedRegion(QWidget* w) { w->installEventFilter(this); }
    QRegion region;
    bool eventFilter(QObject*, QEvent* event) override {
        // Regions add up over several paint events, in the widget's own coordinates. Returning
        // false lets the painting go ahead.
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// The cases build on each other, so their order matters: the expected rows follow from the cart
// the earlier cases left. After each one the updated panel must read the same as a new one, with
// no more than the stated number of lines laid out again.
TEST_F(CartPanelUpdateTest, EveryCartChangeShowsWhatAFreshPanelShowsAndKeepsTheOtherRows) {
    Product b = item("b", 20);
    // Only "b" has a wholesale price, valid from one piece, so switching the mode changes one row.
    b.wholesaleTiers = {WholesaleTier{.minQty = 1, .price = 15}};
    CatalogIndex& catalog = cells().read(catalogIndexProvider);
    for (const Product& p : {item("a", 10), b, item("c", 30), item("d", 40)}) catalog.upsert(p);
    // "d" is in the catalog but not yet in the cart; the first case adds it.
    for (const char* id : {"a", "b", "c"})
        till().addProduct(*catalog.byId(QString::fromLatin1(id)));
    CartPanel* panel = makePanel();
    Recorder seen(*panel->lineModel());

    // relaid: the lines laid out anew: the changed one alone, never the others.
    const struct {
        const char* name;
        std::function<void()> change;
        QStringList events;
        int relaid;
    } cases[] = {
        {"add a new line",
         [&] { till().addProduct(*catalog.byId(QStringLiteral("d"))); },
         {"+0"},
         1},
        {"bump a quantity", [&] { till().bumpQty(idOf("b"), 1); }, {"~2"}, 1},
        // The line goes to the top with its layout.
        {"scan a product in the cart",
         [&] { till().addProduct(*catalog.byId(QStringLiteral("b"))); },
         {"m2>0", "~0"},
         1},
        {"toggle wholesale", [&] { panel->setWholesale(true); }, {"~0"}, 1},
        {"change a price",
         [&] {
             // By now the cart runs a, c, d, b, so index 2 is "d" and its row is 4 - 1 - 2 = 1.
             CartState next = till().cart();
             next.lines[2].unitPrice = 27.5;
             // The controller did not make this edit itself, so the test marks the totals as old
             // and asks for the re-total that settle() waits for.
             next.totalsDirty = true;
             till().setCart(next);
             till().scheduleCoalesce();
         },
         {"~1"},
         1},
        {"remove a line", [&] { till().removeLine(idOf("a")); }, {"-3"}, 0},
        {"set a member",
         [&] {
             // A member changes the header, not the lines, so no row signal and no layout may
             // follow.
             till().setMember({.id = QStringLiteral("m_1"),
                               .phone = QStringLiteral("0812345678"),
                               .name = QStringLiteral("สมชายใจดี"),
                               .points = 3});
         },
         {},
         0},
        {"clear the member", [&] { panel->clearMember(); }, {}, 0},
        {"delivery and a gift hint",
         [&] {
             // Both cells feed the part below the list; the lines have to stay as they are.
             cells().set(deliveryFeeProvider, 35.0);
             cells().set(promoGiftHintsProvider, QStringList{QStringLiteral("รับฟรี 1 ชิ้น")});
         },
         {},
         0},
        {"clear the cart", [&] { panel->clearCart(); }, {"reset"}, 0},
    };
    // Reads all rows once before the first count, so that a layout made on first reading is not
    // charged to the first case.
    viewOf(panel);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.events.clear();
        const int laid = panel->lineList()->layoutsMade();
        c.change();
        settle();
        EXPECT_EQ(joined(seen.events), joined(c.events));
        // Read before the layouts are counted, so that one made only on reading is included.
        const QStringList now = viewOf(panel);
        EXPECT_EQ(panel->lineList()->layoutsMade() - laid, c.relaid);
        // Built from the same cart and cells. It has its own list, so its layouts do not add to
        // the count above, and it is deleted before the next change.
        CartPanel* fresh = makePanel();
        EXPECT_EQ(joined(now), joined(viewOf(fresh)));
        delete fresh;
    }
    EXPECT_TRUE(till().cart().lines.isEmpty());
}

// Watches the paint events of the viewport as well as the list's own counter, because a row could
// be counted once while a larger area was still being repainted.
TEST_F(CartPanelUpdateTest, AStepRepaintsItsOwnRowOnly) {
    CatalogIndex& catalog = cells().read(catalogIndexProvider);
    for (const Product& p : {item("a", 10), item("b", 20), item("c", 30)}) catalog.upsert(p);
    for (const char* id : {"a", "b", "c"})
        till().addProduct(*catalog.byId(QString::fromLatin1(id)));
    CartPanel* panel = makePanel();
    CartLinesView* list = panel->lineList();
    // A first step, so that what the panel's first frames left is painted.
    till().bumpQty(idOf("a"), 1);
    settle();
    // Lets paints still waiting from the first step happen before the filter is installed, or they
    // would be taken for the second one.
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    PaintedRegion painted(list->viewport());
    const int paintedBefore = list->rowsPainted();
    // The cart is a, b, c, so "b" is in row 1. A step does not move a line, so the row stays valid
    // after the change.
    const int row = panel->lineModel()->rowOf(idOf("b"));
    till().bumpQty(idOf("b"), 1);
    settle();
    // The paint may come a few turns after the change, so wait for up to five turns and stop at
    // the first one.
    for (int turn = 0; turn < 5 && painted.region.isEmpty(); ++turn) QApplication::processEvents();
    ASSERT_FALSE(painted.region.isEmpty());
    // The row and its divider.
    const QRect rowArea = list->rowRect(row).adjusted(0, 0, 0, 1);
    EXPECT_TRUE(rowArea.contains(painted.region.boundingRect()))
        << painted.region.boundingRect().y() << "+" << painted.region.boundingRect().height();
    EXPECT_EQ(list->rowsPainted() - paintedBefore, 1);
    EXPECT_EQ(list->shownAt(row).texts.qty, QStringLiteral("2"));
}

// A hidden panel leaves its lines alone when the cart changes, so the model still has no rows
// after the re-total.
TEST_F(CartPanelUpdateTest, AHiddenPanelCatchesUpWhenShown) {
    CartPanel* panel = makePanel();
    panel->hide();
    till().addProduct(item("a", 10));
    settle();
    EXPECT_EQ(panel->lineModel()->rowCount(), 0);
    panel->show();
    // Checked with no step in between: show() itself has to bring the rows, the amounts and the
    // badge up to date, so that the first picture is not an old one.
    EXPECT_EQ(panel->lineModel()->rowCount(), 1);
    EXPECT_EQ(panel->lineList()->shownAt(0).texts.total, QStringLiteral("฿10"));
    EXPECT_EQ(panel->findChild<QLabel*>("cart_item_badge")->text(), QStringLiteral("1"));
}

}  // namespace
}  // namespace korvanta::testing
