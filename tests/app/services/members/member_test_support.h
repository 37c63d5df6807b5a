/*
 * Builds JSON objects with fixed sample fields, so a test spells out just the values it cares
 * about, and turns thrown errors into plain text to compare. The row builders go through mapOf,
 * and messageOf goes through failureOf.
 */
#pragma once
// Builders of member document rows shared by the member tests.

#include <QString>
#include <functional>
#include <initializer_list>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace korvanta::testing {

// Assigns the pairs in order, so a key listed twice keeps its later value.
inline platform::Json mapOf(std::initializer_list<std::pair<const char*, platform::Json>> items) {
    platform::Json m = platform::Json::object();
    for (const auto& [k, v] : items) m[k] = v;
    return m;
}

inline platform::Json memberRow(const char* id, platform::Json points, double credit,
                                const char* updatedAt, const char* storeId = "0812345678") {
    return mapOf({{"id", id},
                  {"storeId", storeId},
                  {"phone", "0891234567"},
                  {"name", "สมชาย"},
                  {"points", std::move(points)},
                  {"creditBalance", credit},
                  {"updatedAt", updatedAt}});
}

inline platform::Json eventRow(const char* id, const char* memberId, platform::Json before,
                               platform::Json after) {
    return mapOf({{"id", id},
                  {"memberId", memberId},
                  {"storeId", "0812345678"},
                  {"before", std::move(before)},
                  {"after", std::move(after)},
                  {"createdAt", "2026-12-14T10:00:00.000"},
                  {"source", "manual"}});
}

// The message of the error task throws, "(succeeded)" when it does not.
inline QString failureOf(const std::function<void()>& task) {
    // Catches platform::Error alone; another exception type passes through to the caller.
    try {
        task();
    } catch (const platform::Error& e) {
        return e.message();
    }
    return QStringLiteral("(succeeded)");
}

// The message of a stored error, without its type.
inline QString messageOf(std::exception_ptr error) {
    // The pointer must hold an exception: rethrowing a null exception_ptr is undefined behaviour.
    return failureOf([error] { std::rethrow_exception(error); });
}

}  // namespace korvanta::testing
