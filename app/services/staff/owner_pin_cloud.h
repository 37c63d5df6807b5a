#pragma once
// Changing the owner's PIN in the cloud before the staff page stores a new
// owner PIN. The security settings provide the real operation; until then the
// cell answers a stand-in that lets the save go on only for shops that do not
// sign in with the cloud shop password, so an enrolled shop's PIN never
// changes on this device alone.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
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

class UnavailableOwnerPinCloud : public OwnerPinCloud {
public:
    QCoro::Task<bool> updateBeforeStaffSave(platform::EngineContext& ctx, StoreSession session,
                                            QPointer<QWidget> page, QString newPin,
                                            ShopStaff owner) override;
};

inline const platform::Provider<OwnerPinCloud> ownerPinCloudProvider{
    "ownerPinCloud", [](platform::Ref&) -> std::unique_ptr<OwnerPinCloud> {
        return std::make_unique<UnavailableOwnerPinCloud>();
    }};

// The engine's OwnerPinCloud, called with the session, the page, the new PIN
// and the owner's row.
QCoro::Task<bool> updateCloudOwnerPinBeforeStaffSave(platform::EngineContext& ctx,
                                                     StoreSession session, QPointer<QWidget> page,
                                                     QString newPin, ShopStaff owner);

}  // namespace korvanta
