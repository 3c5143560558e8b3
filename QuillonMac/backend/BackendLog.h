#pragma once

#include <QLoggingCategory>

// Diagnostics of the backend subsystem ("quillon.backend"), on standard error.
Q_DECLARE_LOGGING_CATEGORY(lcBackend)
