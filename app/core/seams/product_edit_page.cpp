/*
 * Opens the product editor through the opener found in the widget's engine and hands back its
 * answer.
 */
#include "app/core/seams/product_edit_page.h"

#include <QWidget>

#include "platform/errors/errors.h"
#include "platform/state/engine_context.h"

namespace korvanta {

QCoro::Task<bool> openProductEditPage(QWidget* context, std::optional<Product> product) {
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    const ProductEditorOpener* opener = ctx ? ctx->find<ProductEditorOpener>() : nullptr;
    // In a coroutine the throw is kept in the task, so the caller meets it on co_await.
    if (!opener || !opener->open)
        throw platform::StateError(QStringLiteral("the product editor is not registered"));
    co_return co_await opener->open(context, std::move(product));
}

}  // namespace korvanta
