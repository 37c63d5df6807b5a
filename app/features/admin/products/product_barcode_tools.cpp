/*
 * Lays out one full-width button above a row of two, and sends each press to the callback the
 * caller supplied for it. The callbacks are moved into the buttons, so the widget keeps only the
 * pointer that setBusy needs.
 */
#include "app/features/admin/products/product_barcode_tools.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"

namespace korvanta {

namespace {

PosButton* toolButton(const char* name, const QString& text, PosButtonKind kind,
                      std::function<void()> action, QWidget* parent) {
    auto* b = new PosButton(kind, text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedHeight(BarcodeTools::kRowHeight);
    // The button owns the moved callback, and an empty one makes a press do nothing, since calling
    // an empty std::function would throw.
    b->setOnPressed([action = std::move(action)] {
        if (action) action();
    });
    return b;
}

}  // namespace

BarcodeTools::BarcodeTools(BarcodeToolActions actions, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("product_barcode_tools"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    generate_ = toolButton("product_barcode_generate", QStringLiteral("สร้างบาร์โค้ดอัตโนมัติ"),
                           PosButtonKind::outlined, std::move(actions.generate), this);
    v->addWidget(generate_);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(toolButton("product_barcode_scan", QStringLiteral("สแกน"),
                              PosButtonKind::outlined, std::move(actions.scan), this),
                   1);
    // Stretch 2 against the 1 before it gives this button about two thirds of the row.
    row->addWidget(toolButton("product_barcode_lookup", QStringLiteral("ค้นหาข้อมูลสินค้า"),
                              PosButtonKind::filled, std::move(actions.lookup), this),
                   2);
    v->addLayout(row);
}

// Scan and lookup stay enabled throughout.
void BarcodeTools::setBusy(bool busy) { generate_->setEnabled(!busy); }

}  // namespace korvanta
