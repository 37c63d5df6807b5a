/*
 * Pins down how cloud values behave as data: conversion to and from JSON, merging, copying,
 * ordering and size counting, plus the text of cloud errors. Each test builds its values in place
 * and shares no state with the others, so they can run in any order. Many expectations compare
 * dumped JSON text, which checks key order and number form together with content. The depth tests
 * share two helpers, one building nested input and one recognising the expected refusal.
 */
#include "platform/cloud/cloud_value.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/cloud/cloud_error.h"
#include "platform/json/json.h"

using namespace korvanta::platform;

TEST(CloudValue, JsonFormKeepsIntegersAndDoublesApart) {
    const Json j =
        jsonParse(QStringLiteral(R"({"a":3,"b":3.0,"c":[1,2.5,"x",null,true],"d":{"e":-7}})"));
    const CloudMap m = CloudMap::fromJson(j);
    EXPECT_TRUE(m.value("a").isInteger());
    EXPECT_TRUE(m.value("b").isDouble());
    // Equality and ordering differ on purpose here: integer 3 and double 3.0 are unequal as
    // values, yet compare() ranks them the same.
    EXPECT_FALSE(m.value("a") == m.value("b"));
    EXPECT_EQ(m.value("a").compare(m.value("b")), std::strong_ordering::equal);
    EXPECT_EQ(jsonDump(m.toJson()), jsonDump(j));
    EXPECT_THROW(CloudMap::fromJson(Json::array()), CloudError);
}

namespace {
// {"a":[[...]]} with depth containers in all, built without the parser.
Json nestedJson(int depth) {
    // The object and the array under "a" are the first two containers, so the loop adds depth - 2
    // more; depth 4 gives {"a":[[[]]]}. Depths below 2 still yield two containers. Each array
    // receives a single child, so the pointer to the innermost one stays valid.
    Json root = Json::object();
    Json* inner = &(root["a"] = Json::array());
    for (int d = 2; d < depth; ++d) inner = &inner->emplace_back(Json::array());
    return root;
}

// True only for a CloudError with the InvalidArgument code. No throw or another cloud code gives
// false, and any other exception type escapes and fails the calling test.
bool refusedAsInvalid(const std::function<void()>& f) {
    try {
        f();
    } catch (const CloudError& e) {
        return e.is(CloudErrorCode::InvalidArgument);
    }
    return false;
}
}  // namespace

TEST(CloudValue, NestingBeyondTheJsonLimitIsRefusedBothWays) {
    // The parser's limit holds: what it reads converts and comes back.
    const Json deepest = nestedJson(kJsonMaxDepth);
    EXPECT_EQ(jsonDump(CloudMap::fromJson(jsonParse(jsonDump(deepest))).toJson()),
              jsonDump(deepest));
    // A value that never met the parser.
    EXPECT_TRUE(refusedAsInvalid([] { CloudMap::fromJson(nestedJson(kJsonMaxDepth + 1)); }));
    // Depth must be refused on the way down; converting all 100000 levels recursively first could
    // exhaust the stack.
    EXPECT_TRUE(refusedAsInvalid([] { CloudValue::fromJson(nestedJson(100000)); }));
    // A value built in code.
    CloudValue v = CloudList{};
    CloudList* inner = &v.list();
    // v is itself the first list, so the loop ends with kJsonMaxDepth + 1 nested lists, one past
    // the limit.
    for (int d = 1; d <= kJsonMaxDepth; ++d) inner = &inner->emplace_back(CloudList{}).list();
    EXPECT_TRUE(refusedAsInvalid([&] { v.toJson(); }));
    EXPECT_TRUE(refusedAsInvalid([&] { CloudMap{{"v", v}}.toJson(); }));
}

TEST(CloudValue, TimestampsBytesAndSentinelsAsJson) {
    EXPECT_EQ(CloudValue::timestamp(DateTime::utcOf(2026, 12, 14, 3, 0, 0)).toJson(),
              Json("2026-12-14T03:00:00.000Z"));
    // 10:00 local has to equal 03:00 UTC, so this expectation holds only where the local zone is
    // UTC+7. The 5 microseconds also force six fraction digits instead of three.
    EXPECT_EQ(CloudValue::timestamp(DateTime::local(2026, 12, 14, 10, 0, 0, 0, 5)).toJson(),
              Json("2026-12-14T03:00:00.000005Z"));
    EXPECT_EQ(CloudValue::bytes(QByteArray("hi")).toJson(), Json("aGk="));
    EXPECT_TRUE(CloudValue::serverTimestamp().toJson().is_null());
    EXPECT_TRUE(CloudValue(std::nan("")).toJson().is_null());
    // Texts never turn into timestamps.
    EXPECT_TRUE(CloudValue::fromJson(Json("2026-12-14T03:00:00.000Z")).isText());
}

TEST(CloudValue, MergeKeepsPositionsAndReplacesListsAndScalars) {
    CloudMap m{{"a", 1}, {"n", CloudMap{{"x", 1}, {"y", CloudList{1, 2}}}}, {"z", "keep"}};
    // Maps merge key by key, so "n" keeps x, while its list y becomes [3] rather than [1,2,3]. "a"
    // changes from scalar to map but stays first; the new keys w and b go to the end of their
    // maps.
    m.mergeFrom(CloudMap{{"n", CloudMap{{"y", CloudList{3}}, {"w", true}}},
                         {"a", CloudMap{{"now", "map"}}},
                         {"b", 2}});
    EXPECT_EQ(
        jsonDump(m.toJson()),
        QStringLiteral(R"({"a":{"now":"map"},"n":{"x":1,"y":[3],"w":true},"z":"keep","b":2})"));
}

TEST(CloudValue, LargeMapsStayConsistentAfterRemovals) {
    CloudMap m;
    for (int i = 0; i < 100; ++i) m.set(QStringLiteral("k%1").arg(i), i);
    // Removing k10 shifts every later entry down one place (k99 from 98 to 97 counting k10 gone
    // from 99), so lookups by key must follow the shift.
    EXPECT_TRUE(m.remove(QStringLiteral("k10")));
    EXPECT_FALSE(m.contains(QStringLiteral("k10")));
    EXPECT_EQ(m.value(QStringLiteral("k99")).toInteger(), 99);
    m.set(QStringLiteral("k10"), 1000);
    EXPECT_EQ(m.keyAt(m.size() - 1), QStringLiteral("k10"));
    EXPECT_EQ(m.value(QStringLiteral("k50")).toInteger(), 50);
}

TEST(CloudValue, CopiesDoNotShareWrites) {
    CloudValue a(CloudMap{{"x", 1}});
    CloudValue b = a;
    b.map().set(QStringLiteral("x"), 2);
    EXPECT_EQ(a.toMap().value("x").toInteger(), 1);
    EXPECT_EQ(b.toMap().value("x").toInteger(), 2);
}

TEST(CloudValue, MapCopiesShareUntilOneChanges) {
    // Small maps are searched in order, large ones through their key index.
    for (const int keys : {3, 40}) {
        CloudMap original;
        for (int i = 0; i < keys; ++i) original.set(QStringLiteral("k%1").arg(i), i);
        original.set(QStringLiteral("n"), CloudMap{{"x", 1}});
        const QString before = jsonDump(original.toJson());
        // Every change must really alter the map, and they rely on k0, k1, k2 and "n" existing, so
        // the key counts above can't go below 3. "find" and "nested" write through a returned
        // pointer, where a copy must separate before the write, for "nested" at both levels.
        const std::vector<std::pair<const char*, std::function<void(CloudMap&)>>> changes{
            {"set existing", [](CloudMap& m) { m.set(QStringLiteral("k1"), 100); }},
            {"set new", [](CloudMap& m) { m.set(QStringLiteral("new"), 1); }},
            {"remove", [](CloudMap& m) { m.remove(QStringLiteral("k0")); }},
            {"find", [](CloudMap& m) { *m.find(QStringLiteral("k2")) = "changed"; }},
            {"nested", [](CloudMap& m) { m.find(QStringLiteral("n"))->map().set("x", 2); }},
            {"merge",
             [](CloudMap& m) {
                 m.mergeFrom(CloudMap{{"n", CloudMap{{"y", 1}}}});
             }},
        };
        for (const auto& [name, change] : changes) {
            CloudMap copy = original;
            EXPECT_TRUE(copy == original) << name;
            change(copy);
            EXPECT_FALSE(copy == original) << name << " " << keys;
            EXPECT_EQ(jsonDump(original.toJson()), before) << name << " " << keys;
            // The copy's own lookups follow its change.
            for (const auto& [k, v] : copy) EXPECT_EQ(copy.value(k), v) << name << " " << keys;
        }
    }
}

TEST(CloudValue, OrderAcrossKindsAndTexts) {
    // Listed in strictly ascending order. U+E000 before the emoji tells UTF-8 order from UTF-16
    // order: the emoji's leading surrogate is below 0xE000, so comparing code units would swap
    // them.
    const std::vector<CloudValue> ordered = {
        CloudValue(),
        CloudValue(false),
        CloudValue(std::nan("")),
        CloudValue(-1),
        CloudValue(0.5),
        CloudValue(1),
        CloudValue::timestamp(DateTime::utcOf(2020)),
        CloudValue("Z"),
        CloudValue("a"),
        CloudValue(QString(QChar(0xE000))),
        CloudValue("😀"),
        CloudValue::bytes("a"),
        CloudValue(CloudList{1}),
        CloudValue(CloudMap{{"a", 1}}),
    };
    for (size_t i = 0; i + 1 < ordered.size(); ++i)
        EXPECT_EQ(ordered[i].compare(ordered[i + 1]), std::strong_ordering::less) << i;
    EXPECT_EQ(compareUtf8Order(QStringLiteral("ab"), QStringLiteral("a")),
              std::strong_ordering::greater);
}

TEST(CloudValue, DocumentSizeCountsPathKeysAndValues) {
    // path "a/b": (2 + 2) + 16; field "k" (2) + text "xyz" (4); 32 for the document.
    EXPECT_EQ(cloudDocumentSize(QStringLiteral("a/b"), CloudMap{{"k", "xyz"}}), 20 + 6 + 32);
    // The Thai letter takes three bytes in UTF-8, plus one, giving 4; counting characters would
    // give 2.
    EXPECT_EQ(cloudDocumentSize(QStringLiteral("a/b"), CloudMap{{"k", "ไ"}}), 20 + 2 + 4 + 32);
    // The list adds nothing for itself: 8 for the integer, 8 for the double and 1 for the bool
    // make 17.
    EXPECT_EQ(cloudDocumentSize(QStringLiteral("a/b"), CloudMap{{"k", CloudList{1, 2.0, true}}}),
              20 + 2 + 17 + 32);
}

TEST(CloudError, TextCarriesTheCode) {
    const CloudError e(CloudErrorCode::ResourceExhausted, QStringLiteral("Quota exceeded."));
    EXPECT_EQ(e.toString(), QStringLiteral("[cloud/resource-exhausted] Quota exceeded."));
    EXPECT_EQ(e.code(), QStringLiteral("resource-exhausted"));
    EXPECT_EQ(errorText(e), e.toString());
    // Through a base reference the text must still carry the cloud code prefix.
    const PlatformError& base = e;
    EXPECT_EQ(base.toString(), e.toString());
}
