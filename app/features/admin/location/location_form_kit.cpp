/*
 * Cleans a number field's text on each validation: characters that do not fit are dropped in place
 * and the rest is reported acceptable, so an edit is trimmed and never refused.
 */
#include "app/features/admin/location/location_form_kit.h"

#include <QString>
#include <QValidator>
#include <algorithm>

namespace korvanta {

namespace {

constexpr int kWholeDigits = 9;
constexpr int kDecimals = 2;

class CappedDecimal : public QValidator {
public:
    CappedDecimal(bool commas, QObject* parent) : QValidator(parent), commas_(commas) {}
    State validate(QString& input, int& pos) const override {
        QString out;
        out.reserve(input.size());
        int whole = 0;
        int decimals = 0;
        bool point = false;
        for (const QChar c : input) {
            if (c == u'.') {
                if (point) continue;
                point = true;
            } else if (c == u',') {
                if (!commas_ || point) continue;
            } else if (c >= u'0' && c <= u'9') {
                int& count = point ? decimals : whole;
                // A full side skips the digit and reads on, so a point after nine whole digits
                // still counts: "12.345" becomes "12.34", and "1.2.3" becomes "1.23".
                if (count >= (point ? kDecimals : kWholeDigits)) continue;
                ++count;
            } else {
                continue;
            }
            out.append(c);
        }
        if (out != input) {
            // The cursor must not stay beyond the end of the shortened text.
            pos = std::min(pos, int(out.size()));
            input = out;
        }
        return Acceptable;
    }

private:
    bool commas_;
};

}  // namespace

QValidator* cappedDecimalValidator(bool commas, QObject* parent) {
    return new CappedDecimal(commas, parent);
}

}  // namespace korvanta
