#pragma once
// Error types shared by the whole program. A failure a user sees is a
// StateError whose message is the Thai text to show.

#include <QString>
#include <stdexcept>

namespace korvanta::platform {

// Base of our own errors: carries the QString message and a text form.
class Error : public std::exception {
public:
    explicit Error(QString message) : message_(std::move(message)) {}
    const QString& message() const noexcept { return message_; }
    // The text form shown where a screen shows the error object itself.
    virtual QString toString() const { return message_; }
    const char* what() const noexcept override;

protected:
    QString message_;

private:
    mutable std::string what_;
};

class StateError : public Error {
public:
    using Error::Error;
    QString toString() const override { return QStringLiteral("Bad state: ") + message_; }
};

class FormatError : public Error {
public:
    using Error::Error;
    QString toString() const override { return QStringLiteral("FormatException: ") + message_; }
};

class ArgumentError : public Error {
public:
    using Error::Error;
    QString toString() const override { return QStringLiteral("Invalid argument(s): ") + message_; }
};

class UnsupportedError : public Error {
public:
    using Error::Error;
    QString toString() const override {
        return QStringLiteral("Unsupported operation: ") + message_;
    }
};

class TimeoutError : public Error {
public:
    explicit TimeoutError(qint64 limitMs, QString message = {});
    qint64 limitMs() const noexcept { return limitMs_; }
    QString toString() const override;

private:
    qint64 limitMs_;
};

// A platform service's failure with a machine code ("unavailable", ...).
class PlatformError : public Error {
public:
    PlatformError(QString code, QString message)
        : Error(std::move(message)), code_(std::move(code)) {}
    const QString& code() const noexcept { return code_; }
    QString toString() const override;

private:
    QString code_;
};

// A channel call nobody serves.
class MissingPluginError : public Error {
public:
    using Error::Error;
    QString toString() const override {
        return QStringLiteral("MissingPluginException(") + message_ + QStringLiteral(")");
    }
};

// Text of any exception, for logs and for screens that show the error itself.
QString errorText(const std::exception& e);
QString errorText(std::exception_ptr e);

// The error's type ("korvanta::platform::StateError"), for log lines that
// must not carry the message; "unknown" for what is not a std::exception.
QString errorTypeName(const std::exception& e);
QString errorTypeName(std::exception_ptr e);

}  // namespace korvanta::platform
