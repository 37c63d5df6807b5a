#pragma once
// The start-up of the two engines, up to the point where the host shows the
// engine's root widget: the main window's SessionBootstrap, or the customer
// display's page.

#include <QCoro/QCoroTask>

class QWidget;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// Legacy keys, the card-terminal adapters, fonts, the Thai formatting locale
// and the cloud client (whose failures are its own: it never fails this).
// Never throws.
QCoro::Task<void> startMainEngine(platform::EngineContext& ctx);

// Legacy keys, fonts and the locale; no cloud, no session, no router.
QCoro::Task<void> startCustomerDisplayEngine(platform::EngineContext& ctx);

// The customer display engine's only screen, in its light theme.
QWidget* customerDisplayRoot(platform::EngineContext& ctx, QWidget* parent = nullptr);

}  // namespace korvanta
