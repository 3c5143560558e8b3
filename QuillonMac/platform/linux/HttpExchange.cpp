#include "platform/linux/HttpExchange.h"

#include "platform/Clock.h"
#include "platform/QueuedResume.h"

#include <QCoro/QCoroNetworkReply>
#include <QPointer>

#include <memory>

namespace {

struct Watch {
    QPointer<QNetworkReply> reply;
    bool finished = false;
    bool timedOut = false;
    bool tooLarge = false;
    // Ends the time-out's sleep once the request has finished.
    SleepCancellation finishedFirst;
};

// Runs detached: once the time is up, an unfinished request is aborted, which finishes it. A
// request that finishes first ends this wait with it.
QCoro::Task<> abortAfter(
    Clock &clock, std::chrono::milliseconds timeout, std::shared_ptr<Watch> watch)
{
    const bool timeUp = co_await clock.sleep(timeout, &watch->finishedFirst);
    if (timeUp && !watch->finished && watch->reply) {
        watch->timedOut = true;
        watch->reply->abort();
    }
}

} // namespace

namespace HttpExchange {

QNetworkRequest jsonPost(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setAttribute(
        QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QCoro::Task<HttpAnswer> finish(
    QNetworkReply *reply, Clock &clock, std::chrono::milliseconds timeout, qint64 maxBodyBytes)
{
    const std::unique_ptr<QNetworkReply, QScopedPointerDeleteLater> owner(reply);
    const auto watch = std::make_shared<Watch>();
    watch->reply = reply;

    const auto guardSize = [reply, watch, maxBodyBytes](qint64 size) {
        if (size > maxBodyBytes && !watch->tooLarge && !watch->finished) {
            watch->tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, guardSize] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            guardSize(length.toLongLong());
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
        [guardSize](qint64 received, qint64) { guardSize(received); });

    abortAfter(clock, timeout, watch);
    if (reply->isFinished()) {
        co_await QueuedResume {}; // never complete inside the call that started the request
    } else {
        co_await reply;
    }
    watch->finished = true;
    watch->finishedFirst.cancel();

    HttpAnswer answer;
    if (watch->timedOut) {
        answer.ending = HttpAnswer::Ending::timedOut;
        co_return answer;
    }
    if (watch->tooLarge) {
        answer.ending = HttpAnswer::Ending::tooLarge;
        co_return answer;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // An HTTP error status is an answer; a failure of the connection is not, even when a status
    // line had arrived before it broke off.
    const bool httpStatusError = (error >= QNetworkReply::ContentAccessDenied
                                     && error <= QNetworkReply::UnknownContentError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError
            && error <= QNetworkReply::UnknownServerError);
    if (!status.isValid() || (error != QNetworkReply::NoError && !httpStatusError)) {
        answer.ending = HttpAnswer::Ending::transportFailed;
        answer.networkError = error;
        answer.errorString = reply->errorString();
        co_return answer;
    }
    answer.ending = HttpAnswer::Ending::answered;
    answer.status = status.toInt();
    answer.body = reply->readAll();
    answer.etag = reply->rawHeader("ETag");
    co_return answer;
}

} // namespace HttpExchange
