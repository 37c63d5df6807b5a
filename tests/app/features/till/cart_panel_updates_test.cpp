// The cart panel updated in place: its lines model tells the list what
// changed line by line (one inserted, removed or changed row for a
// single-line change, a reset only for another cart), and after every kind
// of cart change the panel shows what a freshly built one shows while the
// rows of untouched lines stay the same widgets.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>

#include "app/core/ui/pos_elided_label.h"
#include "app/features/till/cart/cart_line_thumb.h"
#include "app/features/till/cart/cart_lines_model.h"
#include "app/features/till/cart/cart_panel.h"
#include "app/features/till/cart/lazy_row_list.h"
#include "app/features/till/cart/summary_row.h"
#include "app/features/till/till_cells.h"
#include "app/services/catalog/catalog_index.h"
#include "cart_panel_fixture.h"

namespace korvanta::testing {
namespace {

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
                             events << QStringLiteral("m%1>%2").arg(from).arg(to);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model,
                         [this] { events << QStringLiteral("reset"); });
    }
    QStringList events;

private:
    void add(char kind, int a, int b) {
        events << (a == b ? QStringLiteral("%1%2").arg(kind).arg(a)
                          : QStringLiteral("%1%2..%3").arg(kind).arg(a).arg(b));
    }
};

// Readable in a failure message.
std::string joined(const QStringList& texts) { return texts.join(QLatin1Char('\n')).toStdString(); }

QStringList shownIds(const CartLinesModel& model) {
    QStringList ids;
    for (int r = 0; r < model.rowCount(); ++r)
        ids << model.data(model.index(r), CartLinesModel::LineIdRole).toString();
    return ids;
}

TEST(CartLinesModel, SingleLineChangesTouchOneRowAndOtherCartsReset) {
    const QList<CartLine> abc = {line("a"), line("b"), line("c")};
    QList<CartLine> bumped = abc;
    bumped[0].qty = 2;  // "a" is the oldest: the bottom row
    QList<CartLine> repriced = abc;
    repriced[1].unitPrice = 12;
    QList<CartLine> rescanned = {line("a"), line("c"), line("b", 2)};
    QList<CartLine> oldestRescanned = {line("b"), line("c"), line("a", 2)};
    QList<CartLine> unshown = abc;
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
        model.setLines(c.from);
        Recorder seen(model);
        model.setLines(c.to);
        EXPECT_EQ(joined(seen.events), joined(c.events));
        QStringList newestFirst;
        for (const CartLine& l : c.to) newestFirst.prepend(l.lineId);
        EXPECT_EQ(joined(shownIds(model)), joined(newestFirst));
        for (int r = 0; r < model.rowCount(); ++r)
            EXPECT_EQ(model.lineAt(r), c.to[c.to.size() - 1 - r]);
    }
}

// What a person sees of the panel, one text per item: the header's
// buttons, the wholesale switch, the lines top to bottom and the summary.
QStringList viewOf(CartPanel* panel) {
    QStringList seen;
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
    LazyRowList* list = panel->lineList();
    if (shown(list)) {
        for (int i = 0; i < list->count(); ++i) {
            QWidget* row = list->rowAt(i);
            QStringList parts{row->objectName(),
                              row->findChild<PosElidedLabel*>("cart_line_name")->text()};
            for (const char* part : {"cart_line_price", "cart_line_qty", "cart_line_total"})
                parts << row->findChild<QLabel*>(QString::fromLatin1(part))->text();
            parts << row->findChild<CartLineThumb*>()->imageUrl();
            seen << parts.join(QLatin1Char('|'));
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

class CartPanelUpdateTest : public CartScreenTest {
public:
    void SetUp() override {
        CartScreenTest::SetUp();
        notices = openNavigatorWithNotices(340, 800);
    }

    CartPanel* makePanel() {
        auto* panel = new CartPanel(*engine.ctx, {}, std::nullopt, {}, home);
        panel->setGeometry(0, 0, 340, 800);
        panel->show();
        settle();
        return panel;
    }
    // Past the re-total and the panel's update.
    void settle() {
        ASSERT_TRUE(runUntil([&] { return !till().cart().totalsDirty; }));
        step();
        step();
    }
    QString idOf(const char* productId) const {
        for (const CartLine& l : tillController(engine.ctx->providers()).cart().lines)
            if (l.productId == QLatin1String(productId)) return l.lineId;
        return {};
    }
    // The made rows by line id.
    static QHash<QString, QWidget*> rowsOf(CartPanel* panel) {
        QHash<QString, QWidget*> rows;
        LazyRowList* list = panel->lineList();
        for (int i = 0; i < list->count(); ++i)
            if (QWidget* row = list->builtRowAt(i))
                rows.insert(panel->lineModel()->lineAt(i).lineId, row);
        return rows;
    }
};

TEST_F(CartPanelUpdateTest, EveryCartChangeShowsWhatAFreshPanelShowsAndKeepsTheOtherRows) {
    Product b = item("b", 20);
    b.wholesaleTiers = {WholesaleTier{.minQty = 1, .price = 15}};
    CatalogIndex& catalog = cells().read(catalogIndexProvider);
    for (const Product& p : {item("a", 10), b, item("c", 30), item("d", 40)}) catalog.upsert(p);
    for (const char* id : {"a", "b", "c"})
        till().addProduct(*catalog.byId(QString::fromLatin1(id)));
    CartPanel* panel = makePanel();
    Recorder seen(*panel->lineModel());

    // changed: the line whose row may be new or gone; none for a reset.
    const struct {
        const char* name;
        std::function<void()> change;
        QStringList events;
        std::optional<const char*> changed;
    } cases[] = {
        {"add a new line",
         [&] { till().addProduct(*catalog.byId(QStringLiteral("d"))); },
         {"+0"},
         "d"},
        {"bump a quantity", [&] { till().bumpQty(idOf("b"), 1); }, {"~2"}, "b"},
        // The line goes to the top with its row.
        {"scan a product in the cart",
         [&] { till().addProduct(*catalog.byId(QStringLiteral("b"))); },
         {"m2>0", "~0"},
         ""},
        {"toggle wholesale", [&] { panel->setWholesale(true); }, {"~0"}, "b"},
        {"change a price",
         [&] {
             CartState next = till().cart();
             next.lines[2].unitPrice = 27.5;
             next.totalsDirty = true;
             till().setCart(next);
             till().scheduleCoalesce();
         },
         {"~1"},
         "d"},
        {"remove a line", [&] { till().removeLine(idOf("a")); }, {"-3"}, "a"},
        {"set a member",
         [&] {
             till().setMember({.id = QStringLiteral("m_1"),
                               .phone = QStringLiteral("0812345678"),
                               .name = QStringLiteral("สมชายใจดี"),
                               .points = 3});
         },
         {},
         ""},
        {"clear the member", [&] { panel->clearMember(); }, {}, ""},
        {"delivery and a gift hint",
         [&] {
             cells().set(deliveryFeeProvider, 35.0);
             cells().set(promoGiftHintsProvider, QStringList{QStringLiteral("รับฟรี 1 ชิ้น")});
         },
         {},
         ""},
        {"clear the cart", [&] { panel->clearCart(); }, {"reset"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QHash<QString, QWidget*> before = rowsOf(panel);
        seen.events.clear();
        c.change();
        settle();
        EXPECT_EQ(joined(seen.events), joined(c.events));
        CartPanel* fresh = makePanel();
        EXPECT_EQ(joined(viewOf(panel)), joined(viewOf(fresh)));
        delete fresh;
        if (!c.changed) continue;
        const QHash<QString, QWidget*> after = rowsOf(panel);
        const QString changed = idOf(*c.changed);
        for (auto it = after.begin(); it != after.end(); ++it)
            if (it.key() != changed)
                EXPECT_EQ(it.value(), before.value(it.key())) << it.key().toStdString();
    }
    EXPECT_TRUE(till().cart().lines.isEmpty());
}

TEST_F(CartPanelUpdateTest, AHiddenPanelCatchesUpWhenShown) {
    CartPanel* panel = makePanel();
    panel->hide();
    till().addProduct(item("a", 10));
    settle();
    EXPECT_EQ(panel->lineModel()->rowCount(), 0);
    panel->show();
    EXPECT_EQ(panel->lineModel()->rowCount(), 1);
    EXPECT_EQ(panel->lineList()->builtCount(), 1);
    EXPECT_EQ(panel->findChild<QLabel*>("cart_item_badge")->text(), QStringLiteral("1"));
}

}  // namespace
}  // namespace korvanta::testing
