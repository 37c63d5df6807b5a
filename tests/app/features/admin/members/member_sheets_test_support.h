#pragma once
// Widget tests of one member's points and credit pages: the members screen's
// world, with a slip printer whose sends can be held and a notification
// feed read back from its store.

#include <QDir>
#include <QLabel>
#include <algorithm>
#include <memory>
#include <utility>

#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/services/members/member_operations.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/print/member_card_printer_cells.h"
#include "members_page_test_support.h"
#include "platform/async/async.h"

namespace korvanta::testing {

// The bytes handed to the slip printer; while held, each send waits for release().
class HeldSlipSends {
public:
    QCoro::Task<void> send(QByteArray bytes) {
        if (held) {
            platform::Completer<void> gate;
            gates_.append(gate);
            co_await gate.future();
        }
        sent.append(std::move(bytes));
    }
    void release() {
        held = false;
        const auto gates = std::exchange(gates_, {});
        for (auto gate : gates) gate.complete();
    }
    bool held = false;
    QList<QByteArray> sent;

private:
    QList<platform::Completer<void>> gates_;
};

class MemberSheetsTest : public MembersPageTest {
public:
    void SetUp() override {
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time,
            std::vector<platform::Override>{
                memberPointsSlipPrinterProvider.overrideWith([this](platform::Ref& ref) {
                    return std::make_unique<MemberPointsSlipPrinter>(
                        ref.engine(), [this](PrinterDeviceConfig, QByteArray bytes) {
                            return slips->send(std::move(bytes));
                        });
                }),
            });
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        MembersPageTest::SetUp();
        signIn(owner);
    }
    void TearDown() override {
        slips->release();
        MembersPageTest::TearDown();
    }

    // A LAN slip printer switched on (the sends reach slips).
    void switchPrinterOn() {
        ShopSettings settings = cells().read(shopSettingsProvider);
        settings.slipPrinter.device.enabled = true;
        settings.slipPrinter.device.linkType = PrinterLinkType::lan;
        settings.slipPrinter.device.host = QStringLiteral("127.0.0.1");
        cells().set(shopSettingsProvider, settings);
    }

    template <typename Page>
    Page* open(const QString& memberId) {
        auto* page = new Page(*engine.ctx, memberId);
        nav->pushPage(page);
        runFor(50);
        return page;
    }

    QString titleOf(QWidget* page) const {
        auto* bar = page->findChild<PosChromeAppBar*>();
        return bar ? bar->titleLabel()->text() : QString();
    }

    // A PNG of the window under KORVANTA_SHOT_DIR when set.
    void shot(const QString& name) {
        const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR");
        if (dir.isEmpty()) return;
        window->grab().save(
            QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
    }

    std::shared_ptr<HeldSlipSends> slips = std::make_shared<HeldSlipSends>();
    // The shop feed, oldest first.
    QList<ShopNotification> feed() {
        QList<ShopNotification> rows = cells().read(notificationStoreProvider).items();
        std::reverse(rows.begin(), rows.end());
        return rows;
    }
};

}  // namespace korvanta::testing
