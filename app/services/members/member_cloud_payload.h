#pragma once
// The shop's member document ("shopMembers/<storeId>") as a payload of six
// fields, and the merge of a device's payload into the cloud's copy. Member
// balances are reconciled from the event histories: the newer row wins for
// its fields, then every event the winning copy has not seen is applied.

#include <QString>

#include "platform/json/json_fwd.h"

namespace korvanta {

using platform::Json;

// The merged payload with exactly "members", "memberIds",
// "deletedMemberIds", "memberAliases", "pointsHistory" and "creditHistory".
// Pure. FormatError for a malformed side, StateError when a merged balance
// would fall below zero.
Json mergeMemberCloudPayload(const QString& storeId, const Json& cloud, const Json& local);

// Canonical text of the member content (members, histories, deletion data):
// equal for payloads that differ only in the order of rows, keys or list
// elements, or in fields outside that content.
QString memberPayloadFingerprint(const Json& payload);

// What a write changed in the shop's member document, for the other tills:
// the merged rows of every member whose row or events changed from before
// to merged, with all of those members' events (a balance is reconciled
// from them), and the merged deletion data. Empty (no "members" field) when
// nothing changed; {"full": true} when more than maxMembers members changed,
// so that the tills read the whole document instead. Pure.
Json memberCloudChange(const QString& storeId, const Json& before, const Json& merged,
                       int maxMembers);

// "ยอดสมาชิกไม่พอหลังรวมรายการจากหลายเครื่อง"
QString memberBalanceConflictMessage();

}  // namespace korvanta
