#pragma once

#include <QJsonObject>
#include <QString>

// Appends one JSON object as one line: the whole line in a single write, or nothing (a write
// that stops short is cut back). A torn last line that a crash left behind stays where it is and
// the next record starts on a line of its own, so readers skip an unfinished last line and lose
// nothing else. Failures are swallowed: telemetry never fails toward its caller.
class JsonLinesFile {
public:
    explicit JsonLinesFile(QString path);
    void append(const QJsonObject &record) const;
    QString path() const { return m_path; }

private:
    QString m_path;
};
