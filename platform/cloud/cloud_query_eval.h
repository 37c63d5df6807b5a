#pragma once
// Query evaluation over documents in memory, shared by the in-process
// server and the clients' caches so both answer in the same order.

#include <vector>

#include "platform/cloud/cloud_database.h"

namespace korvanta::platform::cloud_query {

struct Candidate {
    QString id;
    const CloudMap* data = nullptr;
};

// Throws CloudError invalid-argument for a query that cannot run (a cursor
// without a value for an ordered field).
void validate(const CloudQueryShape& query);

// Throws CloudError invalid-argument for a bad collection path, a limit
// outside [0, kMaxChangedLimit] or a cursor without an id.
inline constexpr int kMaxChangedLimit = 1000;
void validateChanged(const CloudChangedQuery& query);

// Indexes of the matching candidates in query order, after the cursor and
// within the limit.
std::vector<size_t> evaluate(const CloudQueryShape& query,
                             const std::vector<Candidate>& candidates);

}  // namespace korvanta::platform::cloud_query
