#pragma once
// Widget tests of the price-tag form page, its position editor and the
// label size picker: a themed window with a notice host around a navigator,
// a signed-in shop, and helpers to drag with the mouse, read the notice and
// keep a PNG of a checked state (under KORVANTA_SHOT_DIR when set).

#include <QCheckBox>
#include <QDir>
#include <QMouseEvent>
#include <memory>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_notice.h"
#include "app/features/admin/price_tag_form/price_tag_form_page.h"
#include "app/features/admin/price_tag_form/price_tag_position_editor.h"
#include "app/features/admin/price_tag_form/sticker_label_size_picker.h"
#include "support/screen_test.h"

namespace korvanta::testing {

inline const QString kTagShop = QStringLiteral("0812345678");

class PriceTagScreenTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        host = openNavigatorWithNotices(1100, 900);
        StoreSession s;
        s.storeId = kTagShop;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = QStringLiteral("st_owner");
        s.staffName = QStringLiteral("สมชาย");
        s.isAdmin = true;
        s.staffRole = StaffRole::owner;
        engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
    }

    void setSticker(const StickerPrinterConfig& sticker) {
        ShopSettings settings = engine.ctx->providers().read(shopSettingsProvider);
        settings.stickerPrinter = sticker;
        engine.ctx->providers().set(shopSettingsProvider, settings);
    }
    StickerPrinterConfig sticker() {
        return engine.ctx->providers().read(shopSettingsProvider).stickerPrinter;
    }

    SettingsPriceTagFormPage* openPage() {
        auto* page = new SettingsPriceTagFormPage(*engine.ctx);
        nav->pushPage(page);
        runFor(50);
        return page;
    }
    PriceTagPositionEditor* editor() { return waitDialog<PriceTagPositionEditor>(100); }

    QString notice() const { return host->current() ? host->current()->text : QString(); }

    static void mouse(QWidget* w, QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
        QMouseEvent e(type, w->mapFromGlobal(global), global, Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // Presses at from in w, moves by each step in turn and releases; events
    // go to w as a grabbed drag delivers them, wherever w has moved since.
    static void drag(QWidget* w, QPointF from, const QList<QPointF>& steps) {
        ASSERT_NE(w, nullptr);
        QPointF at = w->mapToGlobal(from);
        mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
        for (const QPointF& s : steps) {
            at += s;
            mouse(w, QEvent::MouseMove, at, Qt::LeftButton);
        }
        mouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
        QApplication::processEvents();
    }
    static void tap(QWidget* w) {
        ASSERT_NE(w, nullptr);
        const QPointF at = w->mapToGlobal(QPointF(w->width() / 2.0, w->height() / 2.0));
        mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
        mouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
        QApplication::processEvents();
    }

    static void shot(QWidget* w, const QString& name) {
        const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR");
        if (dir.isEmpty() || !w) return;
        w->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
    }

    PosNoticeHost* host = nullptr;
};

}  // namespace korvanta::testing
