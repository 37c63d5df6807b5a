#pragma once
// One printer of this till on the printers settings page: its switch, an
// optional settings block, the link type, the fields of that link and the
// last check's status with "เช็ค". The page owns every value: the card
// shows what it is given and reports input through callbacks. The four
// connection fields are the card's own line edits, which the page reads
// and fills (hostField() ...).
//
// Object names: "printer_switch", chips "printer_link_<link>", fields
// "printer_host", "printer_port", "printer_device_name", "printer_mac",
// "printer_usb_scan", status "printer_status_icon" / "printer_status_spinner"
// / "printer_status_title" / "printer_status_message", "printer_check".

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

#include "app/core/ui/material_icons.h"
#include "app/domain/models/printer_config.h"

class QLabel;

namespace korvanta {

class PosButton;
class PosChip;
class PosSpinner;
class PosSwitch;

struct PrinterSectionInput {
    QString title;
    QString subtitle;
    MaterialIcon icon = MaterialIcon::receiptLong;
    bool enabled = false;
    std::function<void(bool)> onEnabledChanged;
    QString settingsTitle;
    QPointer<QWidget> settings;  // taken over by the card
    PrinterLinkType linkType = PrinterLinkType::lan;
    std::function<void(PrinterLinkType)> onLinkTypeChanged;
    PrinterLinkStatus status = PrinterLinkStatus::unknown;
    QString message;
    bool busy = false;
    std::function<void()> onCheck;
    std::function<void()> onScanUsb;
    bool usbScanning = false;
    QPointer<QWidget> bluetoothOptions;  // taken over by the card
    std::function<void(const QString&)> onConnectionEdited;
};

class SettingsPrinterSectionCard : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPrinterSectionCard(PrinterSectionInput input, QWidget* parent = nullptr);

    // The page's new values; the settings and Bluetooth blocks stay as built.
    void setInput(PrinterSectionInput input);

    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    QLineEdit* deviceNameField() const { return deviceName_; }
    QLineEdit* macField() const { return mac_; }

    static MaterialIcon statusIcon(PrinterLinkStatus status);
    static QColor statusColor(PrinterLinkStatus status);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    PrinterSectionInput input_;
    PosSwitch* switch_ = nullptr;
    std::map<PrinterLinkType, PosChip*> chips_;
    QWidget* lanBox_ = nullptr;
    QWidget* deviceBox_ = nullptr;
    QWidget* usbBox_ = nullptr;
    QWidget* bluetoothHost_ = nullptr;
    QLabel* deviceNameLabel_ = nullptr;
    QLabel* macLabel_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* deviceName_ = nullptr;
    QLineEdit* mac_ = nullptr;
    PosButton* usbScan_ = nullptr;
    PosSpinner* usbSpinner_ = nullptr;
    PosSpinner* statusSpinner_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusTitle_ = nullptr;
    QLabel* statusMessage_ = nullptr;
    PosButton* check_ = nullptr;
};

}  // namespace korvanta
