/*
 * Maps icon names to code points of the icon font and declares the helpers that turn a code point
 * into a font, a painted glyph, a QIcon or a label. Callers pass a MaterialIcon around as a plain
 * value and give colour and pixel size separately when they draw. The kit's icon buttons, push
 * buttons and chips keep such a value and hand it to paintMaterialIcon from their paint events.
 */
#pragma once
// Glyphs of the MaterialIcons icon font the kit draws.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>

class QLabel;
class QPainter;
class QWidget;

namespace korvanta {

// Every value is written out, so the order of entries has no meaning. An entry added without a
// value would take the previous one plus 1: placed after close (0xE5CD) it would become 0xE5CE.
// The char16_t base holds a glyph in one UTF-16 unit, and a value above 0xFFFF does not compile.
enum class MaterialIcon : char16_t {
    arrowBack = 0xE5C4,
    close = 0xE5CD,
    storefront = 0xEA12,
    science = 0xEA4B,
    calendarToday = 0xE935,
    dateRange = 0xE916,
    expandMore = 0xE5CF,
    check = 0xE5CA,
    pointOfSale = 0xF17E,
    inventory = 0xE1A1,
    groups = 0xF233,
    barChart = 0xE26B,
    settings = 0xE8B8,
    category = 0xE574,
    receiptLong = 0xEF6E,
    label = 0xE892,
    offerTag = 0xE54E,
    loyalty = 0xE89A,
    save = 0xE161,
    wallet = 0xE850,
    supportAgent = 0xF0E2,
    notifications = 0xE7F4,
    group = 0xE7EF,
    badge = 0xEA67,
    deliveryRider = 0xEA72,
    deliveryRiderOutlined = 0xEB28,
    payments = 0xEF63,
    services = 0xF10C,
    devices = 0xE1B1,
    television = 0xE333,
    myLocation = 0xE55C,
    speaker = 0xE050,
    dashboard = 0xE871,
    privacyTip = 0xF0DC,
    logout = 0xE9BA,
    search = 0xE8B6,
    menu = 0xE5D2,
    chevronRight = 0xE5CC,
    roomService = 0xEB49,
    calculate = 0xEA5F,
    schedule = 0xE8B5,
    swapVert = 0xE8D5,
    inbox = 0xE156,
    keyboard = 0xE312,
    volunteer = 0xEA70,
    personAdd = 0xE7FE,
    block = 0xE14B,
    cropSquare = 0xE3C1,
    refresh = 0xE5D5,
    radioButtonChecked = 0xE837,
    radioButtonUnchecked = 0xE836,
    cloud = 0xE2BD,
    lock = 0xE897,
    store = 0xE8D1,
    person = 0xE7FD,
    phone = 0xE0CD,
    mail = 0xE0BE,
    pin = 0xF045,
    visibility = 0xE8F4,
    visibilityOff = 0xE8F5,
    dialpad = 0xE0BC,
    playArrow = 0xE037,
    security = 0xE32A,
    accountCircle = 0xE853,
    checkCircle = 0xE86C,
    shield = 0xE9E0,
    phonelinkErase = 0xE0DB,
    personRemove = 0xEF66,
    verifiedUser = 0xE8E8,
    openInNew = 0xE89E,
    contentCopy = 0xE14D,
    build = 0xE869,
    usb = 0xE1E0,
    bluetooth = 0xE1A7,
    lan = 0xEB2F,
    help = 0xE887,
    hourglassTop = 0xEA5B,
    cancel = 0xE5C9,
    send = 0xE163,
};

// The icon font at a pixel size.
QFont materialIconFont(int pixelSize);
// Draws the glyph centred in rect.
void paintMaterialIcon(QPainter& painter, const QRectF& rect, MaterialIcon icon,
                       const QColor& color, int pixelSize);
// The glyph as an icon of size x size pixels.
QIcon materialIconImage(MaterialIcon icon, const QColor& color, int size);
// A label showing the glyph centred in a (size + 4)-pixel square.
QLabel* materialIconLabel(MaterialIcon icon, const QColor& color, int size,
                          QWidget* parent = nullptr);

}  // namespace korvanta
