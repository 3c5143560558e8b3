#pragma once

#include <QString>

class SystemInformation;
class UrlOpener;

// The support contacts the settings screen offers. Build settings in the program; tests give
// their own.
struct SupportContacts {
    QString supportEmail;
    QString socialUrl;
    QString socialName;

    static SupportContacts fromBuildSettings();
};

// What the settings screen takes from its surroundings: the desktop's link opener, the bundle's
// version information and the contacts. Borrowed references; the wiring owns them.
struct SettingsEnvironment {
    UrlOpener &urlOpener;
    const SystemInformation &systemInformation;
    SupportContacts contacts;
};
