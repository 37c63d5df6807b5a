// The index against a plain model of its rules, over long random runs: the
// holes that removals leave, the texts of changed products kept aside and
// the sweeps that fold both away must never show in an answer.

#include <gtest/gtest.h>

#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <random>

#include "app/services/catalog/catalog_index.h"

using namespace korvanta;

namespace {

// Drops leading zeros but leaves one when there is nothing else: "00120" gives "120" and "000"
// gives "0". An empty text would give "0" too, so the callers sort out blank codes first.
QString stripped(const QString& t) {
    qsizetype i = 0;
    while (i < t.size() && t[i] == u'0') ++i;
    return i == t.size() ? QStringLiteral("0") : t.mid(i);
}

// A barcode is reachable as trimmed and without its leading zeros, and a key that comes up twice
// is listed once: {"0012", " 12 "} gives "0012" and "12".
QStringList keysOf(const Product& p) {
    QStringList keys;
    for (const QString& b : p.barcodes) {
        const QString t = b.trimmed();
        if (t.isEmpty()) continue;
        for (const QString& k : {t, stripped(t)})
            if (!keys.contains(k)) keys << k;
    }
    return keys;
}

// Every rule done the slow, obvious way.
struct Model {
    QList<Product> products;
    // Keys stand in the order in which they were first claimed, and search walks them in that
    // order. A key whose last claimant leaves is dropped, so it comes back at the end.
    QList<QPair<QString, QStringList>> keys;  // key → claimants, last one owns
    QMap<QString, QStringList> categories;
    QSet<QString> archived;

    qsizetype at(const QString& id) const {
        for (qsizetype i = 0; i < products.size(); ++i)
            if (products[i].id == id) return i;
        return -1;
    }
    qsizetype keyAt(const QString& key) const {
        for (qsizetype i = 0; i < keys.size(); ++i)
            if (keys[i].first == key) return i;
        return -1;
    }
    // p must be the stored form of the product, not the new one: its keys are looked up without a
    // check, and a key that is not held would index the list at -1.
    void forget(const Product& p) {
        for (const QString& k : keysOf(p)) {
            const qsizetype i = keyAt(k);
            keys[i].second.removeAll(p.id);
            if (keys[i].second.isEmpty()) keys.removeAt(i);
        }
        if (p.categoryId) categories[*p.categoryId].removeAll(p.id);
    }
    void upsert(const Product& p) {
        if (archived.contains(p.id)) return;
        const qsizetype i = at(p.id);
        if (i < 0) {
            products << p;
        } else {
            // The old form has to be forgotten before it is overwritten. The product keeps its
            // place in the list but becomes the latest claimant of its keys, even of those it had
            // before.
            forget(products[i]);
            products[i] = p;
        }
        for (const QString& k : keysOf(p)) {
            const qsizetype j = keyAt(k);
            if (j < 0)
                keys.append({k, {p.id}});
            else
                keys[j].second << p.id;
        }
        if (p.categoryId) categories[*p.categoryId] << p.id;
    }
    void remove(const QString& id) {
        const qsizetype i = at(id);
        if (i < 0) return;
        forget(products[i]);
        products.removeAt(i);
    }
    QString byBarcode(const QString& scan) const {
        const QString t = scan.trimmed();
        if (t.isEmpty()) return {};
        // The code as scanned goes first, so "0111" finds its own carrier before the owner of
        // "111".
        qsizetype j = keyAt(t);
        if (j < 0) j = keyAt(stripped(t));
        return j < 0 ? QString() : keys[j].second.last();
    }
    QStringList search(const QString& query, int limit) const {
        const QString needle = query.trimmed().toLower();
        if (limit <= 0 || needle.isEmpty()) return {};
        // A whole barcode answers with its owner alone, even if other names contain the same
        // digits.
        if (const QString exact = byBarcode(query); !exact.isEmpty()) return {exact};
        QStringList out;
        static const QRegularExpression digits(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4,}")));
        if (digits.match(needle).hasMatch()) {
            for (const auto& [key, claimants] : keys) {
                if (!key.contains(needle)) continue;
                // One product can own several matching keys, so it is added once. Claimants other
                // than the last are not reported.
                if (!out.contains(claimants.last())) out << claimants.last();
                if (out.size() >= limit) return out;
            }
            // Digits that occur in no key fall through to the names, ids and barcodes below.
            if (!out.isEmpty()) return out;
        }
        for (const Product& p : products) {
            bool hit = p.name.toLower().contains(needle) || p.id.toLower().contains(needle);
            for (const QString& b : p.barcodes) hit = hit || b.toLower().contains(needle);
            if (hit) out << p.id;
            if (out.size() >= limit) break;
        }
        return out;
    }
};

QString idOf(int n) { return QStringLiteral("p_%1").arg(n); }

QStringList ids(const QList<Product>& products) {
    QStringList out;
    for (const Product& p : products) out << p.id;
    return out;
}

class RandomRun {
public:
    explicit RandomRun(unsigned seed) : rng_(seed) {}

    // n must be above zero. A plain remainder is used on the generator's output, which the C++
    // standard fixes, so a seed gives the same run on any library; the standard distributions do
    // not promise that.
    int pick(int n) { return int(rng_() % unsigned(n)); }

    Product product(int id) {
        static const QStringList parts = {"น้ำ",   "ดื่ม", "ข้าว", "สาร", "นม", "ปลา", "Cola",
                                          "มาม่า", "ไข่", " ",   "0",   "12", "ผง"};
        Product p;
        p.id = idOf(id);
        for (int i = 0, n = 1 + pick(4); i < n; ++i) p.name += parts[pick(parts.size())];
        // A small pool of codes, so that many products share one.
        for (int i = 0, n = pick(3); i < n; ++i)
            p.barcodes << QStringLiteral("%1%2").arg(QString(pick(3), u'0')).arg(1000 + pick(400));
        // 0 to 4 give a named category, 5 an empty one and 6 none at all.
        const int category = pick(7);
        if (category < 5) p.categoryId = QStringLiteral("c%1").arg(category);
        if (category == 5) p.categoryId = QString();
        return p;
    }

    // Covers the ways through search: plain text, ids, fewer than four digits, whole and partial
    // barcodes, and misses. One needle is drawn at random, so a call also moves the generator on.
    QStringList needles() {
        return {"ข้าว",
                "น้ำดื่ม",
                "cola",
                "p_1",
                "12",
                "1",
                "0",
                "1001",
                "01100",
                "13",
                QStringLiteral("%1").arg(1000 + pick(400)),
                "ไม่มีเลย",
                "0000"};
    }

private:
    std::mt19937 rng_;
};

// The searches and scans come first so that they meet the holes as they are. A failed ASSERT
// leaves this helper but not its caller, which has to check for it.
void expectSame(const CatalogIndex& index, const Model& model, RandomRun& run, bool full) {
    for (const QString& needle : run.needles())
        for (int limit : {1, 3, 100000})
            ASSERT_EQ(ids(index.search(needle, limit)), model.search(needle, limit))
                << needle.toStdString() << " limit " << limit;
    for (int code = 1000; code < 1400; code += 7) {
        const QString scan = QStringLiteral("00%1").arg(code);
        const auto found = index.byBarcode(scan);
        ASSERT_EQ(found ? found->id : QString(), model.byBarcode(scan)) << code;
    }
    ASSERT_EQ(index.length(), model.products.size());
    if (!full) return;  // reading every product sweeps the holes
    ASSERT_EQ(ids(index.products()), ids(model.products));
    // The empty category is left out because the index answers it with all products, while the
    // model lists just those that carry it.
    for (auto it = model.categories.cbegin(); it != model.categories.cend(); ++it)
        if (!it.key().isEmpty())
            ASSERT_EQ(ids(index.byCategory(it.key())), *it) << it.key().toStdString();
}

TEST(CatalogIndexModel, LongRandomRunsAgreeWithThePlainRules) {
    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        RandomRun run(seed);
        CatalogIndex index;
        Model model;
        for (int step = 1; step <= 16000; ++step) {
            // While growing, about 75 of 100 steps upsert and 22 remove; while shrinking it is 35
            // and 62. Two archive and one restores in both phases.
            const int op = run.pick(100);
            const int id = run.pick(3000);
            // Growing, then shrinking, so removals outnumber what is held.
            const bool growing = (step / 4000) % 2 == 0;
            if (op < (growing ? 75 : 35)) {
                const Product p = run.product(id);
                index.upsert(p);
                model.upsert(p);
            } else if (op < 97) {
                index.remove(idOf(id));
                model.remove(idOf(id));
            } else if (op < 99) {
                index.archive(idOf(id));
                model.archived.insert(idOf(id));
                model.remove(idOf(id));
            } else {
                index.restore(idOf(id));
                // Restoring lifts the ban on the id but does not bring the product back.
                model.archived.remove(idOf(id));
            }
            // Checks come every 500 steps, but the full one just at 8000 and 16000, so holes can
            // pile up over thousands of steps in between.
            if (step % 500 == 0) expectSame(index, model, run, step % 8000 == 0);
            if (::testing::Test::HasFatalFailure()) return;
        }
        // The model's archive is not cleared below, so products archived during the run must stay
        // out of the replaced list too.
        QList<Product> again;
        for (int i = 0; i < 500; ++i) again << run.product(i);
        index.replaceAll(again);
        model.products.clear();
        model.keys.clear();
        model.categories.clear();
        for (const Product& p : again) model.upsert(p);
        expectSame(index, model, run, true);
    }
}

}  // namespace
