/*
 * Builds the OwnerPinCloud behind ownerPinCloudProvider from the factory installed on the engine,
 * and forwards a PIN change to it.
 */
#include "app/services/staff/owner_pin_cloud.h"

#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta {

std::unique_ptr<OwnerPinCloud> createOwnerPinCloud(platform::Ref& ref) {
    if (platform::EngineContext* engine = ref.container().engine())
        if (const OwnerPinCloudFactory* factory = engine->find<OwnerPinCloudFactory>();
            factory && factory->make)
            return factory->make();
    // Reached without an engine, without an installed factory, or with one whose make is empty;
    // calling an empty std::function would throw bad_function_call instead of this named error.
    throw platform::StateError(QStringLiteral("owner PIN cloud not installed"));
}

QCoro::Task<bool> updateCloudOwnerPinBeforeStaffSave(platform::EngineContext& ctx,
                                                     StoreSession session, QPointer<QWidget> page,
                                                     QString newPin, ShopStaff owner) {
    OwnerPinCloud& cloud = ctx.providers().read(ownerPinCloudProvider);
    const bool allowed = co_await cloud.updateBeforeStaffSave(
        ctx, std::move(session), std::move(page), std::move(newPin), std::move(owner));
    co_return allowed;
}

}  // namespace korvanta
