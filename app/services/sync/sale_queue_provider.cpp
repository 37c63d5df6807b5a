/*
 * Builds the engine's sale queue with a callback that pulls a shop's sales from the cloud, and
 * starts loading the history before handing the queue over.
 */
#include "app/services/sync/sale_queue_provider.h"

#include "app/core/providers/app_cells.h"
#include "app/services/sync/sale_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {

const platform::StoreProvider<MemorySaleQueue> saleQueueProvider{
    "saleQueue", [](platform::Ref& ref) {
        platform::EngineContext* engine = &ref.engine();
        auto queue = std::make_unique<MemorySaleQueue>(*engine, [engine](QString storeId) {
            return SaleCloudSync::pull(*engine, std::move(storeId));
        });
        // Told once: the damaged text is moved aside, so the next start
        // does not find it again.
        platform::Ref r = ref;
        // The queue is both sender and context, so the connection ends with it.
        QObject::connect(queue.get(), &MemorySaleQueue::damagedHistoryFound, queue.get(), [r] {
            if (r.mounted())
                r.set(tillFlashMessageProvider,
                      std::optional<QString>(MemorySaleQueue::damagedHistoryNotice()));
        });
        const SessionPtr session = ref.read(sessionProvider);
        const QString storeId = session ? session->storeId : QStringLiteral("store_live");
        // Stays below the connect above: a QCoro task runs at once up to its first suspension, so
        // damage found that early still reaches the handler.
        platform::detach(queue->hydrate(storeId), QStringLiteral("sale history hydrate"));
        return queue;
    }};

}  // namespace korvanta
