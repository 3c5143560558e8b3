#pragma once

#include <QString>
#include <QVariant>

class SystemInformation;

// The version line of the "About" card: "CFBundleShortVersionString" (or "1.0" when it is missing
// or not text), followed by " (build)" when "CFBundleVersion" is non-empty text. An invalid
// QVariant stands for a missing entry.
QString appVersionText(const QVariant &shortVersion, const QVariant &buildNumber);
QString appVersionText(const SystemInformation &systemInformation);
