#pragma once
// Price-tag fields and their boxes. In free layout every field is drawn in
// its own box, held as fractions of the label measured from its top left.

#include <QList>
#include <QString>
#include <utility>

#include "platform/json/json_fwd.h"

namespace korvanta {

using platform::Json;

struct PriceTagFormConfig;

// The enumeration order is also the default field order of a tag.
enum class PriceTagField { shopName, category, productName, price, unit, barcode };
inline constexpr std::pair<PriceTagField, const char*> kPriceTagFieldNames[] = {
    {PriceTagField::shopName, "shopName"},
    {PriceTagField::category, "category"},
    {PriceTagField::productName, "productName"},
    {PriceTagField::price, "price"},
    {PriceTagField::unit, "unit"},
    {PriceTagField::barcode, "barcode"},
};

enum class PriceTagLayoutStyle { standard, priceFocus, compact, hotSale };
inline constexpr std::pair<PriceTagLayoutStyle, const char*> kPriceTagLayoutStyleNames[] = {
    {PriceTagLayoutStyle::standard, "standard"},
    {PriceTagLayoutStyle::priceFocus, "priceFocus"},
    {PriceTagLayoutStyle::compact, "compact"},
    {PriceTagLayoutStyle::hotSale, "hotSale"},
};

enum class PriceTagAlign { left, center, right };
inline constexpr std::pair<PriceTagAlign, const char*> kPriceTagAlignNames[] = {
    {PriceTagAlign::left, "left"},
    {PriceTagAlign::center, "center"},
    {PriceTagAlign::right, "right"},
};

// Stored as degrees, not by name.
enum class PriceTagRotation { degree0, degree90, degree180, degree270 };
inline constexpr std::pair<PriceTagRotation, const char*> kPriceTagRotationNames[] = {
    {PriceTagRotation::degree0, "degree0"},
    {PriceTagRotation::degree90, "degree90"},
    {PriceTagRotation::degree180, "degree180"},
    {PriceTagRotation::degree270, "degree270"},
};
inline int degrees(PriceTagRotation r) { return int(r) * 90; }
inline bool swapsAxes(PriceTagRotation r) { return int(r) % 2 == 1; }

QString toString(PriceTagField v);
QString toString(PriceTagLayoutStyle v);
QString toString(PriceTagAlign v);
QString toString(PriceTagRotation v);

struct PriceTagFieldBox {
    double x = 0;
    double y = 0;
    double width = 0.3;
    double height = 0.15;

    Json toJson() const;  // the values as held
    // Numbers only; any other value takes the default. The result is bounded.
    static PriceTagFieldBox fromJson(const Json& map);
    // Never smaller than 4 % of the label and never past its right or bottom edge.
    PriceTagFieldBox bounded() const;
};

// A field-to-box map that keeps its insertion order.
class PriceTagBoxMap {
public:
    using Entry = std::pair<PriceTagField, PriceTagFieldBox>;

    const QList<Entry>& entries() const& { return entries_; }
    // By value on a temporary, so a range-for over defaults(...).entries() is safe.
    QList<Entry> entries() && { return std::move(entries_); }
    int size() const { return int(entries_.size()); }
    bool isEmpty() const { return entries_.isEmpty(); }
    bool contains(PriceTagField f) const { return find(f) != nullptr; }
    const PriceTagFieldBox* find(PriceTagField f) const;
    // Replaces the box in place, or appends a new entry.
    void set(PriceTagField f, const PriceTagFieldBox& box);
    QList<PriceTagField> keys() const;

private:
    QList<Entry> entries_;
};

// Fixed millimetre geometry of the hot-sale tag: 1.435 mm margins at each
// edge, 0.635 mm between parts, a 38/62 header split and a 55/45 body split.
struct PriceTagHotSaleLayout {
    double widthMm = 0;
    double heightMm = 0;

    double headerHeightMm() const { return (heightMm - 2.87) * 0.15; }
    double nameHeightMm() const { return (heightMm - 2.87) * 0.14; }
    double reservedHeaderWidthMm() const { return (widthMm - 2.87) * 0.38 - 0.635; }
    double barcodeWidthMm() const { return (widthMm - 2.87 - 0.635) * 0.55; }
    double priceWidthMm() const { return (widthMm - 2.87 - 0.635) * 0.45; }
};

struct PriceTagFreeLayout {
    // Boxes for all six fields of a label of the given size.
    static PriceTagBoxMap defaults(const PriceTagFormConfig& form, double widthMm, double heightMm);
    // The defaults with the form's own boxes laid over them.
    static PriceTagBoxMap resolve(const PriceTagFormConfig& form, double widthMm, double heightMm);
};

}  // namespace korvanta
