#pragma once
// A shop registered on this device that has joined a shop server hands up
// what the server lacks: the upload marks it made on the device are cleared
// (no server saw those sales), it leaves device-only, the credit-note
// counters of its shop years are raised to the notes it issued, then every
// stored sale goes up and each record family pulls, merges and pushes back
// what the server lacks, as a sync does.

#include <QCoro/QCoroTask>
#include <QString>

#include "platform/state/engine_context.h"

namespace korvanta {

struct ShopServerHandOverReport {
    int salesWritten = 0;
    int salesLeft = 0;  // still pending (blocked or not written); the next sync goes on
};

// Steps that fail are logged; what is left goes up with later syncs.
QCoro::Task<ShopServerHandOverReport> handOverToShopServer(platform::EngineContext& ctx,
                                                           QString shop);

// Installs the hand-over at the end of joining a shop server.
void installShopServerHandOver(platform::EngineContext& ctx);

}  // namespace korvanta
