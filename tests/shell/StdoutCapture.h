#pragma once

#include <QStringList>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

// Sends standard output to a temporary file while it lives so that the program's console lines
// can be read back; what was captured is passed on to the real standard output afterwards.
class StdoutCapture {
public:
    StdoutCapture()
    {
        if (!m_file.open()) {
            ADD_FAILURE() << "cannot open a file for standard output";
            return;
        }
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    ~StdoutCapture()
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

private:
    QByteArray bytes()
    {
        std::fflush(stdout);
        m_file.seek(0);
        return m_file.readAll();
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};
