#pragma once
// The till's held bills (kept in memory only) as the demo day roll sees
// them. The till module provides the real list; until then the cell answers
// one that holds nothing.

#include <QString>
#include <memory>

#include "platform/state/provider_container.h"

namespace korvanta {

class HeldBills {
public:
    virtual ~HeldBills() = default;
    // Keeps the held bills of non-demo shops and of storeId; drops those of
    // every other demo store id.
    virtual void clearExpiredDemo(const QString& storeId) = 0;
};

class UnavailableHeldBills : public HeldBills {
public:
    void clearExpiredDemo(const QString& storeId) override;

private:
    bool logged_ = false;  // the day check asks every minute
};

inline const platform::Provider<HeldBills> heldBillsProvider{
    "heldBills", [](platform::Ref&) -> std::unique_ptr<HeldBills> {
        return std::make_unique<UnavailableHeldBills>();
    }};

}  // namespace korvanta
