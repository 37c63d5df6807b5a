#pragma once
// Reading generated PDFs back. Qt Pdf returns Thai text with SARA AM
// decomposed, combining marks moved and spaces inserted inside words, so
// Thai is compared through thaiKey(); digits and Latin text come back as
// written. Header-only: programs that use it link Qt6::Pdf.

#include <QBuffer>
#include <QImage>
#include <QPdfDocument>
#include <QString>
#include <memory>

namespace korvanta::testing {

// Reading Thai back is lossy: marks come back moved, decomposed or as
// other characters, and spaces appear inside words. Thai is compared by its
// base letters alone; everything else of a needle (digits, Latin, signs)
// must come back exactly.
inline bool isThai(QChar c) { return c.unicode() >= 0x0E00 && c.unicode() <= 0x0E7F; }

inline QString thaiKey(const QString& text) {
    QString out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0x0E33)
            out.append(QChar(0x0E32));  // SARA AM without its NIKHAHIT
        else if ((u >= 0x0E01 && u <= 0x0E30) || u == 0x0E32 || (u >= 0x0E40 && u <= 0x0E46))
            out.append(c);
    }
    return out;
}

// The pieces of a text between spaces and Thai letters.
inline QStringList exactTokens(const QString& text) {
    QStringList out;
    QString token;
    for (const QChar c : text + u' ') {
        if (c.isSpace() || isThai(c)) {
            if (!token.isEmpty()) out.append(token);
            token.clear();
        } else {
            token.append(c);
        }
    }
    return out;
}

class PdfReader {
public:
    explicit PdfReader(const QByteArray& bytes) : bytes_(bytes), buffer_(&bytes_) {
        buffer_.open(QIODevice::ReadOnly);
        doc_.load(&buffer_);
    }
    bool ok() const { return doc_.status() == QPdfDocument::Status::Ready; }
    int pages() const { return doc_.pageCount(); }
    QSizeF pageSize(int page) const { return doc_.pagePointSize(page); }
    QString text(int page) { return doc_.getAllText(page).text(); }
    bool has(int page, const QString& needle) {
        const QString raw = text(page);
        if (!thaiKey(raw).contains(thaiKey(needle))) return false;
        for (const QString& token : exactTokens(needle))
            if (!raw.contains(token)) return false;
        return true;
    }
    // Occurrences of a needle without Thai in it.
    int count(int page, const QString& needle) { return text(page).count(needle); }
    QImage render(int page, int dpi) {
        const QSizeF pt = pageSize(page);
        return doc_.render(page, QSize(int(pt.width() * dpi / 72), int(pt.height() * dpi / 72)));
    }

private:
    QByteArray bytes_;
    QBuffer buffer_;
    QPdfDocument doc_;
};

}  // namespace korvanta::testing
