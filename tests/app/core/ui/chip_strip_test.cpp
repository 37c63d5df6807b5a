#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>

#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "ui_test_support.h"

namespace korvanta {
namespace {

class ChipStripTest : public testing::UiTest {};

// A phone-wide row of chips scrolls: no chip is cut to an ellipsis, however
// many; only a label wider than the chips' limit gives way.
TEST_F(ChipStripTest, ChipsInAScrollingRowKeepTheirWholeLabels) {
    auto* strip = new QScrollArea(window.get());
    strip->setWidgetResizable(true);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* row = new QWidget;
    auto* chips = new QHBoxLayout(row);
    const QStringList labels = {QStringLiteral("ทุกเดือน 12"), QStringLiteral("หมดอายุแล้ว 3"),
                                QStringLiteral("น้อยกว่า 1 เดือน 4"), QStringLiteral("1-3 เดือน 5"),
                                QStringLiteral("3-6 เดือน 0")};
    QList<PosChip*> made;
    for (const QString& l : labels) {
        made << new PosChip(l, std::nullopt, row);
        chips->addWidget(made.last());
    }
    chips->addStretch(1);
    strip->setWidget(row);
    auto* box = new QVBoxLayout(window.get());
    box->addWidget(strip);
    showWindow(390, 200);

    for (PosChip* c : made) {
        SCOPED_TRACE(c->text().toStdString());
        EXPECT_FALSE(c->label()->isElided(c->label()->width()));
        EXPECT_GE(c->label()->width(), c->label()->sizeHint().width());
    }
    EXPECT_GT(strip->horizontalScrollBar()->maximum(), 0);

    // A counted chip grows with its count and stays whole.
    made[0]->setLabelText(QStringLiteral("ทุกเดือน 12,345"));
    QApplication::processEvents();
    EXPECT_FALSE(made[0]->label()->isElided(made[0]->label()->width()));

    const QString longLabel = QString(60, QChar(u'ก'));
    PosElidedLabel label(longLabel);
    label.setWholeTextUpTo(PosChip::kWholeLabelWidth);
    EXPECT_GT(label.sizeHint().width(), PosChip::kWholeLabelWidth);
    EXPECT_EQ(label.minimumSizeHint().width(), PosChip::kWholeLabelWidth);
}

}  // namespace
}  // namespace korvanta
