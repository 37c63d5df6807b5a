/*
 * Merges two maps of ledger entries into one and builds or inspects single entries. Each map is
 * walked in turn, base before overlay, and every entry is checked against its key and shop before
 * it is moved into the result, so a later one replaces an earlier one under the same key. Entries
 * of the wrong shape are skipped, while an unreadable record throws out of the whole merge. The
 * functions keep no state between calls.
 */
#include "app/services/books/ledger_entries.h"

#include "platform/errors/errors.h"

namespace korvanta {

using platform::Json;

namespace {

bool isText(const Json& v, const std::string& text) {
    // The reference avoids copying the string, which matters because this runs several times for
    // each entry of a map.
    return v.is_string() && v.get_ref<const std::string&>() == text;
}

bool fieldIs(const Json& map, const char* key, const std::string& text) {
    const auto it = map.find(key);
    return it != map.end() && isText(*it, text);
}

// Whether the entry under key may be taken; throws for an unreadable
// record.
bool acceptable(const LedgerRecordKind& kind, const std::string& key, const Json& entry,
                const std::string& store, const Json* known) {
    if (!entry.is_object()) return false;
    if (!fieldIs(entry, "storeId", store) || !fieldIs(entry, "id", key)) return false;
    // Tested before the record is looked for, since a tombstone carries none and would otherwise
    // be skipped, letting a deleted record stay live.
    if (isLedgerTombstone(entry)) return true;
    const auto record = entry.find(kind.field);
    if (record == entry.end() || !record->is_object()) return false;
    // The record repeats the shop and id of its entry, and both pairs must agree with the key and
    // shop of the merge.
    if (!fieldIs(*record, "storeId", store) || !fieldIs(*record, "id", key)) return false;
    // Comparing is far cheaper than reading, and most of a cloud map is what
    // this device merged before.
    if (known) {
        const auto before = known->find(key);
        // The whole entry must be equal, revision included. A change in any field sends the record
        // to the reader again.
        if (before != known->end() && *before == entry) return true;
    }
    // Called only for the exception it may throw; what it reads is not kept.
    kind.read(*record);
    return true;
}

// Empties the accepted values out of map, so the caller must not use it afterwards. Null counts as
// no entries.
void takeInto(const LedgerRecordKind& kind, Json& out, Json&& map, const std::string& store,
              const Json* known) {
    if (map.is_null()) return;
    if (!map.is_object())
        throw platform::FormatError(
            QStringLiteral("%1 entries: expected map, got %2")
                .arg(QLatin1String(kind.field), QLatin1String(platform::jsonTypeName(map))));
    for (auto it = map.begin(); it != map.end(); ++it)
        if (acceptable(kind, it.key(), it.value(), store, known))
            out[it.key()] = std::move(it.value());
}

}  // namespace

// An overlay entry that is skipped does not disturb the base entry under its key. An accepted one
// replaces it even with an older revision, and a live overlay entry also replaces a tombstone. The
// storeId is compared as exact text, so it must be spelled as in the entries.
Json mergeLedgerEntries(const LedgerRecordKind& kind, const QString& storeId, Json base,
                        Json overlay, const Json* known) {
    const std::string store = storeId.toStdString();
    Json out = Json::object();
    takeInto(kind, out, std::move(base), store, known);
    takeInto(kind, out, std::move(overlay), store, known);
    return out;
}

Json liveLedgerEntry(const LedgerRecordKind& kind, const QString& id, const QString& storeId,
                     const QString& revision, Json record) {
    Json e = Json::object();
    e["id"] = platform::jsonText(id);
    e["storeId"] = platform::jsonText(storeId);
    e["deleted"] = false;
    e["revision"] = platform::jsonText(revision);
    e[kind.field] = std::move(record);
    return e;
}

Json ledgerTombstone(const QString& id, const QString& storeId, const QString& revision) {
    Json e = Json::object();
    e["id"] = platform::jsonText(id);
    e["storeId"] = platform::jsonText(storeId);
    e["deleted"] = true;
    e["revision"] = platform::jsonText(revision);
    return e;
}

// A missing field, the text "true" or the number 1 all leave the entry live.
bool isLedgerTombstone(const Json& entry) {
    const auto it = entry.find("deleted");
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

// A missing revision and one that is not text both give empty text, so two such entries compare as
// equal.
QString ledgerRevision(const Json& entry) {
    const auto it = entry.find("revision");
    if (it == entry.end() || !it->is_string()) return {};
    return platform::qstr(it->get<std::string>());
}

}  // namespace korvanta
