#include "app/core/input/key_hub.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/core/input/wedge_char.h"
#include "support/engine_fixture.h"
#include "support/screen_test.h"

namespace korvanta {
namespace {

using testing::EngineFixture;

struct WedgeCase {
    const char* name;
    int key;
    QString text;
    std::optional<QString> expected;
};

TEST(WedgeCharTest, PrintableTextOrTheKeyCodeAsLabel) {
    const std::vector<WedgeCase> cases = {
        {"digit", Qt::Key_8, QStringLiteral("8"), QStringLiteral("8")},
        {"lower case text wins over the key code", Qt::Key_A, QStringLiteral("a"),
         QStringLiteral("a")},
        {"Thai text", 0, QStringLiteral("ก"), QStringLiteral("ก")},
        {"control text falls back to the key code", Qt::Key_A, QStringLiteral("\x01"),
         QStringLiteral("A")},
        {"no text, printable key", Qt::Key_Minus, QString(), QStringLiteral("-")},
        {"space", Qt::Key_Space, QStringLiteral(" "), QStringLiteral(" ")},
        {"carriage return", Qt::Key_Return, QStringLiteral("\r"), std::nullopt},
        {"line feed", Qt::Key_Enter, QStringLiteral("\n"), std::nullopt},
        {"tab", Qt::Key_Tab, QStringLiteral("\t"), std::nullopt},
        {"line feed on a printable key", Qt::Key_J, QStringLiteral("\n"), std::nullopt},
        {"delete sends 0x7f", Qt::Key_Delete, QStringLiteral("\x7f"), std::nullopt},
        {"0x7f on a printable key", Qt::Key_A, QStringLiteral("\x7f"), QStringLiteral("A")},
        {"escape", Qt::Key_Escape, QStringLiteral("\x1b"), std::nullopt},
        {"function key", Qt::Key_F2, QString(), std::nullopt},
        {"shift alone", Qt::Key_Shift, QString(), std::nullopt},
    };
    for (const WedgeCase& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, Qt::NoModifier, c.text);
        EXPECT_EQ(wedgeChar(event), c.expected) << c.name;
    }
}

class KeyHubTest : public testing::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        auto* layout = new QVBoxLayout(window.get());
        edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("field"));
        layout->addWidget(edit);
        showWindow(400, 200);
        edit->setFocus();
        QApplication::processEvents();
    }

    static void press(QWidget* target, int key, const QString& text) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &event);
    }

    QLineEdit* edit = nullptr;
};

TEST_F(KeyHubTest, HandlersSeeKeysBeforeTheFocusedFieldNewestFirst) {
    KeyHub& hub = keyHubOf(*engine.ctx);
    QStringList seen;
    auto older = hub.add([&](QKeyEvent& e) {
        seen << QStringLiteral("older ") + e.text();
        return e.text() == QLatin1String("1");
    });
    auto newer = hub.add([&](QKeyEvent& e) {
        seen << QStringLiteral("newer ") + e.text();
        return e.text() == QLatin1String("2");
    });
    press(edit, Qt::Key_1, QStringLiteral("1"));
    press(edit, Qt::Key_2, QStringLiteral("2"));
    press(edit, Qt::Key_3, QStringLiteral("3"));
    EXPECT_EQ(seen, (QStringList{"newer 1", "older 1", "newer 2", "newer 3", "older 3"}));
    EXPECT_EQ(edit->text(), QStringLiteral("3"));  // only the key nobody consumed
}

TEST_F(KeyHubTest, ARegistrationUnregistersWhenResetOrDestroyed) {
    KeyHub& hub = keyHubOf(*engine.ctx);
    int calls = 0;
    {
        auto reg = hub.add([&](QKeyEvent&) { return ++calls > 0; });
        press(edit, Qt::Key_1, QStringLiteral("1"));
        KeyHub::Registration moved = std::move(reg);
        EXPECT_FALSE(reg.isActive());
        EXPECT_TRUE(moved.isActive());
        press(edit, Qt::Key_1, QStringLiteral("1"));
    }
    press(edit, Qt::Key_1, QStringLiteral("1"));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(hub.handlerCount(), 0);
    EXPECT_EQ(edit->text(), QStringLiteral("1"));

    // A handler that drops another one during the dispatch.
    KeyHub::Registration second;
    auto first = hub.add([&](QKeyEvent&) {
        ++calls;
        return false;
    });
    second = hub.add([&](QKeyEvent&) {
        first.reset();
        return false;
    });
    press(edit, Qt::Key_2, QStringLiteral("2"));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(edit->text(), QStringLiteral("12"));
}

TEST_F(KeyHubTest, ARegistrationMayOutliveItsEngine) {
    KeyHub::Registration kept;
    {
        EngineFixture gone(engine, "gone");
        kept = keyHubOf(*gone.ctx).add([](QKeyEvent&) { return true; });
        EXPECT_TRUE(kept.isActive());
    }
    EXPECT_FALSE(kept.isActive());
    kept.reset();
    press(edit, Qt::Key_1, QStringLiteral("1"));
    EXPECT_EQ(edit->text(), QStringLiteral("1"));
}

TEST_F(KeyHubTest, AKeyTheFocusIgnoresIsDispatchedOnceOnItsWayUp) {
    auto* plain = new QWidget(window.get());  // ignores every key
    plain->setFocusPolicy(Qt::StrongFocus);
    window->layout()->addWidget(plain);
    plain->show();
    plain->setFocus();
    ASSERT_EQ(window->focusWidget(), plain);
    int calls = 0;
    auto reg = keyHubOf(*engine.ctx).add([&](QKeyEvent&) {
        ++calls;
        return false;
    });
    press(plain, Qt::Key_5, QStringLiteral("5"));
    EXPECT_EQ(calls, 1);
}

TEST_F(KeyHubTest, OnlyTheEnginesOwnWindowsReachItsHandlers) {
    EngineFixture second(engine, "second");
    QWidget other;
    second.ctx->attachTo(&other);
    auto* otherEdit = new QLineEdit(&other);
    other.show();
    otherEdit->setFocus();
    int mine = 0;
    int theirs = 0;
    auto a = keyHubOf(*engine.ctx).add([&](QKeyEvent&) { return ++mine > 0; });
    auto b = keyHubOf(*second.ctx).add([&](QKeyEvent&) { return ++theirs > 0; });
    press(otherEdit, Qt::Key_7, QStringLiteral("7"));
    press(edit, Qt::Key_8, QStringLiteral("8"));
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(theirs, 1);
    EXPECT_TRUE(otherEdit->text().isEmpty());
}

TEST_F(KeyHubTest, AFailingHandlerPassesTheKeyOnAndKeyReleasesAreNotDispatched) {
    int calls = 0;
    auto older = keyHubOf(*engine.ctx).add([&](QKeyEvent&) { return ++calls > 0; });
    auto failing =
        keyHubOf(*engine.ctx).add([](QKeyEvent&) -> bool { throw std::runtime_error("broken"); });
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_4, Qt::NoModifier, QStringLiteral("4"));
    QApplication::sendEvent(edit, &release);
    EXPECT_EQ(calls, 0);
    press(edit, Qt::Key_4, QStringLiteral("4"));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(edit->text().isEmpty());
}

}  // namespace
}  // namespace korvanta
