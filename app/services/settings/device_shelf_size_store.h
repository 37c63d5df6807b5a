#pragma once
// The tile size level (0..4) of this till's product shelf, remembered on
// the device. Writes run in call order; a level set before the stored one
// is read back is never overwritten by it.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "platform/async/async.h"
#include "platform/state/engine_context.h"
#include "platform/state/state_notifier.h"

namespace korvanta::platform {
class PreferenceStore;
}

namespace korvanta {

class DeviceShelfSizeStore : public platform::StateNotifier<int> {
public:
    static constexpr int kMaxLevel = 4;

    // Starts at 0 and loads the stored level at once.
    explicit DeviceShelfSizeStore(platform::EngineContext& ctx,
                                  std::optional<QString> storeId = std::nullopt);

    // Sets the state at once; the task is the write, which fails with
    // "จำขนาดรายการบนเครื่องไม่สำเร็จ" when the device store refuses it.
    QCoro::Task<void> setLevel(int level);
    // The first load.
    QCoro::Task<void> ready() const { return ready_.get(); }

    const QString& key() const { return key_; }
    int revision() const { return revision_; }

    static QString notWrittenMessage();

private:
    static QCoro::Task<void> loadStored(platform::PreferenceStore* prefs, QString key,
                                        platform::AliveToken::Weak alive,
                                        DeviceShelfSizeStore* self);

    platform::PreferenceStore* prefs_;
    QString key_;
    int revision_ = 0;
    platform::SerialChain writes_;
    platform::AliveToken alive_;
    platform::SharedTask<void> ready_;
};

}  // namespace korvanta
