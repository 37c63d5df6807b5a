#pragma once
// The lists the printer settings pick a device or an endpoint from: one
// framed row per choice; a tap closes the list with that row's value.

#include <QList>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_theme.h"
#include "platform/router/route.h"

namespace korvanta {

template <typename T>
struct PrinterChoiceRow {
    MaterialIcon icon;
    QString title;
    QString subtitle;
    T value;
};

// The list's body for the selection page; rows are named namePrefix + n,
// head (taken over) sits above them.
template <typename T>
QWidget* printerChoiceList(QWidget* page, const QList<PrinterChoiceRow<T>>& rows,
                           const QString& namePrefix, QWidget* head = nullptr) {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(6);
    if (head) col->addWidget(head);
    int n = 0;
    for (const PrinterChoiceRow<T>& row : rows) {
        PosRecordTileOptions options;
        options.framed = true;
        options.leading = materialIconLabel(row.icon, PosTheme::color(PosColors::crimson), 22);
        options.titleText = row.title;
        options.subtitleText = row.subtitle;
        options.threeLine = row.subtitle.contains(QLatin1Char('\n'));
        const T value = row.value;
        options.onTap = [page, value] {
            if (platform::Route* route = platform::Route::of(page))
                route->close(platform::RouteResult(value));
        };
        auto* tile = new PosRecordTile(options);
        tile->setObjectName(namePrefix + QString::number(n++));
        col->addWidget(tile);
    }
    col->addStretch(1);
    return body;
}

}  // namespace korvanta
