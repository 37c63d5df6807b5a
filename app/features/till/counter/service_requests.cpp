/*
 * Adds a request to the front of the till's log and passes its customer details to the contact
 * store. The log is written first and its failure reaches the caller, while a standard exception
 * from the contact step is only logged, so a request is kept even if the contact is not.
 */
#include "app/features/till/counter/service_requests.h"

#include "app/features/till/till_cells.h"
#include "app/services/books/service_contact_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

void appendServiceRequest(platform::ProviderContainer& cells, ServiceRequestRecord record) {
    const platform::DateTime now = cells.engine()->clock().now();
    QList<ServiceRequestRecord> next;
    // A reference to the list in the cell, so the new list is completed from it before set
    // replaces it. One now judges the expiry of each older record.
    const QList<ServiceRequestRecord>& older = cells.read(serviceRequestsProvider);
    next.reserve(older.size() + 1);
    next.append(record);
    for (const ServiceRequestRecord& r : older) next.append(r.piiExpired(now) ? r.clearedPii() : r);
    cells.set(serviceRequestsProvider, std::move(next));

    ServiceContact contact;
    contact.storeId = record.storeId;
    contact.kind = record.kind;
    contact.updatedAt = record.createdAt;
    contact.customerName = record.customerName;
    contact.nationalId = record.nationalId;
    contact.phone = record.phone;
    contact.bankName = record.bankName;
    contact.accountNo = record.accountNo;
    contact.accountName = record.accountName;
    contact.billRef = record.billRef;
    // Guards only the start of the call; the work itself runs detached, and addToCart does not
    // wait for it.
    try {
        platform::detach(cells.read(serviceContactStoreProvider).remember(std::move(contact)),
                         QStringLiteral("service contact remember"));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("service contact remember failed: ") +
                           platform::errorTypeName(e));
    }
}

}  // namespace korvanta
