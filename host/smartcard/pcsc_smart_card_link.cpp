/*
 * Implements the smart-card link on the PC/SC API. establish() opens the service context that
 * listing, presence checks and connecting work on, so it comes first. connectExclusive() then
 * fills the card handle and the protocol that transmit() uses until disconnect(). Two flags record
 * which of the handles are valid, and failures come back as false, none or a missing card instead
 * of exceptions.
 */
#include <winscard.h>

#include <vector>

#include "host/smartcard/smart_card_link.h"

namespace korvanta {

namespace {

class PcscLink final : public SmartCardLink {
public:
    ~PcscLink() override {
        // The card handle belongs to the context, so it is given back before the context is
        // released.
        disconnect();
        if (established_) SCardReleaseContext(context_);
    }

    bool establish() override {
        if (established_) return true;
        established_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) ==
                       SCARD_S_SUCCESS;
        return established_;
    }

    std::optional<QStringList> listReaders() override {
        if (!established_) return std::nullopt;
        DWORD length = 0;
        // With no buffer this call only reports the size needed for the names.
        LONG rv = SCardListReaders(context_, nullptr, nullptr, &length);
        if (rv == LONG(SCARD_E_NO_READERS_AVAILABLE)) return QStringList();
        if (rv != SCARD_S_SUCCESS) return std::nullopt;
        // The extra zero byte ends the last name even if the list itself does not.
        std::vector<char> names(length + 1, '\0');
        rv = SCardListReaders(context_, nullptr, names.data(), &length);
        // The last reader can be unplugged between the two calls, which is still an empty list and
        // not an error.
        if (rv == LONG(SCARD_E_NO_READERS_AVAILABLE)) return QStringList();
        if (rv != SCARD_S_SUCCESS) return std::nullopt;
        // A list of texts each ended by NUL, the whole ended by another.
        QStringList out;
        // For "A", NUL, "B", NUL, NUL the pointer stops at offsets 0 and 2 and ends at the empty
        // text at offset 4.
        for (const char* p = names.data(); p < names.data() + length && *p; p += qstrlen(p) + 1)
            out.append(QString::fromUtf8(p));
        return out;
    }

    CardPresence presence(const QString& reader) override {
        // Holds the bytes that szReader points to, so it must outlive the status call.
        const QByteArray name = reader.toUtf8();
        SCARD_READERSTATE state{};
        state.szReader = name.constData();
        // Unaware together with a timeout of 0 makes the call report the current state at once
        // instead of waiting for a change.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        if (SCardGetStatusChange(context_, 0, &state, 1) != SCARD_S_SUCCESS)
            return CardPresence::missing;
        const DWORD s = state.dwEventState;
        if (s & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE | SCARD_STATE_UNAVAILABLE))
            return CardPresence::missing;
        return (s & SCARD_STATE_PRESENT) ? CardPresence::present : CardPresence::empty;
    }

    bool connectExclusive(const QString& reader) override {
        disconnect();
        const QByteArray name = reader.toUtf8();
        connected_ = SCardConnect(context_, name.constData(), SCARD_SHARE_EXCLUSIVE,
                                  SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_,
                                  &protocol_) == SCARD_S_SUCCESS;
        return connected_;
    }

    std::optional<QByteArray> transmit(const QByteArray& command) override {
        if (!connected_) return std::nullopt;
        // The header must match the protocol agreed on when connecting.
        const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        // The longest reply read here is 100 bytes and the status word.
        BYTE reply[264];
        // Goes in as the buffer's capacity and comes back as the number of bytes received.
        DWORD length = sizeof reply;
        if (SCardTransmit(card_, pci, reinterpret_cast<const BYTE*>(command.constData()),
                          DWORD(command.size()), nullptr, reply, &length) != SCARD_S_SUCCESS)
            return std::nullopt;
        return QByteArray(reinterpret_cast<const char*>(reply), qsizetype(length));
    }

    void disconnect() override {
        if (connected_) SCardDisconnect(card_, SCARD_LEAVE_CARD);
        // Clearing the flag lets the destructor call this again after the worker has done so.
        connected_ = false;
    }

    void cancel() override {
        if (established_) SCardCancel(context_);
    }

private:
    SCARDCONTEXT context_ = 0;
    bool established_ = false;
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
    bool connected_ = false;
};

}  // namespace

std::unique_ptr<SmartCardLink> createPcscSmartCardLink() { return std::make_unique<PcscLink>(); }

}  // namespace korvanta
