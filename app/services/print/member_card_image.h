#pragma once
// The member card picture: shop name and logo, "บัตรสมาชิก", the masked
// member name, the phone, a QR of the member's portal link and a Code 128 of
// the phone code. Up to 576 dots wide it is laid out for a slip printer
// (height from the content); wider, as an 85.6 × 54 mm card at 10 dots/mm.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/domain/models/member.h"

namespace korvanta {

// The member's portal link, asked for once per picture.
using MemberLinkSource = std::function<QCoro::Task<QString>(Member)>;

struct MemberCardContent {
    // "Abcdef Ghijk" → "Abc*** Gh***"; blank or absent → "สมาชิก". Counted in
    // user-perceived characters, so a Thai vowel mark stays with its consonant.
    static QString maskedName(const std::optional<QString>& name);
};

// The QR symbol of a link, scaled to whole dots per module with a 4-module
// quiet zone on each side.
class MemberCardQr {
public:
    // Throws StateError when the area leaves fewer than 2 dots per module.
    MemberCardQr(const QString& link, int areaDots);

    int modules() const { return modules_; }
    int dotsPerModule() const { return dotsPerModule_; }
    int size() const { return (modules_ + 8) * dotsPerModule_; }
    bool dark(int row, int column) const;

private:
    int modules_ = 0;
    int dotsPerModule_ = 0;
    std::vector<bool> dark_;
};

// Where the picture's parts went, for callers that place it and for checks.
struct MemberCardLayout {
    bool slip = false;
    int width = 0;
    int height = 0;
    double textScale = 1;
    int qrArea = 0;
    int qrSize = 0;
    QPoint qrAt;
    bool logoDrawn = false;
    double shopNameX = 0;
    double shopNameWidthLimit = 0;
    double blockTop = 0;
    QString shopName;
    QString maskedName;
};

struct MemberCardPicture {
    QByteArray png;
    MemberCardLayout layout;
};

struct MemberCardImageOptions {
    double fontScale = 1.0;
    QByteArray logoBytes;
    int widthDots = 856;
};

class MemberCardImage {
public:
    static constexpr int kCardWidthDots = 856;
    static constexpr int kCardHeightDots = 540;
    static constexpr int kWidestSlipDots = 576;

    // PNG bytes. A phone without a phone code is refused before the link is
    // asked for; the link source's failure passes on unchanged.
    static QCoro::Task<QByteArray> build(Member member, MemberLinkSource linkSource,
                                         QString shopName, MemberCardImageOptions options = {});
    static QCoro::Task<MemberCardPicture> render(Member member, MemberLinkSource linkSource,
                                                 QString shopName,
                                                 MemberCardImageOptions options = {});
};

}  // namespace korvanta
