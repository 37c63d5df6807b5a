/*
 * Shows one print job's progress as a column of labels and a thin bar, keeping no progress of its
 * own. The constructor builds the children once, top to bottom, then listen() connects to the
 * job's changed signal and runs the first rebuild(), which reads the job afresh and sets texts and
 * visibility from it. Hiding the card drops the connection and showing it goes through listen()
 * again, so one full read catches up on whatever changed meanwhile. The job is held by a QPointer,
 * and both listen() and rebuild() do nothing once it is gone.
 */
#include "app/features/admin/price_tags/sticker_print_progress_card.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_theme.h"
#include "app/services/print/sticker/sticker_print_job.h"

namespace korvanta {

namespace {

// The switch has no default, so a compiler can warn when a new kind lacks a hint; the empty return
// covers a value outside the enum.
QString countHint(StickerPrintCountKind kind) {
    switch (kind) {
        case StickerPrintCountKind::system:
            return QStringLiteral("จำนวนที่พิมพ์จริงและการหยุดงานให้ตรวจในหน้าต่างพิมพ์ / คิวของระบบ");
        case StickerPrintCountKind::niimbot:
            return QStringLiteral("จำนวนตามผลตอบรับเครื่อง · หยุดหลังป้ายปัจจุบัน");
        case StickerPrintCountKind::transferred:
            return QStringLiteral("จำนวนป้ายที่ส่งข้อมูลครบ · ป้ายที่เข้าเครื่องแล้วอาจยังพิมพ์ต่อหลังหยุด");
    }
    return {};
}

// The name is read as Latin-1, so keep it plain ASCII. The parent owns the label, but the caller
// still has to add it to the layout.
QLabel* smallLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(label);
    return label;
}

}  // namespace

// Reads nothing but the job, so it works without a card. The count text is built up front because
// four phases share it: 3 sent of 10 gives "ส่งแล้ว 3/10 ดวง", while a niimbot job words the same
// count as the printer's reply.
QString StickerPrintProgressCard::statusText(const StickerPrintJob& job) {
    const QString n = QString::number(job.total());
    const QString word = job.countKind() == StickerPrintCountKind::niimbot
                             ? QStringLiteral("เครื่องตอบรับแล้ว")
                             : QStringLiteral("ส่งแล้ว");
    const QString counted = word + QLatin1Char(' ') + QString::number(job.sent()) +
                            QLatin1Char('/') + n + QStringLiteral(" ดวง");
    switch (job.phase()) {
        case StickerPrintPhase::preparing:
            return QStringLiteral("กำลังเตรียมป้าย ") + QString::number(job.prepared()) +
                   QLatin1Char('/') + n + QStringLiteral(" ดวง");
        case StickerPrintPhase::connecting:
            return QStringLiteral("กำลังเชื่อมต่อเครื่องพิมพ์");
        case StickerPrintPhase::printing:
            return QStringLiteral("กำลังพิมพ์ · ") + counted;
        case StickerPrintPhase::stopping:
            return job.inFlight() ? QStringLiteral("กำลังหยุด · รอป้ายปัจจุบันส่งเสร็จ")
                                  : QStringLiteral("กำลังหยุดส่งป้ายที่เหลือ");
        case StickerPrintPhase::stopped:
            return QStringLiteral("หยุดพิมพ์แล้ว · ") + counted;
        case StickerPrintPhase::completed:
            return QStringLiteral("เสร็จแล้ว · ") + counted;
        case StickerPrintPhase::failed:
            return QStringLiteral("พิมพ์ไม่สำเร็จ · ") + counted;
        // The two system phases name only the document's size, not a sent count; countHint() sends
        // the user to the system's own window or queue for the real number.
        case StickerPrintPhase::systemDialog:
            return QStringLiteral("เปิดหน้าต่างพิมพ์ของระบบ · เอกสาร ") + n + QStringLiteral(" ดวง");
        case StickerPrintPhase::handedOff:
            return QStringLiteral("ส่งเอกสาร ") + n + QStringLiteral(" ดวงให้ระบบพิมพ์แล้ว");
    }
    return {};
}

StickerPrintProgressCard::StickerPrintProgressCard(StickerPrintJob* job, QWidget* parent)
    : QFrame(parent), job_(job) {
    setObjectName(QStringLiteral("sticker_print_progress"));
    // The selector names this object because QLabel is itself a QFrame: a bare QFrame rule would
    // draw the border around the labels too.
    setStyleSheet(QStringLiteral("QFrame#sticker_print_progress { background: #FFFFFF; border: 1px "
                                 "solid %1; border-radius: 14px; }")
                      .arg(PosTheme::color(PosColors::line).name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(4);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("sticker_print_status"));
    status_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 700).applyTo(status_);
    layout->addWidget(status_);
    size_ = smallLabel("sticker_print_size", this);
    layout->addWidget(size_);

    gap_ = new QWidget(this);
    // Needs setSpacing() to have run. With spacing 4 the spacer is 2 px high, so size line and bar
    // stand 4 + 2 + 4 = 10 px apart. Being a widget, it can be hidden along with the bar.
    gap_->setFixedHeight(6 - layout->spacing());
    layout->addWidget(gap_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("sticker_print_bar"));
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    layout->addWidget(bar_);

    current_ = new PosElidedLabel(QString(), 2, this);
    current_->setObjectName(QStringLiteral("sticker_print_current"));
    current_->setTextColor(PosTheme::color(PosColors::ink));
    layout->addWidget(current_);

    error_ = new PosElidedLabel(QString(), 3, this);
    error_->setObjectName(QStringLiteral("sticker_print_error"));
    error_->setTextColor(PosTheme::color(PosColors::roseError));
    layout->addWidget(error_);

    restart_ = new QLabel(QStringLiteral("เริ่มงานใหม่จะพิมพ์สินค้าที่เลือกทั้งหมดอีกครั้ง"), this);
    restart_->setObjectName(QStringLiteral("sticker_print_restart"));
    restart_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 13).applyTo(restart_);
    layout->addWidget(restart_);

    hint_ = smallLabel("sticker_print_hint", this);
    layout->addWidget(hint_);

    // Must stay last: it calls rebuild(), which uses every child pointer set above.
    listen();
}

StickerPrintProgressCard::~StickerPrintProgressCard() = default;

StickerPrintJob* StickerPrintProgressCard::job() const { return job_; }

void StickerPrintProgressCard::listen() {
    // The constructor has already connected when the first show event arrives; without this test
    // each change would then rebuild the card twice.
    if (listening_ || !job_) return;
    listening_ = connect(job_, &StickerPrintJob::changed, this, [this] { rebuild(); });
    rebuild();
}

void StickerPrintProgressCard::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    listen();
}

// Off screen the card keeps still; it reads the job again when shown.
void StickerPrintProgressCard::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    disconnect(listening_);
    // listen() takes a set handle to mean it is still connected, so the handle must be empty here
    // for the next show to reconnect.
    listening_ = {};
}

void StickerPrintProgressCard::rebuild() {
    if (!job_) return;
    const StickerPrintJob& job = *job_;
    const StickerPrintPhase phase = job.phase();
    status_->setText(statusText(job));
    size_->setText(QStringLiteral("ขนาด ") + job.sizeLabel());

    const bool moving = isStickerPrintRunning(phase);
    gap_->setVisible(moving);
    bar_->setVisible(moving);
    if (moving) {
        // The range goes first because QProgressBar ignores a value outside its current range. The
        // bar counts prepared labels while preparing and sent ones afterwards, as statusText()
        // does.
        bar_->setRange(0, job.total());
        bar_->setValue(phase == StickerPrintPhase::preparing ? job.prepared() : job.sent());
    }
    const std::optional<StickerPrintLabel> label = job.current();
    const bool showCurrent =
        moving && label && (job.inFlight() || phase == StickerPrintPhase::connecting);
    current_->setVisible(showCurrent);
    // showCurrent already implies that label holds a value. The number is the label after those
    // sent: with 3 sent it reads "ดวงที่ 4", followed by the product and its own copy count, such
    // as 2/3.
    if (showCurrent)
        current_->setText(QStringLiteral("ดวงที่ ") + QString::number(job.sent() + 1) +
                          QStringLiteral(": ") + label->productName + QStringLiteral(" · ") +
                          QString::number(label->copy) + QLatin1Char('/') +
                          QString::number(label->copies));

    // A failure without an error text leaves this line hidden; the status line still reports it.
    const bool failed = phase == StickerPrintPhase::failed && job.error().has_value();
    error_->setVisible(failed);
    if (failed) error_->setText(*job.error());
    // The reprint warning matters only if labels have gone out: a run that failed with 0 sent has
    // nothing to repeat.
    restart_->setVisible(job.sent() > 0 && (phase == StickerPrintPhase::stopped ||
                                            phase == StickerPrintPhase::failed));
    hint_->setText(countHint(job.countKind()));
}

}  // namespace korvanta
