#pragma once
// The order lists of products by name show: lower-cased, code unit by code
// unit. The first eight code units are packed into two numbers, so most
// comparisons of a large sort never touch the texts.

#include <QString>
#include <QtGlobal>

namespace korvanta {

struct NameOrderKey {
    QString lower;
    quint64 head0 = 0;
    quint64 head1 = 0;

    static NameOrderKey of(const QString& name) {
        NameOrderKey key;
        key.lower = name.toLower();
        key.head0 = packed(key.lower, 0);
        key.head1 = packed(key.lower, 4);
        return key;
    }

    // Negative, zero or positive, as QString::compare of the two lower texts.
    static int compare(const NameOrderKey& a, const NameOrderKey& b) {
        if (a.head0 != b.head0) return a.head0 < b.head0 ? -1 : 1;
        if (a.head1 != b.head1) return a.head1 < b.head1 ? -1 : 1;
        return a.lower.compare(b.lower);
    }

private:
    // Four code units from at, big end first, so the numbers sort as the text.
    static quint64 packed(const QString& text, qsizetype at) {
        quint64 out = 0;
        for (qsizetype i = at; i < at + 4; ++i)
            out = (out << 16) | (i < text.size() ? quint64(text.at(i).unicode()) : 0);
        return out;
    }
};

}  // namespace korvanta
