/*
 * Works out where each price-tag field stands, as fractions of the label.
 * PriceTagFreeLayout::defaults either stacks the fields by weight or, for the hot-sale style,
 * converts a millimetre design; resolve then lays the form's own boxes over the result. Boxes
 * built from JSON, from millimetres or from the stack all pass through bounded(), which keeps them
 * on the label.
 */
#include "app/domain/models/price_tag_layout.h"

#include <algorithm>
#include <cmath>

#include "app/domain/models/printer_config.h"
#include "platform/json/json.h"

namespace korvanta {

namespace json = platform::json;
using platform::jsonDouble;

namespace {
template <typename E, std::size_t N>
QString typedName(const char* type, E v, const std::pair<E, const char*> (&names)[N]) {
    return QLatin1String(type) + QLatin1Char('.') + QLatin1String(json::enumName(v, names));
}

// A number written as text, such as "0.5", takes the default too.
double numberOrDefault(const Json& map, const char* key, double def) {
    const Json* v = json::field(map, key);
    return v && v->is_number() ? v->get<double>() : def;
}

double finiteOr(double v, double def) { return std::isfinite(v) ? v : def; }

// Margins and gaps of the hot-sale tag, in millimetres.
constexpr double kEdge = 1.435;
// Twice kEdge. PriceTagHotSaleLayout repeats this value and kGap as literals, so a new margin has
// to be entered in both places.
constexpr double kBothEdges = 2.87;
constexpr double kGap = 0.635;
}  // namespace

QString toString(PriceTagField v) { return typedName("PriceTagField", v, kPriceTagFieldNames); }
QString toString(PriceTagLayoutStyle v) {
    return typedName("PriceTagLayoutStyle", v, kPriceTagLayoutStyleNames);
}
QString toString(PriceTagAlign v) { return typedName("PriceTagAlign", v, kPriceTagAlignNames); }
QString toString(PriceTagRotation v) {
    return typedName("PriceTagRotation", v, kPriceTagRotationNames);
}

// ---- box -------------------------------------------------------------------

Json PriceTagFieldBox::toJson() const {
    Json m = Json::object();
    m["x"] = jsonDouble(x);
    m["y"] = jsonDouble(y);
    m["width"] = jsonDouble(width);
    m["height"] = jsonDouble(height);
    return m;
}

PriceTagFieldBox PriceTagFieldBox::fromJson(const Json& map) {
    PriceTagFieldBox b;
    b.x = numberOrDefault(map, "x", 0);
    b.y = numberOrDefault(map, "y", 0);
    b.width = numberOrDefault(map, "width", 0.3);
    b.height = numberOrDefault(map, "height", 0.15);
    return b.bounded();
}

PriceTagFieldBox PriceTagFieldBox::bounded() const {
    PriceTagFieldBox b;
    // Size is settled before position, because the room left for x and y depends on it: x 0.9 with
    // width 0.3 moves to 0.7. Non-finite values are replaced first, since clamping would let NaN
    // through.
    b.width = std::clamp(finiteOr(width, 0.3), 0.04, 1.0);
    b.height = std::clamp(finiteOr(height, 0.15), 0.04, 1.0);
    b.x = std::clamp(finiteOr(x, 0), 0.0, 1.0 - b.width);
    b.y = std::clamp(finiteOr(y, 0), 0.0, 1.0 - b.height);
    return b;
}

// ---- ordered map -----------------------------------------------------------

const PriceTagFieldBox* PriceTagBoxMap::find(PriceTagField f) const {
    for (const auto& e : entries_)
        if (e.first == f) return &e.second;
    return nullptr;
}

void PriceTagBoxMap::set(PriceTagField f, const PriceTagFieldBox& box) {
    for (auto& e : entries_)
        if (e.first == f) {
            e.second = box;
            return;
        }
    entries_.append({f, box});
}

QList<PriceTagField> PriceTagBoxMap::keys() const {
    QList<PriceTagField> out;
    for (const auto& e : entries_) out.append(e.first);
    return out;
}

// ---- free layout -----------------------------------------------------------

namespace {

// Takes millimetres and divides by the label size W by H to get fractions.
PriceTagFieldBox mmBox(double x, double y, double w, double h, double W, double H) {
    return PriceTagFieldBox{x / W, y / H, w / W, h / H}.bounded();
}

PriceTagBoxMap hotSaleDefaults(double W, double H) {
    const PriceTagHotSaleLayout hs{W, H};
    const double iw = W - kBothEdges;
    const double hh = hs.headerHeightMm();
    const double nh = hs.nameHeightMm();
    // The 1.27 is two gaps of 0.635, one above and one below the product name. On a 50×30 label
    // the body starts at about 1.435 + 4.07 + 3.80 + 1.27 = 10.57 mm.
    const double bodyTop = kEdge + hh + nh + 1.27;
    const double bw = hs.barcodeWidthMm();
    const double pw = hs.priceWidthMm();

    PriceTagBoxMap m;
    // The shop name fills the right 62 % of the header; the reserved part to its left ends one gap
    // earlier.
    m.set(PriceTagField::shopName, mmBox(0.38 * iw + kEdge, kEdge, 0.62 * iw, hh, W, H));
    m.set(PriceTagField::productName, mmBox(kEdge, kEdge + hh + kGap, iw, nh, W, H));
    // The barcode is inset within its column by 1 mm at each side and 0.7 mm at top and bottom.
    m.set(PriceTagField::barcode,
          mmBox(2.435, bodyTop + 0.7, bw - 2, H - kEdge - bodyTop - 1.4, W, H));
    m.set(PriceTagField::price, mmBox(bw + kEdge + kGap, bodyTop, pw, H - kEdge - bodyTop, W, H));
    // Not drawn by this style; fixed places so the editor can still show them.
    m.set(PriceTagField::category, PriceTagFieldBox{0.05, 0.3, 0.4, 0.1});
    m.set(PriceTagField::unit, PriceTagFieldBox{0.65, 0.85, 0.25, 0.08});
    return m;
}

double fieldWeight(PriceTagField f) {
    switch (f) {
        case PriceTagField::productName:
            return 2;
        case PriceTagField::price:
        case PriceTagField::barcode:
            return 3;
        default:
            return 1;
    }
}

}  // namespace

PriceTagBoxMap PriceTagFreeLayout::defaults(const PriceTagFormConfig& form, double widthMm,
                                            double heightMm) {
    // This style ignores the form's field order and visibility.
    if (form.layout == PriceTagLayoutStyle::hotSale) return hotSaleDefaults(widthMm, heightMm);

    const auto order = form.resolvedFieldOrder();
    double total = 0;
    for (auto f : order)
        if (form.isVisible(f)) total += fieldWeight(f);

    PriceTagBoxMap m;
    double cursor = 0.04;
    for (auto f : order) {
        const bool visible = form.isVisible(f);
        // Visible fields share 92 % of the height by weight. With only the category hidden the
        // weights total 10, so the price gets 3 × 0.92 / 10 = 0.276 and the stack ends at 0.96.
        const double h = visible && total > 0 ? fieldWeight(f) * 0.92 / total : 0.1;
        // A hidden field after the last visible one would start at 0.96 with height 0.1; bounded()
        // pulls it up to 0.9.
        m.set(f, PriceTagFieldBox{0.04, cursor, 0.92, h}.bounded());
        // Hidden fields keep a box where they would stand but take no room.
        if (visible) cursor += h;
    }
    return m;
}

PriceTagBoxMap PriceTagFreeLayout::resolve(const PriceTagFormConfig& form, double widthMm,
                                           double heightMm) {
    PriceTagBoxMap m = defaults(form, widthMm, heightMm);
    // Each field already has a default entry, so set() replaces boxes in place and the default
    // order survives.
    for (const auto& [f, box] : form.fieldBoxes.entries()) m.set(f, box.bounded());
    return m;
}

}  // namespace korvanta
