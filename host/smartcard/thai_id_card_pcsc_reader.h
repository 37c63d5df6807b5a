#pragma once
// The host's side of the ID-card reader channel: lists the PC/SC readers
// and reads the citizen id and Thai name from a Thai national ID card. A
// read always answers one map {ok, message, …}, never a channel error.
//
// PC/SC calls block, so each read runs its card dialogue on a worker
// thread of its own. The event loop watches every blocking step: one that
// runs past its limit answers that step's failure, cancels the link, and
// whatever the worker finds later is dropped.

#include <QCoro/QCoroTask>
#include <memory>

#include "host/smartcard/smart_card_link.h"
#include "platform/channels/channel_value.h"

namespace korvanta::platform {
class ChannelRegistry;
class Timers;
}  // namespace korvanta::platform

namespace korvanta {

struct ThaiIdCardReaderTimings {
    qint64 stepLimitMs = 5000;  // the card session and each command
    qint64 lookIntervalMs = 250;
    int looks = 9;  // of an empty reader list before it is answered
};

// The blocking steps of one read, as the dialogue reports them.
class CardSteps {
public:
    virtual ~CardSteps() = default;
    // A blocking step starts; failure is the read's answer should it run
    // out. False once the read has been answered: stop.
    virtual bool begin(const QString& failure) = 0;
    virtual void end() = 0;
};

class ThaiIdCardPcscReader {
public:
    ThaiIdCardPcscReader(platform::Timers& timers, SmartCardLinkFactory links,
                         ThaiIdCardReaderTimings timings = {});

    // Reader entries; fails with PlatformError "smartcard_unavailable".
    QCoro::Task<platform::ChannelValue> listDevices() const;
    // The reader given, or the first listed one for an empty name.
    QCoro::Task<platform::ChannelValue> readCard(QString readerName) const;

    // The card dialogue, blocking: one answer map.
    static platform::ChannelMap readOnCard(SmartCardLink& link, CardSteps& steps,
                                           const QString& reader);
    // One command and its reply; none when it fails or the read is over.
    static std::optional<QByteArray> transmit(SmartCardLink& link, CardSteps& steps,
                                              const QByteArray& command, const QString& failure);
    // A read command with the status-word rules; the data without its
    // status word, or none.
    static std::optional<QByteArray> readData(SmartCardLink& link, CardSteps& steps,
                                              const QByteArray& command);
    // TIS-620 (ISO/IEC 8859-11); empty when a byte has no character.
    // Ends trimmed.
    static QString decodeThaiText(const QByteArray& bytes);

private:
    platform::Timers* timers_;
    SmartCardLinkFactory links_;
    ThaiIdCardReaderTimings timings_;
};

// Serves "korvanta/thai_id_card" on the registry.
void registerThaiIdCardChannel(platform::ChannelRegistry& channels,
                               std::shared_ptr<const ThaiIdCardPcscReader> reader);

}  // namespace korvanta
