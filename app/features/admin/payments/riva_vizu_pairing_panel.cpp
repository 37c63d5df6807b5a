/*
 * Builds the card that pairs a till with a card terminal and turns each of its buttons into a
 * request to the relay. A press goes through run, which refuses a second request while one is
 * under way, and then runAction, which awaits RivaVizuApi and puts either the reply's Thai status
 * line or the failure text on the status label. The coroutine is static and holds the panel by
 * QPointer, since the panel can be closed while the terminal answers. When the frame helper hands
 * back no column, the widgets stay null and a run does nothing.
 */
#include "app/features/admin/payments/riva_vizu_pairing_panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/domain/build_settings.h"
#include "app/features/admin/payments/payments_kit.h"
#include "app/services/payments/edc/riva_vizu_api.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::Json;

namespace {

// Reads as false when the key is absent or holds anything but a boolean, so "true" as a string or
// a 1 does not count as set. The type check must come first, because get<bool> throws on another
// type.
bool flag(const Json& reply, const char* key) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

// A string is shown bare, without the quotes dump would add around it. Other JSON types are dumped
// as they are, so a numeric id 42 shows as 42.
QString deviceText(const Json& value) {
    if (value.is_string()) return platform::qstr(value.get<std::string>());
    if (value.is_null()) return QStringLiteral("null");
    return platform::qstr(value.dump());
}

}  // namespace

// The first match wins. A recorded flag beats any status, and an approved, pending or cancelled
// status beats paired, so a paired terminal with a charge pending shows the warning and not the
// pairing line. Whatever matches nothing reads as not ready.
QString rivaVizuReplyText(const Json& reply) {
    if (!reply.is_object()) return QStringLiteral("ยังไม่พร้อม");
    if (flag(reply, "recorded")) return QStringLiteral("แจ้งบิลที่บันทึกแล้วสำเร็จ");
    const QString status = platform::json::textOr(reply, "status");
    if (status == QLatin1String("approved"))
        return QStringLiteral("รายการรับเงินแล้ว ห้ามยกเลิกเฉพาะใน POS ต้องตรวจบิล/คืนเงินใน Lighthouse");
    if (status == QLatin1String("pending"))
        return QStringLiteral("ยังมีรายการค้าง/กำลังชำระ ห้ามรับเงินซ้ำ");
    if (status == QLatin1String("cancelled"))
        return QStringLiteral("ยกเลิกยอดแล้ว รอเครื่องพร้อม 5 วินาทีก่อนสร้างยอดใหม่");
    // A testMode that is missing or not a boolean reads as Production, and a missing deviceId
    // shows as the word null.
    if (flag(reply, "paired")) {
        const auto device = reply.find("deviceId");
        return QStringLiteral("จับคู่แล้ว · ") +
               (flag(reply, "testMode") ? QStringLiteral("Playground (ไม่ปิดบิลจริง)")
                                        : QStringLiteral("Production")) +
               QStringLiteral(" · เครื่อง ") +
               (device == reply.end() ? QStringLiteral("null") : deviceText(*device));
    }
    return QStringLiteral("ยังไม่พร้อม");
}

RivaVizuPairingPanel::RivaVizuPairingPanel(platform::EngineContext& ctx, QString storeId,
                                           std::function<bool()> stillFor, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), storeId_(std::move(storeId)), stillFor_(std::move(stillFor)) {
    setObjectName(QStringLiteral("riva_pairing_panel"));
    QVBoxLayout* column =
        edcPanelFrame(this, DemoShop::isDemo(storeId_), QStringLiteral("จับคู่ Beam Bolt+"),
                      QStringLiteral("riva_demo"));
    // The members set below stay null after this return. statusText and run both test status_ for
    // it, which keeps setBusy away from a null progress_.
    if (!column) return;
    QWidget* card = column->parentWidget();
    column->addWidget(
        edcText(QStringLiteral("จับคู่ Bolt+ เครื่องขายนี้"), PosColors::ink, 16, 800, card));
    column->addWidget(
        edcText(QStringLiteral("เปิด Pairing Mode บน Bolt+ แล้วนำรหัส 6 หลักมากรอก ต้องมีบัญชี ") +
                    QString::fromUtf8(settings::kCloudServiceName) +
                    QStringLiteral(" ที่ได้รับสิทธิ์ Beam ของร้าน"),
                PosColors::slate, 13, 400, card));
    code_ = new QLineEdit(card);
    code_->setObjectName(QStringLiteral("riva_pair_code"));
    code_->setPlaceholderText(QStringLiteral("รหัสจับคู่ Bolt+"));
    code_->setAccessibleName(QStringLiteral("รหัสจับคู่ Bolt+"));
    // Caps the input at the six digits the text above asks for. The hint on the next line only
    // picks the on-screen keyboard and does not filter what is typed.
    code_->setMaxLength(6);
    code_->setInputMethodHints(Qt::ImhDigitsOnly);
    code_->setMinimumHeight(PosTheme::kControlHeight);
    column->addWidget(code_);

    auto* row = new QWidget(card);
    auto* wrap = new PosWrapLayout(row);
    // One row per button: object name, label, the action handed to run, and the look. A new action
    // needs a row here and a case in runAction's switch.
    const struct {
        const char* name;
        QString label;
        Action action;
        PosButtonKind kind;
    } buttons[] = {
        {"riva_pair", QStringLiteral("จับคู่เครื่อง"), Action::pair, PosButtonKind::filled},
        {"riva_connection", QStringLiteral("ตรวจการเชื่อมต่อ"), Action::connection,
         PosButtonKind::outlined},
        {"riva_cancel", QStringLiteral("ยกเลิกยอดค้าง"), Action::cancel, PosButtonKind::outlined},
        {"riva_ack", QStringLiteral("แจ้งบิลที่บันทึกแล้วอีกครั้ง"), Action::ack, PosButtonKind::outlined},
    };
    for (const auto& b : buttons) {
        auto* button = new PosButton(b.kind, b.label, row);
        button->setObjectName(QLatin1String(b.name));
        // The action is copied out of the row, because the table is local to the constructor and
        // gone by the time of a press.
        button->setOnPressed([this, action = b.action] { run(action); });
        wrap->addWidget(button);
        buttons_.append(button);
    }
    column->addWidget(row);

    progress_ = edcBusyBar(card, QStringLiteral("riva_busy"));
    column->addWidget(progress_);

    status_ = edcText(QStringLiteral("จับคู่ผ่านเซิร์ฟเวอร์ Beam · API Key เก็บบนเซิร์ฟเวอร์เท่านั้น"),
                      PosColors::ink, 13, 500, card, QStringLiteral("riva_status"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(status_);
}

QString RivaVizuPairingPanel::statusText() const { return status_ ? status_->text() : QString(); }

void RivaVizuPairingPanel::setBusy(bool busy) {
    busy_ = busy;
    for (PosButton* b : buttons_) b->setEnabled(!busy);
    progress_->setVisible(busy);
}

void RivaVizuPairingPanel::run(Action action) {
    // busy_ is set before the coroutine starts, so a second press ahead of the reply ends here.
    if (busy_ || DemoShop::isDemo(storeId_) || !status_) return;
    setBusy(true);
    platform::detach(runAction(QPointer<RivaVizuPairingPanel>(this), action),
                     QStringLiteral("beam pairing action"));
}

QCoro::Task<void> RivaVizuPairingPanel::runAction(QPointer<RivaVizuPairingPanel> self,
                                                  Action action) {
    // A QCoro task runs at once up to its first suspension, so self is still alive here. The store
    // id and the code are copied now because the panel may be gone after any co_await.
    RivaVizuApi& api = RivaVizuApi::instance(*self->ctx_);
    const QString storeId = self->storeId_;
    const QString code = self->code_->text().trimmed();
    std::optional<Json> reply;
    std::exception_ptr failure;
    try {
        switch (action) {
            case Action::cancel:
                reply = co_await api.cancel(storeId);
                break;
            case Action::ack: {
                // Only a pending entry that already carries a receipt number may be acknowledged.
                // No entry, one that is no object, or an empty receiptNo throws before the relay
                // is told anything.
                const std::optional<Json> entry = co_await api.pending(storeId);
                if (!entry || !entry->is_object() ||
                    platform::json::textOr(*entry, "receiptNo").isEmpty())
                    throw platform::StateError(
                        QStringLiteral("ต้องตรวจว่ามีบิลบันทึกแล้วก่อน ห้ามล้างรายการรับเงินค้าง"));
                co_await api.acknowledge(storeId);
                // Built by hand so that rivaVizuReplyText finds the recorded flag and shows its
                // line for it.
                reply = Json::object();
                (*reply)["recorded"] = true;
                break;
            }
            case Action::pair: {
                Json params = Json::object();
                params["pairingCode"] = code.toStdString();
                reply = co_await api.call(QStringLiteral("pair"), storeId, std::move(params));
                break;
            }
            case Action::connection:
                reply = co_await api.call(QStringLiteral("connection"), storeId, Json::object());
                break;
        }
    } catch (...) {
        // Kept and not shown here, so that a failure passes the same two checks as a reply: the
        // panel still lives and the actor is still the same.
        failure = std::current_exception();
    }
    if (!self) co_return;
    // A reply for another actor is dropped.
    if (self->stillFor_ && !self->stillFor_()) {
        // The buttons must come back even when the reply is dropped, or busy_ would stay true and
        // block each later press.
        self->setBusy(false);
        co_return;
    }
    if (failure) {
        self->status_->setText(edcFailureText(failure));
    } else {
        // Without a failure reply is set, since each of the four cases fills it or throws.
        self->status_->setText(rivaVizuReplyText(*reply));
        // The typed code goes once the pair call has returned, whatever its reply says. After a
        // failure it stays, ready to be corrected or sent again.
        if (action == Action::pair) self->code_->clear();
    }
    self->setBusy(false);
}

}  // namespace korvanta
