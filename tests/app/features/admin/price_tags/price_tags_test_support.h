/*
 * Lets tests run the price tags page against an engine whose two label printers are replaced
 * before the window opens and the catalog is filled. A test opens the page and steers the outcome
 * through the fixture's public fields, which the coroutines connection and answerDialog read as a
 * label or dialog arrives. Both record the call and can wait on a Completer, so a test can look at
 * the page in the middle of a run and then release it. TearDown releases what is still held before
 * the engine goes.
 */
#pragma once
// Widget tests of the price tags page and its progress card: a small
// catalog, a notice host around a navigator, a direct label printer whose
// connections are kept (and can be refused or held), a scripted NIIMBOT
// native side, a print dialog that answers as told and file dialogs that
// answer a path in a temporary folder.

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPrinter>
#include <QProgressBar>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/file_dialogs.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_notice.h"
#include "app/features/admin/price_tags/admin_price_tags_page.h"
#include "app/features/admin/price_tags/sticker_print_progress_card.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/print/niimbot_print/bluetooth_helper.h"
#include "app/services/print/niimbot_print/niimbot_print_platform.h"
#include "app/services/print/price_tags/price_tag_pdf.h"
#include "app/services/print/sticker/niimbot_sticker_printer_cell.h"
#include "app/services/print/sticker/sticker_print_job.h"
#include "app/services/print/sticker/sticker_printer_cells.h"
#include "app/services/print/sticker/sticker_size_check.h"
#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"
#include "support/fake_file_dialogs.h"
#include "support/fake_niimbot.h"
#include "support/screen_test.h"

// Readable Thai in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace korvanta::testing {

// The id and the barcode are read as Latin-1 and copied into strings, so the pointers need to last
// only for the call. The product has one barcode and no promotion unless the caller adds it.
inline Product tagProduct(const char* id, const QString& name, double price, const char* barcode,
                          const QString& unit = QStringLiteral("ชิ้น")) {
    Product p;
    p.id = QLatin1String(id);
    p.storeId = QStringLiteral("0812345678");
    p.name = name;
    p.price = price;
    p.unit = unit;
    p.barcodes = {QLatin1String(barcode)};
    return p;
}

// 50 × 30 mm TSPL on gap media over the network.
inline StickerPrinterConfig tsplSticker() {
    // The baseline that passes the size check. Tests that need a refusal or the system dialog copy
    // it and change the language alone.
    StickerPrinterConfig c;
    c.labelSize = StickerLabelSize::mm50x30;
    c.language = StickerPrinterLanguage::tspl;
    c.media = StickerMediaType::gap;
    c.dpi = 203;
    c.gapMm = 2;
    c.printWidthMm = 104;
    c.device.enabled = true;
    c.device.linkType = PrinterLinkType::lan;
    c.device.host = QStringLiteral("127.0.0.1");
    c.device.port = 9100;
    return c;
}

// The driver set at the end selects the NIIMBOT route. Language, media and resolution keep their
// defaults.
inline StickerPrinterConfig niimbotSticker() {
    StickerPrinterConfig c;
    c.labelSize = StickerLabelSize::mm50x30;
    c.device.enabled = true;
    c.device.linkType = PrinterLinkType::bluetooth;
    c.device.deviceName = QStringLiteral("B21-C2");
    c.device.macAddress = QStringLiteral("aa:bb:cc:dd:ee:01");
    c.bluetoothDriver = StickerBluetoothDriver::niimbot;
    return c;
}

class PriceTagsScreenTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        // The printers of this engine are the fixture's.
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time, std::vector<platform::Override>{
                             directStickerPrinterProvider.overrideWith([this](platform::Ref& ref) {
                                 // The last argument takes the place of the network: the bytes go
                                 // to connection() and the device settings are ignored, so the
                                 // configured host is not contacted.
                                 return std::make_unique<DirectStickerPrinter>(
                                     ref.engine(), std::nullopt, StickerPageSource{},
                                     [this](PrinterDeviceConfig, QByteArray bytes) {
                                         return connection(std::move(bytes));
                                     });
                             }),
                             niimbotStickerPrinterProvider.overrideWith([this](platform::Ref& ref) {
                                 // Runs when the printer is first needed, so a test can still
                                 // choose the kind in its body, after SetUp.
                                 if (!niimbotApp)
                                     return std::make_unique<NiimbotStickerPrinter>(ref.engine());
                                 return fakeNiimbotPrinter(
                                     ref.engine(), niimbot, [this](const QByteArray&, int) {
                                         // niimbotPages is read when the pages are made, so it too
                                         // can be set after SetUp.
                                         return std::make_unique<FakePngPages>(niimbotPages);
                                     });
                             }),
                         });
        // The replacement context has to be given the engine's preferences and key-value store
        // again.
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        NavigatorScreenTest::SetUp();
        host = openNavigatorWithNotices(1100, 900);

        CatalogIndex& catalog = engine.ctx->providers().read(catalogIndexProvider);
        catalog.upsert(tagProduct("p_water", QStringLiteral("น้ำดื่ม"), 10, "8850001110011",
                                  QStringLiteral("ขวด")));
        // Bread lists at 25 with a promotion at 20, so a tag that reads 20 shows that the
        // promotion price was used.
        Product bread = tagProduct("p_bread", QStringLiteral("ขนมปัง"), 25, "8850002220022");
        bread.enablePromo = true;
        bread.promoPrice = 20;
        catalog.upsert(bread);
        catalog.upsert(tagProduct("p_milk", QStringLiteral("นมสด"), 1234.5, "8850003330033"));
        catalog.upsert(tagProduct("p_juice", QStringLiteral("น้ำส้ม"), 18, "8850004440044"));
        // One announcement after the whole batch is enough, since the products went into the index
        // by reference.
        touchCatalog(engine.ctx->providers());
        setSticker(tsplSticker());

        // The fixture keeps its own pointer to the dialogs, so a test can set the answer and read
        // the suggested names later.
        installFileDialogs(*engine.ctx, dialogs);
        engine.ctx->get<PriceTagsPrintDialog>().launcher = [this](QPrinter& printer) {
            return answerDialog(printer);
        };
    }
    void TearDown() override {
        // A held label or dialog ends before the engine goes.
        if (heldLabel) heldLabel->complete();
        // Answering false means cancelled, so a late release sends no output to a file.
        if (heldDialog) heldDialog->complete(false);
        // Gives the resumed coroutines time to finish while the fixture and the engine still
        // exist.
        runFor(50);
        NavigatorScreenTest::TearDown();
    }

    void setSticker(const StickerPrinterConfig& sticker) {
        // Works on a copy and sets it back whole, so the other shop settings are kept and the
        // provider sees a new value.
        ShopSettings settings = engine.ctx->providers().read(shopSettingsProvider);
        settings.stickerPrinter = sticker;
        engine.ctx->providers().set(shopSettingsProvider, settings);
        QApplication::processEvents();
    }

    AdminPriceTagsPage* openPage() {
        // The navigator takes the page over and destroys it after a pop, so tests must not delete
        // it.
        auto* page = new AdminPriceTagsPage(*engine.ctx);
        nav->pushPage(page);
        runFor(50);
        return page;
    }

    // Empty when no notice is up, which is how tests check that a run ended silently.
    QString notice() const { return host->current() ? host->current()->text : QString(); }
    // A PNG of the window under KORVANTA_SHOT_DIR when set.
    void shot(const QString& name) {
        const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR");
        if (dir.isEmpty()) return;
        window->grab().save(
            QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
    }
    // Runs until the page's run has ended.
    bool settled(AdminPriceTagsPage* page) {
        return runUntil([page] { return !page->busy(); });
    }
    static QString text(QWidget* parent, const QString& name) {
        // The widget kinds are tried in turn, so callers need not know which one carries the text.
        // An unknown name records a failure and returns an empty string, and the test goes on.
        if (auto* label = parent->findChild<QLabel*>(name)) return label->text();
        if (auto* label = parent->findChild<PosElidedLabel*>(name)) return label->text();
        if (auto* button = parent->findChild<QAbstractButton*>(name)) return button->text();
        ADD_FAILURE() << "no text widget " << name.toStdString();
        return {};
    }
    static QString text(QWidget* parent, const char* name) {
        return text(parent, QString::fromLatin1(name));
    }
    // The ids in the order of the page's list, so comparisons check the sorting as well.
    static QStringList shownIds(AdminPriceTagsPage* page) {
        QStringList ids;
        for (const Product& p : page->filtered()) ids << p.id;
        return ids;
    }
    // What a print would take, which can be less than the selection when products have left the
    // catalog.
    static QStringList jobIds(AdminPriceTagsPage* page) {
        QStringList ids;
        for (const PriceTagJob& j : page->jobs()) ids << j.product.id;
        return ids;
    }

    // The direct printer's side of one label.
    QCoro::Task<void> connection(QByteArray bytes) {
        // Recorded before the refusal below, so a refused connection is counted too.
        connections.append(bytes);
        const int n = int(connections.size());
        // Counting starts at 1: with refuseFrom = 2 the first label passes, and the second and
        // later ones throw.
        if (refuseFrom && n >= *refuseFrom)
            throw platform::StateError(QStringLiteral("เชื่อมต่อเครื่องพิมพ์ไม่ได้"));
        // The default holdAt of 0 never matches, as n is at least 1 here.
        if (holdAt == n) {
            heldLabel.emplace();
            // The copy shares its state with heldLabel, so completing the field resumes this wait,
            // and the coroutine does not depend on the field staying in place.
            auto hold = *heldLabel;
            co_await hold;
        }
    }
    QCoro::Task<bool> answerDialog(QPrinter& printer) {
        ++dialogsOpened;
        // Replaces the Completer of an earlier dialog, so each opening waits for its own answer.
        heldDialog.emplace();
        auto hold = *heldDialog;
        const bool printed = co_await hold;
        // The output is redirected to a PDF before the answer is returned, so the document drawn
        // afterwards lands in the test's folder and not on a real printer.
        if (printed) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(files.filePath(QStringLiteral("printed.pdf")));
        }
        co_return printed;
    }

    PosNoticeHost* host = nullptr;
    // The bytes of each label, one entry per connection, in the order they arrived.
    QList<QByteArray> connections;
    std::optional<int> refuseFrom;  // the first connection that fails
    int holdAt = 0;                 // the connection held until released
    std::optional<platform::Completer<void>> heldLabel;
    std::optional<platform::Completer<bool>> heldDialog;
    int dialogsOpened = 0;
    bool niimbotApp = false;
    int niimbotPages = 0;
    std::shared_ptr<FakeNiimbot> niimbot = std::make_shared<FakeNiimbot>();
    std::shared_ptr<FakeFileDialogs> dialogs = std::make_shared<FakeFileDialogs>();
    // The folder and the PDFs in it are removed together with the fixture.
    QTemporaryDir files;
};

}  // namespace korvanta::testing
