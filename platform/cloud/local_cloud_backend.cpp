/*
 * Keeps documents in memory, grouped by collection, and writes each commit to a SQLite file first
 * when one was opened. The public commit calls all end in commitAs, which compares read versions,
 * stages the writes, checks sizes, calls persist and then updates memory and calls the observers.
 * Reads are answered from memory; the file's rows are loaded once, in openFile. version_ ties the
 * parts together: one commit stamps the same new number on its documents, its change entries and
 * its applied record, and version_ moves on after persist has succeeded.
 */
#include "platform/cloud/local_cloud_backend.h"

#include <sqlite3.h>

#include <algorithm>

#include "platform/cloud/cloud_query_eval.h"
#include "platform/cloud/cloud_stored_form.h"
#include "platform/json/json.h"

namespace korvanta::platform {

namespace {

// ---- SQLite --------------------------------------------------------------------

struct Statement {
    sqlite3_stmt* s = nullptr;
    // A throw here skips the destructor, but nothing leaks: SQLite leaves s null when preparing
    // fails. The message must be taken from db at once, as a later call on the same connection
    // would replace it.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            throw CloudError(
                CloudErrorCode::Unavailable,
                QStringLiteral("Local cloud store: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    }
    ~Statement() { sqlite3_finalize(s); }
    // A copy would finalize the same sqlite3_stmt twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};

// Runs one or more statements separated by semicolons and stops at the first that fails; it
// discards result rows, so reads go through Statement instead.
void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The text is copied into a QString before it is freed, because SQLite allocated err and
        // the exception outlives it.
        const QString msg = QString::fromUtf8(err ? err : "error");
        sqlite3_free(err);
        throw CloudError(CloudErrorCode::Unavailable,
                         QStringLiteral("Local cloud store: %1").arg(msg));
    }
}

// Every write is checked on the client and again on the server: one look
// at each value's kind, and no call for a plain value.
bool mayHoldServerTimestamp(CloudValueType t) {
    return t == CloudValueType::ServerTimestamp || t == CloudValueType::List ||
           t == CloudValueType::Map;
}

// inList stays true once a list has been entered, even through maps inside it. For a field value
// [{t: timestamp}] the list passes true to the map, the map passes it on, and the timestamp
// answers true; for {t: timestamp} with inList false the answer is false.
bool containsServerTimestampInList(const CloudValue& v, bool inList) {
    switch (v.type()) {
        case CloudValueType::ServerTimestamp:
            return inList;
        case CloudValueType::List:
            for (const auto& e : v.toList())
                if (mayHoldServerTimestamp(e.type()) && containsServerTimestampInList(e, true))
                    return true;
            return false;
        case CloudValueType::Map:
            for (const auto& [k, e] : v.toMap())
                if (mayHoldServerTimestamp(e.type()) && containsServerTimestampInList(e, inList))
                    return true;
            return false;
        default:
            return false;
    }
}

// Looks through nested maps but not into lists, because validateWrite refuses a timestamp there.
// It lets resolveServerTimestamps leave maps without one uncopied.
bool hasServerTimestamp(const CloudValue& v) {
    if (v.isServerTimestamp()) return true;
    if (v.isMap())
        for (const auto& [k, e] : v.toMap())
            if (hasServerTimestamp(e)) return true;
    return false;
}

// Replaces timestamp placeholders in place at any map depth. Lists are passed over, so the data
// must have gone through validateWrite first, or a placeholder inside a list would stay in the
// stored document.
void resolveServerTimestamps(CloudMap& m, const CloudValue& serverTime) {
    for (qsizetype i = 0; i < m.size(); ++i) {
        const CloudValue& v = m.valueAt(i);
        if (v.isServerTimestamp()) {
            m.set(m.keyAt(i), serverTime);
        } else if (v.isMap() && hasServerTimestamp(v)) {
            // The nested map is changed on a copy and then set back under its key, since v is a
            // const view into m.
            CloudValue copy = v;
            resolveServerTimestamps(copy.map(), serverTime);
            m.set(m.keyAt(i), std::move(copy));
        }
    }
}

// Works on a copy so that the caller's write keeps its placeholders and can be applied again with
// another server time.
CloudMap resolved(const CloudMap& data, const CloudValue& serverTime) {
    CloudMap m = data;
    resolveServerTimestamps(m, serverTime);
    return m;
}

}  // namespace

// ---- backend ---------------------------------------------------------------------

LocalCloudBackend::LocalCloudBackend(const Clock& clock) : clock_(clock) {}

LocalCloudBackend::LocalCloudBackend(const Clock& clock, const QString& sqliteFile)
    : clock_(clock) {
    // If this throws, the destructor does not run, so openFile closes the handle itself on each of
    // its failure paths.
    openFile(sqliteFile);
}

LocalCloudBackend::~LocalCloudBackend() {
    if (db_) sqlite3_close(db_);
}

void LocalCloudBackend::openFile(const QString& file) {
    if (sqlite3_open_v2(file.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails; it carries the error text
        // and still has to be closed. The null case is for when no handle could be allocated.
        const QString msg =
            db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("cannot open");
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        throw CloudError(CloudErrorCode::Unavailable,
                         QStringLiteral("Local cloud store: %1").arg(msg));
    }
    try {
        // Runs on every open: IF NOT EXISTS leaves the tables of an existing file as they are. The
        // key (client, sequence) holds one row per applied commit.
        exec(db_,
             "PRAGMA journal_mode=WAL;"
             "CREATE TABLE IF NOT EXISTS cloud_documents ("
             " path TEXT PRIMARY KEY NOT NULL,"
             " version INTEGER NOT NULL,"
             " updated_us INTEGER NOT NULL,"
             " body BLOB NOT NULL);"
             "CREATE TABLE IF NOT EXISTS cloud_applied ("
             " client TEXT NOT NULL,"
             " sequence INTEGER NOT NULL,"
             " version INTEGER NOT NULL,"
             " PRIMARY KEY (client, sequence));");
        // Both statements live inside the try block, so unwinding finalizes them before the
        // handler closes the connection; sqlite3_close refuses while a statement is still open.
        Statement st(db_, "SELECT path, version, updated_us, body FROM cloud_documents");
        int rc;
        while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
            const QString path =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0)));
            Stored doc;
            doc.version = quint64(sqlite3_column_int64(st.s, 1));
            doc.updatedUs = sqlite3_column_int64(st.s, 2);
            // Copies the bytes out of the row, as SQLite's column memory is valid only until the
            // next step on the statement.
            const QByteArray body(static_cast<const char*>(sqlite3_column_blob(st.s, 3)),
                                  sqlite3_column_bytes(st.s, 3));
            doc.data = cloud_stored::decodeMap(body);
            // version_ ends at the highest number found in either table, so the next commit gets a
            // larger one. With documents at 3 and 7 and an applied commit at 9, it becomes 9 and
            // the next commit is 10.
            version_ = std::max(version_, doc.version);
            collections_[cloud_path::parentOf(path)][cloud_path::lastSegment(path)] =
                std::move(doc);
        }
        // The loop also ends on a read error. Without this check a partly read table would pass
        // for the whole store.
        if (rc != SQLITE_DONE)
            throw CloudError(CloudErrorCode::DataLoss,
                             QStringLiteral("Local cloud store: %1")
                                 .arg(QString::fromUtf8(sqlite3_errmsg(db_))));
        // Version order is commit order, and appliedOrder_ must be filled oldest first because
        // appliedToForget takes entries from its front.
        Statement ap(db_, "SELECT client, sequence, version FROM cloud_applied ORDER BY version");
        // When a kept commit was applied is not stored: counted from now.
        const qint64 loadedUs = clock_.nowUtc().toUtc().micros();
        while ((rc = sqlite3_step(ap.s)) == SQLITE_ROW) {
            const QString client =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(ap.s, 0)));
            const quint64 sequence = quint64(sqlite3_column_int64(ap.s, 1));
            const quint64 version = quint64(sqlite3_column_int64(ap.s, 2));
            applied_[client][sequence] = AppliedCommit{version, loadedUs};
            appliedOrder_.push_back(AppliedKey{loadedUs, client, sequence});
            version_ = std::max(version_, version);
        }
        if (rc != SQLITE_DONE)
            throw CloudError(CloudErrorCode::DataLoss,
                             QStringLiteral("Local cloud store: %1")
                                 .arg(QString::fromUtf8(sqlite3_errmsg(db_))));
        // What changed before this run is not known.
        prunedBelow_ = version_ + 1;
    } catch (...) {
        // Setting db_ to null matters as much as closing it: persist and the destructor both take
        // a non-null db_ for an open connection.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

// Splits the path in the same way as openFile and commitAs do when they store, so all three must
// agree on the keys. The pointer leads into collections_ and ends with the erasing of that
// document; null means the document is missing.
const LocalCloudBackend::Stored* LocalCloudBackend::find(const QString& path) const {
    const auto c = collections_.find(cloud_path::parentOf(path));
    if (c == collections_.end()) return nullptr;
    const auto d = c->second.find(cloud_path::lastSegment(path));
    return d == c->second.end() ? nullptr : &d->second;
}

LocalCloudBackend::Document LocalCloudBackend::document(const QString& path) const {
    Document doc;
    if (const Stored* s = find(path)) {
        doc.exists = true;
        doc.data = s->data;
        doc.version = s->version;
        // The true argument goes with updatedUs having been taken from a UTC clock reading in
        // commitAs.
        doc.updateTime = DateTime::fromMicros(s->updatedUs, true);
    }
    return doc;
}

std::vector<std::pair<QString, LocalCloudBackend::Document>> LocalCloudBackend::query(
    const CloudQueryShape& q) const {
    // Runs before the collection is looked up, so the shape is checked even when the collection
    // does not exist.
    cloud_query::validate(q);
    std::vector<std::pair<QString, Document>> out;
    const auto c = collections_.find(q.collectionPath);
    if (c == collections_.end()) return out;
    std::vector<cloud_query::Candidate> candidates;
    // Filled in step with candidates, so an index answered by evaluate addresses the same document
    // in both. The map's own order is arbitrary; the result order comes from the hits.
    std::vector<const Stored*> stored;
    candidates.reserve(c->second.size());
    stored.reserve(c->second.size());
    for (const auto& [id, doc] : c->second) {
        // Points at the stored data rather than copying it, so collections_ must not change until
        // evaluate is done. Full copies are made for the hits alone.
        candidates.push_back(cloud_query::Candidate{id, &doc.data});
        stored.push_back(&doc);
    }
    const auto hits = cloud_query::evaluate(q, candidates);
    out.reserve(hits.size());
    for (const size_t i : hits) {
        const Stored* s = stored[i];
        out.emplace_back(
            q.collectionPath + QLatin1Char('/') + candidates[i].id,
            Document{true, s->data, s->version, DateTime::fromMicros(s->updatedUs, true)});
    }
    return out;
}

// Runs for every kind of write, deletes included, and needs no document state, so clients can
// refuse a bad write before sending it.
void LocalCloudBackend::validateWrite(const CloudWrite& w) {
    cloud_path::requireDocument(w.path);
    for (const auto& [k, v] : w.data) {
        if (k.isEmpty())
            throw CloudError(CloudErrorCode::InvalidArgument,
                             QStringLiteral("Document \"%1\" has an empty field name").arg(w.path));
        if (mayHoldServerTimestamp(v.type()) && containsServerTimestampInList(v, false))
            throw CloudError(
                CloudErrorCode::InvalidArgument,
                QStringLiteral("A server timestamp cannot be written inside a list (\"%1\")")
                    .arg(w.path));
    }
}

// doc is both input and output, with nullopt standing for a missing document. It checks nothing
// about the write itself; commitAs calls validateWrite first, and other callers need to do the
// same.
bool LocalCloudBackend::applyWrite(std::optional<CloudMap>& doc, const CloudWrite& w,
                                   const CloudValue& serverTime) {
    switch (w.kind) {
        case CloudWrite::Kind::Set:
            doc = resolved(w.data, serverTime);
            return true;
        case CloudWrite::Kind::Merge:
            // Merging into a missing document starts from an empty one, where Update refuses.
            if (!doc) doc.emplace();
            doc->mergeFrom(resolved(w.data, serverTime));
            return true;
        case CloudWrite::Kind::Update:
            if (!doc) return false;
            for (const auto& [k, v] : resolved(w.data, serverTime)) doc->set(k, v);
            return true;
        case CloudWrite::Kind::Delete:
            // Deleting a missing document also counts as success.
            doc.reset();
            return true;
    }
    return true;
}

LocalCloudBackend::CommitResult LocalCloudBackend::commit(
    const std::vector<CloudWrite>& writes, const std::vector<ReadVersion>& reads,
    std::vector<std::pair<QString, Document>>* written) {
    // Without a receiver, commitAs gets null and makes no copies of the written documents.
    if (!written) return commitAs(writes, nullptr, reads, nullptr, nullptr);
    std::vector<CloudServerDocument> docs;
    const CommitResult r = commitAs(writes, nullptr, reads, &docs, nullptr);
    // Reached on Conflict too: docs is then still empty, so the caller's vector ends up empty. If
    // commitAs throws, the vector keeps what it held.
    written->clear();
    written->reserve(docs.size());
    for (auto& d : docs)
        written->emplace_back(std::move(d.path),
                              Document{d.exists, std::move(d.data), d.version, d.updateTime});
    return r;
}

CloudCommitResult LocalCloudBackend::commit(const CloudCommitRequest& request) {
    return commitRequest(request, nullptr);
}

CloudCommitResult LocalCloudBackend::commit(CloudCommitRequest&& request) {
    // Passes the same writes twice, as const through request and as movable through the pointer.
    // After this call the data of Set writes may have been moved out.
    return commitRequest(request, &request.writes);
}

CloudCommitResult LocalCloudBackend::commitRequest(const CloudCommitRequest& request,
                                                   std::vector<CloudWrite>* consumable) {
    CloudCommitResult result;
    // Must come before the read versions are compared. A re-sent transaction that read document a
    // at 4 and wrote it at 5 would otherwise fail on its own earlier write. A commit with an empty
    // clientId is not remembered, so it is applied each time it arrives.
    if (const auto c = applied_.find(request.clientId);
        !request.clientId.isEmpty() && c != applied_.end())
        if (const auto it = c->second.find(request.sequence); it != c->second.end()) {
            result.version = it->second.version;
            // A repeat carries the first version but no written documents.
            result.alreadyApplied = true;
            return result;
        }
    std::vector<ReadVersion> reads;
    reads.reserve(request.reads.size());
    for (const auto& r : request.reads) reads.push_back(ReadVersion{r.path, r.version});
    // An aborted commit leaves no applied record, so the same sequence can be sent again and is
    // then judged afresh.
    if (commitAs(request.writes, consumable, reads, &result.written, &request) ==
        CommitResult::Conflict)
        throw CloudError(CloudErrorCode::Aborted,
                         QStringLiteral("A document read by the transaction has changed"));
    result.version = version_;
    return result;
}

// Deleted documents do not appear here, since they are gone from collections_; changesSince
// reports their paths.
std::vector<std::pair<QString, LocalCloudBackend::Document>> LocalCloudBackend::changedIn(
    const CloudChangedQuery& q, quint64* headVersion) const {
    cloud_query::validateChanged(q);
    // Set before the early return, so a missing collection or a zero limit still yields the head
    // version.
    if (headVersion) *headVersion = version_;
    std::vector<std::pair<QString, Document>> out;
    const auto c = collections_.find(q.collectionPath);
    if (c == collections_.end() || q.limit == 0) return out;
    std::vector<std::pair<quint64, const std::pair<const QString, Stored>*>> hits;
    for (const auto& entry : c->second) {
        const quint64 v = entry.second.version;
        if (v <= q.afterVersion) continue;
        // Resumes strictly after a (version, id) pair. The id is needed because one commit gives
        // all its documents the same version: with startAfter (7, "b"), "b" at 7 is skipped, while
        // "c" at 7 and "a" at 8 are kept.
        if (q.startAfter && (v < q.startAfter->first ||
                             (v == q.startAfter->first && entry.first <= q.startAfter->second)))
            continue;
        hits.emplace_back(v, &entry);
    }
    const auto less = [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->first < b.second->first;
    };
    const size_t n = std::min(hits.size(), size_t(q.limit));
    // Only the first n hits are put in order; the rest are cut off and stay unsorted.
    std::partial_sort(hits.begin(), hits.begin() + qsizetype(n), hits.end(), less);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const auto& [id, s] = *hits[i].second;
        out.emplace_back(
            q.collectionPath + QLatin1Char('/') + id,
            Document{true, s.data, s.version, DateTime::fromMicros(s.updatedUs, true)});
    }
    return out;
}

CloudChanges LocalCloudBackend::changesSince(quint64 version) const {
    CloudChanges out;
    out.headVersion = version_;
    // prunedBelow_ is the lowest version whose changes are known in full. With prunedBelow_ at 6,
    // version 5 can be answered because it needs 6 onwards, while version 4 needs 5 and gets
    // pruned with no changes.
    if (version + 1 < prunedBelow_) {
        out.pruned = true;
        return out;
    }
    // The binary search relies on changes_ being ordered by version, which holds because commitAs
    // appends at the back and drops from the front.
    const auto from =
        std::lower_bound(changes_.begin(), changes_.end(), version + 1,
                         [](const CloudChange& c, quint64 v) { return c.version < v; });
    out.changes.assign(from, changes_.end());
    return out;
}

LocalCloudBackend::CommitResult LocalCloudBackend::commitAs(
    const std::vector<CloudWrite>& writes, std::vector<CloudWrite>* consumable,
    const std::vector<ReadVersion>& reads, std::vector<CloudServerDocument>* written,
    const CloudCommitRequest* request) {
    for (const auto& r : reads) {
        const Stored* s = find(r.path);
        // A missing document counts as version 0, and commits start at 1, so a read of 0 demands
        // that the document still does not exist. One deleted and created again has a new version
        // and conflicts as well.
        if ((s ? s->version : 0) != r.version) return CommitResult::Conflict;
    }
    // Read once, so all timestamps and update times of a commit are equal.
    const DateTime now = clock_.nowUtc().toUtc();
    const CloudValue serverTime = CloudValue::timestamp(now);

    // Stage every write on copies first, so a failure changes nothing.
    std::vector<QString> order;
    // One entry per path, so later writes see the result of earlier ones: a Set followed by an
    // Update of the same path gives a single change. order keeps the paths in the sequence first
    // written, which the map would lose.
    std::unordered_map<QString, std::optional<CloudMap>> staged;
    for (size_t i = 0; i < writes.size(); ++i) {
        const CloudWrite& w = writes[i];
        validateWrite(w);
        auto it = staged.find(w.path);
        if (it == staged.end()) {
            std::optional<CloudMap> base;
            if (const Stored* s = find(w.path)) base = s->data;
            it = staged.emplace(w.path, std::move(base)).first;
            order.push_back(w.path);
        }
        // Set ignores the earlier state, so its data can be moved in whole. w refers to the same
        // element, so validateWrite has to read w.data before this point and nothing may read it
        // afterwards.
        if (consumable && w.kind == CloudWrite::Kind::Set) {
            // The request is ours: its data becomes the document, uncopied.
            it->second = std::move((*consumable)[i].data);
            resolveServerTimestamps(*it->second, serverTime);
            continue;
        }
        if (!applyWrite(it->second, w, serverTime))
            throw CloudError(CloudErrorCode::NotFound,
                             QStringLiteral("No document to update: %1").arg(w.path));
    }
    // Measures the final state of each path, so a document that is too large after one write and
    // smaller after the next is accepted. A deleted document has no size to check.
    for (const auto& path : order) {
        const auto& doc = staged[path];
        if (!doc) continue;
        const qint64 size = cloudDocumentSize(path, *doc);
        if (size > kCloudMaxDocumentBytes)
            throw CloudError(
                CloudErrorCode::InvalidArgument,
                QStringLiteral("Document \"%1\" cannot be written because its size (%2 bytes) "
                               "exceeds the maximum allowed size of %3 bytes.")
                    .arg(path)
                    .arg(size)
                    .arg(kCloudMaxDocumentBytes));
    }

    // Held in a local until persist succeeds. It advances once per commit, whatever the number of
    // writes.
    const quint64 version = version_ + 1;
    std::vector<std::pair<QString, std::optional<Stored>>> changes;
    changes.reserve(order.size());
    for (const auto& path : order) {
        auto& doc = staged[path];
        if (doc)
            changes.emplace_back(path, Stored{std::move(*doc), version, now.micros()});
        else
            changes.emplace_back(path, std::nullopt);
    }
    // The direct commit passes no request, so it neither records nor forgets applied commits.
    const bool keyed = request && !request->clientId.isEmpty();
    const std::vector<AppliedKey> forgotten =
        keyed ? appliedToForget(request->clientId, request->sequence, now.micros())
              : std::vector<AppliedKey>();
    // Has to come before version_ and the documents change: if it throws, both still match the
    // file. persist also works out the applied row's version as version_ + 1, which equals version
    // only while version_ is unchanged.
    persist(changes, request, forgotten);
    version_ = version;
    for (const auto& k : forgotten)
        if (auto c = applied_.find(k.client); c != applied_.end()) {
            c->second.erase(k.sequence);
            // Drops the client's entry along with its last commit, so applied_ does not collect
            // empty maps.
            if (c->second.empty()) applied_.erase(c);
        }
    if (keyed) {
        auto& mine = applied_[request->clientId];
        mine.emplace_hint(mine.end(), request->sequence, AppliedCommit{version, now.micros()});
        appliedOrder_.push_back(AppliedKey{now.micros(), request->clientId, request->sequence});
    }
    for (const auto& [path, doc] : changes) changes_.push_back(CloudChange{version, path});
    while (changes_.size() > kKeptChanges) {
        // A commit with several paths may be cut in the middle, so its whole version counts as
        // pruned. If commit 5 wrote a and b and just a is dropped, prunedBelow_ becomes 6 and
        // changesSince(4) answers pruned instead of listing b alone.
        prunedBelow_ = changes_.front().version + 1;
        changes_.pop_front();
    }

    QStringList paths;
    paths.reserve(qsizetype(changes.size()));
    if (written) {
        written->clear();
        written->reserve(changes.size());
    }
    for (auto& [path, doc] : changes) {
        paths << path;
        const QString parent = cloud_path::parentOf(path);
        const QString id = cloud_path::lastSegment(path);
        if (doc) {
            // The copy for the caller is made before the document is moved into collections_
            // below.
            if (written)
                written->push_back(CloudServerDocument{path, true, doc->data, doc->version,
                                                       DateTime::fromMicros(doc->updatedUs, true)});
            collections_[parent][id] = std::move(*doc);
        } else {
            // A deleted path is reported too, with exists false and version 0, so the receiver can
            // remove its own copy.
            if (written) written->push_back(CloudServerDocument{path, false, {}, 0, {}});
            if (auto c = collections_.find(parent); c != collections_.end()) {
                c->second.erase(id);
                if (c->second.empty()) collections_.erase(c);
            }
        }
    }
    // An observer may add or remove others (a client shutting down): walk
    // by id, up to the last one there now; each is copied, as it may remove itself.
    const quint64 last = nextObserver_ - 1;
    for (auto it = observers_.begin(); it != observers_.end() && it->first <= last;) {
        const quint64 id = it->first;
        const Observer fn = it->second;
        fn(paths);
        // Looks up the next id afresh because fn may have erased the current entry or its
        // neighbour, which would make a kept iterator invalid.
        it = observers_.upper_bound(id);
    }
    return CommitResult::Committed;
}

// Picks the commits to drop and takes them out of appliedOrder_ and keptLatest_; the caller then
// removes them from the file and from applied_. It runs before the new commit is in applied_, so a
// client's highest sequence here is its previous latest.
std::vector<LocalCloudBackend::AppliedKey> LocalCloudBackend::appliedToForget(const QString& client,
                                                                              quint64 sequence,
                                                                              qint64 nowUs) {
    std::vector<AppliedKey> out;
    const qint64 cutoff = nowUs - kAppliedKeptUs;
    auto isHighest = [this](const AppliedKey& k) {
        const auto c = applied_.find(k.client);
        return c != applied_.end() && !c->second.empty() && c->second.rbegin()->first == k.sequence;
    };
    // Old commits go, except each client's latest: its answer may be the
    // one that was lost, and it is sent again whenever the client is back.
    while (!appliedOrder_.empty() && appliedOrder_.front().atUs < cutoff) {
        AppliedKey k = std::move(appliedOrder_.front());
        appliedOrder_.pop_front();
        if (isHighest(k)) {
            // From here on the entry is tracked by client and no longer by age, so it cannot hold
            // up the front of the queue.
            keptLatest_[k.client] = k;
            continue;
        }
        out.push_back(std::move(k));
    }
    // A client's old latest goes once a newer commit of it is applied.
    if (keptLatest_.empty()) return out;
    // Covers an entry set aside in the loop just above as well. If client A has old commits 1 and
    // 2 and now sends 3, 1 goes directly, 2 is first kept as the latest and then goes too. Had
    // another client committed, A's 2 would stay.
    if (const auto kept = keptLatest_.find(client);
        kept != keptLatest_.end() && kept->second.sequence < sequence) {
        out.push_back(kept->second);
        keptLatest_.erase(kept);
    }
    return out;
}

qsizetype LocalCloudBackend::appliedCount() const {
    qsizetype n = 0;
    for (const auto& [client, commits] : applied_) n += qsizetype(commits.size());
    return n;
}

void LocalCloudBackend::persist(
    const std::vector<std::pair<QString, std::optional<Stored>>>& changes,
    const CloudCommitRequest* request, const std::vector<AppliedKey>& forgotten) {
    if (!db_) return;
    try {
        // IMMEDIATE takes the write lock at the start, so a lock held by another connection shows
        // up before any row is written.
        exec(db_, "BEGIN IMMEDIATE");
        Statement put(db_,
                      "INSERT OR REPLACE INTO cloud_documents(path, version, updated_us, body) "
                      "VALUES(?,?,?,?)");
        Statement del(db_, "DELETE FROM cloud_documents WHERE path = ?");
        for (const auto& [path, doc] : changes) {
            const QByteArray p = path.toUtf8();
            sqlite3_stmt* s = doc ? put.s : del.s;
            // The statements are reused across paths, and SQLite rejects new bindings on a
            // statement that has been stepped and not reset.
            sqlite3_reset(s);
            // SQLITE_TRANSIENT makes SQLite keep its own copy, so the binding does not depend on p
            // and body, which end with each pass of the loop.
            sqlite3_bind_text(s, 1, p.constData(), int(p.size()), SQLITE_TRANSIENT);
            QByteArray body;
            if (doc) {
                body = cloud_stored::encodeMap(doc->data);
                sqlite3_bind_int64(s, 2, sqlite3_int64(doc->version));
                sqlite3_bind_int64(s, 3, doc->updatedUs);
                sqlite3_bind_blob(s, 4, body.constData(), int(body.size()), SQLITE_TRANSIENT);
            }
            if (sqlite3_step(s) != SQLITE_DONE)
                throw CloudError(CloudErrorCode::Unavailable,
                                 QStringLiteral("Local cloud store: %1")
                                     .arg(QString::fromUtf8(sqlite3_errmsg(db_))));
        }
        // Written in the same transaction as the documents, so after a restart the file holds both
        // the commit and its record, or neither.
        if (request && !request->clientId.isEmpty()) {
            Statement ap(db_,
                         "INSERT OR REPLACE INTO cloud_applied(client, sequence, version) "
                         "VALUES(?,?,?)");
            const QByteArray client = request->clientId.toUtf8();
            sqlite3_bind_text(ap.s, 1, client.constData(), int(client.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(ap.s, 2, sqlite3_int64(request->sequence));
            sqlite3_bind_int64(ap.s, 3, sqlite3_int64(version_ + 1));
            if (sqlite3_step(ap.s) != SQLITE_DONE)
                throw CloudError(CloudErrorCode::Unavailable,
                                 QStringLiteral("Local cloud store: %1")
                                     .arg(QString::fromUtf8(sqlite3_errmsg(db_))));
        }
        if (!forgotten.empty()) {
            Statement forget(db_, "DELETE FROM cloud_applied WHERE client = ? AND sequence = ?");
            for (const auto& k : forgotten) {
                const QByteArray client = k.client.toUtf8();
                sqlite3_reset(forget.s);
                sqlite3_bind_text(forget.s, 1, client.constData(), int(client.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_int64(forget.s, 2, sqlite3_int64(k.sequence));
                if (sqlite3_step(forget.s) != SQLITE_DONE)
                    throw CloudError(CloudErrorCode::Unavailable,
                                     QStringLiteral("Local cloud store: %1")
                                         .arg(QString::fromUtf8(sqlite3_errmsg(db_))));
            }
        }
        exec(db_, "COMMIT");
    } catch (...) {
        // The open statements were finalized by unwinding before this runs. The result is ignored
        // because there may be no transaction to undo, as when BEGIN itself failed, and the first
        // error is the one to report.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

qsizetype LocalCloudBackend::documentCount() const {
    qsizetype n = 0;
    for (const auto& [path, c] : collections_) n += qsizetype(c.size());
    return n;
}

quint64 LocalCloudBackend::addObserver(Observer observer) {
    // Ids start at 1 and are not reused, and commitAs depends on that growing order when it walks
    // the observers.
    const quint64 id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

// An unknown or already removed id does nothing. An observer may call this during its own call,
// since commitAs runs a copy of the function.
void LocalCloudBackend::removeObserver(quint64 id) { observers_.erase(id); }

}  // namespace korvanta::platform
