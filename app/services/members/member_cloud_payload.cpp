/*
 * Reconciles two copies of a shop's member payload and works out what a merge changed. Both jobs
 * first load the raw arrays into Rows, which drops rows of other stores and keys the rest by id in
 * a stable order. The merge joins the histories, picks one winning row per member, then adds to
 * its balances the events that the winner's side has not recorded. The change function compares
 * the rows before and after, and collects the members they touch. The fingerprint skips Rows and
 * works on the raw fields. All of it is computed from the arguments, with no state kept between
 * calls.
 */
#include "app/services/members/member_cloud_payload.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/domain/models/member.h"
#include "platform/json/json.h"
#include "platform/time/date_time.h"

namespace korvanta {

namespace json = platform::json;
using platform::jsonText;
using platform::qstr;

namespace {

// Rows of one side by id, in first-seen order.
struct Rows {
    // The index stores positions in this vector, so rows are replaced in place or appended;
    // removing or reordering one would leave the index pointing at wrong rows.
    std::vector<std::pair<QString, Json>> list;
    QHash<QString, qsizetype> index;

    // A repeated id replaces the row but keeps its first position: putting a, b and then a again
    // leaves the order a, b, with a's second row.
    void put(const QString& id, Json row) {
        if (const auto it = index.constFind(id); it != index.cend()) {
            list[size_t(*it)].second = std::move(row);
            return;
        }
        index.insert(id, qsizetype(list.size()));
        list.emplace_back(id, std::move(row));
    }
    // The pointer leads into the vector, so a later put that appends may invalidate it. Callers
    // finish filling a Rows before they look anything up.
    const Json* find(const QString& id) const {
        const auto it = index.constFind(id);
        return it == index.cend() ? nullptr : &list[size_t(*it)].second;
    }
    bool contains(const QString& id) const { return index.contains(id); }
};

// A field holding JSON null still comes back as a pointer; callers that treat null as absent have
// to test for it.
const Json* fieldOf(const Json& payload, const char* name) {
    if (!payload.is_object()) return nullptr;
    const auto it = payload.find(name);
    return it == payload.end() ? nullptr : &*it;
}

// Missing and null both read as empty text. Other types are turned into text instead of being
// refused, so a numeric id can still serve as a key.
QString textOf(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return {};
    if (it->is_string()) return qstr(it->get<std::string>());
    return platform::jsonTextForm(*it);
}

// One malformed element fails the whole side, so a merge never goes ahead on part of a list. When
// an id occurs twice, the later row is kept.
Rows rows(const Json& payload, const char* name, const QString& storeId) {
    Rows out;
    const Json* field = fieldOf(payload, name);
    if (!field) return out;
    const QString fieldName = QLatin1String(name);
    // An absent field gives no rows, but one that is present as null is refused here like any
    // other value that is not a list.
    if (!field->is_array())
        throw platform::FormatError(QStringLiteral("รูปแบบข้อมูลสมาชิก ") + fieldName +
                                    QStringLiteral(" ไม่ถูกต้อง"));
    const std::string store = storeId.toStdString();
    for (const Json& element : *field) {
        if (!element.is_object())
            throw platform::FormatError(QStringLiteral("รูปแบบรายการ ") + fieldName +
                                        QStringLiteral(" ไม่ถูกต้อง"));
        // A row without a store id is taken as this store's. A foreign row is skipped before its
        // id is looked at, so a missing id there raises no error.
        if (const auto it = element.find("storeId"); it != element.end() && !it->is_null()) {
            if (!it->is_string() || it->get_ref<const std::string&>() != store) continue;
        }
        const QString id = textOf(element, "id");
        if (id.isEmpty())
            throw platform::FormatError(QStringLiteral("รายการ ") + fieldName +
                                        QStringLiteral(" ไม่มีรหัส"));
        Json copy = element;
        // The id is stamped on every kept row, so a row that lacked it and one that carried it do
        // not count as different in sameValue.
        copy["storeId"] = jsonText(storeId);
        out.put(id, std::move(copy));
    }
    return out;
}

// Local rows, then the cloud's over them.
Rows mergedHistory(const Rows& cloud, const Rows& local) {
    // With e1, e2 local and e2, e3 in the cloud, the result is e1, e2, e3, where e2 holds the
    // cloud's content in the local position.
    Rows out = local;
    for (const auto& [id, row] : cloud.list) out.put(id, row);
    return out;
}

qint64 wholePoints(const Json& map, const char* key) { return json::intFromNumberOr(map, key, 0); }

// Amounts are summed as whole satang to avoid drift in fractions. Rounding matters: 0.29 * 100
// gives slightly less than 29 in a double, and truncation would lose a satang.
qint64 satang(const Json& map, const char* key) {
    const double baht = json::numberOr(map, key, 0);
    const double scaled = baht * 100.0;
    // Beyond this a double no longer holds whole satang exactly.
    if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e15)
        throw platform::FormatError(QLatin1String(key) + QStringLiteral(": ยอดเงินไม่ถูกต้อง"));
    return std::llround(scaled);
}

// An unreadable time counts the same as no time, which makes that side lose to one with a readable
// time.
std::optional<platform::DateTime> updatedAtOf(const Json* row) {
    if (!row) return std::nullopt;
    return platform::DateTime::tryParse(textOf(*row, "updatedAt"));
}

// Adds to the list without repeating entries, so calling it for both rows in turn gives their
// union, with the first row's hashes in front.
void appendHashes(const Json* row, QStringList& out) {
    if (!row) return;
    const auto it = row->find("pointCardHashes");
    if (it == row->end() || !it->is_array()) return;
    for (const Json& h : *it) {
        if (!h.is_string()) continue;
        const QString text = qstr(h.get<std::string>());
        if (!out.contains(text)) out.append(text);
    }
}

// The positions of each member's events in rows, in order.
QHash<QString, QList<qsizetype>> eventsByMember(const Rows& rows) {
    // Events without a memberId gather under the empty text. No member picks them up in the merge,
    // because rows() refuses empty ids.
    QHash<QString, QList<qsizetype>> out;
    for (size_t i = 0; i < rows.list.size(); ++i)
        out[textOf(rows.list[i].second, "memberId")].append(qsizetype(i));
    return out;
}

Json rowsArray(const Rows& rows) {
    Json out = Json::array();
    for (const auto& [id, row] : rows.list) out.push_back(row);
    return out;
}

// Objects are rebuilt with sorted keys; lists become sorted lists of their elements' texts, so [2,
// 1] and [1, 2] come out alike. The result is meant for comparing and no longer has the payload's
// shape.
Json canonical(const Json& value) {
    if (value.is_object()) {
        std::vector<std::pair<QString, const Json*>> items;
        items.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            items.emplace_back(qstr(it.key()), &it.value());
        std::sort(items.begin(), items.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        Json out = Json::object();
        for (const auto& [key, v] : items) out[key.toStdString()] = canonical(*v);
        return out;
    }
    if (value.is_array()) {
        QStringList texts;
        texts.reserve(qsizetype(value.size()));
        for (const Json& element : value) texts.append(platform::jsonDump(canonical(element)));
        std::sort(texts.begin(), texts.end());
        Json out = Json::array();
        for (const QString& t : texts) out.push_back(jsonText(t));
        return out;
    }
    return value;
}

// Equal values whatever the order of their maps' keys: the cloud need not
// keep it.
bool sameValue(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        // With equal sizes, finding each key of a in b is enough to show that the key sets match.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !sameValue(it.value(), *other)) return false;
        }
        return true;
    }
    // List order counts here, unlike in canonical: the same card hashes in another order make the
    // row a changed one.
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameValue(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

}  // namespace

QString memberBalanceConflictMessage() {
    return QStringLiteral("ยอดสมาชิกไม่พอหลังรวมรายการจากหลายเครื่อง");
}

Json mergeMemberCloudPayload(const QString& storeId, const Json& cloud, const Json& local) {
    // All six lists are parsed before anything is merged, so a malformed one on either side throws
    // up front.
    const Rows cloudMembers = rows(cloud, "members", storeId);
    const Rows localMembers = rows(local, "members", storeId);
    const Rows cloudPoints = rows(cloud, "pointsHistory", storeId);
    const Rows localPoints = rows(local, "pointsHistory", storeId);
    const Rows cloudCredit = rows(cloud, "creditHistory", storeId);
    const Rows localCredit = rows(local, "creditHistory", storeId);

    // Deletions and aliases are taken from the cloud side alone; the local payload's own lists are
    // not read.
    QStringList deleted;
    if (const Json* ids = fieldOf(cloud, "deletedMemberIds"); ids && ids->is_array()) {
        for (const Json& id : *ids)
            if (id.is_string() && !deleted.contains(qstr(id.get<std::string>())))
                deleted.append(qstr(id.get<std::string>()));
    }
    const QSet<QString> deletedSet(deleted.begin(), deleted.end());
    Json aliases = Json::object();
    if (const Json* a = fieldOf(cloud, "memberAliases"); a && a->is_object()) aliases = *a;

    const Rows points = mergedHistory(cloudPoints, localPoints);
    const Rows credit = mergedHistory(cloudCredit, localCredit);

    // Each member's events, in history order: one pass over the histories
    // instead of one per member.
    const QHash<QString, QList<qsizetype>> pointsOf = eventsByMember(points);
    const QHash<QString, QList<qsizetype>> creditOf = eventsByMember(credit);

    QStringList ids;
    for (const auto& [id, row] : cloudMembers.list) ids.append(id);
    for (const auto& [id, row] : localMembers.list)
        if (!cloudMembers.contains(id)) ids.append(id);

    Json members = Json::array();
    Json memberIds = Json::array();
    for (const QString& id : std::as_const(ids)) {
        // A deleted member stays out even if the local side still has its row. Its events remain
        // in the merged histories.
        if (deletedSet.contains(id)) continue;
        const Json* cloudRow = cloudMembers.find(id);
        const Json* localRow = localMembers.find(id);
        const auto cloudAt = updatedAtOf(cloudRow);
        const auto localAt = updatedAtOf(localRow);
        // Local wins with a later time, or with a readable time against none. Local 10:05 beats
        // cloud 10:00, while equal times, or a local row without a time, leave the cloud's row in
        // place.
        const bool localWins =
            localRow && (!cloudRow || (localAt && (!cloudAt || *cloudAt < *localAt)));
        // Each id came from one of the two lists, so cloudRow is set whenever localWins is false.
        const Json& winner = localWins ? *localRow : *cloudRow;
        // The winner's balance already includes the events of its own side. These sets must follow
        // the same side, or an event would be counted twice or left out.
        const Rows& seenPoints = localWins ? localPoints : cloudPoints;
        const Rows& seenCredit = localWins ? localCredit : cloudCredit;

        // Events contribute their difference, not their final balance. If the winner has 100
        // points and an unseen event went from 80 to 95, the result is 100 + 15 = 115.
        qint64 pointsValue = wholePoints(winner, "points");
        for (const qsizetype i : pointsOf.value(id)) {
            const auto& [eventId, event] = points.list[size_t(i)];
            if (seenPoints.contains(eventId)) continue;
            qint64 change = 0;
            // A balance past the 64-bit range is refused, never wrapped.
            if (__builtin_sub_overflow(wholePoints(event, "after"), wholePoints(event, "before"),
                                       &change) ||
                __builtin_add_overflow(pointsValue, change, &pointsValue))
                throw platform::FormatError(QStringLiteral("points: ยอดแต้มไม่ถูกต้อง"));
        }
        qint64 creditSatang = satang(winner, "creditBalance");
        for (const qsizetype i : creditOf.value(id)) {
            const auto& [eventId, event] = credit.list[size_t(i)];
            if (seenCredit.contains(eventId)) continue;
            creditSatang += satang(event, "after") - satang(event, "before");
        }
        // Two tills can each spend the same balance: 50 left on the winner and an unseen event
        // from 80 to 20 give -10. The whole merge is then refused, not just this member.
        if (pointsValue < 0 || creditSatang < 0)
            throw platform::StateError(memberBalanceConflictMessage());

        // Hashes are joined from both rows, since taking the winner's alone would drop a card
        // known to the losing side.
        QStringList hashes;
        appendHashes(cloudRow, hashes);
        appendHashes(localRow, hashes);
        Json row = winner;
        row["pointCardHashes"] = platform::jsonTextList(hashes);
        row["points"] = pointsValue;
        row["creditBalance"] = platform::jsonDouble(double(creditSatang) / 100.0);
        row["cloudSynced"] = true;
        // The round trip through the model gives the stored row the form Member writes, whichever
        // side it came from.
        members.push_back(Member::fromJson(row).toJson());
        memberIds.push_back(jsonText(id));
    }

    Json out = Json::object();
    out["members"] = std::move(members);
    out["memberIds"] = std::move(memberIds);
    out["deletedMemberIds"] = platform::jsonTextList(deleted);
    out["memberAliases"] = std::move(aliases);
    out["pointsHistory"] = rowsArray(points);
    out["creditHistory"] = rowsArray(credit);
    return out;
}

Json memberCloudChange(const QString& storeId, const Json& before, const Json& merged,
                       int maxMembers) {
    const Rows oldMembers = rows(before, "members", storeId);
    const Rows newMembers = rows(merged, "members", storeId);
    const Rows oldPoints = rows(before, "pointsHistory", storeId);
    const Rows newPoints = rows(merged, "pointsHistory", storeId);
    const Rows oldCredit = rows(before, "creditHistory", storeId);
    const Rows newCredit = rows(merged, "creditHistory", storeId);
    QSet<QString> touched;
    // This walks the merged rows, so a member that disappeared is not noticed here; removals show
    // through the deletion data compared below.
    for (const auto& [id, row] : newMembers.list) {
        const Json* was = oldMembers.find(id);
        if (!was || !sameValue(*was, row)) touched.insert(id);
    }
    // Events are matched by id alone, so a new id touches its member and differing content under a
    // known id does not.
    auto eventsTouch = [&touched](const Rows& now, const Rows& was) {
        for (const auto& [id, row] : now.list)
            if (!was.contains(id)) touched.insert(textOf(row, "memberId"));
    };
    eventsTouch(newPoints, oldPoints);
    eventsTouch(newCredit, oldCredit);
    // Absent and null both become the fallback, so a list going from missing to empty is not
    // reported as a change.
    auto listOf = [](const Json& payload, const char* name, Json fallback) {
        const Json* v = fieldOf(payload, name);
        return v && !v->is_null() ? *v : fallback;
    };
    const Json deleted = listOf(merged, "deletedMemberIds", Json::array());
    const Json aliases = listOf(merged, "memberAliases", Json::object());
    const bool deletionsMoved =
        !sameValue(deleted, listOf(before, "deletedMemberIds", Json::array())) ||
        !sameValue(aliases, listOf(before, "memberAliases", Json::object()));
    Json out = Json::object();
    if (touched.isEmpty() && !deletionsMoved) return out;
    // With a limit of 200, 200 touched members are still listed and 201 give just the "full" mark,
    // without rows, events or deletion data.
    if (touched.size() > maxMembers) {
        out["full"] = true;
        return out;
    }
    Json members = Json::array();
    for (const auto& [id, row] : newMembers.list)
        if (touched.contains(id)) members.push_back(row);
    // A touched member with 40 old events and one new one contributes all 41. A member without a
    // merged row can still have events here.
    auto eventsOf = [&touched](const Rows& events) {
        Json list = Json::array();
        for (const auto& [id, row] : events.list)
            if (touched.contains(textOf(row, "memberId"))) list.push_back(row);
        return list;
    };
    out["members"] = std::move(members);
    out["pointsHistory"] = eventsOf(newPoints);
    out["creditHistory"] = eventsOf(newCredit);
    out["deletedMemberIds"] = deleted;
    out["memberAliases"] = aliases;
    return out;
}

// The text covers the raw fields, with no filtering by store. "memberIds" is left out, and a null
// field reads the same as an absent one.
QString memberPayloadFingerprint(const Json& payload) {
    Json content = Json::object();
    for (const char* name : {"members", "pointsHistory", "creditHistory", "deletedMemberIds"}) {
        const Json* v = fieldOf(payload, name);
        content[name] = v && !v->is_null() ? *v : Json::array();
    }
    const Json* aliases = fieldOf(payload, "memberAliases");
    content["memberAliases"] = aliases && !aliases->is_null() ? *aliases : Json::object();
    return platform::jsonDump(canonical(content));
}

}  // namespace korvanta
