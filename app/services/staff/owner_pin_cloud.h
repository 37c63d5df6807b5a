#pragma once
// Changing the owner's PIN in the cloud before the staff page stores a new
// owner PIN. The security settings install the real operation
// (OwnerPinCloudFactory) from the module registration; an engine without it
// refuses to answer, so an enrolled shop's PIN never changes on this device
// alone.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/domain/models/session_records.h"
#include "app/domain/models/staff.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class OwnerPinCloud {
public:
    virtual ~OwnerPinCloud() = default;
    // True when the save may store the new PIN. Shows its own notices on page
    // (which may be gone by the time it answers).
    virtual QCoro::Task<bool> updateBeforeStaffSave(platform::EngineContext& ctx,
                                                    StoreSession session, QPointer<QWidget> page,
                                                    QString newPin, ShopStaff owner) = 0;
};

// An engine service: how this engine's cell makes its OwnerPinCloud.
struct OwnerPinCloudFactory {
    std::function<std::unique_ptr<OwnerPinCloud>()> make;
};

// StateError when no factory was installed.
std::unique_ptr<OwnerPinCloud> createOwnerPinCloud(platform::Ref& ref);

inline const platform::Provider<OwnerPinCloud> ownerPinCloudProvider{"ownerPinCloud",
                                                                     createOwnerPinCloud};

// The engine's OwnerPinCloud, called with the session, the page, the new PIN
// and the owner's row.
QCoro::Task<bool> updateCloudOwnerPinBeforeStaffSave(platform::EngineContext& ctx,
                                                     StoreSession session, QPointer<QWidget> page,
                                                     QString newPin, ShopStaff owner);

}  // namespace korvanta
