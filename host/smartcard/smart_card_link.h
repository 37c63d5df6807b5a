#pragma once
// The few smart-card operations the ID-card reader needs, so the card
// dialogue runs against PC/SC on a shop machine and against recorded
// exchanges in tests. Every call but cancel() may block: call them on the
// reader's worker thread (listing is quick and also runs on the event loop).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace korvanta {

enum class CardPresence { missing, empty, present };

class SmartCardLink {
public:
    virtual ~SmartCardLink() = default;
    // False when no smart-card service answers.
    virtual bool establish() = 0;
    // None when the service stopped answering; empty with no reader attached.
    virtual std::optional<QStringList> listReaders() = 0;
    virtual CardPresence presence(const QString& reader) = 0;
    virtual bool connectExclusive(const QString& reader) = 0;
    // The reply, status word included; none on a transmission error.
    virtual std::optional<QByteArray> transmit(const QByteArray& command) = 0;
    virtual void disconnect() = 0;
    // From any thread: frees a call blocked on another one.
    virtual void cancel() = 0;
};

using SmartCardLinkFactory = std::function<std::unique_ptr<SmartCardLink>()>;

// The machine's PC/SC service (pcscd).
std::unique_ptr<SmartCardLink> createPcscSmartCardLink();

}  // namespace korvanta
