#pragma once
// What the product editor's photo and barcode buttons open: the picker, the
// crop page and the scanner (the real ones unless a test swaps them).

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "app/services/media/product_image_codec.h"

class QWidget;

namespace korvanta {

struct ProductEditMedia {
    std::function<QCoro::Task<std::optional<ProductImageResult>>(QWidget*, ProductImageSource)>
        pick;
    std::function<QCoro::Task<std::optional<ProductImageResult>>(QWidget*, QByteArray)> crop;
    std::function<QCoro::Task<std::optional<QString>>(QWidget*)> scan;

    static ProductEditMedia standard();
};

}  // namespace korvanta
