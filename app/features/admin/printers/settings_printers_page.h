#pragma once
// This till's devices: "/admin/settings/printers" (the full mode: till code,
// slip printer and its shop-wide slip switches, ID-card reader) and
// "/admin/price-tags/printer" (the sticker printer only). Every edit stays in
// the page until a save; the devices go to this device's printer store, the
// till code to the till-station store and the two slip switches into the
// shop profile.
//
// Object names: "printers_demo_card", "printers_device_info", "printers_till_code";
// the two printer cards (slipCard(), stickerCard()) name their parts as
// SettingsPrinterSectionCard does; chips "slip_paper_<size>",
// "slip_font_<scale>", "slip_font_current", "printers_slip_preview";
// switches "slip_logo_switch", "slip_tax_switch", "slip_drawer_switch",
// "slip_cut_switch" with subtitles "<switch>_subtitle"; the reader card's
// "id_card_switch", "id_card_name", "id_card_mac", "id_card_status_spinner",
// "id_card_status_icon", "id_card_message", "id_card_check",
// "id_card_scan", "id_card_test_read"; the direct options
// "printers_sticker_direct"; the NIIMBOT panel "niimbot_panel" with
// "niimbot_scan", "niimbot_test", "niimbot_hint", "niimbot_note"; the
// buttons "printers_save" and "printers_bar_save".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <map>

#include "app/domain/models/printer_config.h"
#include "app/features/admin/printers/printer_checks.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosAppBarSaveButton;
class PosButton;
class PosChip;
class PosSpinner;
class PosSwitch;
class SettingsPrinterSectionCard;
struct PrinterSectionInput;
class SlipPreviewCard;
class StickerBluetoothOptions;
class StickerDirectOptions;

// Registers both routes of the page.
void registerSettingsPrintersPages(platform::EngineContext& ctx);

class SettingsPrintersPage : public QWidget {
    Q_OBJECT
public:
    // What a sticker-only save shows.
    static QString stickerSavedNotice();
    // What a full save shows for the saved slip paper and reader.
    static QString savedNotice(const SlipPrinterConfig& slip, const ThaiIdCardReaderConfig& reader);
    static QString notStoredNotice();

    SettingsPrintersPage(platform::EngineContext& ctx, bool stickerOnly, QWidget* parent = nullptr);
    ~SettingsPrintersPage() override;

    bool stickerOnly() const { return stickerOnly_; }
    QString title() const;

    const SlipPrinterConfig& slip() const { return slip_; }
    const StickerPrinterConfig& sticker() const { return sticker_; }
    const ThaiIdCardReaderConfig& idCard() const { return idCard_; }
    bool printTaxOnSlip() const { return printTaxOnSlip_; }
    bool printLogoOnSlip() const { return printLogoOnSlip_; }
    const PrinterCheckState& checks() const { return checks_; }

    // The working copies joined with the text fields.
    SlipPrinterConfig slipDraft() const;
    StickerPrinterConfig stickerDraft() const;
    ThaiIdCardReaderConfig idCardDraft() const;
    // A copy of device with the trimmed texts; a port text that is not a
    // whole number keeps the device's port. No range check.
    static PrinterDeviceConfig readDevice(PrinterDeviceConfig device, const QString& name,
                                          const QString& host, const QString& mac,
                                          const QString& port);

    // The text fields; each exists in both modes, shown or not.
    QLineEdit* tillCodeField() const { return tillCode_; }
    QLineEdit* slipField(int which) const { return slipFields_[which]; }
    QLineEdit* stickerField(int which) const { return stickerFields_[which]; }
    QLineEdit* idCardNameField() const { return idCardName_; }
    QLineEdit* idCardMacField() const { return idCardMac_; }
    enum Field { host = 0, port = 1, name = 2, mac = 3 };

    SettingsPrinterSectionCard* slipCard() const { return slipCard_; }
    SettingsPrinterSectionCard* stickerCard() const { return stickerCard_; }
    StickerDirectOptions* directOptions() const { return direct_; }
    StickerBluetoothOptions* bluetoothOptions() const { return bluetooth_; }

    // Starts a save; runSave is the same, returning when its one awaited
    // write answered.
    void save();
    static QCoro::Task<void> runSave(QPointer<SettingsPrintersPage> self);

    // The device actions, each returning when done; nothing they find
    // reaches a page that is gone.
    static QCoro::Task<void> checkSlip(QPointer<SettingsPrintersPage> self);
    static QCoro::Task<void> checkSticker(QPointer<SettingsPrintersPage> self);
    static QCoro::Task<void> checkIdCard(QPointer<SettingsPrintersPage> self);
    void scanUsb();
    static QCoro::Task<void> scanIdCardUsb(QPointer<SettingsPrintersPage> self);
    static QCoro::Task<void> testIdCardRead(QPointer<SettingsPrintersPage> self);
    static QCoro::Task<void> scanStickerBluetooth(QPointer<SettingsPrintersPage> self);
    static QCoro::Task<void> testStickerBluetooth(QPointer<SettingsPrintersPage> self);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Task = QCoro::Task<void> (*)(QPointer<SettingsPrintersPage>);
    void start(Task action, const QString& what);
    void notify(const QString& text);

    void buildFull(QVBoxLayout* column);
    QWidget* buildSlipSettings();
    QWidget* buildReaderCard();
    void buildSticker(QVBoxLayout* column);
    QWidget* buildNiimbotPanel();
    void makeHiddenFields(QLineEdit* (&fields)[4], const PrinterDeviceConfig& device);
    static void fillFields(QLineEdit* const* fields, const PrinterDeviceConfig& device);
    static QCoro::Task<void> loadTillCode(QPointer<SettingsPrintersPage> self,
                                          platform::EngineContext* ctx);
    // The printer cards' values and callbacks.
    PrinterSectionInput slipCardInput();
    PrinterSectionInput stickerCardInput();
    void resetSticker(const QString& message);
    void refresh();
    void refreshSlip();
    void refreshReader();
    void refreshSticker();

    platform::EngineContext* ctx_;
    bool stickerOnly_;
    SlipPrinterConfig slip_;
    StickerPrinterConfig sticker_;
    ThaiIdCardReaderConfig idCard_;
    bool printTaxOnSlip_ = false;
    bool printLogoOnSlip_ = false;
    bool tillCodeLoaded_ = false;
    PrinterCheckState checks_;

    QLineEdit* slipFields_[4] = {};
    QLineEdit* stickerFields_[4] = {};
    QLineEdit* idCardName_ = nullptr;
    QLineEdit* idCardMac_ = nullptr;
    QLineEdit* tillCode_ = nullptr;
    QWidget* hiddenFields_ = nullptr;

    PosAppBarSaveButton* barSave_ = nullptr;
    SettingsPrinterSectionCard* slipCard_ = nullptr;
    std::map<SlipPaperSize, PosChip*> paperChips_;
    std::map<SlipFontScale, PosChip*> fontChips_;
    QLabel* fontCurrent_ = nullptr;
    SlipPreviewCard* preview_ = nullptr;
    PosSwitch* logoSwitch_ = nullptr;
    PosSwitch* taxSwitch_ = nullptr;
    PosSwitch* drawerSwitch_ = nullptr;
    PosSwitch* cutSwitch_ = nullptr;
    QLabel* logoSubtitle_ = nullptr;
    QLabel* drawerSubtitle_ = nullptr;
    QLabel* cutSubtitle_ = nullptr;

    PosSwitch* idCardSwitch_ = nullptr;
    PosSpinner* idCardSpinner_ = nullptr;
    QLabel* idCardIcon_ = nullptr;
    QLabel* idCardMessage_ = nullptr;
    PosButton* idCardCheck_ = nullptr;
    PosButton* idCardScan_ = nullptr;
    PosSpinner* idCardScanSpinner_ = nullptr;
    PosButton* idCardRead_ = nullptr;
    PosSpinner* idCardReadSpinner_ = nullptr;

    SettingsPrinterSectionCard* stickerCard_ = nullptr;
    StickerBluetoothOptions* bluetooth_ = nullptr;
    QWidget* directBox_ = nullptr;
    StickerDirectOptions* direct_ = nullptr;
    QWidget* niimbotButtons_ = nullptr;
    PosButton* niimbotScan_ = nullptr;
    PosButton* niimbotTest_ = nullptr;
    QLabel* niimbotHint_ = nullptr;
    QLabel* niimbotNote_ = nullptr;
};

}  // namespace korvanta
