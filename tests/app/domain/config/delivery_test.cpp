/*
 * Checks how couriers and map settings are read from JSON and written back, and the commission,
 * label and distance sums built on them. Reading follows one pattern: a missing key takes its
 * default, while a value of the wrong JSON type throws FormatError. The expected dumps pin the key
 * order and number format of the stored text, so a change there alters what is saved.
 */
#include "app/domain/models/delivery.h"

#include <gtest/gtest.h>

#include <cmath>

#include "config_json.h"
#include "platform/json/json.h"

using namespace korvanta;
using korvanta::platform::DateTime;
using korvanta::platform::FormatError;
using korvanta::platform::jsonParse;

namespace {
using korvanta::testing::parse;

DeliveryCourier courier(CourierCommissionKind kind, double value) {
    DeliveryCourier c;
    c.commissionKind = kind;
    c.commissionValue = value;
    return c;
}
}  // namespace

TEST(DeliveryCourier, ReadsDefaultsAndTrims) {
    const auto c = DeliveryCourier::fromJson(parse(R"({"id":"k1","name":"  Lek "})"));
    EXPECT_EQ(c.name, QStringLiteral("Lek"));
    EXPECT_EQ(c.commissionKind, CourierCommissionKind::percent);
    EXPECT_DOUBLE_EQ(c.commissionValue, 30);
    EXPECT_TRUE(c.active);
    EXPECT_EQ(c.createdAt, DateTime::fromMillis(0, false));
    EXPECT_DOUBLE_EQ(c.commissionForFee(45), 14);  // 13.5 rounds away from zero

    // The kind is matched by exact case. An unknown text falls back to percent without an error,
    // whereas the number 1 in the list below throws.
    EXPECT_EQ(DeliveryCourier::fromJson(parse(R"({"commissionKind":"FIXED"})")).commissionKind,
              CourierCommissionKind::percent);
    const auto f = DeliveryCourier::fromJson(parse(
        R"({"commissionKind":"fixed","commissionValue":40,"active":false,"phone":" 081 ",
            "createdAt":"2025-03-04T05:06:07.000","storeId":"s"})"));
    EXPECT_EQ(f.commissionKind, CourierCommissionKind::fixed);
    EXPECT_EQ(f.phone, QStringLiteral("081"));
    EXPECT_FALSE(f.active);
    EXPECT_EQ(f.createdAt, DateTime::local(2025, 3, 4, 5, 6, 7));
    EXPECT_EQ(DeliveryCourier::fromJson(f.toJson()), f);
    // The whole number 40 is written as 40.0, and the missing id and name come back as empty
    // texts.
    EXPECT_EQ(f.toJson().dump(),
              R"({"id":"","storeId":"s","name":"","phone":"081","commissionKind":"fixed",)"
              R"("commissionValue":40.0,"active":false,"createdAt":"2025-03-04T05:06:07.000"})");
    // A text that is no date falls back to the epoch; a number in the same place throws, as the
    // next list shows.
    EXPECT_EQ(DeliveryCourier::fromJson(parse(R"({"createdAt":"soon"})")).createdAt,
              DateTime::fromMillis(0, false));

    for (const char* bad : {R"({"name":5})", R"({"commissionValue":"30"})", R"({"active":"yes"})",
                            R"({"commissionKind":1})", R"({"createdAt":0})"})
        EXPECT_THROW(DeliveryCourier::fromJson(parse(bad)), FormatError) << bad;
}

// A percent share stays between nothing and the fee: 150% of 40 pays 40, not 60, and -10% pays 0.
// A fixed amount is paid only when the fee is above 0, but it may exceed the fee: 35.5 on a fee of
// 10 pays 36. Results are whole numbers, and 5e12 is held at 1e9.
TEST(DeliveryCourier, CommissionRules) {
    const struct {
        CourierCommissionKind kind;
        double value;
        double fee;
        double expected;
    } cases[] = {
        {CourierCommissionKind::percent, 30, 45, 14},
        {CourierCommissionKind::percent, 150, 40, 40},
        {CourierCommissionKind::percent, -10, 40, 0},
        {CourierCommissionKind::percent, 10, 25, 3},  // 2.5 -> 3
        {CourierCommissionKind::fixed, 50, 0, 0},
        {CourierCommissionKind::fixed, 50, -1, 0},
        {CourierCommissionKind::fixed, 35.5, 10, 36},
        {CourierCommissionKind::fixed, -5, 10, 0},
        {CourierCommissionKind::fixed, 5e12, 10, 1e9},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(courier(c.kind, c.value).commissionForFee(c.fee), c.expected)
            << c.value << " on " << c.fee;
}

// Labels keep one decimal and drop a trailing zero. 35.25 is exact in binary and so a true tie,
// which must give 35.3, where rounding to even would give 35.2. 0.125 is no tie at one decimal and
// becomes 0.1.
TEST(DeliveryCourier, CommissionLabelRoundsATieUp) {
    const struct {
        CourierCommissionKind kind;
        double value;
        QString label;
    } cases[] = {
        {CourierCommissionKind::fixed, 40, QStringLiteral("40 บาท/เที่ยว")},
        {CourierCommissionKind::fixed, 35.25, QStringLiteral("35.3 บาท/เที่ยว")},
        {CourierCommissionKind::fixed, 35.75, QStringLiteral("35.8 บาท/เที่ยว")},
        {CourierCommissionKind::percent, 12.5, QStringLiteral("12.5%")},
        {CourierCommissionKind::percent, 30.0, QStringLiteral("30%")},
        {CourierCommissionKind::percent, 0.125, QStringLiteral("0.1%")},
        {CourierCommissionKind::percent, 7.34, QStringLiteral("7.3%")},
    };
    for (const auto& c : cases) EXPECT_EQ(courier(c.kind, c.value).commissionLabel(), c.label);
}

// Because equality skips createdAt, comparing a courier with its re-read copy can't show a lost
// date; only the dump and the direct checks do.
TEST(DeliveryCourier, EqualityIgnoresCreationTime) {
    auto a = courier(CourierCommissionKind::percent, 30);
    auto b = a;
    b.createdAt = DateTime::local(2025);
    EXPECT_EQ(a, b);
    b.active = false;
    EXPECT_FALSE(a == b);
    EXPECT_EQ(toString(CourierCommissionKind::fixed),
              QStringLiteral("CourierCommissionKind.fixed"));
}

TEST(DeliveryMapSettings, ReadWriteAndPin) {
    const auto d = DeliveryMapSettings::fromJson(parse(R"({"baseFee":25})"));
    EXPECT_DOUBLE_EQ(d.baseFee, 25);
    EXPECT_DOUBLE_EQ(d.perKm, 10);
    EXPECT_DOUBLE_EQ(d.freeKm, 0);
    EXPECT_DOUBLE_EQ(d.minFee, 30);
    EXPECT_FALSE(d.hasShopPin());
    // Without a pin both coordinates are left out of the JSON instead of being written as null or
    // 0.
    EXPECT_EQ(d.toJson().dump(), R"({"baseFee":25.0,"perKm":10.0,"freeKm":0.0,"minFee":30.0})");

    // A pin counts by presence, not by value: 0, 0 is a valid place. One coordinate alone is not
    // enough.
    const auto p = DeliveryMapSettings::fromJson(parse(R"({"shopLat":0,"shopLng":0})"));
    EXPECT_TRUE(p.hasShopPin());
    EXPECT_EQ(
        p.toJson().dump(),
        R"({"shopLat":0.0,"shopLng":0.0,"baseFee":20.0,"perKm":10.0,"freeKm":0.0,"minFee":30.0})");
    EXPECT_FALSE(DeliveryMapSettings::fromJson(parse(R"({"shopLat":13.7})")).hasShopPin());
    // JSON has no NaN literal, so this pin has to be set in memory.
    DeliveryMapSettings nanPin;
    nanPin.shopLat = std::nan("");
    nanPin.shopLng = 100;
    EXPECT_FALSE(nanPin.hasShopPin());

    for (const char* bad : {R"({"shopLat":"13.7"})", R"({"minFee":true})", R"({"perKm":[]})"})
        EXPECT_THROW(DeliveryMapSettings::fromJson(parse(bad)), FormatError) << bad;
}

TEST(DeliveryMapSettings, Haversine) {
    EXPECT_DOUBLE_EQ(DeliveryMapSettings::haversineKm(13.7563, 100.5018, 13.7563, 100.5018), 0);
    // One degree of longitude is about 111.19 km at the equator; at latitude 13.7563 it shrinks by
    // the cosine, 0.9713, to about 108.0.
    EXPECT_NEAR(DeliveryMapSettings::haversineKm(13.7563, 100.5018, 13.7563, 101.5018), 108.0,
                0.05);
    // A quarter of the equator.
    EXPECT_NEAR(DeliveryMapSettings::haversineKm(0, 0, 0, 90), 6371 * 3.141592653589793 / 2, 1e-6);
}
