/*
 * Turns the contact constants of the build settings, read as UTF-8, into strings.
 */
#include "ui/SettingsEnvironment.h"

#include "BuildSettings.h"

SupportContacts SupportContacts::fromBuildSettings()
{
    return SupportContacts { QString::fromUtf8(BuildSettings::supportEmail),
        QString::fromUtf8(BuildSettings::socialUrl), QString::fromUtf8(BuildSettings::socialName) };
}
