#pragma once
// One label print run as the user follows it: what it is doing, how many
// labels are done, which one is on its way, why it failed and what its
// count means for the printer in use. No controls: the stop button lives
// in the page's action bar.
//
// Object names: the card "sticker_print_progress", its status line
// "sticker_print_status", "sticker_print_size", the bar
// "sticker_print_bar", "sticker_print_current", "sticker_print_error",
// "sticker_print_restart" and the count hint "sticker_print_hint".

#include <QFrame>
#include <QMetaObject>
#include <QPointer>

class QLabel;
class QProgressBar;

namespace korvanta {

class PosElidedLabel;
class StickerPrintJob;

class StickerPrintProgressCard : public QFrame {
    Q_OBJECT
public:
    // The job's owner keeps it alive while the card shows it.
    explicit StickerPrintProgressCard(StickerPrintJob* job, QWidget* parent = nullptr);
    ~StickerPrintProgressCard() override;

    StickerPrintJob* job() const;
    bool listening() const { return bool(listening_); }

    // The status line of the job as it stands.
    static QString statusText(const StickerPrintJob& job);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void listen();
    void rebuild();

    QPointer<StickerPrintJob> job_;
    QMetaObject::Connection listening_;
    QLabel* status_;
    QLabel* size_;
    QWidget* gap_;
    QProgressBar* bar_;
    PosElidedLabel* current_;
    PosElidedLabel* error_;
    QLabel* restart_;
    QLabel* hint_;
};

}  // namespace korvanta
