/*
 * Starts the main engine on a fixture context and checks that the registry then holds a card
 * terminal for each of four providers.
 */
#include <gtest/gtest.h>

#include "app/services/payments/edc/edc_terminal.h"
#include "app/services/payments/edc/riva_vizu_terminal.h"
#include "app/shell/startup/app_main.h"
#include "support/engine_fixture.h"

using namespace korvanta;

TEST(StartMainEngine, RegistersTheCardTerminals) {
    korvanta::testing::EngineFixture f;
    f.run(startMainEngine(*f.ctx));
    auto& registry = EdcTerminalRegistry::instance(*f.ctx);
    EXPECT_NE(dynamic_cast<RivaVizuTerminal*>(registry[EdcProvider::rivaVizu]), nullptr);
    // Comparing provider() as well catches a stub registered under another provider's key.
    for (const EdcProvider p : {EdcProvider::scb, EdcProvider::kbank, EdcProvider::krungthai}) {
        const auto* stub = dynamic_cast<StubEdcTerminal*>(registry[p]);
        ASSERT_NE(stub, nullptr) << EdcProviderX::name(p).toStdString();
        EXPECT_EQ(stub->provider(), p);
    }
}
