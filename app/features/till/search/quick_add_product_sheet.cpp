#include "app/features/till/search/quick_add_product_sheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_spinner.h"
#include "platform/state/engine_context.h"

namespace korvanta {

QString QuickAddMargin::text() const { return QString(); }

std::optional<QuickAddMargin> quickAddMargin(double, double) { return std::nullopt; }

double quickAddAmount(const QString&) { return 0; }

Product quickAddProduct(const QuickAddEntry& entry) {
    Product p;
    p.id = entry.id;
    return p;
}

QuickAddProductSheet::QuickAddProductSheet(platform::EngineContext& ctx, QString barcode,
                                           QWidget* parent)
    : QWidget(parent), ctx_(ctx), barcode_(barcode.trimmed()) {}

QuickAddProductSheet::~QuickAddProductSheet() = default;

void QuickAddProductSheet::lookup() {}
void QuickAddProductSheet::save() {}
void QuickAddProductSheet::showEvent(QShowEvent* event) { QWidget::showEvent(event); }
bool QuickAddProductSheet::eventFilter(QObject* watched, QEvent* event) {
    return QWidget::eventFilter(watched, event);
}
QCoro::Task<void> QuickAddProductSheet::runLookup(QPointer<QuickAddProductSheet>) { co_return; }
QCoro::Task<void> QuickAddProductSheet::loadPicture(QPointer<QuickAddProductSheet>, QString) {
    co_return;
}
void QuickAddProductSheet::lookupDone(std::optional<CentralProduct>) {}
void QuickAddProductSheet::refreshStatus() {}
void QuickAddProductSheet::refreshMargin() {}
void QuickAddProductSheet::notice(const QString&) {}

QCoro::Task<std::optional<Product>> openQuickAddProductSheet(QWidget*, QString) {
    co_return std::nullopt;
}

}  // namespace korvanta
