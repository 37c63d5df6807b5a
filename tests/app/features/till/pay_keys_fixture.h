#pragma once
// The pay sheet's state with every outside hand it takes in the test's:
// sounds and speech recorded, the device QR answers and the member area's
// picker, dialog and printer scripted, and keys typed as a keypad, the main
// row or a scanner types them. PayScreenFixture puts the sheet itself on
// screen in a navigator, keys reaching it through the engine's key hub.

#include <QApplication>
#include <QKeyEvent>

#include "app/core/input/key_hub.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/till/pay/pay_sheet.h"
#include "pay_fixture.h"
#include "pay_sheet_fixture.h"
#include "platform/router/navigator.h"

namespace korvanta::testing {

class PayKeysFixture : public PayFixture {
protected:
    void SetUp() override {
        PayFixture::SetUp();
        fitState();
    }

    void TearDown() override {
        // Answer whatever the test left waiting.
        for (auto& w : qrWaits)
            if (!w->isCompleted()) w->complete(PayDeviceQrs{});
        if (heldPick && !heldPick->isCompleted()) heldPick->complete(std::nullopt);
        if (heldJoin && !heldJoin->isCompleted()) heldJoin->complete();
        if (heldPrint && !heldPrint->isCompleted()) heldPrint->complete();
        PayFixture::TearDown();
    }

    // A fresh sheet as it opens, on the hands below.
    void reopen() {
        makeState();
        fitState();
    }

    void fitState() {
        PaySheetSounds snd;
        snd.tap = [this] { ++taps; };
        snd.speakPaymentResult = [this](double change) { spoken.append(change); };
        snd.stopThai = [this] { ++stops; };
        snd.speakAmountDue = [this](double due) { dueSpoken.append(due); };
        snd.play = [this](PosSoundEvent e) { played.append(e); };
        s().setSounds(snd);
        s().setDeviceQrLoader([this](QStringList ids, QString store) -> QCoro::Task<PayDeviceQrs> {
            qrAsks.append({ids, store});
            if (!holdQrs) co_return qrAnswer;
            auto wait = std::make_shared<platform::Completer<PayDeviceQrs>>();
            qrWaits.append(wait);
            co_return co_await *wait;
        });
        PayMemberDesk desk;
        desk.pick = [this]() -> QCoro::Task<std::optional<Member>> {
            ++picks;
            keysDuringPick = hub().handlerCount();
            if (heldPick) co_return co_await *heldPick;
            co_return pickAnswer;
        };
        desk.showJoinQr = [this](QString link) -> QCoro::Task<void> {
            joinLinks.append(link);
            keysDuringJoin = hub().handlerCount();
            if (heldJoin) co_await *heldJoin;
        };
        desk.printCard = [this](Member m, ShopSettings st) -> QCoro::Task<void> {
            printedCards.append(m);
            printedShopNames.append(st.shopName);
            if (heldPrint) co_await *heldPrint;
            if (printFails) throw platform::StateError(*printFails);
        };
        s().setMemberDesk(desk);
        s().setCoveredCheck([this] { return covered; });
    }

    KeyHub& hub() { return keyHubOf(*fx.ctx); }

    // One key press as the sheet's handler sees it; true when consumed.
    bool press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent e(QEvent::KeyPress, key, mods, text);
        return s().onHardwareKey(e);
    }
    // Characters as the main row or a scanner types them.
    void typeRow(const QString& text) {
        for (const QChar c : text) {
            const ushort u = c.toUpper().unicode();
            press(u < 128 ? int(u) : 0, Qt::NoModifier, QString(c));
        }
    }
    void typeKeypad(const QString& digits) {
        for (const QChar c : digits)
            press(
                c == QLatin1Char('.') ? int(Qt::Key_Period) : int(Qt::Key_0 + (c.unicode() - '0')),
                Qt::KeypadModifier, QString(c));
    }
    bool returnKey() { return press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")); }
    bool numpadEnter() { return press(Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r")); }

    // Lets detached work (a scan, a confirmation) finish.
    void drain() {
        for (int i = 0; i < 20; ++i) {
            fx.settle();
            fx.time.advance(i < 3 ? 0 : 10);
        }
    }

    Member addMember(const QString& id, const QString& phone, std::optional<QString> name,
                     int points = 0, double credit = 0) {
        Member m;
        m.id = id;
        m.storeId = kSaleShop;
        m.phone = phone;
        m.name = std::move(name);
        m.points = points;
        m.creditBalance = credit;
        QList<Member> list = cells().read(membersProvider);
        list.append(m);
        cells().set(membersProvider, list);
        return m;
    }

    QList<double> dueSpoken;
    QList<PosSoundEvent> played;
    PayDeviceQrs qrAnswer;
    // Each load waits for its own answer while set.
    bool holdQrs = false;
    QList<std::shared_ptr<platform::Completer<PayDeviceQrs>>> qrWaits;
    QList<QPair<QStringList, QString>> qrAsks;
    std::optional<Member> pickAnswer;
    std::shared_ptr<platform::Completer<std::optional<Member>>> heldPick;
    int picks = 0;
    int keysDuringPick = -1;
    QStringList joinLinks;
    std::shared_ptr<platform::Completer<void>> heldJoin;
    int keysDuringJoin = -1;
    QList<Member> printedCards;
    QStringList printedShopNames;
    std::shared_ptr<platform::Completer<void>> heldPrint;
    std::optional<QString> printFails;
    bool covered = false;
};

// The sheet on screen: keys reach it through the engine's key hub.
class PayScreenFixture : public PayKeysFixture {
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
        PaySheet* sheet = quietPaySheet(*fx.ctx);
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

}  // namespace korvanta::testing
