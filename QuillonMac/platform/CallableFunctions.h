#pragma once

#include "platform/PlatformError.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <optional>

// The backend SDK's callable-functions client: named remote functions in a cloud region that take
// one JSON value and answer with one.

// The error codes of the client's own domain, numbered as the backend's public protocol numbers
// them.
enum class FunctionsErrorCode : int {
    ok = 0,
    cancelled = 1,
    unknown = 2,
    invalidArgument = 3,
    deadlineExceeded = 4,
    notFound = 5,
    alreadyExists = 6,
    permissionDenied = 7,
    resourceExhausted = 8,
    failedPrecondition = 9,
    aborted = 10,
    outOfRange = 11,
    unimplemented = 12,
    internal = 13,
    unavailable = 14,
    dataLoss = 15,
    unauthenticated = 16,
};

// What a call delivers when it succeeds: any JSON value, null included.
struct CallableResult {
    QJsonValue data;
};

// How a call ended: a result, an error, or (from a misbehaving client) neither.
struct CallableCompletion {
    std::optional<CallableResult> result;
    std::optional<PlatformError> error;

    static CallableCompletion success(QJsonValue data)
    {
        return { CallableResult { std::move(data) }, std::nullopt };
    }
    static CallableCompletion failure(PlatformError error)
    {
        return { std::nullopt, std::move(error) };
    }
};

// One named function.
class CallableReference {
public:
    virtual ~CallableReference() = default;

    // Completes once, on the main thread and never inline.
    virtual QCoro::Task<CallableCompletion> call(QJsonValue payload) = 0;
};

// The client of one region.
class CallableFunctionsClient {
public:
    virtual ~CallableFunctionsClient() = default;
    virtual std::shared_ptr<CallableReference> httpsCallable(const QString &name) = 0;

    // Every failure the client reports itself carries this domain.
    static QString errorDomain() { return QStringLiteral("com.firebase.functions"); }
};

// The entry point: one client per region.
class CallableFunctions {
public:
    virtual ~CallableFunctions() = default;
    virtual std::shared_ptr<CallableFunctionsClient> functions(const QString &region) = 0;
};
