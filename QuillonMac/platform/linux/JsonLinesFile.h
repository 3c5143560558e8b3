#pragma once

#include <QJsonObject>
#include <QString>

// Appends one JSON object as one line. Each line goes to the kernel in a single write, so a crash
// of the program never leaves half a record behind. Failures are swallowed: telemetry never fails
// toward its caller.
class JsonLinesFile {
public:
    explicit JsonLinesFile(QString path);
    void append(const QJsonObject &record) const;
    QString path() const { return m_path; }

private:
    QString m_path;
};
