#pragma once

#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

// Sends standard output to a temporary file while it lives, so that console lines can be read
// back. Everything captured is written to the real standard output afterwards, so a failure
// message printed meanwhile is not lost.
class ConsoleCapture {
public:
    ConsoleCapture()
    {
        if (!m_file.open()) {
            ADD_FAILURE() << "cannot open a file for standard output";
            return;
        }
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    ~ConsoleCapture()
    {
        if (m_saved < 0) {
            return;
        }
        const QByteArray captured = bytes();
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        std::fwrite(captured.constData(), 1, size_t(captured.size()), stdout);
        std::fflush(stdout);
    }

    QStringList lines()
    {
        return QString::fromUtf8(bytes()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The captured lines that start with the prefix.
    QStringList linesStartingWith(const QString &prefix)
    {
        QStringList found;
        for (const QString &line : lines()) {
            if (line.startsWith(prefix)) {
                found.append(line);
            }
        }
        return found;
    }

private:
    QByteArray bytes()
    {
        std::fflush(stdout);
        QFile reader(m_file.fileName());
        return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};
