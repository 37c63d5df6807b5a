/*
 * Ties each failure code to one fixed spelling and to the exception that carries it. The
 * CloudError constructor keeps the typed code and gives PlatformError the name from the table, so
 * both forms come from the same argument. is() and errorCode() read the typed copy and do not
 * touch the text.
 */
#pragma once
// Failures of the cloud document database. The code is both typed and part
// of the text ("[cloud/permission-denied] ..."): callers branch on the code,
// and the retry and message rules search the text.

#include <QString>
#include <utility>

#include "platform/errors/errors.h"

namespace korvanta::platform {

// A new code also needs a row in kCloudErrorCodeNames, which supplies its text.
enum class CloudErrorCode {
    Cancelled,
    Unknown,
    InvalidArgument,
    DeadlineExceeded,
    NotFound,
    AlreadyExists,
    PermissionDenied,
    ResourceExhausted,
    FailedPrecondition,
    Aborted,
    OutOfRange,
    Unimplemented,
    Internal,
    Unavailable,
    DataLoss,
    Unauthenticated,
};

// These spellings end up in the error text, so changing one also changes what a text search finds.
inline constexpr std::pair<CloudErrorCode, const char*> kCloudErrorCodeNames[] = {
    {CloudErrorCode::Cancelled, "cancelled"},
    {CloudErrorCode::Unknown, "unknown"},
    {CloudErrorCode::InvalidArgument, "invalid-argument"},
    {CloudErrorCode::DeadlineExceeded, "deadline-exceeded"},
    {CloudErrorCode::NotFound, "not-found"},
    {CloudErrorCode::AlreadyExists, "already-exists"},
    {CloudErrorCode::PermissionDenied, "permission-denied"},
    {CloudErrorCode::ResourceExhausted, "resource-exhausted"},
    {CloudErrorCode::FailedPrecondition, "failed-precondition"},
    {CloudErrorCode::Aborted, "aborted"},
    {CloudErrorCode::OutOfRange, "out-of-range"},
    {CloudErrorCode::Unimplemented, "unimplemented"},
    {CloudErrorCode::Internal, "internal"},
    {CloudErrorCode::Unavailable, "unavailable"},
    {CloudErrorCode::DataLoss, "data-loss"},
    {CloudErrorCode::Unauthenticated, "unauthenticated"},
};

const char* cloudErrorCodeName(CloudErrorCode code);

class CloudError : public PlatformError {
public:
    CloudError(CloudErrorCode code, QString message);
    CloudErrorCode errorCode() const noexcept { return errorCode_; }
    bool is(CloudErrorCode code) const noexcept { return errorCode_ == code; }
    // "[cloud/<code>] <message>"
    QString toString() const override;

private:
    // Set in the constructor alone, so it stays in step with the name held by the base.
    CloudErrorCode errorCode_;
};

}  // namespace korvanta::platform
