/*
 * Checks how the payment channel editor turns its fields into a stored channel, and which users
 * may do so. The payload rules run on plain states without a page, while the remaining tests drive
 * real pages through the card. Those tests sign in, open the card with a channel list, open one
 * channel and then click and type by object name. Results are read from the lists collected in
 * changes, the stored shop settings, the per-device text and image stores, and the error or notice
 * shown. Pages and saves need time on the event loop, so steps are followed by runFor or runUntil
 * before anything is checked.
 */
#include "app/features/admin/payments/payment_channel_editor.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_form_page.h"
#include "app/core/ui/pos_switch.h"
#include "app/services/payments/line_pay_box_qr.h"
#include "app/services/payments/merchant_qr.h"
#include "app/services/payments/paotang_bill_payment_qr.h"
#include "app/services/payments/true_money_box_qr.h"
#include "app/services/settings/device_merchant_qr_store.h"
#include "app/services/settings/device_payment_qr_store.h"
#include "app/services/settings/shop_profile_store.h"
#include "payment_channels_card_fixture.h"
#include "platform/errors/errors.h"
#include "shots.h"
#include "support/fake_file_dialogs.h"

namespace korvanta {
namespace {

using testing::kPayShop;
using Channels = QList<PaymentChannel>;
using State = PaymentChannelEditorState;

// Fifteen digits, exactly the length the Biller ID rule asks for, so kBiller.left(14) gives a
// value that is one digit short.
const QString kBiller = QStringLiteral("010753600031508");
const QString kLineRef1 = QStringLiteral("LPM12345678901234567");

// A code as a TrueMoney box prints it.
QString boxCode() {
    // Both codes are 20 characters long, the upper end of the 1–20 range that the shop code
    // message names.
    return TrueMoneyBoxQr::build(QStringLiteral("010554614953130"),
                                 QStringLiteral("M0123456789012345678"),
                                 QStringLiteral("S0123456789012345678"));
}
QString trueMoneyCode() {
    // Uses the same Biller ID, M1 and S1 that the tests type into the form, so a saved payload can
    // be compared with this one as a whole string.
    return TrueMoneyBoxQr::build(kBiller, QStringLiteral("M1"), QStringLiteral("S1"));
}
QString linePayCode() {
    // The three references are the values expected back in the form's reference fields when this
    // code is stored.
    return LinePayBoxQr::build(kBiller, QString(), kLineRef1, QStringLiteral("R2"),
                               QStringLiteral("R3"));
}

// The lookup result is dereferenced unchecked, so id has to name a built-in channel.
PaymentChannel builtin(const char* id) { return *PaymentChannel::builtinById(QLatin1String(id)); }
// Sets just the id, name and icon and leaves the other fields at their defaults. The name goes
// through fromUtf8 because Thai text is passed in; the id is read as Latin-1 and has to stay plain
// ASCII.
PaymentChannel custom(const char* id, const char* name) {
    PaymentChannel c;
    c.id = QLatin1String(id);
    c.name = QString::fromUtf8(name);
    c.iconKey = QStringLiteral("gift");
    return c;
}

// Adds a scripted file picker and short helpers to the card fixture. Tests keep the page pointer
// they opened and compare it with editor(): equal means that a save was refused and the page
// stayed, different means that it closed.
class PaymentChannelEditorTest : public testing::PaymentChannelsCardFixture {
public:
    // The base set-up goes first, because the fake picker is installed into its engine's context.
    void SetUp() override {
        PaymentChannelsCardFixture::SetUp();
        dialogs = std::make_shared<testing::FakeFileDialogs>();
        installFileDialogs(*engine.ctx, dialogs);
    }

    QWidget* top() {
        platform::Route* r = nav->currentRoute();
        return r ? r->widget() : nullptr;
    }
    // Null when no page is open or when the top page is of another type, such as the read-only
    // view a cashier gets.
    PaymentChannelEditorPage* editor() { return qobject_cast<PaymentChannelEditorPage*>(top()); }
    // An empty optional opens the editor for a new channel. The wait lets the page reach the top
    // of the navigator before it is looked up; callers check the result, which is null if another
    // kind of page opened.
    PaymentChannelEditorPage* edit(std::optional<PaymentChannel> c) {
        card->edit(c);
        runFor(60);
        return editor();
    }
    // A failed ASSERT here leaves only this helper and the calling test runs on, so tests still
    // check the page and the stored data afterwards.
    void save() {
        ASSERT_NE(editor(), nullptr);
        click(editor(), "payment_channel_save");
        runFor(200);
    }
    // Gives an empty string for no editor, no label and a hidden label alike. An empty result
    // therefore doesn't prove that a save went through.
    QString error() {
        auto* page = editor();
        auto* label =
            page ? page->findChild<QLabel*>(QStringLiteral("payment_channel_error")) : nullptr;
        return label && label->isVisibleTo(page) ? label->text() : QString();
    }
    // Device texts are keyed by channel id and shop. Both helpers use kPayShop whoever is signed
    // in, so a test can look at this shop's data after switching to another.
    void setDeviceText(const QString& id, const QString& payload) {
        engine.run(DeviceMerchantQrStore::save(*engine.ctx, id, payload, kPayShop));
    }
    QString deviceText(const QString& id) {
        return engine.run(DeviceMerchantQrStore::load(*engine.ctx, id, kPayShop));
    }
    // The channel is fixed to transfer; passing another storeId shows whether a picture leaks from
    // one shop to another.
    std::optional<QByteArray> image(const QString& storeId = kPayShop) {
        return engine.run(
            DevicePaymentQrStore::load(*engine.ctx, QStringLiteral("transfer"), storeId));
    }
    // A picture file the picker answers.
    QString pictureFile(const char* name, bool readable = true) {
        const QString path = files.filePath(QLatin1String(name));
        if (readable) {
            // A real PNG, so the editor has something it can decode.
            QImage picture(300, 300, QImage::Format_RGB32);
            picture.fill(Qt::darkBlue);
            picture.save(path, "PNG");
        } else {
            // The file exists and opens, but its bytes are plain text, so the failure comes from
            // decoding and not from a missing path.
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write("not a picture");
        }
        // The picker returns this path when asked, so pictureFile has to be called before the pick
        // button is clicked.
        dialogs->answer = path;
        return path;
    }
    // Replaces the whole stored list with the built-in channels, changing one payload. An id that
    // matches none of them leaves the list as plain defaults without any failure.
    void setStoredWith(const char* id, const QString& payload) {
        Channels list = PaymentChannel::builtins();
        for (PaymentChannel& c : list)
            if (c.id == QLatin1String(id)) c.qrPayload = payload;
        setStored(list);
    }

    // Shared with the engine, so a test can change the answer after the picker has been installed.
    std::shared_ptr<testing::FakeFileDialogs> dialogs;
    // The directory and the pictures in it are deleted when the fixture is destroyed.
    QTemporaryDir files;
};

// ---- payload rules -------------------------------------------------------------------

TEST(PaymentChannelEditorRules, NewIdsAreBase36Milliseconds) {
    // The values sit at the edges of one digit: 35 is the last single digit, z, and 36 carries
    // over to 1 × 36 + 0, written as 10. Letters are lower case.
    EXPECT_EQ(newPaymentChannelId(0), QStringLiteral("pay_0"));
    EXPECT_EQ(newPaymentChannelId(35), QStringLiteral("pay_z"));
    EXPECT_EQ(newPaymentChannelId(36), QStringLiteral("pay_10"));
}

// Each case takes one of four base states and changes at most a few fields, so the outcome can be
// put down to that change.
TEST(PaymentChannelEditorRules, MerchantPayloadFromTheFields) {
    // Has a valid Biller ID but no shop or branch code, which is the state that clears the
    // payload.
    State trueMoney;
    trueMoney.isTrueMoneyBox = true;
    trueMoney.billerId = kBiller;
    State linePay;
    linePay.isLinePayBox = true;
    // The stored code and the fields below agree, so this state stands for a form that was opened
    // and not edited.
    linePay.qrPayload = linePayCode();
    linePay.billerId = kBiller;
    linePay.reference1 = kLineRef1;
    linePay.reference2 = QStringLiteral("R2");
    linePay.reference3 = QStringLiteral("R3");
    // The Biller ID stays empty so that the first check fails; a later case fills it in to reach
    // the shop code check.
    State paotang;
    paotang.isPaotang = true;
    paotang.usesImage = true;
    State ordinary;
    // The payload is a TrueMoney code while payloadIsTrueMoneyBox stays unset. The two ordinary
    // cases differ in that flag alone, which shows that the flag, not the text, decides whether
    // the code is dropped.
    ordinary.qrPayload = trueMoneyCode();

    // Takes the state by value, so a change made for one case doesn't reach the base state or the
    // other cases.
    const auto with = [](State s, auto change) {
        change(s);
        return s;
    };
    // The two empty forms of payload differ: {} is an empty optional and means that an error is
    // expected, while QString() is a present but empty text and means that the code is cleared.
    const struct {
        const char* what;
        State state;
        // Either the payload or the error.
        std::optional<QString> payload;
        const char* error;
    } cases[] = {
        {"TrueMoney without codes clears, whatever the Biller ID",
         with(trueMoney, [](State& s) { s.billerId = QStringLiteral("12"); }), QString(), ""},
        {"TrueMoney Biller ID of 14 digits",
         with(trueMoney,
              [](State& s) {
                  // The shop code is needed here: with no codes at all the payload is cleared
                  // before the Biller ID matters, as the first case shows.
                  s.trueMoneyShopCode = QStringLiteral("M1");
                  s.billerId = kBiller.left(14);
              }),
         {},
         "Biller ID ต้องเป็นเลข 15 หลัก"},
        {"TrueMoney shop code with a hyphen",
         with(trueMoney, [](State& s) { s.trueMoneyShopCode = QStringLiteral("M-1"); }),
         {},
         "รหัสร้านค้า ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข 1–20 ตัว"},
        {"TrueMoney valid",
         with(trueMoney,
              [](State& s) {
                  s.trueMoneyShopCode = QStringLiteral("M1");
                  s.trueMoneyBranchCode = QStringLiteral("S1");
              }),
         trueMoneyCode(), ""},
        {"LINE Pay unchanged keeps the stored code", linePay, linePayCode(), ""},
        {"LINE Pay reference 3 of 26",
         with(linePay, [](State& s) { s.reference3 = QString(26, QLatin1Char('A')); }),
         {},
         "เลขอ้างอิง 3 ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข ไม่เกิน 25 ตัว"},
        {"LINE Pay without reference 1 clears",
         with(linePay, [](State& s) { s.reference1 = QStringLiteral("  "); }), QString(), ""},
        {"Paotang without a Biller ID", paotang, {}, "Biller ID ต้องเป็นเลข 15 หลัก"},
        {"Paotang without a shop code",
         with(paotang, [](State& s) { s.billerId = kBiller; }),
         {},
         "รหัสร้านค้า ต้องเป็นตัวอักษรอังกฤษหรือตัวเลข 1–20 ตัว"},
        {"an ordinary channel loses a box code",
         with(ordinary, [](State& s) { s.payloadIsTrueMoneyBox = true; }), QString(), ""},
        {"an ordinary channel keeps its own code", ordinary, trueMoneyCode(), ""},
    };
    for (const auto& c : cases) {
        // Names the failing row in the test output, since all the rows share the same checks.
        SCOPED_TRACE(c.what);
        // Each path also rejects the wrong outcome: a returned payload fails a row that expects an
        // error, and a FormatError fails a row that expects a payload.
        try {
            const QString payload = editedPaymentPayload(c.state);
            ASSERT_TRUE(c.payload.has_value()) << payload.toStdString();
            EXPECT_EQ(payload, *c.payload);
        } catch (const platform::FormatError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.error));
            EXPECT_FALSE(c.payload.has_value());
        }
    }
}

// ---- adding and removing ------------------------------------------------------------

TEST_F(PaymentChannelEditorTest, AddingMakesANewEnabledCustomChannel) {
    signIn(owner);
    open(PaymentChannel::builtins());
    // Read before the click because the new id has to carry this very time. Further down, mid(4)
    // drops "pay_" and the rest, read in base 36, must equal it.
    const qint64 now = engine.ctx->clock().nowUtc().millis();
    click(card, "payment_channels_add");
    runFor(60);
    PaymentChannelEditorPage* page = editor();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->findChild<PosFormPage*>()->title(), QStringLiteral("เพิ่มช่องทางชำระเงิน"));
    const State& s = page->state();
    EXPECT_TRUE(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("pay_[0-9a-z]+")))
            .match(s.id)
            .hasMatch())
        << s.id.toStdString();
    EXPECT_EQ(s.id.mid(4).toLongLong(nullptr, 36), now);
    EXPECT_EQ(s.iconKey, QStringLiteral("cash"));
    EXPECT_TRUE(child(page, "payment_channel_icon_cash")->property("selected").toBool());
    EXPECT_TRUE(child<PosChip>(page, "payment_channel_kind_custom")->isSelected());
    EXPECT_TRUE(child<PosSwitch>(page, "payment_channel_enabled")->isChecked());
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("payment_channel_remove")), nullptr);

    // An empty name closes and adds nothing.
    save();
    EXPECT_NE(top(), page);
    EXPECT_TRUE(changes.isEmpty());

    page = edit(std::nullopt);
    // Read before saving, to show that the channel is added under the id the editor took when it
    // opened.
    const QString id = page->state().id;
    type(page, "payment_channel_name", QStringLiteral("  คูปองห้าง "));
    click(page, "payment_channel_icon_gift");
    save();
    ASSERT_EQ(changes.size(), 1);
    // Each entry of changes is a whole channel list. The new channel is appended, so the built-in
    // ones keep their places.
    EXPECT_EQ(changes[0].size(), PaymentChannel::builtins().size() + 1);
    const PaymentChannel added = changes[0].last();
    EXPECT_EQ(added.id, id);
    EXPECT_EQ(added.name, QStringLiteral("คูปองห้าง"));
    EXPECT_EQ(added.iconKey, QStringLiteral("gift"));
    EXPECT_EQ(added.kind, PaymentChannelKind::custom);
    EXPECT_TRUE(added.enabled);
    EXPECT_EQ(added.qrPayload, QString());
}

// Owner-managed channels are guarded twice: by a disabled kind chip, and by the name at save time.
// Typing TrueMoney on an ordinary new channel is refused with a notice, and the page stays open so
// the cashier can pick another name.
TEST_F(PaymentChannelEditorTest, ACashierCannotMakeAnOwnerManagedChannel) {
    signIn(cashier);
    open(PaymentChannel::builtins());
    PaymentChannelEditorPage* page = edit(std::nullopt);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(child<PosChip>(page, "payment_channel_kind_promptPay")->isEnabled());
    EXPECT_TRUE(child<PosChip>(page, "payment_channel_kind_cash")->isEnabled());
    type(page, "payment_channel_name", QStringLiteral("TrueMoney"));
    save();
    EXPECT_EQ(editor(), page);
    EXPECT_EQ(notice(), QStringLiteral("เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้"));
    EXPECT_TRUE(changes.isEmpty());
    // An ordinary name of the cashier's own is fine.
    type(page, "payment_channel_name", QStringLiteral("บัตรกำนัล"));
    save();
    EXPECT_EQ(changes.size(), 1);
}

// The same button does two things. A built-in channel goes back to its defaults, and a custom one
// leaves the list together with its text on the device.
TEST_F(PaymentChannelEditorTest, RemovingResetsADefaultAndDropsACustomChannel) {
    signIn(owner);
    PaymentChannel renamed = builtin("card");
    renamed.name = QStringLiteral("บัตร");
    renamed.iconKey = QStringLiteral("star");
    renamed.enabled = false;
    const PaymentChannel mine = custom("pay_x", "คูปอง");
    Channels list = PaymentChannel::builtins();
    // Index 3 is where card sits among the built-in channels; the position is checked again after
    // the reset.
    list[3] = renamed;
    list << mine;
    open(list);
    setDeviceText(QStringLiteral("pay_x"), trueMoneyCode());

    edit(renamed);
    click(editor(), "payment_channel_remove");
    runFor(60);
    ASSERT_EQ(changes.size(), 1);
    // Compares the whole channel, so the name, icon and enabled switch must all have been
    // restored.
    EXPECT_EQ(find(changes[0], "card"), builtin("card"));
    EXPECT_EQ(ids(changes[0]).indexOf(QStringLiteral("card")), 3);
    // The notice uses the default name, not the shorter one the channel had been given.
    EXPECT_EQ(notice(), QStringLiteral("ช่องทาง บัตรเครดิต เป็นค่าเริ่มต้น · ลบไม่ได้"));

    edit(mine);
    click(editor(), "payment_channel_remove");
    runFor(60);
    ASSERT_EQ(changes.size(), 2);
    EXPECT_FALSE(find(changes[1], "pay_x"));
    EXPECT_EQ(deviceText(QStringLiteral("pay_x")), QString());
}

TEST_F(PaymentChannelEditorTest, RequiredChannelsAndBoxesCannotBeRemoved) {
    signIn(owner);
    // Neither the id nor the exact spelling matches the built-in channel, so this box is
    // recognised by its name despite the extra spaces. The label checked below still shows the
    // name as it was given.
    const PaymentChannel box = custom("pay_tm", " True Money ");
    open(PaymentChannel::builtins() + Channels{box});
    for (const PaymentChannel& c : {builtin("cash"), builtin("promptpay"), builtin("transfer"),
                                    builtin("truemoney"), builtin("linepay"), box}) {
        SCOPED_TRACE(c.id.toStdString());
        PaymentChannelEditorPage* page = edit(c);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("payment_channel_remove")), nullptr);
        EXPECT_EQ(child<QLabel>(page, "payment_channel_undeletable")->text(),
                  c.name + QStringLiteral(" ลบไม่ได้ · ปิดสวิตช์ได้"));
        // Closes the page before the next round, so that each channel is opened from the card.
        click(page, "payment_channel_cancel");
        runFor(20);
    }
    EXPECT_TRUE(changes.isEmpty());
}

// ---- merchant data --------------------------------------------------------------------

TEST_F(PaymentChannelEditorTest, TrueMoneyDataIsStoredShopWideAtOnce) {
    signIn(owner);
    setStored(PaymentChannel::builtins());
    open(PaymentChannel::builtins());
    // Counts how often the shop settings are published: still 0 after the refused save and exactly
    // 1 after the good one.
    int published = 0;
    auto watch = engine.ctx->providers().listen(shopSettingsProvider, [&] { ++published; });
    PaymentChannelEditorPage* page = edit(builtin("truemoney"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(child<QLineEdit>(page, "payment_channel_name")->isReadOnly());
    EXPECT_FALSE(child<PosChip>(page, "payment_channel_kind_cash")->isEnabled());
    type(page, "payment_channel_biller", kBiller.left(14));
    // Without a shop code the short Biller ID would not be reported, since a form with no codes
    // simply clears the payload.
    type(page, "payment_channel_tm_shop", QStringLiteral("M1"));
    save();
    EXPECT_EQ(editor(), page);
    EXPECT_EQ(error(), QStringLiteral("Biller ID ต้องเป็นเลข 15 หลัก"));
    EXPECT_EQ(published, 0);

    type(page, "payment_channel_biller", kBiller);
    type(page, "payment_channel_tm_branch", QStringLiteral("S1"));
    testing::shot(window.get(), "payment_channel_editor_truemoney");
    save();
    EXPECT_NE(editor(), page);
    EXPECT_EQ(published, 1);
    // The local variable hides the fixture method of the same name even inside its own
    // initialiser, hence this->.
    const QString stored = find(this->stored(), "truemoney")->qrPayload;
    EXPECT_EQ(stored, trueMoneyCode());
    EXPECT_NO_THROW(MerchantQr::parse(stored));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(find(changes[0], "truemoney")->qrPayload, stored);
}

// Both the opened list and the edited channel lack a payload, so the references shown can only
// come from the stored shop settings. Saving with those fields untouched must leave the stored
// code identical.
TEST_F(PaymentChannelEditorTest, LinePayOpensWithItsReferencesAndKeepsTheStoredCode) {
    signIn(owner);
    setStoredWith("linepay", linePayCode());
    open(PaymentChannel::builtins());
    PaymentChannelEditorPage* page = edit(builtin("linepay"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(child<QLineEdit>(page, "payment_channel_biller")->text(), kBiller);
    EXPECT_EQ(child<QLineEdit>(page, "payment_channel_ref1")->text(), kLineRef1);
    EXPECT_EQ(child<QLineEdit>(page, "payment_channel_ref2")->text(), QStringLiteral("R2"));
    EXPECT_EQ(child<QLineEdit>(page, "payment_channel_ref3")->text(), QStringLiteral("R3"));
    testing::shot(window.get(), "payment_channel_editor_linepay");
    // One click ends with the channel enabled, so the switch started in the off position.
    click(page, "payment_channel_enabled");
    save();
    EXPECT_EQ(find(stored(), "linepay")->qrPayload, linePayCode());
    EXPECT_TRUE(find(stored(), "linepay")->enabled);
}

// A save runs the payload rules whatever was edited. With no merchant data stored, even a new icon
// is held back by the Biller ID check, which comes first.
TEST_F(PaymentChannelEditorTest, PaotangNeedsItsDataEvenForAnIconChange) {
    signIn(owner);
    setStored(PaymentChannel::builtins());
    open(PaymentChannel::builtins());
    PaymentChannelEditorPage* page = edit(builtin("paotang"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("payment_channel_qr_pick")), nullptr);
    click(page, "payment_channel_icon_star");
    save();
    EXPECT_EQ(editor(), page);
    EXPECT_EQ(error(), QStringLiteral("Biller ID ต้องเป็นเลข 15 หลัก"));
    EXPECT_TRUE(changes.isEmpty());
}

TEST_F(PaymentChannelEditorTest, DeviceDataOfAMerchantChannelMovesIntoTheShopSettings) {
    signIn(owner);
    setStored(PaymentChannel::builtins());
    open(PaymentChannel::builtins());
    // The code is on the device only and the shop settings hold none, which is what brings up the
    // fallback line and fills the fields.
    setDeviceText(QStringLiteral("truemoney"), trueMoneyCode());
    PaymentChannelEditorPage* page = edit(builtin("truemoney"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(child<QLabel>(page, "payment_channel_fallback")->isVisibleTo(page));
    EXPECT_EQ(child<QLineEdit>(page, "payment_channel_tm_shop")->text(), QStringLiteral("M1"));
    // Nothing was typed: saving alone writes the code to the shop settings and clears the device
    // copy.
    save();
    EXPECT_NE(editor(), page);
    EXPECT_EQ(find(stored(), "truemoney")->qrPayload, trueMoneyCode());
    EXPECT_EQ(deviceText(QStringLiteral("truemoney")), QString());

    // Stored shop-wide now: no fallback line.
    page = edit(builtin("truemoney"));
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("payment_channel_fallback")), nullptr);
}

TEST_F(PaymentChannelEditorTest, AnOrdinaryChannelLosesABoxCodeKeptOnTheDevice) {
    signIn(owner);
    const PaymentChannel mine = custom("pay_x", "คูปอง");
    open(PaymentChannel::builtins() + Channels{mine});
    setDeviceText(QStringLiteral("pay_x"), boxCode());
    // Guards the test itself: if this text were not recognised as a box code, its removal would
    // say nothing about the rule.
    ASSERT_TRUE(TrueMoneyBoxQr::read(boxCode()).has_value());
    edit(mine);
    save();
    EXPECT_EQ(deviceText(QStringLiteral("pay_x")), QString());
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(find(changes[0], "pay_x")->qrPayload, QString());
}

// An editor is tied to the shop and user it was opened under. After a switch, both saving and
// removing must leave the lists and the device data untouched.
TEST_F(PaymentChannelEditorTest, AnEditorOutlivingItsShopChangesNothing) {
    signIn(owner);
    setStored(PaymentChannel::builtins());
    const PaymentChannel mine = custom("pay_x", "คูปอง");
    open(PaymentChannel::builtins() + Channels{mine});
    setDeviceText(QStringLiteral("pay_x"), trueMoneyCode());
    PaymentChannelEditorPage* page = edit(builtin("truemoney"));
    ASSERT_NE(page, nullptr);
    type(page, "payment_channel_tm_shop", QStringLiteral("M1"));
    // Signs in to a different shop while the editor is still open with unsaved text.
    signIn(owner, QStringLiteral("0899999999"));
    save();
    EXPECT_EQ(editor(), page);
    EXPECT_EQ(error(), QStringLiteral("ร้านหรือผู้ใช้เปลี่ยนแล้ว กรุณาเปิดตั้งค่าใหม่"));
    EXPECT_EQ(find(stored(), "truemoney")->qrPayload, QString());
    click(page, "payment_channel_cancel");
    runFor(20);

    // A removal answered after the switch is dropped.
    signIn(owner);
    page = edit(mine);
    signIn(owner, QStringLiteral("0899999999"));
    click(page, "payment_channel_remove");
    runFor(60);
    // Covers both halves of the test, since changes was never reset.
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(deviceText(QStringLiteral("pay_x")), trueMoneyCode());
}

// The receiver number belongs to the embedded panel, which checks and stores it, while the editor
// stores the channel itself. The editor must not close until the panel has succeeded.
TEST_F(PaymentChannelEditorTest, PromptPayIsSavedByItsPanelAndTheSaveWaitsForIt) {
    signIn(owner);
    setStored(PaymentChannel::builtins());
    open(PaymentChannel::builtins());
    PaymentChannelEditorPage* page = edit(builtin("promptpay"));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->promptPayPanel(), nullptr);
    for (const char* kind : {"cash", "promptPay", "edc", "custom"})
        EXPECT_FALSE(
            child<PosChip>(page, QStringLiteral("payment_channel_kind_") + kind)->isEnabled());
    EXPECT_TRUE(child<PosChip>(page, "payment_channel_kind_promptPay")->isSelected());

    // The letter makes the number invalid. The message shows in the panel's own error, and the
    // page stays open.
    type(page, "promptpay_receiver_id", QStringLiteral("08a"));
    save();
    EXPECT_EQ(editor(), page);
    EXPECT_FALSE(page->promptPayPanel()->error().isEmpty());

    type(page, "promptpay_receiver_id", QStringLiteral("081-234-5678"));
    type(page, "payment_channel_name", QStringLiteral(" PromptPay "));
    testing::shot(window.get(), "payment_channel_editor_promptpay");
    // Holding the profile write freezes the save halfway, so the test can see that the button is
    // disabled and a second save can't start.
    engine.prefs->faults().holdWrites(ShopProfileStore::profileKey(kPayShop));
    click(page, "payment_channel_save");
    runFor(30);
    EXPECT_FALSE(child<QWidget>(page, "payment_channel_save")->isEnabled());
    engine.prefs->faults().releaseWrites();
    runFor(200);
    EXPECT_NE(editor(), page);
    // The number is kept as typed, hyphens included, whereas the channel name loses its outer
    // spaces.
    EXPECT_EQ(engine.ctx->providers().read(shopSettingsProvider).promptPayId,
              QStringLiteral("081-234-5678"));
    EXPECT_EQ(find(stored(), "promptpay")->name, QStringLiteral("PromptPay"));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(find(changes[0], "promptpay")->name, QStringLiteral("PromptPay"));
    EXPECT_EQ(find(changes[0], "promptpay")->kind, PaymentChannelKind::promptPay);
}

// ---- transfer image -------------------------------------------------------------------

TEST_F(PaymentChannelEditorTest, TheTransferImageIsKeptForThisShopOnThisDevice) {
    signIn(owner);
    open(PaymentChannel::builtins());
    PaymentChannelEditorPage* page = edit(builtin("transfer"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(child<QAbstractButton>(page, "payment_channel_qr_pick")->text(),
              QStringLiteral("อัพโหลดรูป QR"));
    EXPECT_FALSE(child<QWidget>(page, "payment_channel_qr_remove")->isVisibleTo(page));

    pictureFile("qr.png");
    click(page, "payment_channel_qr_pick");
    // The picture is read after the click returns, so the test waits for the state to receive it.
    ASSERT_TRUE(runUntil([&] { return page->state().image.has_value(); }));
    EXPECT_EQ(child<QAbstractButton>(page, "payment_channel_qr_pick")->text(),
              QStringLiteral("เปลี่ยนรูป QR"));
    EXPECT_TRUE(child<QLabel>(page, "payment_channel_qr_image")->isVisibleTo(page));
    testing::shot(window.get(), "payment_channel_editor_transfer");
    save();
    EXPECT_NE(editor(), page);
    const std::optional<QByteArray> kept = image();
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->startsWith("\xFF\xD8"));  // the codec's JPEG
    // The same device holds no picture for another shop.
    EXPECT_FALSE(image(QStringLiteral("0899999999")).has_value());

    // "ลบรูป" then "ยกเลิก" keeps it; then "บันทึก" removes it.
    page = edit(builtin("transfer"));
    ASSERT_TRUE(child<QLabel>(page, "payment_channel_qr_image")->isVisibleTo(page));
    // Removing only hides the preview and marks the change. Cancelling leaves the stored picture
    // alone, and saving is what deletes it.
    click(page, "payment_channel_qr_remove");
    EXPECT_FALSE(child<QLabel>(page, "payment_channel_qr_image")->isVisibleTo(page));
    click(page, "payment_channel_cancel");
    runFor(20);
    EXPECT_TRUE(image().has_value());
    page = edit(builtin("transfer"));
    click(page, "payment_channel_qr_remove");
    save();
    EXPECT_FALSE(image().has_value());
}

TEST_F(PaymentChannelEditorTest, ImageFailuresSayWhy) {
    signIn(owner);
    open(PaymentChannel::builtins());
    PaymentChannelEditorPage* page = edit(builtin("transfer"));
    ASSERT_NE(page, nullptr);
    pictureFile("broken.png", false);
    click(page, "payment_channel_qr_pick");
    // The result of the wait is not checked, because the next line fails with the actual notice if
    // none arrived.
    runUntil([&] { return !notice().isEmpty(); });
    EXPECT_EQ(notice(), QStringLiteral("อ่านรูป QR ไม่ได้"));
    EXPECT_FALSE(page->state().image.has_value());

    pictureFile("qr.png");
    click(page, "payment_channel_qr_pick");
    ASSERT_TRUE(runUntil([&] { return page->state().image.has_value(); }));
    // Writes are refused only after the picture has loaded, so the error must come from the save.
    // The page stays open for another try, and nothing is left in the store.
    engine.prefs->faults().refuseWrites(QStringLiteral("korvanta_device_payment_qr_v1"));
    save();
    EXPECT_EQ(editor(), page);
    EXPECT_EQ(error(), QStringLiteral("บันทึกรูป QR ในเครื่องไม่สำเร็จ กรุณาลองใหม่"));
    EXPECT_FALSE(image().has_value());
}

// ---- views for staff -------------------------------------------------------------------

TEST_F(PaymentChannelEditorTest, ACashierSeesTheShopsPromptPayReadOnly) {
    signIn(cashier);
    // Starts from the current settings and changes a copy, which keeps the unrelated fields as
    // they were.
    ShopSettings s = engine.ctx->providers().read(shopSettingsProvider);
    s.storeId = kPayShop;
    s.promptPayId = QStringLiteral("0812345678");
    s.paymentChannels = PaymentChannel::builtins();
    engine.ctx->providers().set(shopSettingsProvider, s);
    open(PaymentChannel::builtins());
    // Calls the card directly: the edit() helper would return null, since a cashier gets a plain
    // form page here instead of the editor.
    card->edit(builtin("promptpay"));
    runFor(60);
    auto* page = qobject_cast<PosFormPage*>(top());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title(), QStringLiteral("พร้อมเพย์ของร้าน"));
    auto* id = child<QLineEdit>(page, "promptpay_receiver_id");
    EXPECT_TRUE(id->isReadOnly());
    EXPECT_EQ(id->text(), QStringLiteral("0812345678"));
    testing::shot(window.get(), "payment_channel_promptpay_cashier");
    // The number changes while the view is open, and the same line edit must show the new one
    // without being reopened.
    s.promptPayId = QStringLiteral("0898765432");
    engine.ctx->providers().set(shopSettingsProvider, s);
    runFor(20);
    EXPECT_EQ(id->text(), QStringLiteral("0898765432"));
    click(page, "payment_owner_view_close");
    runFor(20);
    EXPECT_EQ(top(), card);
}

TEST_F(PaymentChannelEditorTest, ACashierSeesTheMerchantDataTheOwnerStored) {
    signIn(cashier);
    setStored(PaymentChannel::builtins());
    open(PaymentChannel::builtins());
    card->edit(builtin("truemoney"));
    runFor(60);
    auto* page = qobject_cast<PosFormPage*>(top());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->appBar()->titleLabel()->text(), QStringLiteral("TrueMoney ของร้าน"));
    EXPECT_EQ(child<QLabel>(page, "payment_owner_merchant_state")->text(),
              QStringLiteral("เปิดใช้งาน"));
    // With no code stored, a placeholder stands in for the data lines.
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("payment_owner_merchant_empty")));

    // The view follows the stored settings.
    Channels list = PaymentChannel::builtins();
    for (PaymentChannel& c : list)
        if (c.id == QLatin1String("truemoney")) {
            c.qrPayload = trueMoneyCode();
            c.enabled = false;
        }
    // Stored while the page is open, so the state label and the data lines have to be refreshed in
    // place.
    setStored(list);
    runFor(20);
    EXPECT_EQ(child<QLabel>(page, "payment_owner_merchant_state")->text(),
              QStringLiteral("ปิดใช้งาน"));
    EXPECT_EQ(child<QLabel>(page, "payment_owner_merchant_line_1")->text(),
              QStringLiteral("Biller ID: ") + kBiller);
    EXPECT_EQ(child<QLabel>(page, "payment_owner_merchant_line_2")->text(),
              QStringLiteral("รหัสร้านค้า / อ้างอิง 1: M1"));
    EXPECT_EQ(child<QLabel>(page, "payment_owner_merchant_line_3")->text(),
              QStringLiteral("รหัสสาขา / อ้างอิง 2: S1"));
    // This TrueMoney code fills three lines, the Biller ID and two references, so there must be no
    // fourth.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("payment_owner_merchant_line_4")), nullptr);
    testing::shot(window.get(), "payment_channel_truemoney_cashier");
    EXPECT_TRUE(changes.isEmpty());
}

}  // namespace
}  // namespace korvanta
