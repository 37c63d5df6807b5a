/*
 * Runs the whole SettingsPrintersPage, in full and in sticker-only mode, on a test engine with
 * fake printers, channels and dialogs. A test normally sets the shop's values with editSettings,
 * opens the page, works its widgets, and then looks at the notice, at page->checks(), at the
 * settings cell or at the stored preferences. Time moves through runFor and runUntil, so long
 * timeouts can be tested around their exact limit. Answers can be held back with a completer and
 * released later, which shows what the page does with late ones.
 */
#include "app/features/admin/printers/settings_printers_page.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPrinter>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/device_settings_scope.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_save_button.h"
#include "app/core/ui/pos_switch.h"
#include "app/features/admin/printers/printer_section_card.h"
#include "app/features/admin/printers/sticker_bluetooth_options.h"
#include "app/features/admin/printers/sticker_direct_options.h"
#include "app/services/hardware/thai_id_card_reader_service.h"
#include "app/services/print/escpos_transport.h"
#include "app/services/print/sticker/direct_sticker_printer.h"
#include "app/services/print/sticker/niimbot_sticker_printer_cell.h"
#include "app/services/settings/shop_printer_settings_store.h"
#include "app/services/settings/till_station_store.h"
#include "app/services/staff/staff_cells.h"
#include "platform/channels/method_channel.h"
#include "platform/prefs/preference_store.h"
#include "support/fake_escpos_printer.h"
#include "support/fake_label_printer.h"
#include "support/fake_niimbot.h"
#include "support/screen_test.h"

// Readable Thai in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace korvanta::testing {
namespace {

using platform::ChannelList;
using platform::ChannelMap;
using platform::ChannelValue;
using platform::MethodCall;
using F = SettingsPrintersPage::Field;

const QString kShop = QStringLiteral("0812345678");
const QString kPrinterKey = QLatin1String(DeviceSettingsScope::kPrinterKey);

// The owner flag as a value that tests can set. The real provider is overridden to watch it, so a
// test can turn the user into staff after the engine has been built.
inline const platform::StateProvider<bool> testOwnerProvider{"testOwner",
                                                             [](platform::Ref&) { return true; }};

// A printer connection that opens only when the test lets it.
class HeldConnection final : public PrinterConnection {
public:
    // The counter belongs to the caller, so it can still be read after the connection is gone.
    // Each attempt is counted, including those that never finish.
    HeldConnection(std::shared_ptr<platform::Completer<void>> gate, int* opens)
        : gate_(std::move(gate)), opens_(opens) {}
    QCoro::Task<void> open(QString, int) override {
        ++*opens_;
        // The local copy keeps the completer alive during the wait, even if the connection is
        // destroyed meanwhile.
        auto gate = gate_;
        co_await *gate;
    }
    QCoro::Task<void> send(QByteArray) override { co_return; }
    QCoro::Task<void> close() override { co_return; }
    void abort() noexcept override {}

private:
    std::shared_ptr<platform::Completer<void>> gate_;
    int* opens_;
};

// A setup that passes validation: the 104 mm printhead is wider than the 50 mm label. Tests that
// want a refusal narrow the head afterwards.
StickerPrinterConfig tsplOn(const PrinterDeviceConfig& device) {
    StickerPrinterConfig c;
    c.labelSize = StickerLabelSize::mm50x30;
    c.language = StickerPrinterLanguage::tspl;
    c.printWidthMm = 104;
    c.device = device;
    return c;
}

// The model is taken from the device name, so "B21-C2" selects the B21 rules that later tests rely
// on.
StickerPrinterConfig niimbotB21() {
    StickerPrinterConfig c;
    c.device.enabled = true;
    c.device.linkType = PrinterLinkType::bluetooth;
    c.device.deviceName = QStringLiteral("B21-C2");
    c.device.macAddress = QStringLiteral("aa:bb:cc:dd:ee:01");
    c.bluetoothDriver = StickerBluetoothDriver::niimbot;
    return c;
}

class PrintersPageTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        // Overrides are given when the context is built, so it is replaced before the base SetUp
        // starts to use it.
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time, std::vector<platform::Override>{
                             isShopOwnerProvider.overrideWith(
                                 [](platform::Ref& ref) { return ref.watch(testOwnerProvider); }),
                             // The NIIMBOT plug-in answers only where a test says so.
                             niimbotStickerPrinterProvider.overrideWith([this](platform::Ref& ref) {
                                 // Without niimbotApp the real printer is built, and it reports
                                 // that this platform is not supported. The flag is read when the
                                 // provider builds its value, so a test must set it before it
                                 // opens the page.
                                 if (!niimbotApp)
                                     return std::make_unique<NiimbotStickerPrinter>(ref.engine());
                                 return fakeNiimbotPrinter(
                                     ref.engine(), niimbot, [](const QByteArray&, int) {
                                         return std::make_unique<FakePngPages>(1);
                                     });
                             }),
                         });
        // The new context starts without these, so the test's own preference and key-value stores
        // are registered again. Faults and stored values can then be reached through engine.
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        NavigatorScreenTest::SetUp();
        signIn(kShop);
        host = openNavigatorWithNotices(390, 844);
        // Puts answerDialog in place of the system print dialog, so no real window opens and waits
        // for a user.
        engine.ctx->get<PrinterTestPrintDialog>().launcher = [this](QPrinter& printer) {
            return answerDialog(printer);
        };
    }
    void TearDown() override {
        // Releases whatever is still held and gives it time to finish while the page and the
        // engine exist. Some tests have completed the gate already, so a second complete has to be
        // accepted.
        if (gate) gate->complete();
        if (heldRead) heldRead->complete();
        runFor(50);
        NavigatorScreenTest::TearDown();
    }

    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    // The store id lives in three places: the session, the device settings scope and the shop
    // settings. They are changed together, because a mismatch would make the page read or save
    // under another shop.
    void signIn(const QString& storeId) {
        StoreSession session;
        session.storeId = storeId;
        session.storeName = QStringLiteral("ร้านทดสอบ");
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
        engine.ctx->get<DeviceSettingsScope>().setCurrentStoreId(storeId);
        ShopSettings settings = cells().read(shopSettingsProvider);
        settings.storeId = storeId;
        cells().set(shopSettingsProvider, settings);
    }
    // Changes a copy and sets it back through the cell, so that watchers are told. Used with a
    // page open, it acts like another screen changing the shop's settings.
    template <typename Fn>
    void editSettings(Fn edit) {
        ShopSettings settings = cells().read(shopSettingsProvider);
        edit(settings);
        cells().set(shopSettingsProvider, settings);
    }

    // The short run lets the route appear and its first work start. The till code may take longer,
    // so tests that need it wait with tillCodeLoaded. After a pop, page must not be used until the
    // next openPage.
    SettingsPrintersPage* openPage(bool stickerOnly) {
        page = new SettingsPrintersPage(*engine.ctx, stickerOnly);
        nav->pushPage(page);
        runFor(50);
        return page;
    }
    // The field shows "…" while its code is loading, so any other text means it has arrived.
    // Returns false if the steps run out first.
    bool tillCodeLoaded() {
        return runUntil([this] { return page->tillCodeField()->text() != QStringLiteral("…"); },
                        300);
    }
    QString notice() const { return host->current() ? host->current()->text : QString(); }
    // Presses the button and waits for the next notice.
    QString pressForNotice(QAbstractButton* button, int maxSteps = 300) {
        // Compares serial numbers and not texts, so a notice that repeats the previous wording is
        // still recognised as new. With no button or no answer in time, the result is a text that
        // matches no real notice.
        const int before = host->serial();
        if (button) button->click();
        runUntil([&] { return host->serial() != before; }, maxSteps);
        return host->serial() != before ? notice() : QStringLiteral("(no notice)");
    }
    QString pressForNotice(QWidget* root, const char* button, int maxSteps = 300) {
        return pressForNotice(child<QAbstractButton>(root, button), maxSteps);
    }
    // Lets pending writes land before reading. A missing record decodes to an empty optional,
    // which tests use to show that nothing was saved. The demo shop is stored under a key of its
    // own, which its test passes in.
    std::optional<ShopPrinterSettings> stored(const QString& key = kPrinterKey) {
        engine.settle();
        return ShopPrinterSettingsStore::decode(engine.prefs->getString(key).value_or(QString()));
    }
    // Runs a page action to its end.
    void runAction(QCoro::Task<void> (*action)(QPointer<SettingsPrintersPage>)) {
        bool done = false;
        // The lambda captures nothing and takes the task and the flag as parameters. Parameters
        // are kept in the coroutine's frame, while captures would be lost with the temporary
        // lambda at the end of this statement.
        [](QCoro::Task<void> t, bool* flag) -> QCoro::Task<void> {
            co_await std::move(t);
            *flag = true;
        }(action(QPointer<SettingsPrintersPage>(page)), &done);
        ASSERT_TRUE(runUntil([&] { return done; }, 3000));
    }
    // Sends a press and a release at the centre, because a list row is handled as a plain widget
    // and has no click method.
    void tap(QWidget* row) {
        const QPoint at = row->rect().center();
        QMouseEvent down(QEvent::MouseButtonPress, at, row->mapToGlobal(at), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QMouseEvent up(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(row, &down);
        QApplication::sendEvent(row, &up);
    }
    QWidget* choiceRow() {
        QWidget* row = nullptr;
        // Waits until a route other than the page is on top, then takes its first row. The result
        // is null if no list opens in time, so callers check it before tapping.
        runUntil(
            [&] {
                platform::Route* r = nav->currentRoute();
                row = r && r->widget() != page
                          ? r->widget()->findChild<QWidget*>(QStringLiteral("printers_choice_0"))
                          : nullptr;
                return row != nullptr;
            },
            300);
        return row;
    }
    void holdLanOpens() {
        gate = std::make_shared<platform::Completer<void>>();
        LanPrintTimings slow;
        // Moves the print service's own connect limit to 600 seconds, far past the page's limit of
        // 10, so that a timeout seen in a test is the page's own.
        slow.connectMs = 600'000;
        LanEscPosService& lan = LanEscPosService::instance(*engine.ctx);
        lan.setTimings(slow);
        lan.setConnectionFactory([this] { return std::make_unique<HeldConnection>(gate, &opens); });
    }
    // Sets what the reader listing returns from now on. An empty list means that the service
    // answered and found nothing, which the page tells apart from no service at all.
    void serveReaders(ChannelList readers) {
        engine.ctx->channels().setMethodHandler(
            QString::fromLatin1(kThaiIdCardChannel), "listDevices",
            [readers](const MethodCall&) { return ChannelValue(readers); });
    }
    // The window, and the whole scrolled body, under KORVANTA_SHOT_DIR when set.
    void shot(const QString& name) {
        const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR");
        if (dir.isEmpty()) return;
        const QDir out(QString::fromLocal8Bit(dir));
        window->grab().save(out.filePath(name + QStringLiteral(".png")));
        if (auto* body = page->findChild<QWidget*>(QStringLiteral("printers_body")))
            body->grab().save(out.filePath(name + QStringLiteral("_body.png")));
    }
    QCoro::Task<bool> answerDialog(QPrinter& printer) {
        // Notes what the page asked for before it answers, so the page size and margins can be
        // checked even when the user cancels.
        ++dialogsOpened;
        const QPageLayout layout = printer.pageLayout();
        dialogPageMm = layout.pageSize().size(QPageSize::Millimeter);
        dialogMargins = layout.margins(QPageLayout::Millimeter);
        // An accepted dialog prints into a PDF in the temporary directory, so the page's printing
        // runs to its end without a real printer.
        if (dialogPrints) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(files.filePath(QStringLiteral("label.pdf")));
        }
        co_return dialogPrints;
    }

    PosNoticeHost* host = nullptr;
    SettingsPrintersPage* page = nullptr;
    bool niimbotApp = false;
    std::shared_ptr<FakeNiimbot> niimbot = std::make_shared<FakeNiimbot>();
    std::shared_ptr<platform::Completer<void>> gate;
    std::shared_ptr<platform::Completer<void>> heldRead;
    int opens = 0;
    int dialogsOpened = 0;
    bool dialogPrints = false;
    QSizeF dialogPageMm;
    // Starts at values that no page would ask for, so margins of 0 found later must have come from
    // the dialog.
    QMarginsF dialogMargins{-1, -1, -1, -1};
    QTemporaryDir files;
};

// ---- save -------------------------------------------------------------------

TEST_F(PrintersPageTest, FullSaveNoticeNamesPaperAndReader) {
    struct Case {
        const char* paper;
        bool readerOn;
        const char* name;
        const char* usbId;
        QString notice;
    };
    const QString head = QStringLiteral("บันทึกของเครื่องนี้แล้ว · กระดาษ ");
    const Case cases[] = {
        {"slip_paper_mm58", false, "", "", head + QStringLiteral("58 มม. · อ่านบัตร ปิดใช้งาน")},
        {"slip_paper_mm80", true, " ", "",
         head + QStringLiteral("80 มม. · อ่านบัตร USB (ยังไม่เลือกเครื่องอ่าน)")},
        {"slip_paper_mm58", true, "", " 1839:8700 ",
         head + QStringLiteral("58 มม. · อ่านบัตร USB 1839:8700")},
    };
    openPage(false);
    // The cases share one open page and inherit what the previous one left, so each sets every
    // control it depends on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice.toStdString());
        click(page, c.paper);
        auto* reader = child<PosSwitch>(page, "id_card_switch");
        // A click toggles, so it is sent only when the switch is not already where the case wants
        // it.
        if (reader->isChecked() != c.readerOn) reader->click();
        page->idCardNameField()->setText(QString::fromUtf8(c.name));
        // The same field holds the USB id. " 1839:8700 " is stored without its spaces, and the
        // notice shows the id because the name is empty; a name of spaces with no id counts as no
        // reader chosen.
        page->idCardMacField()->setText(QString::fromUtf8(c.usbId));
        EXPECT_EQ(pressForNotice(page, "printers_save"), c.notice);
        const std::optional<ShopPrinterSettings> saved = stored();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->idCardReader.device.enabled, c.readerOn);
        EXPECT_EQ(saved->idCardReader.device.macAddress, QString::fromUtf8(c.usbId).trimmed());
        EXPECT_EQ(saved->idCardReader.device.linkType, PrinterLinkType::usb);
    }
}

TEST_F(PrintersPageTest, RefusedDeviceWriteSaysSoWhileTheCellHoldsTheNewValues) {
    openPage(false);
    click(page, "slip_paper_mm80");
    // Only the device write fails. The shop settings cell still takes the 80 mm paper, so the
    // notice has to say that the device did not store it.
    engine.prefs->faults().refuseWrites(kPrinterKey);
    EXPECT_EQ(pressForNotice(child<PosAppBarSaveButton>(page, "printers_bar_save")->button()),
              SettingsPrintersPage::notStoredNotice());
    EXPECT_EQ(cells().read(shopSettingsProvider).slipPrinter.paperSize, SlipPaperSize::mm80);
    EXPECT_FALSE(stored());
}

TEST_F(PrintersPageTest, PortAndTillCodeTextsAsSaved) {
    struct Case {
        const char* port;
        int savedPort;
        const char* code;
        int savedCode;
        const char* shown;
    };
    // "abc" is no number, so the port keeps the 9200 that the shop had, while "0" is a number and
    // is stored as 0. For the till code " 7 " becomes 7 and is shown as 07; "00" and "x" both end
    // as 1, shown as 01.
    const Case cases[] = {
        {"abc", 9200, " 7 ", 7, "07"},
        {"0", 0, "00", 1, "01"},
        {" 70000 ", 70000, "x", 1, "01"},
    };
    editSettings([](ShopSettings& s) { s.slipPrinter.device.port = 9200; });
    openPage(false);
    ASSERT_TRUE(tillCodeLoaded());
    // A tap on a zero selects it for typing over.
    QLineEdit* code = page->tillCodeField();
    code->setText(QStringLiteral("00"));
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(code, &up);
    QApplication::processEvents();
    EXPECT_EQ(code->selectedText(), QStringLiteral("00"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        page->slipField(F::port)->setText(QString::fromLatin1(c.port));
        page->tillCodeField()->setText(QString::fromLatin1(c.code));
        pressForNotice(page, "printers_save");
        EXPECT_EQ(stored()->slip.device.port, c.savedPort);
        EXPECT_EQ(page->tillCodeField()->text(), QString::fromLatin1(c.shown));
        // The till code's write may still be under way when the notice appears, so time runs on
        // before the preference is read.
        runFor(50);
        EXPECT_EQ(engine.prefs->getInt(QLatin1String(TillStationStore::kCodeKey)), c.savedCode);
    }
}

TEST_F(PrintersPageTest, SaveWhileTheTillCodeLoadsLeavesTheStoredCode) {
    // The code's claim waits on the device id's write.
    engine.prefs->faults().holdWrites(QLatin1String(TillStationStore::kDeviceIdKey));
    openPage(false);
    EXPECT_EQ(page->tillCodeField()->text(), QStringLiteral("…"));
    // Saving now must leave the code alone. The placeholder is no number, and text of that kind
    // would be saved as till code 1.
    click(page, "printers_save");
    runFor(20);
    EXPECT_EQ(page->tillCodeField()->text(), QStringLiteral("…"));
    EXPECT_FALSE(engine.prefs->getInt(QLatin1String(TillStationStore::kCodeKey)).has_value());
    // With the device id written, the claim goes on and the field gets its code. The save made
    // meanwhile must have stored the printer settings.
    engine.prefs->faults().releaseWrites();
    ASSERT_TRUE(tillCodeLoaded());
    EXPECT_TRUE(stored().has_value());
}

TEST_F(PrintersPageTest, StaffSeeTheStoredTaxSwitchAndSaveTheStoredFlag) {
    cells().set(testOwnerProvider, false);
    editSettings([](ShopSettings& s) {
        s.printTaxOnSlip = false;
        s.printLogoOnSlip = true;
    });
    openPage(false);
    auto* tax = child<PosSwitch>(page, "slip_tax_switch");
    EXPECT_FALSE(tax->isChecked());
    EXPECT_FALSE(tax->isEnabled());
    // The watched value follows the shop; the staff member still cannot move it.
    editSettings([](ShopSettings& s) { s.printTaxOnSlip = true; });
    runFor(20);
    EXPECT_TRUE(tax->isChecked());
    // Staff may change other switches, and this one shows that the save really wrote something.
    // The tax flag must come out as the shop has it now, not as it was when the page opened.
    child<PosSwitch>(page, "slip_logo_switch")->click();
    pressForNotice(page, "printers_save");
    EXPECT_TRUE(cells().read(shopSettingsProvider).printTaxOnSlip);
    EXPECT_FALSE(cells().read(shopSettingsProvider).printLogoOnSlip);
}

TEST_F(PrintersPageTest, DemoShopShowsAndSavesTheDrawerOff) {
    const QString demo = DemoShop::storeId();
    signIn(demo);
    // The shop's value says on, yet the demo shop shows the drawer as off and locked, and saving
    // writes that off into both the cell and the store.
    editSettings([](ShopSettings& s) { s.slipPrinter.openDrawerOnPrint = true; });
    openPage(false);
    EXPECT_TRUE(child(page, "printers_demo_card")->isVisibleTo(page));
    auto* drawer = child<PosSwitch>(page, "slip_drawer_switch");
    EXPECT_FALSE(drawer->isChecked());
    EXPECT_FALSE(drawer->isEnabled());
    pressForNotice(page, "printers_save");
    EXPECT_FALSE(cells().read(shopSettingsProvider).slipPrinter.openDrawerOnPrint);
    const std::optional<ShopPrinterSettings> saved =
        stored(engine.ctx->get<DeviceSettingsScope>().key(demo));
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->slip.openDrawerOnPrint);
}

TEST_F(PrintersPageTest, EachModeSavesTheOtherModesDevicesFromTheCell) {
    for (const bool stickerOnly : {true, false}) {
        SCOPED_TRACE(stickerOnly);
        // Both passes run on the same engine, so the second one inherits what the first saved.
        // Setting the hosts again gives both the same start, and tsplOn gives a width that the
        // sticker-only save accepts.
        editSettings([](ShopSettings& s) {
            s.slipPrinter.device.host = QStringLiteral("10.0.0.1");
            s.stickerPrinter = tsplOn(s.stickerPrinter.device);
            s.stickerPrinter.device.host = QStringLiteral("10.0.0.2");
            s.idCardReader.device.deviceName = QStringLiteral("ACS");
        });
        openPage(stickerOnly);
        // Another screen changes the shop's devices while the page is open.
        editSettings([](ShopSettings& s) {
            s.slipPrinter.device.host = QStringLiteral("10.0.0.11");
            s.stickerPrinter.device.host = QStringLiteral("10.0.0.12");
            s.idCardReader.device.deviceName = QStringLiteral("ACS 2");
        });
        // Types into the devices of both modes. Only those of the open mode may be saved from
        // their fields; the others must come from the cell as it is now.
        page->slipField(F::host)->setText(QStringLiteral("192.168.1.1"));
        page->stickerField(F::host)->setText(QStringLiteral("192.168.1.2"));
        page->idCardNameField()->setText(QStringLiteral("typed"));
        EXPECT_EQ(pressForNotice(page, "printers_save"),
                  stickerOnly
                      ? SettingsPrintersPage::stickerSavedNotice()
                      : QStringLiteral("บันทึกของเครื่องนี้แล้ว · กระดาษ 58 มม. · อ่านบัตร ปิดใช้งาน"));
        const ShopPrinterSettings saved = *stored();
        EXPECT_EQ(saved.slip.device.host, stickerOnly ? "10.0.0.11" : "192.168.1.1");
        EXPECT_EQ(saved.sticker.device.host, stickerOnly ? "192.168.1.2" : "10.0.0.12");
        EXPECT_EQ(saved.idCardReader.device.deviceName, stickerOnly ? "ACS 2" : "typed");
        nav->pop();
        runFor(50);
    }
}

TEST_F(PrintersPageTest, StickerOnlySaveValidatesDirectLanguagesOnly) {
    // A 30 mm printhead under a 50 mm label.
    StickerPrinterConfig narrow = tsplOn({});
    narrow.printWidthMm = 30;
    // Has the same narrow head and direct language, but the NIIMBOT driver on Bluetooth does not
    // print through that language. The width is therefore not checked and is stored as 30.
    StickerPrinterConfig niimbot = niimbotB21();
    niimbot.language = StickerPrinterLanguage::tspl;
    niimbot.printWidthMm = 30;
    // System printing skips the width check as well, but values that are not finite must not reach
    // the store: the NaN width is saved as 104 and the endless gap as a finite number.
    StickerPrinterConfig notANumber;
    notANumber.language = StickerPrinterLanguage::system;
    notANumber.printWidthMm = std::numeric_limits<double>::quiet_NaN();
    notANumber.gapMm = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        StickerPrinterConfig sticker;
        QString notice;
        bool directShown;
        std::optional<double> savedWidth;
    };
    const Case cases[] = {
        {"too narrow", narrow, QStringLiteral("ป้ายกว้างกว่าหัวพิมพ์ — ตรวจขนาดป้ายและความกว้างหัวพิมพ์"),
         true, std::nullopt},
        {"niimbot", niimbot, SettingsPrintersPage::stickerSavedNotice(), false, 30},
        {"not a number", notANumber, SettingsPrintersPage::stickerSavedNotice(), true, 104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the record of the previous case; otherwise a refused save would seem to have
        // stored something.
        engine.run(engine.prefs->remove(kPrinterKey));
        editSettings([&](ShopSettings& s) { s.stickerPrinter = c.sticker; });
        openPage(true);
        ASSERT_TRUE(tillCodeLoaded());
        // A code other than the one the page loaded.
        const int typed = page->tillCodeField()->text().toInt() % 99 + 1;
        // The remainder plus 1 stays within 1 to 99 and differs from the loaded code: 5 gives 6,
        // and 99 gives 1. Finding it in the store therefore proves that this save wrote it.
        page->tillCodeField()->setText(QString::number(typed));
        EXPECT_EQ(page->directOptions()->isVisibleTo(page), c.directShown);
        EXPECT_EQ(pressForNotice(page, "printers_save"), c.notice);
        runFor(50);
        const std::optional<ShopPrinterSettings> saved = stored();
        EXPECT_EQ(saved.has_value(), c.savedWidth.has_value());
        // A refused save stores not even the till code.
        EXPECT_EQ(engine.prefs->getInt(QLatin1String(TillStationStore::kCodeKey)) == typed,
                  c.savedWidth.has_value());
        if (saved) {
            EXPECT_DOUBLE_EQ(saved->sticker.printWidthMm, *c.savedWidth);
            EXPECT_TRUE(std::isfinite(saved->sticker.gapMm));
        }
        nav->pop();
        runFor(50);
    }
}

// ---- checks -----------------------------------------------------------------

TEST_F(PrintersPageTest, SlipCheckWithoutHostAnswersAtOnceWithoutTraffic) {
    // Any connection attempt would be counted and would then hang, so a count of 0 with an
    // immediate answer shows that the host was checked first.
    holdLanOpens();
    editSettings([](ShopSettings& s) { s.slipPrinter.device.enabled = true; });
    openPage(false);
    // A host of spaces counts as empty.
    page->slipField(F::host)->setText(QStringLiteral("  "));
    click(page->slipCard(), "printer_check");
    runFor(20);
    EXPECT_EQ(page->checks().slipMessage, QStringLiteral("กรุณาระบุ IP หรือชื่อโฮสต์"));
    EXPECT_EQ(page->checks().slipStatus, PrinterLinkStatus::offline);
    EXPECT_FALSE(page->checks().slipChecking);
    EXPECT_EQ(opens, 0);
}

TEST_F(PrintersPageTest, ASilentPrinterTimesOutAtTenSecondsAndItsLateAnswerIsDropped) {
    holdLanOpens();
    editSettings([](ShopSettings& s) {
        s.slipPrinter.device.enabled = true;
        s.slipPrinter.device.host = QStringLiteral("192.168.1.50");
    });
    openPage(false);
    click(page->slipCard(), "printer_check");
    // Stops just short of the limit, where the check must still be running. Another 200 ms pass 10
    // seconds, and it must have given up.
    runFor(9900);
    EXPECT_TRUE(page->checks().slipChecking);
    EXPECT_EQ(page->checks().slipMessage, QStringLiteral("กำลังตรวจสอบ…"));
    runFor(200);
    EXPECT_FALSE(page->checks().slipChecking);
    EXPECT_EQ(page->checks().slipStatus, PrinterLinkStatus::offline);
    const QString timedOut = QStringLiteral("หมดเวลาตรวจสลิป — เสียบ USB / ตรวจ IP แล้วกดเช็คอีกครั้ง");
    EXPECT_EQ(page->checks().slipMessage, timedOut);
    // The connection now succeeds, long after the page gave up on it. The outcome of an ended
    // check must not turn offline into online.
    gate->complete();
    runFor(200);
    EXPECT_EQ(page->checks().slipMessage, timedOut);
    EXPECT_EQ(page->checks().slipStatus, PrinterLinkStatus::offline);
}

TEST_F(PrintersPageTest, AnAnswerAfterThePageClosedReachesNothing) {
    holdLanOpens();
    serveReaders({});
    editSettings([](ShopSettings& s) {
        s.slipPrinter.device.enabled = true;
        s.slipPrinter.device.host = QStringLiteral("192.168.1.50");
    });
    openPage(false);
    click(page->slipCard(), "printer_check");
    click(page, "id_card_scan");
    // Taken right after the clicks, with no time run in between. Any notice raised later, by the
    // check or by the reader search, would raise this number.
    const int notices = host->serial();
    nav->pop();
    runFor(50);
    gate->complete();
    runFor(200);
    EXPECT_EQ(host->serial(), notices);
}

TEST_F(PrintersPageTest, StickerChecksOnLanAndBluetooth) {
    // Listens on the loopback address, so the first case makes a real connection, and the message
    // has to name the port that this printer was given.
    FakeEscPosPrinter printer;
    struct Case {
        const char* name;
        StickerPrinterConfig sticker;
        PrinterLinkStatus status;
        QString message;
    };
    const Case cases[] = {
        {"loopback", tsplOn(printer.device()), PrinterLinkStatus::online,
         QStringLiteral("เชื่อมต่อ LAN ได้ · 127.0.0.1:%1 · เช็คการเชื่อมต่อเท่านั้น ต้องทดสอบพิมพ์ด้วย")
             .arg(printer.port())},
        {"niimbot", niimbotB21(), PrinterLinkStatus::offline,
         QStringLiteral("NIIMBOT เชื่อมผ่านแอป APK บน Android เท่านั้น")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editSettings([&](ShopSettings& s) { s.stickerPrinter = c.sticker; });
        openPage(true);
        click(page->stickerCard(), "printer_check");
        EXPECT_TRUE(runUntil([this] { return !page->checks().stickerChecking; }, 1000));
        EXPECT_EQ(page->checks().stickerStatus, c.status);
        EXPECT_EQ(page->checks().stickerMessage, c.message);
        // An edited connection asks for a new check.
        page->stickerField(F::name)->setFocus();
        // Inserting with the focus set acts as typing, which is what makes the earlier result
        // stale. The old status must not stay beside a changed connection.
        page->stickerField(F::name)->insert(QStringLiteral("x"));
        EXPECT_EQ(page->checks().stickerStatus, PrinterLinkStatus::unknown);
        EXPECT_EQ(page->checks().stickerMessage,
                  QStringLiteral("เปลี่ยนการเชื่อมต่อแล้ว · เช็คและทดสอบพิมพ์อีกครั้ง"));
        nav->pop();
        runFor(50);
    }
}

TEST_F(PrintersPageTest, OptionChangesAskForANewCheckButLinkChoicesDoNot) {
    editSettings([](ShopSettings& s) { s.stickerPrinter.device.enabled = true; });
    openPage(true);
    click(page, "sticker_language_tspl");
    EXPECT_EQ(page->sticker().language, StickerPrinterLanguage::tspl);
    EXPECT_EQ(page->checks().stickerMessage, QStringLiteral("เปลี่ยนค่าพิมพ์แล้ว · ทดสอบพิมพ์ก่อนใช้งาน"));
    // The link type changes, but the message left by the language choice has to stay.
    click(page->stickerCard(), "printer_link_bluetooth");
    EXPECT_EQ(page->sticker().device.linkType, PrinterLinkType::bluetooth);
    EXPECT_EQ(page->checks().stickerMessage, QStringLiteral("เปลี่ยนค่าพิมพ์แล้ว · ทดสอบพิมพ์ก่อนใช้งาน"));
    // NIIMBOT on Bluetooth prints from its own panel only.
    EXPECT_FALSE(page->directOptions()->isVisibleTo(page));
    // Choosing a driver can start work in the Bluetooth panel, so the test waits for it to finish.
    // The serial driver prints through the direct languages, which is why the direct options come
    // back.
    click(page, "sticker_bluetooth_serial");
    EXPECT_TRUE(runUntil([this] { return !page->bluetoothOptions()->running(); }, 100));
    EXPECT_EQ(page->sticker().bluetoothDriver, StickerBluetoothDriver::serial);
    EXPECT_FALSE(page->checks().stickerScanning);
    EXPECT_EQ(page->checks().stickerMessage,
              QStringLiteral("เปลี่ยนค่าบลูทูธแล้ว · เช็คและทดสอบพิมพ์ก่อนบันทึก"));
    EXPECT_TRUE(page->directOptions()->isVisibleTo(page));
}

TEST_F(PrintersPageTest, UsbSearchOnlySaysItIsNotOffered) {
    editSettings([](ShopSettings& s) {
        s.slipPrinter.device.enabled = true;
        s.slipPrinter.device.linkType = PrinterLinkType::usb;
    });
    openPage(false);
    EXPECT_EQ(pressForNotice(page->slipCard(), "printer_usb_scan"),
              QStringLiteral("อุปกรณ์นี้ไม่รองรับค้นหา USB"));
    // A search that is not offered must leave the check result as it was and must save nothing.
    EXPECT_EQ(page->checks().slipMessage, kNotCheckedText);
    EXPECT_FALSE(stored());
}

// ---- card reader --------------------------------------------------------------

TEST_F(PrintersPageTest, AReaderChosenFromTheScanIsSavedThenChecked) {
    serveReaders(
        {ChannelValue(ChannelMap{{QStringLiteral("name"), QStringLiteral("ACS ACR39U")},
                                 {QStringLiteral("identifier"), QStringLiteral("usb-1")}})});
    openPage(false);
    // Going back from the list saves nothing.
    click(page, "id_card_scan");
    ASSERT_NE(choiceRow(), nullptr);
    nav->pop();
    EXPECT_TRUE(runUntil([this] { return !page->checks().idCardScanning; }, 300));
    EXPECT_FALSE(stored());

    click(page, "id_card_scan");
    QWidget* row = choiceRow();
    ASSERT_NE(row, nullptr);
    // Taken before the tap, so the notice read later is known to come from the choice.
    const int before = host->serial();
    tap(row);
    // The scan counts as running until the choice has been saved and checked, so the results below
    // are final once it ends.
    EXPECT_TRUE(runUntil([this] { return !page->checks().idCardScanning; }, 300));
    EXPECT_NE(host->serial(), before);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกของเครื่องนี้แล้ว · กระดาษ 58 มม. · อ่านบัตร USB ACS ACR39U"));
    const ThaiIdCardReaderConfig saved = stored()->idCardReader;
    EXPECT_TRUE(saved.device.enabled);
    // The reader's identifier is kept in the MAC field, which doubles as the USB id. Choosing a
    // reader also switches it on, though it was off before.
    EXPECT_EQ(saved.device.macAddress, "usb-1");
    EXPECT_EQ(page->idCardMacField()->text(), "usb-1");
    EXPECT_EQ(page->checks().idCardMessage, QStringLiteral("พบเครื่องอ่าน Smart Card · usb-1"));
    EXPECT_EQ(child<QLabel>(page, "id_card_status_icon")->palette().color(QPalette::WindowText),
              SettingsPrinterSectionCard::statusColor(PrinterLinkStatus::online));
}

TEST_F(PrintersPageTest, ReaderListingOutcomesAreShown) {
    openPage(false);
    // No reader service: its own text.
    EXPECT_EQ(pressForNotice(page, "id_card_scan"),
              QStringLiteral("ส่วนอ่านบัตร macOS ไม่ได้เริ่มทำงาน — ปิดแอปแล้วติดตั้งรุ่นใหม่"));
    // Now the service answers with an empty list, and the text must change from "not running" to
    // "nothing found".
    serveReaders({});
    EXPECT_EQ(pressForNotice(page, "id_card_scan"),
              QStringLiteral("ไม่พบเครื่อง USB — เสียบเครื่องอ่านบัตรแล้วลองใหม่"));
    EXPECT_FALSE(page->checks().idCardScanning);
}

TEST_F(PrintersPageTest, TestReadShowsTheCardOrTimesOutAtSeventyFiveSeconds) {
    serveReaders({ChannelValue(ChannelMap{{QStringLiteral("name"), QStringLiteral("ACS")}})});
    bool hang = false;
    engine.ctx->channels().setMethodHandler(
        QString::fromLatin1(kThaiIdCardChannel), "readCard",
        [this, &hang](const MethodCall&) -> QCoro::Task<ChannelValue> {
            auto held = heldRead;
            // hang belongs to the test body and is read only before the wait. A held read may be
            // released in TearDown, when that variable is gone, so nothing after the wait may
            // touch it.
            if (hang) co_await *held;
            // The id comes with dashes and is shown without them. The name is a single space,
            // which counts as none, so the message has the id alone.
            co_return ChannelValue(ChannelMap{{QStringLiteral("ok"), true},
                                              {QStringLiteral("nationalId"), "1-1017-00203-45-1"},
                                              {QStringLiteral("firstNameTh"), " "}});
        });
    editSettings([](ShopSettings& s) { s.idCardReader.device.enabled = true; });
    openPage(false);
    EXPECT_EQ(pressForNotice(page, "id_card_test_read"), QStringLiteral("ทดสอบอ่านบัตรสำเร็จ"));
    EXPECT_EQ(page->checks().idCardMessage, QStringLiteral("อ่านได้: 1101700203451"));

    hang = true;
    heldRead = std::make_shared<platform::Completer<void>>();
    click(page, "id_card_test_read");
    // 74.9 seconds must still be reading and another 0.2 must have timed out, which puts the limit
    // at 75 seconds.
    runFor(74'900);
    EXPECT_TRUE(page->checks().idCardReading);
    runFor(200);
    const QString timedOut = QStringLiteral("หมดเวลาอ่านบัตร — เสียบบัตรให้แน่น หรือถอดสายแล้วเสียบใหม่");
    EXPECT_FALSE(page->checks().idCardReading);
    EXPECT_EQ(page->checks().idCardMessage, timedOut);
    EXPECT_EQ(notice(), timedOut);
}

// ---- test label ---------------------------------------------------------------

TEST_F(PrintersPageTest, SystemTestLabelOpensTheDialogAtTheLabelSize) {
    editSettings([](ShopSettings& s) {
        s.stickerPrinter.device.enabled = true;
        s.stickerPrinter.labelSize = StickerLabelSize::mm60x40;
    });
    openPage(true);
    // dialogPrints is still false, so this first round is a user who cancels. That has a notice of
    // its own and is not an error.
    EXPECT_EQ(pressForNotice(page, "sticker_direct_test_print"),
              QStringLiteral("ยกเลิกพิมพ์ป้ายทดสอบแล้ว"));
    EXPECT_EQ(dialogsOpened, 1);
    // Allows for rounding when the page size is converted between units.
    EXPECT_NEAR(dialogPageMm.width(), 60, 0.5);
    EXPECT_NEAR(dialogPageMm.height(), 40, 0.5);
    EXPECT_EQ(dialogMargins, QMarginsF(0, 0, 0, 0));
    dialogPrints = true;
    EXPECT_EQ(pressForNotice(page, "sticker_direct_test_print"),
              QStringLiteral("ส่งป้ายทดสอบเข้าคิวพิมพ์ของระบบแล้ว"));
    EXPECT_FALSE(page->checks().stickerTesting);
    // Printing a test label must not save the page's values.
    EXPECT_FALSE(stored());
}

TEST_F(PrintersPageTest, NiimbotTestLabelOfASizeTheModelCannotTakeFailsBeforePrinting) {
    niimbotApp = true;
    StickerPrinterConfig wide = niimbotB21();
    // The model takes labels from 20 to 50 mm wide, so 100 mm has to be refused.
    wide.labelSize = StickerLabelSize::mm100x50;
    editSettings([&](ShopSettings& s) { s.stickerPrinter = wide; });
    openPage(true);
    const int before = host->serial();
    // Calls the action directly and waits for it to end, so the result does not depend on the
    // state of the button.
    runAction(&SettingsPrintersPage::testStickerBluetooth);
    EXPECT_NE(host->serial(), before);
    EXPECT_EQ(notice(), QStringLiteral("B21 ใช้ขนาดป้ายในแอปกว้าง 20–50 มม. กรุณาตั้งขนาดให้ตรงกับม้วน"));
    EXPECT_FALSE(page->checks().stickerTesting);
    // Nothing printed and no connection made: the size is checked before the printer is contacted.
    EXPECT_EQ(niimbot->printed, 0);
    EXPECT_FALSE(niimbot->connected);
}

TEST_F(PrintersPageTest, ANiimbotChosenFromTheScanIsSavedCheckedAndPrintsATestLabel) {
    niimbotApp = true;
    BlueDeviceInfoModel headset;
    headset.deviceName = QStringLiteral("Headset");
    headset.deviceHardwareAddress = QStringLiteral("AA:BB:CC:DD:EE:03");
    BlueDeviceInfoModel b21;
    b21.deviceName = QStringLiteral("B21-C2");
    b21.deviceHardwareAddress = QStringLiteral("AA:BB:CC:DD:EE:02");
    // The headset comes first on purpose. If unsupported devices were listed, it would take row 0
    // and the tap below would choose the wrong one.
    niimbot->found = {headset, b21};
    StickerPrinterConfig unnamed = niimbotB21();
    // With neither name nor MAC there is nothing to print to, so the search is enabled and the
    // test print is not.
    unnamed.device.deviceName.clear();
    unnamed.device.macAddress.clear();
    editSettings([&](ShopSettings& s) { s.stickerPrinter = unnamed; });
    openPage(true);
    EXPECT_TRUE(child(page, "niimbot_scan")->isEnabled());
    EXPECT_FALSE(child(page, "niimbot_test")->isEnabled());
    EXPECT_EQ(child<QLabel>(page, "niimbot_hint")->text(),
              QStringLiteral("กดค้นหา NIIMBOT แล้วเลือกเครื่อง หรือกรอกชื่อเครื่องและ MAC ก่อนทดสอบพิมพ์"));

    click(page, "niimbot_scan");
    QWidget* row = choiceRow();
    ASSERT_NE(row, nullptr);
    // Only the supported model is offered.
    EXPECT_FALSE(
        nav->currentRoute()->widget()->findChild<QWidget*>(QStringLiteral("printers_choice_1")));
    tap(row);
    // Covers the save and the connection check that follow the choice, so the stored device and
    // the online status can be read right after it.
    EXPECT_TRUE(runUntil([this] { return !page->checks().stickerScanning; }, 500));
    EXPECT_EQ(notice(), SettingsPrintersPage::stickerSavedNotice());
    const PrinterDeviceConfig saved = stored()->sticker.device;
    EXPECT_TRUE(saved.enabled);
    EXPECT_EQ(saved.deviceName, "B21-C2");
    EXPECT_EQ(saved.macAddress, "AA:BB:CC:DD:EE:02");
    EXPECT_EQ(page->checks().stickerStatus, PrinterLinkStatus::online);
    EXPECT_EQ(page->checks().stickerMessage, QStringLiteral("เชื่อมต่อ B21-C2 แล้ว"));
    EXPECT_TRUE(child<QLabel>(page, "niimbot_note")
                    ->text()
                    .contains(NiimbotModelProfile::forName(QStringLiteral("B21"))->description()));

    // Printing takes more steps than a plain save, hence the longer wait.
    EXPECT_EQ(pressForNotice(page, "niimbot_test", 1500),
              QStringLiteral("ส่งป้ายทดสอบไปยัง B21-C2 แล้ว"));
    EXPECT_EQ(niimbot->printed, 1);
}

TEST_F(PrintersPageTest, TsplTestLabelReachesTheLoopbackPrinterAsOneLabel) {
    FakeEscPosPrinter printer;
    editSettings([&](ShopSettings& s) { s.stickerPrinter = tsplOn(printer.device()); });
    openPage(true);
    EXPECT_EQ(pressForNotice(page, "sticker_direct_test_print", 1500),
              QStringLiteral("ส่งป้ายทดสอบแล้ว · ตรวจข้อความ บาร์โค้ด และการหยุดตรงป้ายที่เครื่องพิมพ์"));
    // Waits until the page has closed the connection; before that, the received bytes could be
    // incomplete.
    ASSERT_TRUE(printer.waitForClosed(1));
    const QList<QByteArray> labels = printer.received();
    ASSERT_EQ(labels.size(), 1);
    // The 50 is the label width set by tsplOn, so the two have to change together.
    const DecodedLabel label = decodeLabel(labels.first(), StickerPrinterLanguage::tspl,
                                           DirectStickerPrinter::targetDots(50, 203));
    EXPECT_TRUE(label.ok()) << label.error.toStdString();
}

// ---- pictures -------------------------------------------------------------------

TEST_F(PrintersPageTest, BothModesAsAShopSeesThem) {
    editSettings([](ShopSettings& s) {
        s.shopName = QStringLiteral("ร้านป้าแดง");
        s.slipPrinter.device.enabled = true;
        s.slipPrinter.device.host = QStringLiteral("192.168.1.50");
        s.stickerPrinter = niimbotB21();
    });
    openPage(false);
    EXPECT_EQ(child<QLabel>(page, "slip_font_current")->text(),
              QStringLiteral("ปรับชื่อร้าน / รายการ / ยอดสุทธิบนสลิป · ค่าปัจจุบัน: ปกติ"));
    // The text beside the choices follows the click at once, before any save.
    click(page, "slip_font_xlarge");
    EXPECT_EQ(child<QLabel>(page, "slip_font_current")->text(),
              QStringLiteral("ปรับชื่อร้าน / รายการ / ยอดสุทธิบนสลิป · ค่าปัจจุบัน: ใหญ่มาก"));
    // For an ordinary shop the demo card must not exist at all, while the demo shop's test expects
    // it to be visible.
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("printers_demo_card")));
    runFor(20);
    shot(QStringLiteral("printers_full"));
    nav->pop();
    runFor(50);
    openPage(true);
    EXPECT_FALSE(page->directOptions()->isVisibleTo(page));
    EXPECT_EQ(child<QLabel>(page, "niimbot_note")->text(),
              QStringLiteral("Bluetooth Classic (SPP) · NIIMBOT เชื่อมผ่านแอป APK บน Android เท่านั้น · "
                             "รองรับ B1, B21, B21S, B3S"));
    // niimbotApp is false here, so the search is hidden and the note explains why. When the
    // plug-in answers, the same button is shown as enabled.
    EXPECT_FALSE(child(page, "niimbot_scan")->isVisibleTo(page));
    shot(QStringLiteral("printers_sticker"));
}

}  // namespace
}  // namespace korvanta::testing
