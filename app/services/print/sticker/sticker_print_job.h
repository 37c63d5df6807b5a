#pragma once
// The one observable record of a run of label prints. The document builder
// and the printer drivers move it through its phases; it refuses calls out
// of order, so a driver that counts wrongly fails loudly instead of showing
// a wrong count.

#include <QList>
#include <QString>
#include <exception>
#include <optional>

#include "platform/state/change_notifier.h"

namespace korvanta {

struct StickerPrintLabel {
    QString productName;
    int copy = 1;    // from 1
    int copies = 1;  // of that product in the job

    bool operator==(const StickerPrintLabel&) const = default;
};

enum class StickerPrintCountKind { niimbot, system, transferred };

enum class StickerPrintPhase {
    preparing,
    connecting,
    printing,
    stopping,
    stopped,
    completed,
    failed,
    systemDialog,
    handedOff,
};

// Preparing, connecting, printing or stopping.
bool isStickerPrintRunning(StickerPrintPhase phase);

// Thrown to unwind a run the user stopped. Deliberately not an error type:
// catch it before any catch of errors and end the job with stop().
struct StickerPrintCancelled final {};

class StickerPrintJob : public platform::ChangeNotifier {
    Q_OBJECT
public:
    // Throws ArgumentError "ไม่มีป้ายในงานพิมพ์" for no labels.
    StickerPrintJob(StickerPrintCountKind countKind, QList<StickerPrintLabel> labels,
                    QString sizeLabel, QObject* parent = nullptr);

    const QList<StickerPrintLabel>& labels() const { return labels_; }
    int total() const { return int(labels_.size()); }
    const QString& sizeLabel() const { return sizeLabel_; }
    StickerPrintCountKind countKind() const { return countKind_; }
    int prepared() const { return prepared_; }
    int sent() const { return sent_; }
    bool inFlight() const { return inFlight_; }
    bool stopRequested() const { return stopRequested_; }
    const std::optional<QString>& error() const { return error_; }
    StickerPrintPhase phase() const { return phase_; }

    // The label at position sent, nothing once all are done.
    std::optional<StickerPrintLabel> current() const;
    bool canStop() const;
    void requestStop();
    void throwIfStopped() const;

    void preparedLabel();
    void connecting();
    void beginLabel();
    void completeLabel();
    void finish();
    // Keeps a state error's message, else the error's text.
    void fail(std::exception_ptr error);
    void stop();
    void openSystemDialog();
    void finishSystem(bool printed);

    // A state error's message, an error's text form, or a generic text.
    static QString errorMessage(std::exception_ptr error);

private:
    bool running() const;

    StickerPrintCountKind countKind_;
    QList<StickerPrintLabel> labels_;
    QString sizeLabel_;
    int prepared_ = 0;
    int sent_ = 0;
    bool inFlight_ = false;
    bool stopRequested_ = false;
    std::optional<QString> error_;
    StickerPrintPhase phase_ = StickerPrintPhase::preparing;
};

}  // namespace korvanta
