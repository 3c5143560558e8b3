#pragma once

#include <QJsonObject>
#include <QString>

struct stat;

// Appends one JSON object as one line: the whole line in a single write, or nothing (a write
// that stops short is cut back). A torn last line that a crash left behind stays where it is and
// the next record starts on a line of its own, so readers skip an unfinished last line and lose
// nothing else. Failures are swallowed: telemetry never fails toward its caller.
//
// The file does not grow without end: once it holds `keepBytes`, it moves to "<path>.1" (in place
// of the one moved there before) and the next record starts a new file, so the last records stay
// (between `keepBytes` and twice as much of them).
class JsonLinesFile {
public:
    static constexpr qint64 defaultKeepBytes = qint64 { 8 } * 1024 * 1024;

    explicit JsonLinesFile(QString path, qint64 keepBytes = defaultKeepBytes);
    void append(const QJsonObject &record) const;
    QString path() const { return m_path; }

private:
    // Writes the line at the end of the open, locked file described by `info`.
    static void write(int fd, QByteArray line, const struct stat &info);

    QString m_path;
    qint64 m_keepBytes;
};
