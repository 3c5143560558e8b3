/*
 * Checks how the backend app is set up at start and how backend failures turn into generic
 * platform errors. FirebaseBootstrap::configure acts on a fake app and a recording logger, so the
 * tests read its effects from those two objects. The error test converts both alternatives of
 * BackendFailure.
 */
#include "backend/FirebaseBootstrap.h"
#include "backend/FirebaseServiceError.h"

#include "fakes/FakeBackendApp.h"
#include "fakes/RecordingAnalyticsLogger.h"

#include <gtest/gtest.h>

namespace {

TEST(FirebaseBootstrap, ConfiguresOnceAndSwitchesAnalyticsOn)
{
    FakeBackendApp app;
    RecordingAnalyticsLogger analytics;
    FirebaseBootstrap::configure(app, analytics);
    EXPECT_TRUE(app.isConfigured());
    EXPECT_EQ(analytics.collectionEnabled, true);

    FirebaseBootstrap::configure(app, analytics);
    EXPECT_EQ(app.configureCalls, 1); // an instance that exists is left as it is
}

TEST(FirebaseBootstrap, WithoutResourceTheProgramStillStartsWithAnalyticsOn)
{
    FakeBackendApp app;
    // The missing resource only keeps the app unconfigured; configure still goes on to the
    // analytics switch.
    app.resourcePresent = false;
    RecordingAnalyticsLogger analytics;
    FirebaseBootstrap::configure(app, analytics);
    EXPECT_FALSE(app.isConfigured());
    EXPECT_EQ(analytics.collectionEnabled, true);
}

TEST(FirebaseServiceError, ReadsAsAGenericErrorOfItsTypeWithItsTextsKept)
{
    // The backend's "5" does not become the error's code, which stays 0 for this kind of error. It
    // survives only in userInfo, next to the message.
    const BackendFailure callable = FirebaseServiceError::callableError("5", "No such device.");
    const PlatformError error = asPlatformError(callable);
    EXPECT_EQ(error.domain, QStringLiteral("QuillonIos.FirebaseServiceError"));
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.localizedDescription,
        QStringLiteral(
            "The operation couldn’t be completed. (QuillonIos.FirebaseServiceError error 0.)"));
    EXPECT_EQ(localizedDescription(callable), error.localizedDescription);
    EXPECT_EQ(error.userInfo.value("code"), "5");
    EXPECT_EQ(error.userInfo.value("message"), "No such device.");

    // A failure that already holds a PlatformError keeps its own text instead of the generic
    // sentence.
    const PlatformError platform(QStringLiteral("X.Y"), 3, QStringLiteral("Broken."));
    EXPECT_EQ(localizedDescription(BackendFailure(platform)), QStringLiteral("Broken."));
    EXPECT_EQ(asPlatformError(BackendFailure(platform)).localizedDescription, "Broken.");
}

} // namespace
