#pragma once
// The sales exports for the shop's accountant and the reports: one row per
// sold line or one row per receipt, as the tax filing counts the sale, with a
// byte-order mark in front. The record writer is shared with the report
// tables. Pure and stateless: the caller picks and orders the sales.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace korvanta {

struct Sale;

class SalesCsv {
public:
    static const QStringList& lineHeaders();     // 14 columns
    static const QStringList& receiptHeaders();  // 15 columns

    static QString exportLines(const QList<Sale>& sales);
    // The same file as UTF-8 bytes (mark included), made without a full
    // UTF-16 copy.
    static QByteArray exportLinesUtf8(const QList<Sale>& sales);
    static QString exportReceipts(const QList<Sale>& sales);
    // The same files as UTF-8 in pieces of about pieceRows records, the mark
    // and the header in the first: each piece goes to put in order (its room
    // is reused for the next), and put answering false stops the writing
    // (false returned). A year is written without ever being held.
    using PutPiece = std::function<bool(const QByteArray&)>;
    static constexpr qsizetype kPieceRows = 4096;
    static bool writeLinesUtf8(const QList<Sale>& sales, const PutPiece& put,
                               qsizetype pieceRows = kPieceRows);
    static bool writeReceiptsUtf8(const QList<Sale>& sales, const PutPiece& put,
                                  qsizetype pieceRows = kPieceRows);
    // One record with the sales rule.
    static QString encodeRow(const QStringList& fields);

    // Quoting with the sales rule: a lone carriage return is not quoted.
    static QString _escape(const QString& field);
    // Whole values as integers, others with two decimals; non-finite empty.
    static QString _num(double value);
    // "<label> <amount>" per payment, joined with " | ".
    static QString _payments(const Sale& sale);
    static QString _status(const Sale& sale);
    static QString _withBom(const QString& text);
};

}  // namespace korvanta
