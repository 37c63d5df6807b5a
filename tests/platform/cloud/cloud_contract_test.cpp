// The behaviour the App relies on, written against CloudDatabase only.
#include <set>

#include "cloud_test_support.h"
#include "platform/json/json.h"

using namespace korvanta::platform;
using namespace korvanta::platform::testing;

namespace {

// A moment in December 2026, counted in minutes from 10:00 UTC, as ISO text: isoAt(14, 75) is
// 11:15 on the 14th. The texts share one format, so comparing them as text also compares the
// times, which the ordering and range tests below depend on.
QString isoAt(int day, int minute) {
    return DateTime::utcOf(2026, 12, day, 10, 0, 0).addSecs(qint64(minute) * 60).toIso();
}

}  // namespace

// ---- values and writes ---------------------------------------------------------------

TEST_P(CloudContract, ValuesKeepTheirKindsThroughTheServer) {
    const DateTime at = DateTime::utcOf(2026, 12, 14, 3, 4, 5, 6, 7);
    // One client writes and the other reads with the server as its source, so the values have made
    // the whole trip and do not come from the writer's cache.
    h->run(db().doc("kinds/a").set(CloudMap{
        {"int", 3},
        {"double", 3.0},
        {"text", "ไทย"},
        {"flag", true},
        {"none", nullptr},
        {"bytes", CloudValue::bytes(QByteArray::fromHex("00ff10"))},
        {"list", CloudList{CloudValue(1), CloudValue("x")}},
        {"map", CloudMap{{"k", 2.5}}},
        {"at", CloudValue::timestamp(at)},
    }));
    const auto snap = h->run(other().doc("kinds/a").get(CloudGetSource::Server));
    ASSERT_TRUE(snap.exists);
    EXPECT_TRUE(snap.data.value("int").isInteger());
    EXPECT_EQ(snap.data.value("int").toInteger(), 3);
    // The same number as "int" but another kind; a store that keeps 3.0 as 3 would fail here.
    EXPECT_TRUE(snap.data.value("double").isDouble());
    EXPECT_EQ(snap.data.value("text").toText(), QStringLiteral("ไทย"));
    EXPECT_TRUE(snap.data.value("flag").toBool());
    EXPECT_TRUE(snap.data.value("none").isNull());
    EXPECT_EQ(snap.data.value("bytes").toBytes(), QByteArray::fromHex("00ff10"));
    EXPECT_EQ(snap.data.value("list").toList().size(), 2u);
    // field() follows a dotted path into nested maps, where value() looks up a single key.
    EXPECT_EQ(snap.field("map.k")->toDouble(), 2.5);
    EXPECT_TRUE(snap.data.value("at").isTimestamp());
    // Compared in microseconds, because the time was built with parts below a second that a
    // coarser store would drop.
    EXPECT_EQ(snap.data.value("at").toTimestamp().micros(), at.micros());
}

TEST_P(CloudContract, JsonBodyRoundTripsWithIntegersAndDoublesApart) {
    // The body holds 3 and 3.0 side by side, so a trip that folds one kind into the other makes
    // the comparison below fail.
    const Json body =
        jsonParse(QStringLiteral(R"({"qty":3,"price":3.0,"lines":[{"q":1,"p":2.5}],"id":"s1"})"));
    h->run(db().doc("shopSales/1/receipts/s1").set(body));
    const auto snap = h->run(other().doc("shopSales/1/receipts/s1").get(CloudGetSource::Server));
    // A map's key order is not kept; CloudMap compares keys as a set and
    // kinds apart (3 is not 3.0).
    EXPECT_EQ(CloudMap::fromJson(*snap.json()), CloudMap::fromJson(body));
}

TEST_P(CloudContract, ServerTimestampReadsBackAsATimestamp) {
    // The client sends a marker in place of a time, and the server fills it in. The reader can
    // therefore check the kind and the form of the value, but not a time known beforehand.
    h->run(db().doc("deviceHealth/1_dev")
               .set(CloudMap{{"reportedAt", CloudValue::serverTimestamp()}}));
    const auto snap = h->run(other().doc("deviceHealth/1_dev").get(CloudGetSource::Server));
    const CloudValue& v = snap.data.value("reportedAt");
    EXPECT_TRUE(v.isTimestamp());
    EXPECT_TRUE(v.toJson().get<std::string>().ends_with("Z"));
}

TEST_P(CloudContract, DeepMergeKeepsUntouchedNestedKeysAndReplacesLists) {
    const auto doc = db().doc("shopProfiles/0812345678");
    h->run(doc.set(CloudMap{
        {"storeId", "0812345678"},
        {"profile",
         CloudMap{{"shopName", "A"}, {"logoBase64", "xx"}, {"tags", CloudList{"a", "b"}}}},
        {"deliveryRates", CloudMap{{"base", 10}}},
    }));
    // A merge goes into maps key by key but takes a list as one value: tags of a and b merged with
    // a list of c leave just c.
    h->run(doc.set(CloudMap{{"profile", CloudMap{{"shopName", "B"}, {"tags", CloudList{"c"}}}},
                            {"updatedAt", "t"}},
                   kCloudMerge));
    const auto snap = h->run(other().doc(doc.path()).get());
    EXPECT_EQ(snap.field("profile.shopName")->toText(), QStringLiteral("B"));
    // Not named by the second write, and still there although its neighbour shopName was changed.
    EXPECT_EQ(snap.field("profile.logoBase64")->toText(), QStringLiteral("xx"));
    ASSERT_EQ(snap.field("profile.tags")->toList().size(), 1u);
    EXPECT_EQ(snap.field("profile.tags")->toList()[0].toText(), QStringLiteral("c"));
    // A whole branch that the merge did not mention stays as it was.
    EXPECT_EQ(snap.field("deliveryRates.base")->toInteger(), 10);
    EXPECT_EQ(snap.data.value("updatedAt").toText(), QStringLiteral("t"));
    EXPECT_EQ(snap.data.value("storeId").toText(), QStringLiteral("0812345678"));

    // A merge write creates a missing document.
    h->run(db().doc("shopCoupons/1/issued/C1").set(CloudMap{{"code", "C1"}}, kCloudMerge));
    EXPECT_TRUE(h->run(other().doc("shopCoupons/1/issued/C1").get()).exists);
}

TEST_P(CloudContract, WholeSetReplacesUpdateNeedsTheDocumentDeleteRemoves) {
    const auto doc = db().doc("shopTills/1");
    h->run(doc.set(CloudMap{{"a", 1}, {"b", CloudMap{{"x", 1}}}}));
    // Without the merge option a set replaces the document, so a and b are gone and only c is
    // left.
    h->run(doc.set(CloudMap{{"c", 2}}));
    auto snap = h->run(doc.get(CloudGetSource::Server));
    EXPECT_FALSE(snap.data.contains("a"));
    EXPECT_EQ(snap.data.value("c").toInteger(), 2);

    h->run(doc.update(CloudMap{{"b", CloudMap{{"y", 2}}}}));
    snap = h->run(doc.get(CloudGetSource::Server));
    // An update changes the fields it names and leaves the others, unlike the whole set above.
    EXPECT_EQ(snap.data.value("c").toInteger(), 2);
    EXPECT_FALSE(snap.field("b.x"));  // update replaces the whole field
    EXPECT_EQ(snap.field("b.y")->toInteger(), 2);

    // Unlike a merge, an update does not create the document; it fails, and the read below
    // confirms that nothing was left behind.
    EXPECT_EQ(h->failure(db().doc("shopTills/missing").update(CloudMap{{"a", 1}})),
              CloudErrorCode::NotFound);
    EXPECT_FALSE(h->run(other().doc("shopTills/missing").get()).exists);

    h->run(doc.remove());
    EXPECT_FALSE(h->run(other().doc("shopTills/1").get()).exists);
}

TEST_P(CloudContract, BatchIsAllOrNothing) {
    auto ok = db().batch();
    for (int i = 0; i < 3; ++i)
        ok.set(db().doc(QStringLiteral("shopSales/1/receipts/r%1").arg(i)), CloudMap{{"i", i}});
    h->run(ok.commit());
    EXPECT_EQ(h->run(other().collection("shopSales/1/receipts").get()).size(), 3);

    auto bad = db().batch();
    // The write that must fail stands between two that would succeed on their own, so the batch
    // has to hold back both the one before it and the one after it.
    bad.set(db().doc("shopSales/1/receipts/r9"), CloudMap{{"i", 9}});
    bad.update(db().doc("shopSales/1/receipts/missing"), CloudMap{{"i", 1}});
    bad.remove(db().doc("shopSales/1/receipts/r0"));
    EXPECT_EQ(h->failure(bad.commit()), CloudErrorCode::NotFound);
    const auto after =
        h->run(other().collection("shopSales/1/receipts").get(CloudGetSource::Server));
    EXPECT_EQ(after.size(), 3);
    // The size alone would not be enough: with r9 added and r0 removed it would be 3 as well.
    // Finding r0 still in first place settles it.
    EXPECT_EQ(after.docs[0].id, QStringLiteral("r0"));

    auto tooMany = db().batch();
    // 501 writes are one batch too large, so bulk writes have to be split, as the paging test does
    // with 400 at a time.
    for (int i = 0; i < 501; ++i)
        tooMany.set(db().doc(QStringLiteral("big/d%1").arg(i)), CloudMap{{"i", i}});
    EXPECT_EQ(h->failure(tooMany.commit()), CloudErrorCode::InvalidArgument);
}

TEST_P(CloudContract, OversizedDocumentIsRefusedWithTheSizeInTheText) {
    // 24 characters above 1048576, the limit of 1 MiB, so the text alone is already too large,
    // whatever the field name and the rest add.
    const QString big(1048600, QLatin1Char('x'));
    QString text;
    // The second argument receives the error's text, which callers may show or search, so its
    // wording is checked along with the code.
    EXPECT_EQ(h->failure(db().doc("shopProductPatches/1").set(CloudMap{{"blob", big}}), &text),
              CloudErrorCode::InvalidArgument);
    EXPECT_TRUE(text.contains(QLatin1String("exceeds")));
    EXPECT_TRUE(text.contains(QLatin1String("1048576")));
    EXPECT_TRUE(text.contains(QLatin1String("invalid-argument")));
    // Asked of the server by another client, so a refused write that lingered in the writer's own
    // cache could not hide the answer.
    EXPECT_FALSE(h->run(other().doc("shopProductPatches/1").get(CloudGetSource::Server)).exists);
    // Well below the limit passes.
    h->run(db().doc("shopProductPatches/1")
               .set(CloudMap{{"blob", QString(1000000, QLatin1Char('x'))}}));
}

TEST_P(CloudContract, BadPathsAreRefused) {
    // A document path has an even number of parts and a collection path an odd one: here one part
    // is given for a document, and below two for a collection. The errors are thrown while the
    // reference is built, before any task runs.
    EXPECT_THROW(db().doc("shopSales"), CloudError);
    EXPECT_THROW(db().collection("shopSales/1"), CloudError);
    // Four parts would be the right number, but one of them is empty.
    EXPECT_THROW(db().doc("shopSales//receipts/x"), CloudError);
    EXPECT_THROW(db().collection("shopSales").doc(".."), CloudError);
    // An id from outside input cannot reach into another collection.
    EXPECT_THROW(db().collection("shopCoupons/1/issued").doc("x/y/z/w"), CloudError);
    // Together the path would have five parts, a valid number for a collection. It is refused all
    // the same, because a child name must be a single part.
    EXPECT_THROW(db().doc("shopSales/1").collection("receipts/x/y"), CloudError);
    EXPECT_EQ(db().collection("shopSales/1/receipts").doc("s1").path(),
              QStringLiteral("shopSales/1/receipts/s1"));
}

TEST_P(CloudContract, TwoClientsSeeEachOthersWrites) {
    h->run(db().doc("shopStaff/1").set(CloudMap{{"staff", CloudList{}}, {"v", 1}}));
    EXPECT_EQ(h->run(other().doc("shopStaff/1").get()).data.value("v").toInteger(), 1);
    // Written by the second client after the first one cached version 1, which leaves that cached
    // copy out of date.
    h->run(other().doc("shopStaff/1").set(CloudMap{{"v", 2}}, kCloudMerge));
    // An online default read asks the server, not the stale cache.
    const auto snap = h->run(db().doc("shopStaff/1").get());
    EXPECT_EQ(snap.data.value("v").toInteger(), 2);
    // Neither mark may be set on an answer that came from the server with no write of this client
    // waiting.
    EXPECT_FALSE(snap.fromCache);
    EXPECT_FALSE(snap.hasPendingWrites);
}

// ---- transactions ----------------------------------------------------------------------

TEST_P(CloudContract, TransactionRunsAgainWhenItsReadChangedAndCommitsOnce) {
    // The course of the numbers: the first run reads 10, the other till makes it 7, and the first
    // run's 8 is refused. The second run reads 7 and commits 5.
    h->run(db().doc("shopProductPatches/1").set(CloudMap{{"stock", 10}}));
    int runs = 0;
    CloudDocumentRef theirs = other().doc("shopProductPatches/1");
    const qint64 result =
        h->run(db().runTransaction([&](CloudTransaction& tx) -> QCoro::Task<qint64> {
            // Counted because the body may run more than once; whatever it does outside the
            // transaction is repeated with it.
            ++runs;
            const auto snap = co_await tx.get(db().doc("shopProductPatches/1"));
            // Another till sells three while this one is deciding.
            if (runs == 1) {
                CloudMap sold{{"stock", snap.data.value("stock").toInteger() - 3}};
                // Written through the other client, so it lands at once and is not part of this
                // transaction.
                co_await theirs.set(std::move(sold));
            }
            const qint64 next = snap.data.value("stock").toInteger() - 2;
            tx.set(db().doc("shopProductPatches/1"), CloudMap{{"stock", next}});
            co_return next;
        }));
    EXPECT_EQ(runs, 2);
    // 10 - 3 - 2 = 5. A result of 8 would mean that the other till's sale had been overwritten.
    EXPECT_EQ(result, 5);
    EXPECT_EQ(h->run(other().doc("shopProductPatches/1").get()).data.value("stock").toInteger(), 5);
}

TEST_P(CloudContract, TransactionGivesUpAbortedAfterItsAttempts) {
    h->run(db().doc("shopTills/1").set(CloudMap{{"n", 0}}));
    int runs = 0;
    CloudDocumentRef theirs = other().doc("shopTills/1");
    // The options at the end of the call allow three attempts. Each of them is spoiled by the body
    // itself, which changes the document through the other client after reading it.
    const CloudErrorCode code = h->failure(db().runTransaction(
        [&](CloudTransaction& tx) -> QCoro::Task<void> {
            ++runs;
            co_await tx.get(db().doc("shopTills/1"));
            CloudMap changed{{"n", runs}};
            co_await theirs.set(std::move(changed));
            tx.set(db().doc("shopTills/1"), CloudMap{{"n", -1}});
        },
        CloudTransactionOptions{3, 8000}));
    EXPECT_EQ(code, CloudErrorCode::Aborted);
    EXPECT_EQ(runs, 3);
    // The 3 comes from the other client's write in the third run; the transaction's own -1 was not
    // stored in any of them.
    EXPECT_EQ(h->run(other().doc("shopTills/1").get()).data.value("n").toInteger(), 3);
}

TEST_P(CloudContract, TransactionReadsComeBeforeWritesAndFailuresWriteNothing) {
    const CloudErrorCode order =
        h->failure(db().runTransaction([&](CloudTransaction& tx) -> QCoro::Task<void> {
            // Writes are collected until the commit, so a read after one is refused, and the check
            // below finds that the collected write did not go out.
            tx.set(db().doc("a/1"), CloudMap{{"v", 1}});
            co_await tx.get(db().doc("a/2"));
        }));
    EXPECT_EQ(order, CloudErrorCode::InvalidArgument);
    EXPECT_FALSE(h->run(other().doc("a/1").get()).exists);

    int runs = 0;
    // Started by hand instead of through failure(), since what is expected is the program's own
    // error and not a cloud error code.
    Started<void> failed =
        start(db().runTransaction([&](CloudTransaction& tx) -> QCoro::Task<void> {
            ++runs;
            co_await tx.get(db().doc("a/1"));
            tx.set(db().doc("a/1"), CloudMap{{"v", 1}});
            throw StateError(QStringLiteral("ข้อมูลสต็อกที่ใช้ร่วมกันไม่ถูกต้อง"));
        }));
    h->settle();
    ASSERT_TRUE(failed.failed());
    // The error thrown by the body reaches the caller with its own type, so callers can tell a
    // refusal of theirs from trouble with the cloud.
    EXPECT_THROW(failed.get(), StateError);
    // An error from the body ends the transaction; only a changed read makes it run again.
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(h->run(other().doc("a/1").get()).exists);
}

TEST_P(CloudContract, TransactionSeesMissingDocumentsAndCanCreateThem) {
    const bool existed = h->run(db().runTransaction([&](CloudTransaction& tx) -> QCoro::Task<bool> {
        // A missing document is a normal answer with exists set to false, and no error.
        const auto snap = co_await tx.get(db().doc("shopTills/9"));
        tx.set(db().doc("shopTills/9"),
               CloudMap{{"devices", CloudMap{{"dev_a", CloudMap{{"code", 1}}}}}});
        // Still false after the set above: the snapshot shows what was read and does not follow
        // the collected writes.
        co_return snap.exists;
    }));
    EXPECT_FALSE(existed);
    EXPECT_EQ(h->run(other().doc("shopTills/9").get()).field("devices.dev_a.code")->toInteger(), 1);
}

// ---- queries -------------------------------------------------------------------------------

TEST_P(CloudContract, NewestReceiptsOrderedByCreatedAtDescendingWithLimit) {
    auto batch = db().batch();
    // 37 and 130 share no factor, so (i * 37) % 130 gives every number from 0 to 129 once, but out
    // of step with the ids: s1 gets 37 and s4 gets 18. An answer in id or write order would
    // therefore fail.
    for (int i = 0; i < 130; ++i)
        batch.set(db().doc(QStringLiteral("shopSales/1/receipts/s%1").arg(i)),
                  CloudMap{{"createdAt", isoAt(14, (i * 37) % 130)}, {"i", (i * 37) % 130}});
    // Newer than the other receipts but in another shop, so it would come first if the query
    // reached beyond its collection.
    batch.set(db().doc("shopSales/2/receipts/x"), CloudMap{{"createdAt", isoAt(20, 0)}});
    h->run(batch.commit());

    const auto snap = h->run(other()
                                 .collection("shopSales/1/receipts")
                                 .orderBy("createdAt", CloudDirection::Descending)
                                 .limit(120)
                                 .get(CloudGetSource::Server));
    ASSERT_EQ(snap.size(), 120);
    EXPECT_FALSE(snap.fromCache);
    // The newest has i = 129 and the last one returned has 10, so the limit cuts off the ten
    // oldest.
    for (int k = 0; k < 120; ++k)
        EXPECT_EQ(snap.docs[size_t(k)].data.value("i").toInteger(), 129 - k);
}

TEST_P(CloudContract, PagesOf500FollowEachOtherWithStartAfter) {
    // Writes 1000 receipts in batches of 400, 400 and 200. The times rise with i and do not
    // repeat: r0250 falls on day 3, 50 minutes after ten.
    for (int b = 0; b < 3; ++b) {
        auto batch = db().batch();
        for (int i = b * 400; i < std::min(1000, (b + 1) * 400); ++i)
            batch.set(
                db().doc(
                    QStringLiteral("shopSales/1/receipts/r%1").arg(i, 4, 10, QLatin1Char('0'))),
                CloudMap{{"createdAt", isoAt(1 + i / 100, i % 100)}});
        h->run(batch.commit());
    }
    // Kept unchanged and used for each page; startAfter() gives a new query with the cursor added.
    const CloudQuery base = other()
                                .collection("shopSales/1/receipts")
                                .orderBy("createdAt", CloudDirection::Descending)
                                .limit(500);
    std::vector<int> sizes;
    std::set<QString> ids;
    QString previous;
    std::optional<CloudDocumentSnapshot> cursor;
    // Bounded at four pages, so a cursor that does not move on ends in a failed check and not in
    // an endless loop.
    for (int page = 0; page < 4; ++page) {
        const CloudQuery q = cursor ? base.startAfter(*cursor) : base;
        const auto snap = h->run(q.get(CloudGetSource::Server));
        sizes.push_back(int(snap.size()));
        for (const auto& d : snap.docs) {
            ids.insert(d.id);
            const QString at = d.data.value("createdAt").toText();
            if (!previous.isEmpty()) {
                // Strictly smaller, and carried over from page to page, so a receipt repeated or
                // out of order at a page border is noticed too.
                EXPECT_LT(at, previous);
            }
            previous = at;
        }
        // A page that is not full is the last one.
        if (snap.size() < 500) break;
        cursor = snap.docs.back();
    }
    // 1000 is an exact multiple of 500, so the second page is full and only an empty third one
    // shows the end.
    EXPECT_EQ(sizes, (std::vector<int>{500, 500, 0}));
    EXPECT_EQ(ids.size(), 1000u);
}

TEST_P(CloudContract, RangeFilterOnTextMatchesOnlyTextsInTheWindow) {
    auto batch = db().batch();
    // Four receipts at ten in the morning of the 12th to the 15th. The window runs from midnight
    // of the 13th up to midnight of the 15th, so the 13th and 14th are inside and the two at the
    // ends are not.
    for (int day = 12; day <= 15; ++day)
        batch.set(db().doc(QStringLiteral("shopSales/1/receipts/d%1").arg(day)),
                  CloudMap{{"createdAt", isoAt(day, 0)}});
    // A number in the field that the others fill with text: a range over texts must pass it by.
    // The next document lacks the field altogether.
    batch.set(db().doc("shopSales/1/receipts/number"), CloudMap{{"createdAt", 5}});
    batch.set(db().doc("shopSales/1/receipts/none"), CloudMap{{"other", 1}});
    h->run(batch.commit());
    const auto snap =
        h->run(db().collection("shopSales/1/receipts")
                   .where("createdAt", CloudFilterOp::GreaterOrEqual, "2026-12-13T00:00:00.000Z")
                   .where("createdAt", CloudFilterOp::Less, "2026-12-15T00:00:00.000Z")
                   .orderBy("createdAt", CloudDirection::Descending)
                   .get(CloudGetSource::Server));
    ASSERT_EQ(snap.size(), 2);
    EXPECT_EQ(snap.docs[0].id, QStringLiteral("d14"));
    EXPECT_EQ(snap.docs[1].id, QStringLiteral("d13"));

    // Numbers compare by value whatever their kind.
    const auto numbers = h->run(db().collection("shopSales/1/receipts")
                                    .where("createdAt", CloudFilterOp::LessOrEqual, 5.0)
                                    .get(CloudGetSource::Server));
    // The integer 5 meets the bound 5.0, while the texts and the document without the field stay
    // out.
    ASSERT_EQ(numbers.size(), 1);
    EXPECT_EQ(numbers.docs[0].id, QStringLiteral("number"));
}

TEST_P(CloudContract, TextsOrderByUtf8Bytes) {
    // The private-use character U+E000 and the emoji tell the two orders apart. In UTF-8 they
    // start with the bytes EE and F0, so the emoji comes last; in UTF-16 the emoji starts with a
    // surrogate below E000, and comparing QStrings would put it first.
    const QStringList names = {QStringLiteral("b"),    QStringLiteral("é"), QStringLiteral("a"),
                               QString(QChar(0xE000)), QStringLiteral("😀"), QStringLiteral("ab"),
                               QStringLiteral("B")};
    auto batch = db().batch();
    for (qsizetype i = 0; i < names.size(); ++i)
        batch.set(db().doc(QStringLiteral("names/n%1").arg(i)), CloudMap{{"name", names[i]}});
    h->run(batch.commit());
    const auto snap = h->run(db().collection("names").orderBy("name").get(CloudGetSource::Server));
    QStringList got;
    for (const auto& d : snap.docs) got << d.data.value("name").toText();
    EXPECT_EQ(got, (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("ab"),
                                QStringLiteral("b"), QStringLiteral("é"), QString(QChar(0xE000)),
                                QStringLiteral("😀")}));
}

TEST_P(CloudContract, EqualityFiltersOrderByIdAndMissingOrderFields) {
    auto batch = db().batch();
    batch.set(db().doc("c/a"), CloudMap{{"storeId", "1"}, {"rank", 2}});
    // A double among integers, so that sorting and equality have to work across both kinds.
    batch.set(db().doc("c/b"), CloudMap{{"storeId", "1"}, {"rank", 1.0}});
    batch.set(db().doc("c/c"), CloudMap{{"storeId", "2"}, {"rank", 3}});
    batch.set(db().doc("c/d"), CloudMap{{"storeId", "1"}});
    h->run(batch.commit());
    const auto byId = h->run(db().collection("c")
                                 .where("storeId", CloudFilterOp::Equal, "1")
                                 .orderBy(kCloudDocumentIdField, CloudDirection::Descending)
                                 .get());
    // The order is d, b, a: the document of the other store is filtered out, and one without a
    // rank still counts here, since rank plays no part.
    ASSERT_EQ(byId.size(), 3);
    EXPECT_EQ(byId.docs[0].id, QStringLiteral("d"));
    EXPECT_EQ(byId.docs[2].id, QStringLiteral("a"));

    const auto byRank = h->run(
        db().collection("c").where("storeId", CloudFilterOp::Equal, "1").orderBy("rank").get());
    ASSERT_EQ(byRank.size(), 2);  // "d" has no rank
    EXPECT_EQ(byRank.docs[0].id, QStringLiteral("b"));
    // Sorting by value does not change the kind: 1.0 comes back as a double.
    EXPECT_TRUE(byRank.docs[0].data.value("rank").isDouble());

    // The integer 1 finds the stored 1.0, so equality also goes by value, although the two kinds
    // are kept apart in a document.
    EXPECT_EQ(h->run(db().collection("c").where("rank", CloudFilterOp::Equal, 1).get()).size(), 1);
}

// ---- listeners and offline -------------------------------------------------------------------

TEST_P(CloudContract, DocumentListenerReportsPendingWritesAndCache) {
    std::vector<CloudDocumentSnapshot> seen;
    auto reg = db().doc("systemControl/public").listen([&](const CloudDocumentSnapshot& s) {
        seen.push_back(s);
    });
    h->settle();
    ASSERT_EQ(seen.size(), 1u);
    // A listener on a missing document is called too, with exists set to false, so the program
    // learns that there is nothing yet.
    EXPECT_FALSE(seen.back().exists);
    EXPECT_FALSE(seen.back().fromCache);

    // Index 0 is the client behind db(); the one behind other() stays online.
    h->setOffline(0, true);
    h->settle();
    // Nothing in the document changed, but going offline is reported, because the answer can no
    // longer be vouched for by the server.
    EXPECT_TRUE(seen.back().fromCache);

    Started<void> write =
        start(db().doc("systemControl/public").set(CloudMap{{"maintenance", true}}));
    h->settle();
    // Two things come apart while offline: the write's task waits for the server, but the listener
    // shows the new value at once.
    EXPECT_FALSE(write.done());
    ASSERT_TRUE(seen.back().exists);
    EXPECT_TRUE(seen.back().hasPendingWrites);
    EXPECT_TRUE(seen.back().fromCache);
    EXPECT_TRUE(seen.back().data.value("maintenance").toBool());
    // Asked through the client that is still online, which proves the write has not left the first
    // one.
    EXPECT_FALSE(h->run(other().doc("systemControl/public").get()).exists);

    h->setOffline(0, false);
    h->settle();
    ASSERT_TRUE(write.done());
    EXPECT_FALSE(write.failed());
    // Both marks are cleared once the server has confirmed, so a program can use them to show when
    // a change is stored.
    EXPECT_FALSE(seen.back().hasPendingWrites);
    EXPECT_FALSE(seen.back().fromCache);
    EXPECT_TRUE(h->run(other().doc("systemControl/public").get()).exists);
}

TEST_P(CloudContract, QueryListenerFollowsOtherClientsUntilRemoved) {
    std::vector<CloudQuerySnapshot> seen;
    auto reg = db().collection("shopSales/1/receipts")
                   .orderBy("createdAt", CloudDirection::Descending)
                   .listen([&](const CloudQuerySnapshot& s) { seen.push_back(s); });
    h->settle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen.back().empty());

    h->run(other().doc("shopSales/1/receipts/a").set(CloudMap{{"createdAt", isoAt(1, 0)}}));
    h->run(other().doc("shopSales/1/receipts/b").set(CloudMap{{"createdAt", isoAt(2, 0)}}));
    h->settle();
    ASSERT_EQ(seen.back().size(), 2);
    // Written second but dated later, so it comes first in the descending order the listener asked
    // for.
    EXPECT_EQ(seen.back().docs[0].id, QStringLiteral("b"));

    // Never called inside the call that made the change.
    const size_t before = seen.size();
    Started<void> own =
        start(db().doc("shopSales/1/receipts/c").set(CloudMap{{"createdAt", isoAt(3, 0)}}));
    // Checked before anything is settled: code that starts a write does not have its own listener
    // run in the middle of it.
    EXPECT_EQ(seen.size(), before);
    h->settle();
    EXPECT_EQ(seen.back().size(), 3);

    reg.remove();
    // Taken right after the removal and compared after another write has settled, so a late call
    // would show.
    const size_t count = seen.size();
    h->run(other().doc("shopSales/1/receipts/d").set(CloudMap{{"createdAt", isoAt(4, 0)}}));
    h->settle();
    EXPECT_EQ(seen.size(), count);
}

TEST_P(CloudContract, ChangedDocumentsComeInWriteOrderAfterAVersion) {
    const QString receipts = QStringLiteral("shopSales/1/receipts");
    // Reads one page of changes through the other client: documents of this collection changed
    // after a version, from an optional cursor on, up to a limit.
    const auto changed = [&](quint64 after, std::optional<std::pair<quint64, QString>> cursor,
                             int limit) {
        CloudChangedQuery q;
        q.collectionPath = receipts;
        q.afterVersion = after;
        q.startAfter = std::move(cursor);
        q.limit = limit;
        return h->run(other().getChanged(q));
    };
    // Only the head version is wanted here, as the mark from which the writes below are counted.
    const quint64 before = changed(0, std::nullopt, 0).headVersion;
    h->run(db().doc("shopSales/1/receipts/b").set(CloudMap{{"n", 1}}));
    CloudWriteBatch both = db().batch();
    // Written as c and then a in one commit, so both get the same version, and it is the id that
    // decides their order on the page.
    both.set(db().doc("shopSales/1/receipts/c"), CloudMap{{"n", 1}});
    both.set(db().doc("shopSales/1/receipts/a"), CloudMap{{"n", 1}});
    h->run(both.commit());
    h->run(db().doc("shopSales/1/receipts/b").set(CloudMap{{"n", 2}}, kCloudMerge));
    // In another shop: it moves the head version on, but must not appear among these receipts.
    h->run(db().doc("shopSales/2/receipts/x").set(CloudMap{{"n", 1}}));

    // The batch's two by id, then the rewritten one after the cursor.
    CloudChangedPage page = changed(before, std::nullopt, 2);
    // Although b was written first it is not on this page, since a document is placed by its
    // latest write and b is rewritten below the batch.
    ASSERT_EQ(page.docs.size(), 2u);
    EXPECT_EQ(page.docs[0].doc.id, QStringLiteral("a"));
    EXPECT_EQ(page.docs[1].doc.path, receipts + QStringLiteral("/c"));
    EXPECT_EQ(page.docs[0].version, page.docs[1].version);
    EXPECT_GT(page.docs[0].version, before);
    const quint64 head = page.headVersion;
    // The head runs ahead of the page's last version, because b's rewrite and the other shop's
    // receipt came later.
    EXPECT_GT(head, page.docs[1].version);
    // The cursor needs the version and the id together. With a page that ended at a, a cursor of
    // the version alone would skip c, which has the same one.
    page = changed(before, std::make_pair(page.docs[1].version, QStringLiteral("c")), 2);
    ASSERT_EQ(page.docs.size(), 1u);
    EXPECT_EQ(page.docs[0].doc.id, QStringLiteral("b"));
    // Only the latest state is reported: b appears once, with 2, and its first write is not listed
    // apart.
    EXPECT_EQ(page.docs[0].doc.data.value("n").toInteger(), 2);
    // Nothing is left after b's rewrite, although the head is further on through the other shop's
    // receipt.
    EXPECT_TRUE(changed(page.docs[0].version, std::nullopt, 10).docs.empty());
    EXPECT_EQ(changed(head, std::nullopt, 10).headVersion, head);

    CloudChangedQuery bad;
    bad.collectionPath = receipts;
    // One above the largest page allowed, as the refusal shows; it is checked while online, so the
    // connection cannot be the cause.
    bad.limit = 1001;
    EXPECT_EQ(h->failure(db().getChanged(bad)), CloudErrorCode::InvalidArgument);
    h->setOffline(0, true);
    // Back to a valid limit, so being offline is the one reason left to fail. This read does not
    // fall back to the cache.
    bad.limit = 10;
    EXPECT_EQ(h->failure(db().getChanged(bad)), CloudErrorCode::Unavailable);
    h->setOffline(0, false);
}

TEST_P(CloudContract, OfflineReadsAnswerFromTheCacheOrFailUnavailable) {
    h->run(other().doc("shopProfiles/1").set(CloudMap{{"v", 1}}));
    h->run(db().doc("shopProfiles/1").get());  // now in client 0's cache
    h->setOffline(0, true);
    // Changed behind the offline client's back, so reading 1 below can only come from its cache.
    h->run(other().doc("shopProfiles/1").set(CloudMap{{"v", 2}}));

    const auto cached = h->run(db().doc("shopProfiles/1").get());
    EXPECT_TRUE(cached.fromCache);
    EXPECT_EQ(cached.data.value("v").toInteger(), 1);
    EXPECT_EQ(
        h->run(db().doc("shopProfiles/1").get(CloudGetSource::Cache)).data.value("v").toInteger(),
        1);

    QString text;
    // Asking for the server by name rules out the fallback, even though the cache holds this
    // document.
    EXPECT_EQ(h->failure(db().doc("shopProfiles/1").get(CloudGetSource::Server), &text),
              CloudErrorCode::Unavailable);
    EXPECT_TRUE(text.contains(QLatin1String("unavailable")));
    // Never read by this client, so it fails instead of claiming that the document does not exist.
    EXPECT_EQ(h->failure(db().doc("shopProfiles/unknown").get()), CloudErrorCode::Unavailable);
    EXPECT_EQ(h->failure(db().collection("shopProfiles").get(CloudGetSource::Server)),
              CloudErrorCode::Unavailable);
    EXPECT_EQ(h->failure(db().runTransaction([&](CloudTransaction& tx) -> QCoro::Task<void> {
        co_await tx.get(db().doc("shopProfiles/1"));
    })),
              CloudErrorCode::Unavailable);

    h->setOffline(0, false);
    h->settle();
    // Online again, the default read brings the 2 that was written meanwhile, and the stale 1 is
    // gone.
    EXPECT_EQ(h->run(db().doc("shopProfiles/1").get()).data.value("v").toInteger(), 2);
}

TEST_P(CloudContract, OfflineWritesShowInTheCacheAndReachTheServerInOrder) {
    h->setOffline(0, true);
    // Three writes to one document that give the right result in this order only: the update needs
    // the document to exist, and a whole set landing last would bring back 1 and drop the note.
    Started<void> a = start(
        db().doc("shopSales/1/receipts/a").set(CloudMap{{"v", 1}, {"createdAt", isoAt(1, 0)}}));
    Started<void> b = start(db().doc("shopSales/1/receipts/a").update(CloudMap{{"v", 2}}));
    Started<void> c =
        start(db().doc("shopSales/1/receipts/a").set(CloudMap{{"note", "x"}}, kCloudMerge));
    h->settle();
    EXPECT_FALSE(a.done());
    // This client has read nothing from the collection, so the answer is put together from the
    // waiting writes alone.
    const auto local = h->run(db().collection("shopSales/1/receipts").get());
    ASSERT_EQ(local.size(), 1);
    EXPECT_TRUE(local.fromCache);
    EXPECT_TRUE(local.hasPendingWrites);
    // Already 2, so the waiting update was laid over the waiting set, in the order they were made.
    EXPECT_EQ(local.docs[0].data.value("v").toInteger(), 2);

    h->setOffline(0, false);
    h->settle();
    // Each caller gets its own answer, although the writes went out together after the return.
    EXPECT_TRUE(a.done() && b.done() && c.done());
    EXPECT_FALSE(a.failed() || b.failed() || c.failed());
    // Read from the server by the other client, so this is what really arrived and not the
    // writer's view of it.
    const auto server = h->run(other().doc("shopSales/1/receipts/a").get(CloudGetSource::Server));
    EXPECT_EQ(server.data.value("v").toInteger(), 2);
    EXPECT_EQ(server.data.value("note").toText(), QStringLiteral("x"));
}
