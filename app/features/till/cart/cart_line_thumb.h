#pragma once
// The 52 x 52 picture of a cart line: the product picture decoded at twice
// that size, or the red cart tile when there is none or it fails to load.

#include <QString>
#include <QWidget>
#include <optional>

namespace korvanta {

class CartThumbFallback : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 22;
    explicit CartThumbFallback(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CartLineThumb : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 52;
    static constexpr int kDecodeSize = 104;
    static constexpr int kRadius = 10;

    explicit CartLineThumb(const std::optional<QString>& imageUrl, QWidget* parent = nullptr);
    // The trimmed address shown, empty for the fallback tile.
    const QString& imageUrl() const { return url_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString url_;
};

}  // namespace korvanta
