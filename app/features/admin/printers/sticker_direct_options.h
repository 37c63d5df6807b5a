#pragma once
// How labels reach the sticker printer: the system's PDF dialog or one of
// four command languages with resolution, printable width, roll type, gap
// and inverted image, and the one-label test print. Every change hands a
// new config to the page, which passes it back in; nothing is stored here.
//
// Object names: chips "sticker_language_<language>", "sticker_dpi_<dpi>",
// "sticker_media_<media>"; fields "sticker_head_width_<language>" and
// "sticker_media_gap_<media>" with errors "sticker_head_width_error" and
// "sticker_media_gap_error"; "sticker_invert", "sticker_direct_test_print",
// notes "sticker_system_note", "sticker_unsupported_note",
// "sticker_media_note", "sticker_switch_on_note".

#include <QWidget>
#include <functional>
#include <map>

#include "app/domain/models/printer_config.h"

class QLabel;
class QLineEdit;

namespace korvanta {

class PosButton;
class PosChip;
class PosSwitch;

struct StickerDirectInput {
    StickerPrinterConfig config;
    std::function<void(const StickerPrinterConfig&)> onChanged;
    std::function<void()> onTestPrint;
    bool busy = false;
    bool directSupported = false;
};

class StickerDirectOptions : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinWidthMm = 20, kMaxWidthMm = 150, kMaxGapMm = 25.4;
    static constexpr double kEscPosMaxWidthMm = 72, kDefaultGapMm = 2;

    explicit StickerDirectOptions(StickerDirectInput input, QWidget* parent = nullptr);
    void setInput(StickerDirectInput input);

    // The copy a language chip hands on.
    static StickerPrinterConfig withLanguage(StickerPrinterConfig config,
                                             StickerPrinterLanguage language);
    // Trimmed text as a decimal ("," read as "."); not-a-number otherwise.
    static double readDecimal(const QString& text);
    static QString decimalText(double value);
    static bool validWidth(double mm);
    static bool validGap(double mm);

private:
    void refresh();
    void hand(StickerPrinterConfig next);

    StickerDirectInput input_;
    std::map<StickerPrinterLanguage, PosChip*> languages_;
    std::map<int, PosChip*> dpis_;
    std::map<StickerMediaType, PosChip*> medias_;
    QLabel* systemNote_ = nullptr;
    QWidget* directBox_ = nullptr;
    QLabel* unsupported_ = nullptr;
    QLineEdit* width_ = nullptr;
    QLabel* widthError_ = nullptr;
    QString widthKey_;
    QLabel* mediaTitle_ = nullptr;
    QWidget* gapBox_ = nullptr;
    QLabel* gapCaption_ = nullptr;
    QLineEdit* gap_ = nullptr;
    QLabel* gapError_ = nullptr;
    QString gapKey_;
    QLabel* mediaNote_ = nullptr;
    PosSwitch* invert_ = nullptr;
    PosButton* test_ = nullptr;
    QLabel* switchOnNote_ = nullptr;
};

}  // namespace korvanta
