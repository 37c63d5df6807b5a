// The editor as the owner sees it: columns by width, the fields that follow
// typing (profit hint, units, categories, tiers, expiry) and the opener the
// core reaches it by.

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QListView>

#include "app/core/seams/product_edit_page.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_form_page.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/features/common/shelf_cells.h"
#include "product_edit_fixture.h"

namespace korvanta {
namespace {

using testing::editorProduct;

// Each test seeds what it needs, opens the editor through the fixture and reads back either the
// widgets, found by object name, or page->form(), the values the editor holds.
class ProductEditScreenTest : public testing::ProductEditTest {
protected:
    // Saves a PNG of the route now on top, and does nothing while KORVANTA_SHOT_DIR is unset or
    // empty, so ordinary runs write no files. A route must be open, since its widget is used
    // unchecked.
    void shoot(const QString& name) {
        if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty())
            nav->currentRoute()->widget()->grab().save(QString::fromLocal8Bit(dir) + u'/' + name +
                                                       QStringLiteral(".png"));
    }
};

// The two widths lie well to either side of the threshold, so this proves which layout each gets
// but not the exact switching width.
TEST_F(ProductEditScreenTest, TwoColumnsFromEightHundredSixtyAndOneBelow) {
    Product p = editorProduct(QStringLiteral("p1"), 100, {QStringLiteral("885")});
    p.cost = 80;
    p.enableWholesale = true;
    p.wholesaleTiers = {{10, 90}, {50, 85.5}};
    seed({p});
    for (const auto& [w, h, two] : {std::tuple{1280, 800, true}, std::tuple{600, 900, false}}) {
        window->resize(w, h);
        // The empty optional opens the editor for a new product, which starts with wholesale off
        // and so hides the tiers card. The saved product has wholesale on, so its card shows at
        // once.
        for (const std::optional<Product>& product : {std::optional<Product>(), std::optional(p)}) {
            auto done = open(product);
            runFor(30);
            EXPECT_EQ(page->twoColumns(), two) << w;
            EXPECT_EQ(child<QWidget>(page, "product_tiers_card")->isVisible(), product.has_value());
            shoot(QStringLiteral("product_editor_%1_%2").arg(w).arg(product ? "edit" : "new"));
            // The whole field list, with the tiers card open.
            if (const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR"); !dir.isEmpty() && product)
                child<QWidget>(page, "product_fields_panel")
                    ->grab()
                    .save(QString::fromLocal8Bit(dir) +
                          QStringLiteral("/product_editor_%1_fields.png").arg(w));
            // Closing before the next turn matters: page must refer to the editor just opened, and
            // currentRoute() must be that editor's route when the picture is taken.
            nav->currentRoute()->close();
            runFor(20);
        }
    }
}

TEST_F(ProductEditScreenTest, TheFieldsFollowTyping) {
    // Set before the editor opens. Two of the three names contain a "d" in either case and
    // "Snacks" has none, which the suggestion check below relies on.
    cells().set(
        categoriesProvider,
        QList<Category>{
            {QStringLiteral("c1"), QString::fromLatin1(kStore), QStringLiteral("Drinks"), 1},
            {QStringLiteral("c2"), QString::fromLatin1(kStore), QStringLiteral("Snacks"), 2},
            {QStringLiteral("c3"), QString::fromLatin1(kStore), QStringLiteral("Soft drinks"), 3}});
    auto done = open(std::nullopt);
    EXPECT_EQ(page->findChild<PosEditorPage*>()->title(), QStringLiteral("เพิ่มสินค้า"));

    // The profit hint follows cost and price.
    auto* hint = child<ProfitHintView>(page, "product_profit_hint");
    // isVisibleTo asks whether the hint itself is hidden within the page, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(hint->isVisibleTo(page));
    fill("product_cost", QStringLiteral("120"));
    fill("product_price", QStringLiteral("100"));
    // The loss is measured against cost: (100 - 120) / 120 is -16.7%. Measured against price it
    // would read 20%.
    EXPECT_EQ(hint->kind(), std::optional(ProfitHintKind::loss));
    EXPECT_EQ(hint->headline(), QStringLiteral("ขาดทุน 16.7%"));

    // One unit chip is selected while the trimmed unit is its name.
    auto selectedUnits = [&] {
        // Looked up afresh on each call, so the count stays right even if typing makes the page
        // rebuild its chips.
        QList<PosChip*> out;
        for (PosChip* c : page->findChildren<PosChip*>(QStringLiteral("product_unit_choice")))
            if (c->isSelected()) out.append(c);
        return out.size();
    };
    EXPECT_EQ(selectedUnits(), 1);  // "ชิ้น"
    fill("product_unit", QStringLiteral(" ขวด "));
    EXPECT_EQ(selectedUnits(), 1);
    // No chip carries this name, so a free-text unit leaves them all unselected.
    fill("product_unit", QStringLiteral("แผง"));
    EXPECT_EQ(selectedUnits(), 0);
    // The third chip is the box unit. Clicking it has to write the unit into the form, not just
    // mark the chip.
    page->findChildren<PosChip*>(QStringLiteral("product_unit_choice")).at(2)->click();
    EXPECT_EQ(page->form().unit, QStringLiteral("กล่อง"));

    // Suggestions: all for an empty entry, else the names containing it.
    auto* field = page->findChild<CategorySuggestField*>();
    ASSERT_NE(field, nullptr);
    field->edit()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(field->suggestions().size(), 3);
    // The entry is emptied by setText, but the letter arrives as a key event. QLineEdit emits
    // textEdited for typed keys and not for setText, so this exercises the path a user takes.
    field->edit()->setText(QString());
    QKeyEvent key(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier, QStringLiteral("D"));
    QApplication::sendEvent(field->edit(), &key);
    // Matching ignores case and looks anywhere in the name: "D" finds the small d in "Soft drinks"
    // too.
    EXPECT_EQ(field->suggestions(),
              (QStringList{QStringLiteral("Drinks"), QStringLiteral("Soft drinks")}));
    EXPECT_EQ(page->form().category, QStringLiteral("D"));
    // One Down followed by Return takes the second suggestion, so the first is already current
    // when the list has been filtered.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(field->edit(), &down);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field->edit(), &enter);
    EXPECT_EQ(page->form().category, QStringLiteral("Soft drinks"));
    EXPECT_FALSE(field->list()->isVisible());
}

TEST_F(ProductEditScreenTest, TheTiersCardAddsReplacesAndRemoves) {
    auto done = open(std::nullopt);
    setSwitch("product_wholesale", true);
    auto* card = child<WholesaleTiersCard>(page, "product_tiers_card");
    EXPECT_TRUE(child<QLabel>(card, "product_tiers_empty")->isVisible());
    // Both entry fields are still blank, so this must raise the notice and add no tier.
    page->addTier();
    EXPECT_EQ(noticeText(), QStringLiteral("ใส่จำนวนชิ้นและราคาส่งให้ครบ"));
    // The third pair repeats quantity 10, so it replaces the price 9 with 8 instead of adding a
    // row. Three adds thus end as two tiers, ordered by quantity: 5, then 10.
    for (const auto& [q, pr] :
         {std::pair{"10", "9"}, std::pair{"5", "9.5"}, std::pair{"10", "8"}}) {
        fill("product_tier_qty", QString::fromLatin1(q));
        fill("product_tier_price", QString::fromLatin1(pr));
        click(card, "product_tier_add");
    }
    EXPECT_TRUE(child<QLineEdit>(card, "product_tier_qty")->text().isEmpty());
    QStringList rows;
    for (QLabel* l : card->findChildren<QLabel*>(QStringLiteral("product_tier_from")))
        rows.append(l->text());
    EXPECT_EQ(rows, (QStringList{QStringLiteral("ตั้งแต่ 5 ชิ้น"), QStringLiteral("ตั้งแต่ 10 ชิ้น")}));
    EXPECT_EQ(card->findChildren<QLabel*>(QStringLiteral("product_tier_unit_price")).last()->text(),
              QStringLiteral("ราคาส่ง 8 / ชิ้น"));
    // The first delete button belongs to the lowest quantity, 5, which leaves the tier of 10 at
    // price 8.
    card->findChildren<QAbstractButton*>(QStringLiteral("product_tier_delete")).first()->click();
    EXPECT_EQ(page->form().tiers, (QList<WholesaleTier>{{10, 8}}));
}

TEST_F(ProductEditScreenTest, TheExpiryDateIsPickedShownAndCleared) {
    auto done = open(std::nullopt);
    auto* expiry = child<QLabel>(page, "product_expiry");
    EXPECT_EQ(expiry->text(), QStringLiteral("ไม่ระบุ"));
    EXPECT_FALSE(child<QWidget>(page, "product_expiry_clear")->isVisibleTo(page));
    click(page, "product_expiry_pick");
    auto* picker = waitDialog<PosDatePickerDialog>(50);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(child<QLabel>(picker, "pos_picker_help")->text(), QStringLiteral("เลือกวันหมดอายุ"));
    EXPECT_EQ(child<QAbstractButton>(picker, "pos_date_picker_confirm")->text(),
              QStringLiteral("ตกลง"));
    EXPECT_EQ(picker->calendar()->minimumDate(), QDate(2025, 1, 1));
    EXPECT_EQ(picker->calendar()->maximumDate(), QDate(2036, 1, 1));
    // The date is set on the calendar directly and lies inside the range checked above. It reaches
    // the page once confirm() closes the dialog and the loop has run.
    picker->calendar()->setSelectedDate(QDate(2026, 6, 20));
    picker->confirm();
    runFor(50);
    // A Thai month name goes with the Gregorian year: 2026, not 2569.
    EXPECT_EQ(expiry->text(), QStringLiteral("20 มิ.ย. 2026"));
    EXPECT_TRUE(child<QWidget>(page, "product_expiry_clear")->isVisibleTo(page));
    click(page, "product_expiry_clear");
    EXPECT_EQ(expiry->text(), QStringLiteral("ไม่ระบุ"));
    EXPECT_FALSE(page->form().expiresAt);
}

TEST_F(ProductEditScreenTest, TheCoreOpensTheRegisteredEditor) {
    const Product p = editorProduct(QStringLiteral("p1"), 10);
    // Must come before registration: with no editor registered the opener throws instead of
    // answering.
    EXPECT_THROW(testing::awaitReal(openProductEditPage(home, p)), platform::StateError);
    registerProductEditor(*engine.ctx);
    // Started without waiting, because the answer arrives only after the editor closes, and the
    // test has to close it itself.
    auto answer = testing::startTask(openProductEditPage(home, p));
    QApplication::processEvents();
    ASSERT_TRUE(pageOpen());
    EXPECT_NE(qobject_cast<ProductEditPage*>(nav->currentRoute()->widget()), nullptr);
    nav->currentRoute()->close();
    runFor(20);
    ASSERT_TRUE(answer->done);
    // Leaving without saving answers false, a real value and not an empty optional.
    EXPECT_EQ(answer->value, std::optional<bool>(false));
}

}  // namespace
}  // namespace korvanta
