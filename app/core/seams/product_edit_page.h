#pragma once
// The product editor as the till's pencil, the expiry report and the
// product list open it. The editor's module installs its opener at start-up
// (ProductEditorOpener); opening without one is a StateError.

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

#include "app/domain/models/product.h"

class QWidget;

namespace korvanta {

// An engine service: how this engine opens the editor.
struct ProductEditorOpener {
    std::function<QCoro::Task<bool>(QWidget* context, std::optional<Product> product)> open;
};

// Opens the editor for product (none: a new product) above context; true
// after a save or a delete, false when the user went back.
QCoro::Task<bool> openProductEditPage(QWidget* context, std::optional<Product> product);

}  // namespace korvanta
