#pragma once
// The shop's expense records. The expense module provides the real store;
// until then a pull does nothing and reports success.

#include <QCoro/QCoroTask>
#include <QString>

namespace korvanta {

struct ExpensePullResult {
    bool ok = true;
    QString message;  // Thai text for the user; empty on success
};

class ExpenseStore {
public:
    static QCoro::Task<ExpensePullResult> pullFromCloud(QString storeId);
};

}  // namespace korvanta
