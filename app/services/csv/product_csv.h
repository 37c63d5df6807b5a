#pragma once
// The product CSV: the export of a product list, a sample file to fill in,
// and a tolerant reader of exported files, files with Thai or English headers
// in any column order and bare files without a header. Pure and stateless.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <functional>
#include <optional>

namespace korvanta {

struct Product;

// One row read from a product file.
struct ProductCsvRow {
    QString name;  // never empty
    QString barcode;
    double price = 0;  // 0 when missing or unreadable; an exponent may give infinity
    double cost = 0;
    QString category;
    QString unit = QStringLiteral("ชิ้น");
    double stock = 0;
    bool hasVat = false;        // false when the VAT cell is unspecified
    bool vatSpecified = false;  // the VAT cell held a recognised yes or no

    bool operator==(const ProductCsvRow&) const = default;
};

// The columns in file order; also the fixed positions of a file without a
// header.
enum class ProductCsvColumn { name, barcode, price, cost, category, unit, stock, hasVat };
inline constexpr int kProductCsvColumnCount = 8;
// Column of each field, -1 where the header has none.
using ProductCsvColumnMap = std::array<int, kProductCsvColumnCount>;

// Product id to quantity (the product list passes the stock ledger).
using ProductStockLookup = std::function<double(const QString& productId)>;

class ProductCsv {
public:
    static const QStringList& headers();

    // The header and one row per product; the stock column comes from
    // stockOf, not from the product's own stock. No byte-order mark.
    static QString exportProducts(const QList<Product>& products,
                                  const ProductStockLookup& stockOf);
    static QString sampleCsv();
    // Rows in file order. Throws FormatError "เครื่องหมายคำพูดใน CSV ไม่ครบ"
    // for unbalanced quotes; every other irregularity gives defaults or a
    // skipped row.
    static QList<ProductCsvRow> parse(const QString& text);
    static QString encodeRow(const QStringList& fields);

    // Quoting with the member rule (a lone carriage return is quoted too).
    static QString _escape(const QString& field);
    // The VAT cell: no, yes, or none when unspecified.
    static std::optional<bool> _truthy(const QString& cell);
    // Records: line feeds outside quotes end them; blank ones are dropped.
    static QStringList _logicalLines(const QString& text);
    static bool _looksLikeHeader(const QStringList& cells);
    // None when the header test fails or no name column is found.
    static std::optional<ProductCsvColumnMap> _columnMap(const QStringList& cells);
};

}  // namespace korvanta
