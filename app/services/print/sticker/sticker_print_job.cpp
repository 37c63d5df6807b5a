/*
 * Moves a label run from phase to phase and tells listeners after each accepted change. A direct
 * print goes through preparedLabel, connecting, then one beginLabel and completeLabel pair per
 * label, and finish once the sent count reaches the total. requestStop interrupts nothing by
 * itself: the run unwinds when a later step reaches throwIfStopped, and stop then settles the
 * final phase. The system dialog path uses openSystemDialog and finishSystem instead and leaves
 * the sent count alone.
 */
#include "app/services/print/sticker/sticker_print_job.h"

#include "platform/errors/errors.h"

namespace korvanta {

using platform::StateError;

StickerPrintJob::StickerPrintJob(StickerPrintCountKind countKind, QList<StickerPrintLabel> labels,
                                 QString sizeLabel, QObject* parent)
    : ChangeNotifier(parent),
      countKind_(countKind),
      labels_(std::move(labels)),
      sizeLabel_(std::move(sizeLabel)) {
    if (labels_.isEmpty()) throw platform::ArgumentError(QStringLiteral("ไม่มีป้ายในงานพิมพ์"));
}

std::optional<StickerPrintLabel> StickerPrintJob::current() const {
    if (sent_ >= total()) return std::nullopt;
    return labels_[sent_];
}

bool isStickerPrintRunning(StickerPrintPhase phase) {
    switch (phase) {
        case StickerPrintPhase::preparing:
        case StickerPrintPhase::connecting:
        case StickerPrintPhase::printing:
        case StickerPrintPhase::stopping:
            return true;
        default:
            return false;
    }
}

bool StickerPrintJob::running() const { return isStickerPrintRunning(phase_); }

bool StickerPrintJob::canStop() const { return running() && !stopRequested_; }

void StickerPrintJob::requestStop() {
    // A repeated request, or one after the run has ended, changes nothing, so a final phase cannot
    // turn back into stopping.
    if (!canStop()) return;
    stopRequested_ = true;
    phase_ = StickerPrintPhase::stopping;
    notifyListeners();
}

void StickerPrintJob::throwIfStopped() const {
    if (stopRequested_) throw StickerPrintCancelled{};
}

void StickerPrintJob::preparedLabel() {
    throwIfStopped();
    if (prepared_ >= total()) throw StateError(QStringLiteral("จำนวนป้ายในเอกสารเกินงานที่เลือก"));
    ++prepared_;
    notifyListeners();
}

void StickerPrintJob::connecting() {
    throwIfStopped();
    phase_ = StickerPrintPhase::connecting;
    notifyListeners();
}

void StickerPrintJob::beginLabel() {
    throwIfStopped();
    // inFlight_ holds from here until completeLabel, so labels cannot overlap and current() keeps
    // naming the label being sent.
    if (inFlight_ || sent_ >= total()) throw StateError(QStringLiteral("ลำดับงานพิมพ์ไม่ถูกต้อง"));
    inFlight_ = true;
    phase_ = StickerPrintPhase::printing;
    notifyListeners();
}

void StickerPrintJob::completeLabel() {
    // A label already on its way is counted even after a stop request.
    if (!inFlight_) throw StateError(QStringLiteral("ยังไม่ได้เริ่มส่งป้าย"));
    ++sent_;
    inFlight_ = false;
    notifyListeners();
}

void StickerPrintJob::finish() {
    // With 3 labels and 2 sent this raises 2/3. A stop request is not checked, so a run whose last
    // label got through still completes.
    if (inFlight_ || sent_ != total())
        throw StateError(
            QStringLiteral("จำนวนป้ายที่ส่งไม่ครบงานที่เลือก (%1/%2)").arg(sent_).arg(total()));
    phase_ = StickerPrintPhase::completed;
    notifyListeners();
}

QString StickerPrintJob::errorMessage(std::exception_ptr error) {
    try {
        // A null pointer skips the rethrow and ends at the generic text, as does a thrown type
        // that no typed handler matches.
        if (error) std::rethrow_exception(error);
    } catch (const StateError& e) {
        return e.message();
    } catch (const platform::Error& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("พิมพ์ป้ายไม่สำเร็จ");
}

void StickerPrintJob::fail(std::exception_ptr error) {
    inFlight_ = false;
    error_ = errorMessage(std::move(error));
    phase_ = StickerPrintPhase::failed;
    notifyListeners();
}

void StickerPrintJob::stop() {
    // A stop that comes after the last label was counted ends as completed; a label still in
    // flight stays uncounted.
    phase_ = sent_ == total() ? StickerPrintPhase::completed : StickerPrintPhase::stopped;
    inFlight_ = false;
    notifyListeners();
}

void StickerPrintJob::openSystemDialog() {
    throwIfStopped();
    phase_ = StickerPrintPhase::systemDialog;
    notifyListeners();
}

void StickerPrintJob::finishSystem(bool printed) {
    phase_ = printed ? StickerPrintPhase::handedOff : StickerPrintPhase::stopped;
    notifyListeners();
}

}  // namespace korvanta
