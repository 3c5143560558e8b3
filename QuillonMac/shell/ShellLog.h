#pragma once

#include <QLoggingCategory>

// Diagnostics of the application shell (window lifecycle, status item, single instance).
Q_DECLARE_LOGGING_CATEGORY(lcShell)
