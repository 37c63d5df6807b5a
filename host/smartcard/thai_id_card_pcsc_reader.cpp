/*
 * Serves the ID-card channel by running the card dialogue on a detached thread while the event
 * loop keeps the time. readCard() makes a ReadSession that is shared by the worker, the queued
 * calls and the timers. The worker brackets its blocking card steps with begin() and end(), and
 * each begin() starts a timer on the event loop. Whichever comes first, the worker's finish() or a
 * timer's expire(), gives the answer under the session's mutex. The byte-level work sits in static
 * methods that need only a link and a step reporter, so they run without a session or an event
 * loop.
 */
#include "host/smartcard/thai_id_card_pcsc_reader.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <mutex>
#include <thread>

#include "app/services/hardware/thai_id_card_reader_service.h"
#include "platform/async/async.h"
#include "platform/channels/method_channel.h"
#include "platform/errors/errors.h"

namespace korvanta {

using platform::ChannelList;
using platform::ChannelMap;
using platform::ChannelValue;

namespace {

// Sent as the error text of listDevices; the texts below it become the message of a failed read's
// answer map.
const QString kUnavailable =
    QStringLiteral("แอปเข้าใช้ Smart Card ไม่ได้ — ตรวจว่าบริการ PC/SC (pcscd) ทำงานอยู่");
const QString kServiceDown = QStringLiteral("เข้าใช้บริการ PC/SC ไม่ได้ — ตรวจว่า pcscd ทำงานอยู่");
const QString kNoReaderAttached = QStringLiteral("ไม่พบเครื่องอ่าน PC/SC — เสียบเครื่องอ่านกับเครื่องก่อน");
const QString kNoSlot = QStringLiteral("ไม่พบช่องอ่านบัตร — ถอด Hub แล้วเสียบใหม่");
const QString kNoCard = QStringLiteral("ยังไม่ได้เสียบบัตรในเครื่องอ่าน");
const QString kNoSession = QStringLiteral("อ่านบัตรไม่ได้ — ถอดบัตรแล้วเสียบใหม่ให้สุด");
const QString kNotThaiId = QStringLiteral("บัตรนี้ไม่ใช่บัตรประชาชนไทย");
const QString kReadFailed = QStringLiteral("อ่านบัตรไม่สำเร็จ — เสียบบัตรให้แน่นแล้วลองใหม่");
const QString kShortId = QStringLiteral("อ่านเลขบัตรไม่ครบ 13 หลัก — ลองใหม่อีกครั้ง");

// The length is passed along because the commands contain zero bytes, which would end a plain C
// string.
QByteArray bytes(std::initializer_list<unsigned char> b) {
    return QByteArray(reinterpret_cast<const char*>(std::data(b)), qsizetype(b.size()));
}
const QByteArray kSelect =
    bytes({0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00, 0x00, 0x00, 0x54, 0x48, 0x00, 0x01});
// The last byte of a read command is the length asked for, 0x0D for 13 bytes here and 0x64 for 100
// below. readData relies on that position when it repeats a command or fetches its data.
const QByteArray kReadId = bytes({0x80, 0xB0, 0x00, 0x04, 0x02, 0x00, 0x0D});
const QByteArray kReadName = bytes({0x80, 0xB0, 0x00, 0x11, 0x02, 0x00, 0x64});

ChannelMap failure(const QString& message) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("message"), message}};
}

QByteArray getResponse(unsigned char le) { return bytes({0x00, 0xC0, 0x00, 0x00, le}); }

// Plain char may be signed, and 0x90 would then compare as -112, so status bytes are read through
// this.
unsigned char at(const QByteArray& b, qsizetype i) { return static_cast<unsigned char>(b.at(i)); }

// Runs fn on the event loop; dropped when the application is gone.
void onLoop(std::function<void()> fn) {
    // Queued, so the function runs later on the application's thread and the caller never waits
    // for it.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// One read: the worker reports its steps, the event loop watches their
// limits and gives the one answer.
class ReadSession final : public CardSteps, public std::enable_shared_from_this<ReadSession> {
public:
    // Must be owned by a shared_ptr, since begin() and finish() call shared_from_this().
    ReadSession(std::shared_ptr<SmartCardLink> link, platform::Timers& timers, qint64 limitMs)
        : link_(std::move(link)), timers_(&timers), limitMs_(limitMs) {}

    SmartCardLink& link() { return *link_; }
    platform::Completer<ChannelValue>& done() { return done_; }

    // Numbers the step and starts its limit. Both begin() and end() raise the counter, so a timer
    // matches only while its own step is running: the first begin() makes it 1 and end() makes it
    // 2, and the timer for step 1 then does nothing.
    bool begin(const QString& failure) override {
        int step = 0;
        {
            std::lock_guard lock(mutex_);
            if (answered_) return false;
            step = ++step_;
        }
        // The lambda holds the session, so a timer that fires after the read is over still finds a
        // live object. Timers are not cancelled, they just find a newer step number.
        onLoop([self = shared_from_this(), step, message = failure] {
            self->timers_->singleShot(self->limitMs_,
                                      [self, step, message] { self->expire(step, message); });
        });
        return true;
    }

    void end() override {
        std::lock_guard lock(mutex_);
        ++step_;
    }

    // Worker: the dialogue's own answer.
    void finish(ChannelMap answer) {
        onLoop([self = shared_from_this(), answer = std::move(answer)] {
            if (self->claim()) self->done_.complete(ChannelValue(answer));
        });
    }

private:
    // The first caller wins and later ones get false, which keeps the completer from being
    // completed twice.
    bool claim() {
        std::lock_guard lock(mutex_);
        if (answered_) return false;
        answered_ = true;
        return true;
    }

    void expire(int step, const QString& message) {
        {
            std::lock_guard lock(mutex_);
            if (answered_ || step_ != step) return;
            answered_ = true;
        }
        // Called outside the lock, from the event loop while the worker may still be blocked in
        // the link. The worker's next begin() then returns false and ends its dialogue.
        link_->cancel();
        done_.complete(ChannelValue(failure(message)));
    }

    std::shared_ptr<SmartCardLink> link_;
    platform::Timers* timers_;
    qint64 limitMs_;
    platform::Completer<ChannelValue> done_;
    // Guards step_ and answered_, which the worker and the event loop both touch.
    std::mutex mutex_;
    int step_ = 0;
    bool answered_ = false;
};

}  // namespace

ThaiIdCardPcscReader::ThaiIdCardPcscReader(platform::Timers& timers, SmartCardLinkFactory links,
                                           ThaiIdCardReaderTimings timings)
    : timers_(&timers), links_(std::move(links)), timings_(timings) {}

QCoro::Task<ChannelValue> ThaiIdCardPcscReader::listDevices() const {
    // Nothing of this object is used after the first wait.
    platform::Timers* timers = timers_;
    const ThaiIdCardReaderTimings timings = timings_;
    std::shared_ptr<SmartCardLink> link = links_();
    if (!link->establish())
        throw platform::PlatformError(QStringLiteral("smartcard_unavailable"), kUnavailable);
    // With the default timings an empty list is looked at 9 times with 8 waits of 250 ms between,
    // so it is answered after about 2 seconds. A list with a reader in it is answered at once.
    for (int look = 1;; ++look) {
        const std::optional<QStringList> names = link->listReaders();
        if (!names)
            throw platform::PlatformError(QStringLiteral("smartcard_unavailable"), kUnavailable);
        if (!names->isEmpty() || look >= timings.looks) {
            ChannelList entries;
            for (const QString& name : *names)
                entries.push_back(ChannelMap{{QStringLiteral("name"), name},
                                             {QStringLiteral("identifier"), name},
                                             {QStringLiteral("hasPermission"), true},
                                             {QStringLiteral("smartCard"), true}});
            co_return ChannelValue(std::move(entries));
        }
        co_await platform::delay(*timers, timings.lookIntervalMs);
    }
}

// Opening the service and picking the default reader happen on the caller's thread; the worker
// starts once a reader name is known.
QCoro::Task<ChannelValue> ThaiIdCardPcscReader::readCard(QString readerName) const {
    std::shared_ptr<SmartCardLink> link = links_();
    if (!link->establish()) co_return ChannelValue(failure(kServiceDown));
    QString reader = readerName;
    if (reader.isEmpty()) {
        const std::optional<QStringList> names = link->listReaders();
        if (!names) co_return ChannelValue(failure(kServiceDown));
        if (names->isEmpty()) co_return ChannelValue(failure(kNoReaderAttached));
        reader = names->first();
    }
    auto session = std::make_shared<ReadSession>(link, *timers_, timings_.stepLimitMs);
    platform::Completer<ChannelValue> done = session->done();
    // Detached because a blocked card call may outlast the answer. The captured session keeps the
    // link alive until the thread ends.
    std::thread([session, reader] {
        ChannelMap answer = readOnCard(session->link(), *session, reader);
        // The card is let go before the answer is queued, so a caller that reads again at once
        // does not meet this exclusive connection.
        session->link().disconnect();
        session->finish(std::move(answer));
    }).detach();
    co_return co_await done;
}

// Checks the reader and the card, connects, selects the application, then reads id and name; the
// first step that fails decides the message. The caller disconnects, whatever the outcome.
ChannelMap ThaiIdCardPcscReader::readOnCard(SmartCardLink& link, CardSteps& steps,
                                            const QString& reader) {
    const std::optional<QStringList> names = link.listReaders();
    // The name may come from an earlier listing, so the reader has to be attached still.
    if (!names || !names->contains(reader)) return failure(kNoSlot);
    if (link.presence(reader) != CardPresence::present) return failure(kNoCard);
    if (!steps.begin(kNoSession)) return failure(kNoSession);
    const bool connected = link.connectExclusive(reader);
    // Ends the step on failure too, or its timer could still expire while the answer is on its
    // way.
    steps.end();
    if (!connected) return failure(kNoSession);

    // Any reply selects; a card without the application fails the reads.
    if (!transmit(link, steps, kSelect, kNotThaiId)) return failure(kNotThaiId);
    const std::optional<QByteArray> id = readData(link, steps, kReadId);
    // The name is not asked for once the id has failed, as either failure gives the same answer.
    const std::optional<QByteArray> name = id ? readData(link, steps, kReadName) : std::nullopt;
    if (!id || !name) return failure(kReadFailed);

    QString digits;
    // Thai digits count as digits too and are turned into ASCII: byte 0xF1 decodes to U+0E51 and
    // is stored as '1'.
    for (const QChar c : decodeThaiText(*id))
        if (c.isDigit()) digits.append(QChar(u'0' + c.digitValue()));
    QStringList parts;
    // Name parts are separated by '#', and blank ones are dropped so they leave no double spaces:
    // "A##B " becomes "A B".
    for (const QString& piece : decodeThaiText(*name).split(u'#')) {
        qsizetype from = 0, to = piece.size();
        while (from < to && (piece[from] == u' ' || piece[from] == u'\t')) ++from;
        while (to > from && (piece[to - 1] == u' ' || piece[to - 1] == u'\t')) --to;
        if (to > from) parts.append(piece.mid(from, to - from));
    }
    // An id with a byte that cannot be decoded becomes an empty text, so it ends here with 0
    // digits.
    if (digits.size() != 13) return failure(kShortId);
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("nationalId"), digits},
            {QStringLiteral("firstNameTh"), parts.join(u' ')},
            {QStringLiteral("message"), QStringLiteral("อ่านบัตรสำเร็จ")}};
}

std::optional<QByteArray> ThaiIdCardPcscReader::transmit(SmartCardLink& link, CardSteps& steps,
                                                         const QByteArray& command,
                                                         const QString& failure) {
    // False means the read was answered already, so no further command goes to the card.
    if (!steps.begin(failure)) return std::nullopt;
    std::optional<QByteArray> reply = link.transmit(command);
    steps.end();
    return reply;
}

// Sends a read command and follows the status word, the last two bytes of the reply. The data may
// come with the reply, after a repeat with a corrected length, or through a separate fetch.
std::optional<QByteArray> ThaiIdCardPcscReader::readData(SmartCardLink& link, CardSteps& steps,
                                                         const QByteArray& command) {
    auto send = [&](const QByteArray& c) { return transmit(link, steps, c, kReadFailed); };
    auto fetch = [&](unsigned char le) -> std::optional<QByteArray> {
        const std::optional<QByteArray> r = send(getResponse(le));
        // At least three bytes are needed, one of data and two of status.
        if (!r || r->size() < 3 || at(*r, r->size() - 2) != 0x90 || at(*r, r->size() - 1) != 0x00)
            return std::nullopt;
        return r->left(r->size() - 2);
    };
    std::optional<QByteArray> reply = send(command);
    if (!reply || reply->size() < 2) return std::nullopt;
    // 0x6C says the length was wrong and gives the right one in the second byte. A reply of 6C 0D
    // repeats the command with 0x0D as its last byte, and this is done once only.
    if (at(*reply, reply->size() - 2) == 0x6C) {
        QByteArray again = command;
        again[again.size() - 1] = reply->at(reply->size() - 1);
        reply = send(again);
        if (!reply || reply->size() < 2) return std::nullopt;
    }
    const unsigned char sw1 = at(*reply, reply->size() - 2);
    const unsigned char sw2 = at(*reply, reply->size() - 1);
    // 0x61 says that data is waiting, and the second byte tells how much to ask for.
    if (sw1 == 0x61) return fetch(sw2);
    if (sw1 == 0x90 && sw2 == 0x00) {
        // A bare 90 00 is success without data, so the data is fetched with the length the
        // original command asked for.
        if (reply->size() >= 3) return reply->left(reply->size() - 2);
        return fetch(at(command, command.size() - 1));
    }
    return std::nullopt;
}

QString ThaiIdCardPcscReader::decodeThaiText(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes up to 0xA0 keep their value as the code point. The two Thai blocks are shifted as
        // a whole: 0xA1 to 0xDA become U+0E01 to U+0E3A, and 0xDF to 0xFB become U+0E3F to U+0E5B.
        if (b <= 0xA0)
            out.append(QChar(char16_t(b)));
        else if (b <= 0xDA)
            out.append(QChar(char16_t(0x0E01 + (b - 0xA1))));
        else if (b >= 0xDF && b <= 0xFB)
            out.append(QChar(char16_t(0x0E3F + (b - 0xDF))));
        else
            return QString();  // DB–DE and FC–FF have no character
    }
    return out.trimmed();
}

namespace {

// Holds the reader for the whole call.
QCoro::Task<ChannelValue> serve(std::shared_ptr<const ThaiIdCardPcscReader> reader,
                                platform::MethodCall call) {
    if (call.method == QLatin1String("listDevices")) co_return co_await reader->listDevices();
    // A readerName without text is expected to arrive as an empty name, which selects the first
    // listed reader.
    if (call.method == QLatin1String("readCard"))
        co_return co_await reader->readCard(call.arguments[QStringLiteral("readerName")].toText());
    throw platform::MissingPluginError(QStringLiteral("not implemented: ") + call.method);
}

}  // namespace

void registerThaiIdCardChannel(platform::ChannelRegistry& channels,
                               std::shared_ptr<const ThaiIdCardPcscReader> reader) {
    // The handler owns a share of the reader, and serve() takes another by value that lasts across
    // its waits.
    channels.setHandler(QString::fromLatin1(kThaiIdCardChannel),
                        [reader](const platform::MethodCall& call) { return serve(reader, call); });
}

}  // namespace korvanta
