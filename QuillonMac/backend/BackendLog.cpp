/*
 * Defines the logging category that backend code writes its diagnostics through.
 */
#include "backend/BackendLog.h"

Q_LOGGING_CATEGORY(lcBackend, "quillon.backend")
