#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <chrono>

class Clock;

// What one HTTP request came to.
struct HttpAnswer {
    enum class Ending { answered, timedOut, tooLarge, transportFailed };

    Ending ending = Ending::transportFailed;
    int status = 0; // the HTTP status when answered
    QByteArray body;
    QByteArray etag;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    QString errorString; // transport failures only
};

namespace HttpExchange {

// A request that posts JSON to the backend: always over the network, never from a cache, and a
// redirect (no endpoint sends one) answered as its HTTP status, never followed with the request's
// body and headers (the device id, the API key, the installation's tokens) to another address.
QNetworkRequest jsonPost(const QUrl &url);

// Waits for the reply to finish, at most `timeout` on the clock, and takes it over (it is
// deleted later). An answer whose body grows beyond `maxBodyBytes` is abandoned: nothing the
// backend has to say is that long.
QCoro::Task<HttpAnswer> finish(
    QNetworkReply *reply, Clock &clock, std::chrono::milliseconds timeout, qint64 maxBodyBytes);

} // namespace HttpExchange
