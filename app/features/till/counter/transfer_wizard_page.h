#pragma once
// The money-transfer wizard of the counter services: the customer's
// identity, a contact phone, the recipient's bank, account and name, the
// amount with its fee, consent and two confirmations, then the transfer and
// its fee into the till's cart. Every step is mirrored on the customer
// display, which may answer for the customer.

#include <QCoro/QCoroFwd>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "app/domain/models/service_fees.h"
#include "app/features/till/counter/shop_services_page.h"
#include "app/features/till/services/transfer_step_widgets.h"
#include "platform/time/time_source.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct CustomerDisplaySnapshot;
class PosButton;

class TransferWizardPage : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kPollMs = 450;
    static constexpr int kStepNoticeMs = 4000;
    static constexpr int kDeclineNoticeMs = 3000;
    static constexpr int kReadingNoticeMs = 2000;
    static constexpr int kReadFailureNoticeMs = 6000;
    static constexpr int kFinishedNoticeMs = 5000;
    // Below this height the hint line is left out.
    static constexpr int kHintMinHeight = 360;

    // The 13 banks, in the order the list and the display show them.
    static const QStringList& banks();

    TransferWizardPage(platform::EngineContext& ctx, TransferWizardHooks hooks,
                       QWidget* parent = nullptr);
    ~TransferWizardPage() override;

    XferStep step() const { return step_; }
    QString bank() const { return bank_; }
    bool reading() const { return reading_; }
    bool finishing() const { return finishing_; }
    QString requestId() const { return requestId_; }
    bool replyInFlight() const { return replyInFlight_; }

    // Derived from the fields on every use.
    double amountVal() const;
    double fee() const;
    ServiceFeeCharge charge() const;
    double total() const;

    // New fee tables from the shop; what was typed stays.
    void setFees(ShopServiceFees fees);

    void goNext();
    void onAccept();
    void onDecline();
    void goBackStep();
    void readCard();
    void pickContact();
    void finishToCart();
    // A tap on a bank row.
    void chooseBank(const QString& bank);

    // The display's snapshot of the current step, pushed; a changed
    // question takes a new request id first.
    void syncCd();
    CustomerDisplaySnapshot stepSnapshot() const;
    CustomerDisplaySnapshot finishingSnapshot() const;
    // The entry the display asks for, as JSON text.
    QString transferPayload(const QString& field, const QString& value) const;
    void startPoll();
    void pollCdReplies();

    // First digit, "-xxxx-xxxxx-", last two digits; fewer than 5 digits as
    // they are.
    static QString maskNid(const QString& text);
    // "#,##0.##".
    static QString money(double baht);

    // Where the tap sounds go (the sound service unless set); tests listen
    // here.
    using TapSound = std::function<QCoro::Task<void>()>;
    void setTapSound(TapSound tap) { tap_ = std::move(tap); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<void> runDecline(QPointer<TransferWizardPage> self);
    static QCoro::Task<void> runBack(QPointer<TransferWizardPage> self);
    static QCoro::Task<void> runReadCard(QPointer<TransferWizardPage> self);
    static QCoro::Task<void> runPickContact(QPointer<TransferWizardPage> self);
    static QCoro::Task<void> runTransferPoll(QPointer<TransferWizardPage> self, XferStep step,
                                             QString requestId);
    static QCoro::Task<void> runConsentPoll(QPointer<TransferWizardPage> self, XferStep step);
    static QCoro::Task<void> runPhonePoll(QPointer<TransferWizardPage> self);
    static QCoro::Task<void> dropStaleConsent(QPointer<TransferWizardPage> self);

    void setStep(XferStep step);
    void playTap();
    static QCoro::Task<void> tapTask(TapSound tap);
    void notice(const QString& text, int ms);
    bool identityComplete() const;
    QString nameText() const;
    QString nidText() const;
    QString snapshotSignature() const;
    QLineEdit* fieldOfStep(XferStep step) const;
    void onFieldEdited();

    void rebuild();
    QWidget* buildBody();
    QWidget* buildActions();
    void refreshLive();
    void updateHint();

    platform::EngineContext* ctx_;
    TransferWizardHooks hooks_;
    TapSound tap_;
    XferStep step_ = XferStep::privacy;
    QString bank_;
    bool reading_ = false;
    // Card reads that failed on this visit of the card step: each asks the
    // customer's display afresh.
    int failedReads_ = 0;
    bool finishing_ = false;
    // What a finish handed over already; a confirmation after a failed
    // finish does only what is left.
    bool linesAdded_ = false;
    bool requestAdded_ = false;

    QString requestId_;
    QString signature_;
    bool replyInFlight_ = false;
    int droppingConsent_ = 0;  // stale-consent reads under way

    QLineEdit* phone_;
    QLineEdit* accountNo_;
    QLineEdit* accountName_;
    QLineEdit* amount_;
    QLineEdit* name_;
    QLineEdit* nid_;
    // Keeps the fields while the body of another step is showing.
    QWidget* fieldShelf_;

    StepHeader* header_;
    QLabel* hint_;
    QVBoxLayout* bodySlot_;
    QVBoxLayout* actionSlot_;
    QPointer<QWidget> card_;
    QPointer<QWidget> actions_;
    // Parts of the body that follow the typing without a rebuild.
    QPointer<QLabel> preview_;
    QPointer<QWidget> summarySlot_;
    QPointer<PosButton> accept_;

    platform::ScopedTimer firstFrame_;
    platform::ScopedTimer poll_;
};

// Installs the wizard as the counter-services screen's transfer page.
void registerTransferWizardPage(platform::EngineContext& ctx);

}  // namespace korvanta
