#pragma once
// A display engine with its real bridge, a window of the status panel's
// size, and the helpers the panel suites share.

#include <QDir>
#include <QLabel>
#include <optional>

#include "app/core/ui/pos_button.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "support/screen_test.h"

namespace korvanta::testing {

// A display engine, its bridge and the panel helpers the three suites share.
class PanelTest : public ScreenTest {
public:
    void SetUp() override {
        ScreenTest::SetUp();
        markCustomerDisplayEngine(*engine.ctx);
        engine.ctx->providers().read(customerDisplayBridgeProvider);
    }
    template <typename W>
    W* place(W* panel) {
        placeInWindow(panel);
        showWindow(896, 700);
        return panel;
    }
    // The shown button of that name (the top-up's pads share key names).
    PosButton* button(const QString& name) {
        for (PosButton* b : window->findChildren<PosButton*>(name))
            if (b->isVisibleTo(window.get())) return b;
        ADD_FAILURE() << "no shown button " << name.toStdString();
        return nullptr;
    }
    void press(const QString& name) {
        if (PosButton* b = button(name)) b->click();
        step();
    }
    // A picture of the window when KORVANTA_SHOT_DIR names a folder.
    void shot(const QString& name) {
        const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR");
        if (dir.isEmpty()) return;
        step();
        window->grab().save(
            QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
    }
    void typeKeys(const QString& prefix, const QString& keys) {
        for (QChar c : keys) press(prefix + c);
    }
    std::optional<platform::Json> reply() {
        step();
        const std::optional<QString> text =
            engine.prefs->getString(QString::fromLatin1(kCustomerDisplayReplyKey));
        if (!text) return std::nullopt;
        platform::Json j = platform::jsonParse(*text);
        j.erase("ts");
        return j;
    }
};

}  // namespace korvanta::testing
