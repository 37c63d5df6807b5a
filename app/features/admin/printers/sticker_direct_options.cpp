/*
 * Builds the panel that edits a sticker printer's settings and starts a test print. The
 * constructor makes the widgets once, and refresh() then sets their state from input_, which they
 * all share. A user's edit copies input_.config, changes the copy and passes it to hand(), which
 * calls the owner's onChanged. The rest of the panel follows the edit only when the owner answers
 * with setInput(), which replaces input_ and runs refresh() again. The static helpers read, write
 * and check typed numbers, and withLanguage() fits the other settings to a newly chosen language.
 */
#include "app/features/admin/printers/sticker_direct_options.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_switch.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/features/admin/printers/printer_names.h"

namespace korvanta {

namespace {

constexpr QRgb kRed = 0xFFD32F2F;

// The label has no parent until a layout takes it, so the caller must add it to one. An empty name
// leaves the object name unset, as the plain captions do.
QLabel* text(const QString& s, QColor colour, double pt, int weight = 400,
             const QString& name = {}) {
    auto* l = new QLabel(s);
    PosTheme::thai(colour, pt, weight).applyTo(l);
    l->setWordWrap(true);
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}
QColor ink() { return PosTheme::color(PosColors::ink); }
QColor slate() { return PosTheme::color(PosColors::slate); }

// The switch has no default, so a compiler can warn when a new enumerator lacks a case. A value
// outside the enum falls through to an empty label.
QString languageLabel(StickerPrinterLanguage l) {
    switch (l) {
        case StickerPrinterLanguage::system:
            return QStringLiteral("ผ่านระบบ / ไดรเวอร์ (PDF)");
        case StickerPrinterLanguage::tspl:
            return QStringLiteral("TSPL / TSPL2");
        case StickerPrinterLanguage::zpl:
            return QStringLiteral("ZPL");
        case StickerPrinterLanguage::cpcl:
            return QStringLiteral("CPCL");
        case StickerPrinterLanguage::escPos:
            return QStringLiteral("ESC/POS");
    }
    return {};
}

QString mediaLabel(StickerMediaType m) {
    switch (m) {
        case StickerMediaType::gap:
            return QStringLiteral("เว้นช่องระหว่างป้าย");
        case StickerMediaType::blackMark:
            return QStringLiteral("แถบดำหลังป้าย");
        case StickerMediaType::continuous:
            return QStringLiteral("ม้วนต่อเนื่อง");
    }
    return {};
}

// The input hints only steer an on-screen keyboard and reject nothing. Letters can still reach
// readDecimal(), so the range checks decide what counts as valid.
QLineEdit* numberField(QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setMinimumHeight(44);
    e->setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhNoPredictiveText);
    return e;
}

}  // namespace

double StickerDirectOptions::readDecimal(const QString& typed) {
    QString t = typed.trimmed();
    // "12,5" becomes "12.5" and reads as 12.5. Commas are not group marks here: "1,234.5" turns
    // into "1.234.5", fails to parse and gives not-a-number.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    // Not-a-number travels inside the config as the mark of empty or unreadable text. validWidth()
    // and validGap() then fail, and the field's error shows without a separate flag.
    return ok ? v : std::numeric_limits<double>::quiet_NaN();
}

QString StickerDirectOptions::decimalText(double v) {
    if (!std::isfinite(v)) return QString();
    // Whole values keep one decimal, so 72 shows as "72.0". Others take up to 15 significant
    // digits without trailing zeros: 25.4 stays "25.4", and 0.1 + 0.2 shows as "0.3".
    if (v == std::round(v)) return QString::number(v, 'f', 1);
    return QString::number(v, 'g', 15);
}

bool StickerDirectOptions::validWidth(double mm) {
    // Both ends are allowed: 20 and 150 pass, 19.9 does not.
    return std::isfinite(mm) && mm >= kMinWidthMm && mm <= kMaxWidthMm;
}

bool StickerDirectOptions::validGap(double mm) {
    // Zero is refused but the upper end is allowed, so 25.4 passes and 25.5 does not.
    return std::isfinite(mm) && mm > 0 && mm <= kMaxGapMm;
}

StickerPrinterConfig StickerDirectOptions::withLanguage(StickerPrinterConfig c,
                                                        StickerPrinterLanguage language) {
    const bool escPos = language == StickerPrinterLanguage::escPos;
    c.language = language;
    // The gap field is visible only for TSPL, so a bad gap typed there would show no error under
    // another language. It is replaced by 2 mm whatever the new language is.
    if (!validGap(c.gapMm)) c.gapMm = kDefaultGapMm;
    // A width of 80 becomes 72, and 58 stays. An unreadable width is not-a-number, compares false
    // here and passes through, so its error remains on screen.
    if (escPos && c.printWidthMm > kEscPosMaxWidthMm) c.printWidthMm = kEscPosMaxWidthMm;
    // This matches refresh(), which leaves only the continuous chip enabled for ESC/POS. Choosing
    // another language later does not bring the earlier roll type or width back, because the
    // config no longer holds them.
    if (escPos) c.media = StickerMediaType::continuous;
    return c;
}

StickerDirectOptions::StickerDirectOptions(StickerDirectInput input, QWidget* parent)
    : QWidget(parent), input_(std::move(input)) {
    // The stylesheet below selects by this object name, which keeps the border off the child
    // widgets. A QWidget subclass needs WA_StyledBackground to paint a stylesheet background.
    setObjectName(QStringLiteral("sticker_direct_options"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#sticker_direct_options { background: white; border: 1px "
                       "solid #DCE2EB; border-radius: 18px; }"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(8);

    col->addWidget(text(QStringLiteral("คำสั่งเครื่องพิมพ์"), ink(), 14, 800));
    col->addWidget(text(QStringLiteral("เลือกตามคู่มือหรือใบ Self-test ของเครื่อง · USB / LAN / "
                                       "บลูทูธ ไม่ได้บอกชนิดคำสั่งพิมพ์"),
                        slate(), 12));
    auto* langRow = new QWidget;
    auto* langWrap = new PosWrapLayout(langRow);
    for (const auto& [language, name] : kStickerPrinterLanguageNames) {
        auto* chip = new PosChip(languageLabel(language));
        chip->setObjectName(QStringLiteral("sticker_language_") + QLatin1String(name));
        // The init-capture gives the lambda its own copy of the loop's binding. input_.config is
        // read at click time, so edits made after the chip was built are kept.
        connect(chip, &QAbstractButton::clicked, this,
                [this, language = language] { hand(withLanguage(input_.config, language)); });
        langWrap->addWidget(chip);
        languages_[language] = chip;
    }
    col->addWidget(langRow);

    systemNote_ = text(QStringLiteral("เปิดหน้าต่างพิมพ์ PDF ของระบบ · Android "
                                      "ต้องติดตั้งบริการพิมพ์ / ไดรเวอร์ที่รองรับรุ่นนั้น "
                                      "และเลือกเครื่องในหน้าต่างพิมพ์"),
                       slate(), 12, 400, QStringLiteral("sticker_system_note"));
    col->addWidget(systemNote_);

    // Holds what only the direct command languages need, so refresh() can hide it as one when
    // printing goes through the system.
    directBox_ = new QWidget;
    auto* d = new QVBoxLayout(directBox_);
    d->setContentsMargins(0, 0, 0, 0);
    d->setSpacing(8);
    unsupported_ =
        text({}, QColor::fromRgba(kRed), 12, 600, QStringLiteral("sticker_unsupported_note"));
    d->addWidget(unsupported_);
    d->addWidget(text(QStringLiteral("ความละเอียดหัวพิมพ์"), ink(), 13, 700));
    auto* dpiRow = new QWidget;
    auto* dpiWrap = new PosWrapLayout(dpiRow);
    for (int dpi : {203, 300, 600}) {
        auto* chip = new PosChip(QString::number(dpi) + QStringLiteral(" DPI"));
        chip->setObjectName(QStringLiteral("sticker_dpi_%1").arg(dpi));
        connect(chip, &QAbstractButton::clicked, this, [this, dpi] {
            StickerPrinterConfig c = input_.config;
            c.dpi = dpi;
            hand(c);
        });
        dpiWrap->addWidget(chip);
        dpis_[dpi] = chip;
    }
    d->addWidget(dpiRow);

    d->addWidget(text(QStringLiteral("ความกว้างที่หัวพิมพ์พิมพ์ได้ (มม.)"), slate(), 12, 600));
    width_ = numberField(this);
    // textEdited fires for typing but not for setText(), so refresh() can fill the field without
    // handing a config back and starting a loop.
    connect(width_, &QLineEdit::textEdited, this, [this](const QString& t) {
        StickerPrinterConfig c = input_.config;
        c.printWidthMm = readDecimal(t);
        hand(c);
    });
    d->addWidget(width_);
    widthError_ = text(QStringLiteral("ระบุ 20–150 มม."), QColor::fromRgba(kRed), 12, 400,
                       QStringLiteral("sticker_head_width_error"));
    d->addWidget(widthError_);
    d->addWidget(text(QStringLiteral("ตามคู่มือเครื่อง · ต้องไม่น้อยกว่าขนาดป้าย"), slate(), 11));

    mediaTitle_ = text({}, ink(), 13, 700);
    d->addWidget(mediaTitle_);
    auto* mediaRow = new QWidget;
    auto* mediaWrap = new PosWrapLayout(mediaRow);
    for (const auto& [media, name] : kStickerMediaTypeNames) {
        auto* chip = new PosChip(mediaLabel(media));
        chip->setObjectName(QStringLiteral("sticker_media_") + QLatin1String(name));
        connect(chip, &QAbstractButton::clicked, this, [this, media = media] {
            StickerPrinterConfig c = input_.config;
            c.media = media;
            hand(c);
        });
        mediaWrap->addWidget(chip);
        medias_[media] = chip;
    }
    d->addWidget(mediaRow);

    // Caption, field and error share a box so that they appear and vanish together.
    gapBox_ = new QWidget;
    auto* g = new QVBoxLayout(gapBox_);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(4);
    gapCaption_ = text({}, slate(), 12, 600);
    gap_ = numberField(gapBox_);
    connect(gap_, &QLineEdit::textEdited, this, [this](const QString& t) {
        StickerPrinterConfig c = input_.config;
        c.gapMm = readDecimal(t);
        hand(c);
    });
    gapError_ = text(QStringLiteral("ระบุมากกว่า 0 ถึง 25.4 มม."), QColor::fromRgba(kRed), 12, 400,
                     QStringLiteral("sticker_media_gap_error"));
    g->addWidget(gapCaption_);
    g->addWidget(gap_);
    g->addWidget(gapError_);
    d->addWidget(gapBox_);

    mediaNote_ = text({}, slate(), 12, 400, QStringLiteral("sticker_media_note"));
    d->addWidget(mediaNote_);

    auto* invertRow = new QHBoxLayout;
    auto* invertTexts = new QVBoxLayout;
    invertTexts->addWidget(text(QStringLiteral("กลับสีภาพ"), ink(), 13, 700));
    invertTexts->addWidget(
        text(QStringLiteral("เปิดเฉพาะเมื่อป้ายทดสอบออกพื้นดำ ตัวอักษรขาว"), slate(), 11));
    invert_ = new PosSwitch;
    invert_->setObjectName(QStringLiteral("sticker_invert"));
    connect(invert_, &QAbstractButton::clicked, this, [this](bool on) {
        // The click has already flipped the switch. It goes back to the config's value first, so
        // it shows the new state only once the owner has accepted the change and refresh() has
        // run. setChecked() does not emit clicked, so this handler is not entered again.
        invert_->setChecked(input_.config.invertRaster);
        StickerPrinterConfig c = input_.config;
        c.invertRaster = on;
        hand(c);
    });
    invertRow->addLayout(invertTexts, 1);
    invertRow->addWidget(invert_, 0, Qt::AlignVCenter);
    d->addLayout(invertRow);
    col->addWidget(directBox_);

    test_ = new PosButton(PosButtonKind::filled);
    test_->setObjectName(QStringLiteral("sticker_direct_test_print"));
    // The callback is looked up in input_ at press time, so the button, built once, uses the one
    // from the latest setInput().
    test_->setOnPressed([this] {
        if (input_.onTestPrint) input_.onTestPrint();
    });
    col->addWidget(test_);
    switchOnNote_ = text(QStringLiteral("เปิดสวิตช์เครื่องพิมพ์สติกเกอร์ก่อนทดสอบพิมพ์"),
                         QColor::fromRgba(kRed), 12, 400, QStringLiteral("sticker_switch_on_note"));
    col->addWidget(switchOnNote_);
    col->addWidget(text(QStringLiteral("หลังทดสอบสำเร็จ กดบันทึก · "
                                       "สถานะเชื่อมต่อและการส่งข้อมูลไม่ยืนยันว่ากระดาษพิมพ์ออกแล้ว"),
                        slate(), 11));
    // Must come last: it touches every stored widget and gives the labels created with empty text
    // their words.
    refresh();
}

void StickerDirectOptions::setInput(StickerDirectInput input) {
    input_ = std::move(input);
    refresh();
}

// Leaves input_ as it is. Without an onChanged callback the edit goes nowhere and the config stays
// as before.
void StickerDirectOptions::hand(StickerPrinterConfig next) {
    if (input_.onChanged) input_.onChanged(next);
}

void StickerDirectOptions::refresh() {
    const StickerPrinterConfig& c = input_.config;
    // A disabled printer or a running job locks every control below, the test button included.
    const bool editable = c.device.enabled && !input_.busy;
    const bool system = c.language == StickerPrinterLanguage::system;
    const bool escPos = c.language == StickerPrinterLanguage::escPos;
    for (auto& [language, chip] : languages_) {
        chip->setSelected(language == c.language);
        chip->setEnabled(editable);
    }
    systemNote_->setVisible(system);
    directBox_->setVisible(!system);

    // The note sits inside directBox_, so it stays out of sight for the system language even when
    // direct printing is not supported. Link types other than USB get the Bluetooth wording.
    unsupported_->setVisible(!input_.directSupported);
    unsupported_->setText(c.device.linkType == PrinterLinkType::usb
                              ? QStringLiteral("พิมพ์ USB ตรงผ่านแอป APK บน Android เท่านั้น")
                              : QStringLiteral("บลูทูธพิมพ์ตรงผ่านแอป APK บน Android เท่านั้น"));
    for (auto& [dpi, chip] : dpis_) {
        chip->setSelected(dpi == c.dpi);
        chip->setEnabled(editable);
    }
    // The number fields start afresh when their key changes; otherwise the
    // typed text stands.
    const QString widthKey =
        QStringLiteral("sticker_head_width_") + enumName(c.language, kStickerPrinterLanguageNames);
    // Typing "7" hands on 7 and comes back here through setInput() under the same key, so the
    // field keeps "7". Rewriting it each time would give "7.0" in the middle of typing. widthKey_
    // starts empty and the new key never is, so the first refresh fills the field.
    if (widthKey != widthKey_) {
        widthKey_ = widthKey;
        width_->setObjectName(widthKey);
        width_->setText(decimalText(c.printWidthMm));
    }
    width_->setEnabled(editable);
    widthError_->setVisible(!validWidth(c.printWidthMm));

    mediaTitle_->setText(QStringLiteral("ชนิดม้วน · ขนาดป้าย ") + c.sizeLabel());
    for (auto& [media, chip] : medias_) {
        chip->setSelected(media == c.media);
        chip->setEnabled(editable && (!escPos || media == StickerMediaType::continuous));
    }
    const bool withGap =
        c.language == StickerPrinterLanguage::tspl && c.media != StickerMediaType::continuous;
    gapBox_->setVisible(withGap);
    // The key is empty while the box is hidden. When the box returns, the key differs again, and
    // the field is refilled from the config, which may hold a gap repaired by withLanguage().
    const QString gapKey =
        withGap ? QStringLiteral("sticker_media_gap_") + enumName(c.media, kStickerMediaTypeNames)
                : QString();
    if (gapKey != gapKey_) {
        gapKey_ = gapKey;
        gap_->setObjectName(gapKey);
        gap_->setText(decimalText(c.gapMm));
    }
    gapCaption_->setText(c.media == StickerMediaType::blackMark
                             ? QStringLiteral("ความสูงแถบดำ (มม.)")
                             : QStringLiteral("ช่องว่างระหว่างป้าย (มม.)"));
    gap_->setEnabled(editable);
    gapError_->setVisible(!validGap(c.gapMm));
    mediaNote_->setText(escPos ? QStringLiteral("ESC/POS ชุดนี้ใช้กับม้วนต่อเนื่องที่รองรับ GS v 0 · "
                                                "ป้ายมีช่องว่างต้องใช้คำสั่งจัดตำแหน่งเฉพาะรุ่น")
                               : QStringLiteral("ตั้งขนาดป้ายในแบบฟอร์มให้ตรงกับม้วน และปรับเซ็นเซอร์ / "
                                                "Calibration ตามคู่มือเครื่องก่อนพิมพ์"));
    invert_->setChecked(c.invertRaster);
    invert_->setEnabled(editable);

    test_->setText(input_.busy ? QStringLiteral("กำลังส่งป้าย…") : QStringLiteral("ทดสอบพิมพ์ 1 ป้าย"));
    // The system's print dialog does not depend on direct support, so that language can be tested
    // whenever the panel is editable.
    test_->setEnabled(editable && (system || input_.directSupported));
    switchOnNote_->setVisible(!c.device.enabled);
}

}  // namespace korvanta
