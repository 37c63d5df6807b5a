#pragma once
// A shop's id: ten digits of Thai mobile form ("0812345678"). One rule turns
// any text into its normal form, so ids typed, stored or read from the cloud
// compare equal however they were written.

#include <QHashFunctions>
#include <QString>
#include <optional>

namespace korvanta {

class StoreId {
public:
    StoreId() = default;

    // ASCII digits only (other scripts' digits and every other character are
    // dropped); a "66" country prefix before more than eight digits becomes
    // "0". Never fails; the result may be empty or not a mobile number.
    static StoreId normalize(const QString& text);
    static QString normalized(const QString& text) { return normalize(text).text(); }

    // Typed input: digits with an optional leading "+", spaces, brackets and
    // dashes, which must name a Thai mobile number. None otherwise.
    static std::optional<StoreId> parseStrict(const QString& text);

    // True when the normal form of text is a Thai mobile number.
    static bool isValidThaiMobile(const QString& text);

    const QString& text() const { return text_; }
    bool isEmpty() const { return text_.isEmpty(); }
    bool isThaiMobile() const;

    friend bool operator==(const StoreId& a, const StoreId& b) { return a.text_ == b.text_; }
    friend bool operator!=(const StoreId& a, const StoreId& b) { return a.text_ != b.text_; }
    friend bool operator<(const StoreId& a, const StoreId& b) { return a.text_ < b.text_; }

private:
    explicit StoreId(QString text) : text_(std::move(text)) {}
    QString text_;
};

inline size_t qHash(const StoreId& id, size_t seed = 0) noexcept { return qHash(id.text(), seed); }

}  // namespace korvanta
