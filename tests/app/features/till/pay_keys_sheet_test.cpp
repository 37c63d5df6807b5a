#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>

#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/till/pay/pay_sheet.h"
#include "pay_keys_fixture.h"
#include "platform/router/navigator.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

// The sheet on screen: keys reach it through the engine's key hub.
class PayKeysSheetTest : public PayKeysFixture {
protected:
    void SetUp() override {
        PayKeysFixture::SetUp();
        registerBundledFonts();
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        fx.ctx->attachTo(window.get());
        nav = new platform::Navigator(window.get());
        nav->resize(900, 700);
        nav->pushPage(new QWidget);
        window->resize(900, 700);
        window->show();
        // The state the fixture made stands aside for the sheet's own.
        s().dispose();
    }
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
        PayKeysFixture::TearDown();
    }
    PaySheet* open() {
        auto* sheet = new PaySheet(*fx.ctx);
        PaySheetSounds quiet;
        quiet.tap = [] {};
        sheet->state().setSounds(quiet);
        PayBoltJournal none;
        none.pending = [](QString) -> QCoro::Task<std::optional<platform::Json>> {
            co_return std::nullopt;
        };
        sheet->state().setBoltJournal(none);
        closed = nav->push(sheet);
        pump();
        return sheet;
    }
    void pump() {
        for (int i = 0; i < 8; ++i) {
            fx.settle();
            fx.time.advance(10);
            QApplication::processEvents();
        }
    }
    // Keys go where the keyboard sends them: the focused widget.
    void click(int key, const QString& text) {
        QWidget* target = window->focusWidget() ? window->focusWidget() : window.get();
        QKeyEvent down(QEvent::KeyPress, key, Qt::KeypadModifier, text);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::KeypadModifier, text);
        QApplication::sendEvent(target, &up);
    }
    void keypad(char c) {
        const Qt::Key key = c == '.' ? Qt::Key_Period : Qt::Key(Qt::Key_0 + (c - '0'));
        click(key, QString(QLatin1Char(c)));
    }
    void enter() { click(Qt::Key_Enter, QStringLiteral("\r")); }

    std::unique_ptr<QWidget> window;
    platform::Navigator* nav = nullptr;
    platform::SharedTask<platform::RouteResult> closed;
};

TEST_F(PayKeysSheetTest, KeypadReachesTheSheetUnlessADialogCoversIt) {
    ring({saleProduct(QStringLiteral("p1"), 150)});
    PaySheet* sheet = open();
    PaySheetState& st = sheet->state();
    keypad('1');
    keypad('6');
    EXPECT_EQ(st.amountText_, QStringLiteral("16"));

    auto* dialog = new QDialog;
    platform::Route* route = nav->openDialog(dialog);
    pump();
    keypad('9');
    enter();
    pump();
    EXPECT_EQ(st.amountText_, QStringLiteral("16"));
    EXPECT_FALSE(st.done_);
    route->close();
    pump();

    keypad('0');
    enter();
    pump();
    ASSERT_TRUE(st.done_) << st.message_.value_or(QString()).toStdString();
    EXPECT_EQ(st.change_, 10);
    enter();
    pump();
    EXPECT_TRUE(closed.isDone());
}

}  // namespace
