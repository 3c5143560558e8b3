#include "startup/DeviceIdentity.h"

#include "BuildSettings.h"
#include "fakes/FakeSecureItemStore.h"
#include "fakes/FakeUuidGenerator.h"
#include "platform/linux/QtUuidGenerator.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString service = QString::fromUtf8(BuildSettings::applicationId);
const QString account = QStringLiteral("device-id");

class DeviceIdentityTest : public ::testing::Test {
protected:
    QString deviceId() { return DeviceIdentity::deviceId(secureItems, uuids); }
    int writes() const { return secureItems.addCalls + secureItems.updateCalls; }

    FakeSecureItemStore secureItems;
    FakeUuidGenerator uuids { { "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "9B2D5C3A-1F4E-4A6B-8C7D-0E1F2A3B4C5D" } };
};

TEST_F(DeviceIdentityTest, FirstCallMakesAndKeepsAnIdLaterCallsOnlyRead)
{
    const QString id = deviceId();
    EXPECT_EQ(id, "e621e1f8c36c495a93fc0c247a3e6e5f");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch());
    EXPECT_EQ(secureItems.item(service, account), id.toUtf8());

    const int writesBefore = writes();
    EXPECT_EQ(deviceId(), id);
    EXPECT_EQ(writes(), writesBefore);
    EXPECT_EQ(uuids.calls, 1);
}

struct StoredCase {
    const char *name;
    QByteArray stored;
    QString expected;
    bool rewritten;
};

class StoredDeviceId : public DeviceIdentityTest,
                       public ::testing::WithParamInterface<StoredCase> { };

TEST_P(StoredDeviceId, IsNormalisedAndRewrittenOnlyWhenItChanges)
{
    secureItems.put(service, account, GetParam().stored);
    EXPECT_EQ(deviceId(), GetParam().expected);
    EXPECT_EQ(secureItems.item(service, account), GetParam().expected.toUtf8());
    EXPECT_EQ(writes() > 0, GetParam().rewritten);
    EXPECT_EQ(uuids.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, StoredDeviceId,
    ::testing::Values(StoredCase { "Normalised", "e621e1f8c36c495a93fc0c247a3e6e5f",
                          "e621e1f8c36c495a93fc0c247a3e6e5f", false },
        StoredCase { "CanonicalUuid", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
            "e621e1f8c36c495a93fc0c247a3e6e5f", true },
        StoredCase { "TrailingLineBreak", "e621e1f8c36c495a93fc0c247a3e6e5f\n",
            "e621e1f8c36c495a93fc0c247a3e6e5f", true },
        StoredCase { "SurroundingWhiteSpace", " \t e621e1f8c36c495a93fc0c247a3e6e5f \r\n",
            "e621e1f8c36c495a93fc0c247a3e6e5f", true },
        StoredCase { "OnlyCaseDiffers", "E621E1F8C36C495A93FC0C247A3E6E5F",
            "e621e1f8c36c495a93fc0c247a3e6e5f", true },
        // Kept as the design has it: whatever the store holds is the id once normalised.
        StoredCase { "OnlyWhiteSpaceAndDashes", " -- \n", "", true },
        StoredCase { "EmptyStaysEmpty", "", "", false }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DeviceIdentityTest, StoredBytesThatAreNotUtf8AreReplacedThroughUpdate)
{
    secureItems.put(service, account, QByteArray("\xff\xfe\x80id", 5));
    const QString id = deviceId();
    EXPECT_EQ(id, "e621e1f8c36c495a93fc0c247a3e6e5f");
    EXPECT_EQ(secureItems.addCalls, 1);
    EXPECT_EQ(secureItems.updateCalls, 1) << "the add met the existing item";
    EXPECT_EQ(secureItems.item(service, account), id.toUtf8());
    EXPECT_EQ(deviceId(), id);
}

class FailedRead : public DeviceIdentityTest,
                   public ::testing::WithParamInterface<SecureItemStatus> { };

// The Secret Service can err for a moment (a bus error, a time-out) and answer the next call: the
// id the backend knows this device by must survive that.
TEST_P(FailedRead, AnswersAnIdForThisAttemptAndNeverWritesIt)
{
    secureItems.put(service, account, "e621e1f8c36c495a93fc0c247a3e6e5f");
    secureItems.copyStatus = GetParam();
    const QString attempt = deviceId();
    EXPECT_EQ(attempt, "e621e1f8c36c495a93fc0c247a3e6e5f") << "a new id made from the first uuid";
    EXPECT_EQ(writes(), 0);

    secureItems.put(service, account, "0123456789abcdef0123456789abcdef");
    EXPECT_NE(deviceId(), "0123456789abcdef0123456789abcdef")
        << "still failing: another attempt id";
    EXPECT_EQ(writes(), 0);

    secureItems.copyStatus.reset();
    EXPECT_EQ(deviceId(), "0123456789abcdef0123456789abcdef") << "the stored id survived";
    EXPECT_EQ(secureItems.item(service, account), "0123456789abcdef0123456789abcdef");
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedRead,
    ::testing::Values(SecureItemStatuses::ioError, SecureItemStatuses::interactionNotAllowed,
        SecureItemStatuses::notAvailable, SecureItemStatus(-1)));

TEST_F(DeviceIdentityTest, NoItemOrAResultThatIsNotDataMakesAKeptId)
{
    EXPECT_EQ(deviceId(), "e621e1f8c36c495a93fc0c247a3e6e5f");
    EXPECT_EQ(secureItems.item(service, account), "e621e1f8c36c495a93fc0c247a3e6e5f");

    secureItems.copyWithoutData = true;
    EXPECT_EQ(deviceId(), "9b2d5c3a1f4e4a6b8c7d0e1f2a3b4c5d") << "success without data";
    EXPECT_EQ(secureItems.item(service, account), "9b2d5c3a1f4e4a6b8c7d0e1f2a3b4c5d")
        << "the add met the existing item, so the new id replaced it";
}

TEST_F(DeviceIdentityTest, RefusedAddStillAnswersAndTheNextCallMakesAnotherId)
{
    secureItems.addStatus = SecureItemStatuses::interactionNotAllowed;
    const QString first = deviceId();
    const QString second = deviceId();
    EXPECT_EQ(first, "e621e1f8c36c495a93fc0c247a3e6e5f");
    EXPECT_EQ(second, "9b2d5c3a1f4e4a6b8c7d0e1f2a3b4c5d");
    EXPECT_EQ(secureItems.updateCalls, 0);
    EXPECT_EQ(secureItems.itemCount(), 0);
}

TEST_F(DeviceIdentityTest, FailedUpdateIsIgnored)
{
    secureItems.put(service, account, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    secureItems.updateStatus = SecureItemStatuses::ioError;
    EXPECT_EQ(deviceId(), "e621e1f8c36c495a93fc0c247a3e6e5f");
    EXPECT_EQ(secureItems.item(service, account), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(DeviceIdentityWithQtUuids, NewIdsAreRandomVersion4UuidsInTheThirtyTwoDigitForm)
{
    FakeSecureItemStore first;
    FakeSecureItemStore second;
    QtUuidGenerator uuids;
    const QString a = DeviceIdentity::deviceId(first, uuids);
    const QString b = DeviceIdentity::deviceId(second, uuids);
    // xxxxxxxx xxxx 4xxx [89ab]xxx xxxxxxxxxxxx without the dashes
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$"));
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(form.match(b).hasMatch()) << b.toStdString();
    EXPECT_NE(a, b);
}

} // namespace
