#pragma once
// A till page stand-in for the search tests: a blank page on a navigator
// with a notice host, owning a TillSearch over the real till controller.
// Rights, coupon answers and the central catalog's seed are the test's;
// notifications are read back from the feed; the camera is a source the test drives.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <memory>

#include "app/core/input/key_hub.h"
#include "app/core/providers/app_cells.h"
#include "app/domain/models/customer_display_snapshot.h"
#include "app/features/common/scan/barcode_frame_source.h"
#include "app/features/common/shelf_cells.h"
#include "app/features/till/search/till_search.h"
#include "app/features/till/till_controller.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/notifications/notification_store.h"
#include "app/services/platform/platform_store.h"
#include "app/services/staff/staff_cells.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline const platform::StateProvider<StaffPermissionSet> searchRightsProvider{
    "searchRights", [](platform::Ref&) { return allStaffPermissions(); }};

struct SearchCouponAnswers {
    std::optional<QString> refusal;
    std::optional<IssuedCoupon> coupon;
};

// A camera that never starts; the test closes its page or reports a code.
class IdleFrameSource : public BarcodeFrameSource {
public:
    void start() override {}
    void stop() override {}
    bool torchOn() const override { return false; }
    void toggleTorch() override {}
    void switchCamera() override {}
};

// A gzip stream (qCompress's deflate between a gzip header and trailer),
// for the central catalog's seed.
inline QByteArray gzipOf(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    const QByteArray z = qCompress(data, 6);
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out.append(z.mid(6, z.size() - 10));
    for (quint32 v : {crc, quint32(data.size())})
        for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

inline Product searchProduct(const QString& id, double price, QStringList barcodes = {}) {
    Product p;
    p.id = id;
    p.storeId = QStringLiteral("0812345678");
    p.name = id;
    p.price = price;
    p.barcodes = std::move(barcodes);
    return p;
}

class SearchTest : public NavigatorScreenTest {
public:
    static constexpr const char* kStore = "0812345678";

    void SetUp() override {
        engine.settle();
        auto answers = answers_;
        auto seed = seed_;
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time,
            std::vector<platform::Override>{
                staffPermissionsProvider.overrideWith(
                    [](platform::Ref& ref) { return ref.watch(searchRightsProvider); }),
                platformStoreProvider.overrideWith([seed](platform::Ref& ref) {
                    auto store = std::make_unique<PlatformStore>(ref.engine(),
                                                                 [seed] { return gzipOf(*seed); });
                    platform::detach(store->hydrate(), QStringLiteral("platform store hydrate"));
                    return store;
                }),
                tillCartProvider.overrideWith([answers](
                                                  platform::Ref& ref) -> std::unique_ptr<TillCart> {
                    TillController::CouponDesk desk;
                    desk.validateForRedeem = [answers](QString, bool, QString, double)
                        -> QCoro::Task<std::optional<QString>> { co_return answers->refusal; };
                    desk.lookup = [answers](QString,
                                            QString) -> QCoro::Task<std::optional<IssuedCoupon>> {
                        co_return answers->coupon;
                    };
                    return std::make_unique<TillController>(ref, desk, [](PosSoundEvent) {});
                }),
            });
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        TillScanKeyGuard::clear();
        ScreenTest::SetUp();
        installBarcodeFrameSource(*engine.ctx, [this] {
            ++cameraPages;
            return std::make_unique<IdleFrameSource>();
        });
        StoreSession session;
        session.storeId = QString::fromLatin1(kStore);
        session.storeName = QStringLiteral("ร้านทดสอบ");
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
        catalog().bindStore(QString::fromLatin1(kStore));
        notices = openNavigatorWithNotices(1000, 700);
        search = new TillSearch(home, *engine.ctx);
        field = new QLineEdit(home);
        field->setObjectName(QStringLiteral("till_search_box"));
        field->show();
        search->attachField(field);
        search->setOpenPay([this] { ++payOpened; });
        search->setSoftKeyboard([this](bool show) { keyboard.append(show); });
        QApplication::processEvents();
    }

    void TearDown() override {
        // Pages left open end their waits before the engine goes.
        while (nav && nav->currentRoute() && nav->currentRoute()->widget() != home) {
            nav->currentRoute()->close();
            QApplication::processEvents();
        }
        hub.reset();
        TillScanKeyGuard::clear();
        NavigatorScreenTest::TearDown();
    }

    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    TillController& till() { return tillController(cells()); }
    const CartState& cart() { return till().cart(); }
    CatalogIndex& catalog() { return cells().read(catalogIndexProvider); }
    QString query() { return cells().read(shelfQueryProvider); }
    void setRights(StaffPermissionSet rights) {
        cells().set(searchRightsProvider, std::move(rights));
    }
    SearchCouponAnswers& coupons() { return *answers_; }
    // The shop feed, oldest first.
    QList<ShopNotification> notifications() {
        QList<ShopNotification> rows = cells().read(notificationStoreProvider).items();
        std::reverse(rows.begin(), rows.end());
        return rows;
    }
    // The central catalog's seed as JSON; set before the store is first read.
    void setCentralSeed(const QByteArray& json) { *seed_ = json; }

    QString noticeText() const {
        return notices && notices->current() ? notices->current()->text : QString();
    }
    double qtyOf(const QString& productId) {
        for (const CartLine& l : cart().lines)
            if (l.productId == productId) return l.qty;
        return 0;
    }
    // The page on top of the navigator, when it is not the till.
    QWidget* pageOnTop() {
        platform::Route* r = nav->currentRoute();
        return r && r->widget() != home ? r->widget() : nullptr;
    }

    // The page's key handler as the till registers it: its preconditions,
    // the search's keys, then the wedge capture.
    void registerKeys() {
        hub =
            std::make_unique<KeyHub::Registration>(keyHubOf(*engine.ctx).add([this](QKeyEvent& e) {
                if (!search || !search->acceptsPageKey(e)) return false;
                return search->handleKey(e) || search->captureWedgeKey(&e);
            }));
    }
    // One key press (and release) delivered to the focused widget through
    // the application, as the keyboard would.
    static void pressKey(int key, const QString& text = {}) {
        QWidget* target = QApplication::focusWidget();
        if (!target) target = QApplication::activeWindow();
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &up);
    }
    static void typeKeys(const QString& text) {
        for (const QChar c : text) pressKey(c.toUpper().unicode(), QString(c));
    }

    PosNoticeHost* notices = nullptr;
    TillSearch* search = nullptr;
    QLineEdit* field = nullptr;
    int payOpened = 0;
    int cameraPages = 0;
    QList<bool> keyboard;  // the on-screen keyboard requests, true to show
    std::unique_ptr<KeyHub::Registration> hub;

private:
    std::shared_ptr<SearchCouponAnswers> answers_ = std::make_shared<SearchCouponAnswers>();
    std::shared_ptr<QByteArray> seed_ = std::make_shared<QByteArray>("[]");
};

}  // namespace korvanta::testing
