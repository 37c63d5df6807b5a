#include "app/core/seams/product_edit_page.h"

#include "platform/log/log.h"

namespace korvanta {

QCoro::Task<void> openProductEditPage(QWidget*, Product) {
    platform::debugLog(QStringLiteral("ProductEditPage not available yet"));
    co_return;
}

}  // namespace korvanta
