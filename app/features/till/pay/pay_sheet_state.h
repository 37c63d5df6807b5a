#pragma once
// The working state of the pay sheet and its operations: the channels the
// shop offers, the typed amount and committed tenders, the confirmation of
// a sale on every kind of channel, the discount and coupon, and the payment
// QR on the customer display. The sheet changes the cart only through the
// till controller. Everything that resumes after a wait checks that the
// sheet is still shown and the signed-in store unchanged first.

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/core/input/key_hub.h"
#include "app/domain/models/cart_state.h"
#include "app/domain/models/member.h"
#include "app/domain/models/shop_settings.h"
#include "app/domain/models/sound_settings.h"
#include "app/features/till/pay/tender_line.h"
#include "app/services/notifications/shop_notification_log.h"
#include "platform/json/json_fwd.h"
#include "platform/time/time_source.h"

class QKeyEvent;
class QWidget;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class TillController;
struct CustomerDisplaySnapshot;

// What the cashier's QR popup shows.
struct PayQrPopup {
    QByteArray image;
    QString payee;
    QString accountName;
    double amount = 0;
    bool paotangBill = false;
    bool paotangImage = false;

    QString title() const;
    QString subtitle() const;
    QString payeeLine() const;
};

// Where the state meets the screen: dialogs, notices, the navigator. The
// sheet's page implements it; tests answer it themselves.
class PaySheetUi {
public:
    virtual ~PaySheetUi() = default;
    // The card waiting dialog; onCancel is set for Beam Bolt+ only.
    virtual void showCardWaiting(const QString& channelName, std::function<void()> onCancel) = 0;
    virtual void closeCardWaiting() = 0;
    virtual void notice(const QString& text, int durationMs) = 0;
    // The "ตั้งค่า EDC" question; true for "ตั้งค่าเลย".
    virtual QCoro::Task<bool> askEdcSettings(QString message) = 0;
    // Pushes the route and completes when it closes.
    virtual QCoro::Task<void> pushRoute(QString location) = 0;
    virtual void showQrPopup(const PayQrPopup& popup) = 0;
    // The discount editor: the discount to save, none when cancelled.
    virtual QCoro::Task<std::optional<double>> editDiscount(double base, QString startText) = 0;
    // The coupon editor: the code to apply, none when cancelled.
    virtual QCoro::Task<std::optional<QString>> editCoupon(QString startText) = 0;
    virtual void openMobileOrder() = 0;
    // True when the on-screen keyboard took the back.
    virtual bool dismissKeyboard() = 0;
    // Leaves the page when the navigator can go back.
    virtual void leave() = 0;
    // The state changed: rebuild.
    virtual void changed() = 0;
};

// Sounds and speech; tests listen here.
struct PaySheetSounds {
    std::function<void()> tap;
    std::function<void(double change)> speakPaymentResult;
    std::function<void()> stopThai;
    std::function<void(double amount)> speakAmountDue;
    std::function<void(PosSoundEvent event)> play;
};

// What this device holds for the shop's payment QR codes: the channels
// with an uploaded image and the merchant payloads by kind.
struct PayDeviceQrs {
    QSet<QString> imageChannels;
    QMap<QString, QString> merchantQrs;
};
using PayDeviceQrLoader =
    std::function<QCoro::Task<PayDeviceQrs>(QStringList channelIds, QString storeId)>;

// The member area's outside help: the till's member picker, the sign-up QR
// dialog and the slip printer. The sheet fills them; tests answer them.
struct PayMemberDesk {
    // The chosen member, none when the picker closed without one.
    std::function<QCoro::Task<std::optional<Member>>()> pick;
    // Completes when the dialog has closed.
    std::function<QCoro::Task<void>(QString link)> showJoinQr;
    std::function<QCoro::Task<void>(Member member, ShopSettings settings)> printCard;
};

// The Beam Bolt+ journal the confirmation consults and closes.
struct PayBoltJournal {
    std::function<QCoro::Task<std::optional<platform::Json>>(QString storeId)> pending;
    std::function<QCoro::Task<void>(QString storeId, QString receiptNo)> markRecorded;
    std::function<QCoro::Task<void>(QString storeId)> acknowledge;
};

// The discount editor's rules, kept apart so the dialog and tests share them.
struct DiscountEditor {
    enum class Mode { baht, percent };
    static constexpr double kMaxBaht = 1000000000.0;
    // The field read as a number (commas dropped); 0 when it does not read.
    static double readField(const QString& text);
    static double computed(Mode mode, double base, const QString& text);
    // The field's text after a switch of mode.
    static QString convert(Mode from, Mode to, double base, const QString& text);
    // Whole without decimals, else two; empty for 0.
    static QString fieldText(double value);
    // "≈ 25 บาท (จากยอด 250)"; empty unless percent mode on a base above 0.
    static QString approxLine(Mode mode, double base, const QString& text);
};

// "#,##0.##" in th_TH.
QString paySheetMoney(double amount);

class PaySheetState : public QObject {
    Q_OBJECT
public:
    static constexpr double kEps = 1e-9;
    static constexpr int kCancelNoticeMs = 4000;
    static constexpr int kQrPngSize = 640;
    static constexpr const char* kMemberCreditId = "member_credit";
    static constexpr const char* kBoltChannelId = "edc_beam_bolt";
    // A scanner's characters come less than this far apart (monotonic).
    static constexpr qint64 kScanWindowUs = 1000000;
    static constexpr int kScanBufferMax = 64;
    static constexpr qint64 kSpeakDueDelayMs = 280;
    static constexpr int kJoinQrPngSize = 600;

    PaySheetState(platform::EngineContext& ctx, PaySheetUi& ui, QObject* parent = nullptr);
    ~PaySheetState() override;

    // Tests swap these before the first operation.
    void setSounds(PaySheetSounds sounds) { sounds_ = std::move(sounds); }
    void setBoltJournal(PayBoltJournal journal) { bolt_ = std::move(journal); }
    void setNotificationLog(std::function<void(ShopNotificationEntry)> log) {
        notify_ = std::move(log);
    }
    void setDeviceQrLoader(PayDeviceQrLoader loader) { qrLoader_ = std::move(loader); }
    void setMemberDesk(PayMemberDesk desk) { members_ = std::move(desk); }
    // Whether a dialog or another page lies over the sheet; by default read
    // from the routes the sheet's widget sits in.
    void setCoveredCheck(std::function<bool()> covered) { covered_ = std::move(covered); }

    // The sheet came on screen: the slip QR switch, the key handler, the QR
    // flags, the store watch, focus and the amount due spoken.
    void start();
    // The sheet left the screen: keys go back to the till; waits still
    // running touch nothing.
    void dispose();
    bool shown() const { return shown_ && !disposed_; }

    // ---- fields --------------------------------------------------------
    QString channelId_ = QStringLiteral("cash");
    QString amountText_;
    std::optional<QString> message_;
    bool busy_ = false;
    bool done_ = false;
    std::optional<double> change_;
    std::optional<QString> receiptNo_;
    QList<TenderLine> tenders_;
    QSet<QString> imageQrChannelIds_;
    QMap<QString, QString> deviceMerchantQrs_;
    bool printQrOnSlip_ = false;
    bool keypadEntry_ = false;
    QString scanBuffer_;
    std::optional<qint64> lastScanCharAt_;  // monotonic microseconds
    bool couponBusy_ = false;
    bool printingMemberCard_ = false;

    // ---- derived -------------------------------------------------------
    double billTotal() const;
    double paid() const;
    double tendered() const;
    double remaining() const;  // max(0, total - tendered)
    QList<PaymentChannel> enabledChannels() const;
    PaymentChannel channel() const;
    std::optional<Member> selectedMember() const;
    std::optional<qint64> resolvedMemberPoints(const CartState& cart) const;
    bool isMerchantQr() const;
    bool canUseImageQr(const PaymentChannel& channel) const;
    bool imageQrReady() const;
    std::optional<double> promptPayQrAmount() const;
    // The reference the terminal gets for this bill.
    QString billReference(const CartState& cart, double delivery, double total) const;

    // ---- operations ----------------------------------------------------
    void selectChannel(const PaymentChannel& channel);
    bool tryCommitCurrentTender(double remaining);
    std::optional<QString> validateMemberCredit(double amount) const;
    void removeTender(int index);
    QCoro::Task<void> confirm();
    void closePay();
    void onSystemBack(bool didPop);
    void tap();

    QCoro::Task<void> editDiscount();
    void clearDiscount();
    QCoro::Task<void> editCoupon();
    void openMobileOrder();
    QCoro::Task<void> openEdcSettings();

    QCoro::Task<void> openPromptPayQrAgain();
    QCoro::Task<void> openTransferQr();
    QCoro::Task<void> pushPromptPayQrToCustomerDisplay(CartState cart, ShopSettings settings,
                                                       double amount);
    QCoro::Task<void> pushTransferQrToCustomerDisplay(CartState cart, ShopSettings settings,
                                                      double amount);
    void showPromptPayQrPopup(const PayQrPopup& popup);
    void restorePayCustomerDisplay();
    void pushIdleAfterSale();

    // The confirmation of committed tenders (pay_split.cpp).
    QCoro::Task<void> confirmMultiSale(CartState cart, double total);

    // Keyboard, scanner and cash entry (pay_keys.cpp).
    // Whether the sheet took the key; registered with the key hub while up.
    bool onHardwareKey(QKeyEvent& event);
    void noteMemberScanChar(const QString& ch);
    QCoro::Task<void> applyPaymentScan(QString text);
    void applyMemberScan(const QString& code);
    void setExact();
    void clearCash();
    void backspace();
    QCoro::Task<void> refreshTransferQrFlag();

    // The member area (pay_member_actions.cpp). The buttons' entry points
    // run the work detached (its failures logged); the tasks are the same
    // work for callers that wait.
    void pickMember();
    void clearMember();
    void showMemberJoinQr();
    void printSelectedMemberCard();
    QCoro::Task<void> pickMemberTask();
    QCoro::Task<void> showMemberJoinQrTask();
    QCoro::Task<void> printSelectedMemberCardTask();

    // Keypad entry: each press taps, clears the message and rebuilds.
    void appendKey(const QString& key);
    void pushDigits(const QString& digits);
    void addQuick(double amount);
    QString paidDisplay() const;

private:
    static QCoro::Task<void> runConfirm(QPointer<PaySheetState> self);
    static QCoro::Task<void> confirmSale(QPointer<PaySheetState> self);
    static QCoro::Task<void> confirmCard(QPointer<PaySheetState> self, CartState cart,
                                         ShopSettings settings, QString storeId, double total,
                                         double paid, PaymentChannel channel, double delivery);
    static QCoro::Task<void> confirmCustom(QPointer<PaySheetState> self, CartState cart,
                                           ShopSettings settings, QString storeId, double total,
                                           double paid, PaymentChannel channel);
    static QCoro::Task<void> runPushPromptPay(QPointer<PaySheetState> self, CartState cart,
                                              ShopSettings settings, double amount);
    static QCoro::Task<void> runPushTransfer(QPointer<PaySheetState> self, CartState cart,
                                             ShopSettings settings, double amount);
    static QCoro::Task<void> runEditDiscount(QPointer<PaySheetState> self);
    static QCoro::Task<void> runEditCoupon(QPointer<PaySheetState> self);
    static QCoro::Task<void> runOpenEdcSettings(QPointer<PaySheetState> self);
    static QCoro::Task<void> runOpenTransferQr(QPointer<PaySheetState> self);
    static QCoro::Task<void> runConfirmMulti(QPointer<PaySheetState> self, CartState cart,
                                             double total);
    static QCoro::Task<void> runApplyScan(QPointer<PaySheetState> self, QString text);
    static QCoro::Task<void> runRefreshFlags(QPointer<PaySheetState> self);
    static QCoro::Task<void> runPickMember(QPointer<PaySheetState> self);
    static QCoro::Task<void> runShowJoinQr(QPointer<PaySheetState> self);
    static QCoro::Task<void> runPrintCard(QPointer<PaySheetState> self);

    bool stillFor(const QString& storeId) const;
    QString storeId() const;
    const CartState& cart() const;
    ShopSettings settings() const;
    double delivery() const;
    TillController& till() const;
    void finishSale(const QString& receiptNo, double change, std::optional<QString> message);
    void paymentQrMessageFor(const PaymentChannel& channel);
    void onStoreChanged();
    void update();
    // The sheet's widget, when the state sits on one.
    QWidget* host() const;
    bool coveredByRoute() const;
    void listenKeys(bool on);
    void setMemberDefaults();
    CustomerDisplaySnapshot displaySnapshot(const ShopSettings& settings) const;

    platform::EngineContext& ctx_;
    PaySheetUi& ui_;
    PaySheetSounds sounds_;
    PayBoltJournal bolt_;
    std::function<void(ShopNotificationEntry)> notify_;
    PayDeviceQrLoader qrLoader_;
    PayMemberDesk members_;
    std::function<bool()> covered_;
    KeyHub::Registration keys_;
    platform::ScopedTimer speakDue_;
    bool shown_ = false;
    bool disposed_ = false;
    bool idlePushed_ = false;
    QString watchedStore_;
};

}  // namespace korvanta
