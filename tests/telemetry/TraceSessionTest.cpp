/*
 * Drives a TraceSession with a fake clock and a recording logger and checks both its stored state
 * and the event it sends. Puts fill two maps, attributes and metrics; stop adds the duration,
 * merges name, attributes and metrics into one flat parameter map and sends it once. After that
 * the session is frozen, and a session destroyed without a stop sends nothing. A second,
 * parameterised suite checks where a long attribute value is cut when its characters consist of
 * several code points.
 */
#include "telemetry/TraceSession.h"

#include "fakes/FakeClock.h"
#include "fakes/RecordingAnalyticsLogger.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The count is in units, not in QChars, so a unit of several code points such as a flag is never
// split by the test data itself.
QString repeated(const QString &unit, int times)
{
    return unit.repeated(times);
}

// GoogleTest builds a new fixture for each test, so the event list starts empty and the clock
// unmoved. Traces are locals of the test body and therefore end before the logger and clock they
// were given.
class TraceSessionTest : public ::testing::Test {
protected:
    // The one event the trace sent.
    QVariantMap onlyEvent() const
    {
        // ASSERT macros need a function that returns void, so a wrong count is only recorded here
        // and the check for an empty list keeps first() from being called on nothing.
        EXPECT_EQ(analytics.events.size(), 1);
        if (analytics.events.isEmpty()) {
            return {};
        }
        EXPECT_EQ(analytics.events.first().name, QStringLiteral("performance_trace"));
        return analytics.events.first().parameters;
    }

    RecordingAnalyticsLogger analytics;
    FakeClock clock;
};

TEST_F(TraceSessionTest, StopSendsNameDurationAttributesAndMetricsOnce)
{
    clock.advance(5000ms); // the start is not at the clock's origin
    TraceSession trace(analytics, clock, QStringLiteral("vpn startup"),
        { { QStringLiteral("server_id"), QStringLiteral("sg-1") } });
    trace.putAttribute(QStringLiteral("status"), QStringLiteral("ready"));
    trace.putMetric(QStringLiteral("server_count"), 3);
    clock.advance(1234ms);
    // Puts are only collected; nothing reaches the logger before stop.
    EXPECT_TRUE(analytics.events.isEmpty());

    trace.stop();

    // Name, duration, attributes and metrics lie side by side in one map. The duration is 1234 and
    // not 6234, because it counts from the construction at 5000 ms.
    const QVariantMap expected { { QStringLiteral("trace_name"), QStringLiteral("vpn_startup") },
        { QStringLiteral("duration_ms"), qint64(1234) },
        { QStringLiteral("server_id"), QStringLiteral("sg-1") },
        { QStringLiteral("status"), QStringLiteral("ready") },
        { QStringLiteral("server_count"), qint64(3) } };
    EXPECT_EQ(onlyEvent(), expected);
    // QVariant compares numbers of different types by value, so an int 1234 would pass the
    // comparison above; the type needs its own check.
    EXPECT_EQ(onlyEvent().value(QStringLiteral("duration_ms")).typeId(), QMetaType::LongLong);
}

TEST_F(TraceSessionTest, ADroppedTraceSendsNothing)
{
    {
        // The inner block ends the trace's life without a stop, so the check after it also covers
        // the destructor.
        TraceSession trace(analytics, clock, QStringLiteral("vpn_session"));
        trace.putAttribute(QStringLiteral("status"), QStringLiteral("x"));
    }
    EXPECT_TRUE(analytics.events.isEmpty());
}

TEST_F(TraceSessionTest, PutsAfterStopAndASecondStopChangeNothing)
{
    TraceSession trace(analytics, clock, QStringLiteral("t"));
    trace.putAttribute(QStringLiteral("status"), QStringLiteral("ready"));
    clock.advance(10ms);
    trace.stop();
    // A copy from before the late puts, to be compared with the logger's event at the end.
    const QVariantMap sent = onlyEvent();

    trace.putAttribute(QStringLiteral("status"), QStringLiteral("failed"));
    trace.putAttribute(QStringLiteral("late"), QStringLiteral("value"));
    trace.putMetric(QStringLiteral("server_count"), 9);
    trace.putMetric(QStringLiteral("duration_ms"), 99);
    clock.advance(500ms);
    trace.stop();

    EXPECT_EQ(analytics.events.size(), 1);
    EXPECT_EQ(trace.attributes(), (QMap<QString, QString> { { "status", "ready" } }));
    // Stop writes the duration into the metrics itself. It stays 10, although a put of 99 and a
    // second stop 500 ms later both followed.
    EXPECT_EQ(trace.metrics(), (QMap<QString, qint64> { { "duration_ms", 10 } }));
    EXPECT_TRUE(trace.stopped());
    EXPECT_EQ(onlyEvent(), sent);
}

TEST_F(TraceSessionTest, EmptyOrAbsentValuesLeaveAnEarlierValueInPlace)
{
    TraceSession trace(analytics, clock, QStringLiteral("t"));
    trace.putAttribute(QStringLiteral("status"), QStringLiteral("ready"));
    trace.putAttribute(QStringLiteral("status"), QString());
    trace.putAttribute(QStringLiteral("status"), std::nullopt);
    // An empty value for a new key must not create an entry either; the whole map is compared, so
    // a stray key would show.
    trace.putAttribute(QStringLiteral("other"), QString());
    EXPECT_EQ(trace.attributes(), (QMap<QString, QString> { { "status", "ready" } }));

    trace.putAttribute(QStringLiteral("status"), QStringLiteral("failed"));
    EXPECT_EQ(trace.attributes().value(QStringLiteral("status")), QStringLiteral("failed"));
}

TEST_F(TraceSessionTest, PutKeysAreSanitisedAndNegativeMetricsStoredAsZero)
{
    TraceSession trace(analytics, clock, QStringLiteral("t"));
    trace.putAttribute(QStringLiteral("error code"), QStringLiteral("timeout"));
    trace.putAttribute(QStringLiteral("\U0001F600"), QStringLiteral("smile"));
    trace.putMetric(QStringLiteral("server-count"), -5);
    trace.putMetric(QStringLiteral("last_status_raw"), 3);
    trace.putMetric(QStringLiteral("last_status_raw"), 4);
    // Together with the smallest value, this covers both ends of the range: the largest qint64 is
    // kept as it is, while every negative value here, down to the smallest, becomes 0.
    trace.putMetric(QStringLiteral("max"), std::numeric_limits<qint64>::max());
    trace.putMetric(QStringLiteral("min"), std::numeric_limits<qint64>::min());

    EXPECT_EQ(trace.attributes(),
        (QMap<QString, QString> { { "error_code", "timeout" }, { "_", "smile" } }));
    EXPECT_EQ(trace.metrics(),
        (QMap<QString, qint64> { { "server_count", 0 }, { "last_status_raw", 4 },
            { "max", std::numeric_limits<qint64>::max() }, { "min", 0 } }));
}

TEST_F(TraceSessionTest, CreationAttributesAreStoredAsGivenWithoutAbsentValues)
{
    // Longer than the 100 characters a put value may keep. The creation path neither cuts the
    // value nor replaces the blank in its key, and it keeps an empty string; only nullopt is left
    // out. Putting the same entries later would give a different result.
    const QString longValue = repeated("v", 150);
    TraceSession trace(analytics, clock, QStringLiteral("t"),
        { { QStringLiteral("server location"), longValue }, { QStringLiteral("empty"), QString() },
            { QStringLiteral("absent"), std::nullopt } });
    trace.stop();

    EXPECT_EQ(trace.attributes(),
        (QMap<QString, QString> { { "server location", longValue }, { "empty", "" } }));
    EXPECT_EQ(onlyEvent().value(QStringLiteral("server location")).toString(), longValue);
    EXPECT_FALSE(onlyEvent().contains(QStringLiteral("absent")));
}

TEST_F(TraceSessionTest, AttributesReplaceTheNameAndMetricsReplaceAttributes)
{
    // The event is built in layers, each replacing equal keys of the one before: name, then
    // attributes, then metrics. So trace_name becomes renamed, server_count becomes 7 instead of
    // text, and duration_ms ends as the measured 42, over both the creation attribute and the put
    // of 99999.
    TraceSession trace(analytics, clock, QStringLiteral("vpn_session"),
        { { QStringLiteral("duration_ms"), QStringLiteral("creation") } });
    trace.putAttribute(QStringLiteral("trace_name"), QStringLiteral("renamed"));
    trace.putAttribute(QStringLiteral("server_count"), QStringLiteral("text"));
    trace.putMetric(QStringLiteral("server_count"), 7);
    trace.putMetric(QStringLiteral("duration_ms"), 99999); // replaced at stop
    clock.advance(42ms);
    trace.stop();

    const QVariantMap sent = onlyEvent();
    EXPECT_EQ(sent.value(QStringLiteral("trace_name")), QVariant(QStringLiteral("renamed")));
    EXPECT_EQ(sent.value(QStringLiteral("server_count")), QVariant(qint64(7)));
    EXPECT_EQ(sent.value(QStringLiteral("duration_ms")), QVariant(qint64(42)));
    // Only the event's parameter was replaced; the session's own name is untouched.
    EXPECT_EQ(trace.name(), QStringLiteral("vpn_session"));
}

TEST_F(TraceSessionTest, TheNameFollowsTheTraceNameRule)
{
    TraceSession empty(analytics, clock, QString());
    TraceSession emoji(analytics, clock, QStringLiteral("\U0001F600\U0001F600"));
    empty.stop();
    emoji.stop();
    // Both traces share one logger, so events are indexed in the order of the stops, and the
    // ASSERT ends the test before an index could run past the list.
    ASSERT_EQ(analytics.events.size(), 2);
    EXPECT_EQ(
        analytics.events[0].parameters.value("trace_name"), QVariant(QStringLiteral("trace")));
    EXPECT_EQ(analytics.events[1].parameters.value("trace_name"), QVariant(QStringLiteral("__")));
}

struct CutCase {
    const char *what;
    QString value;
    QString expected;
};

// A put value keeps its first 100 user-perceived characters, whatever their code points.
class AttributeValueCut : public ::testing::TestWithParam<CutCase> { };

// The suite derives from TestWithParam and not from the fixture above, so each row creates its own
// logger and clock. The trace is never stopped, as the cut is already visible in the stored
// attribute.
TEST_P(AttributeValueCut, KeepsTheFirst100Characters)
{
    RecordingAnalyticsLogger analytics;
    FakeClock clock;
    TraceSession trace(analytics, clock, QStringLiteral("t"));
    trace.putAttribute(QStringLiteral("status"), GetParam().value);
    EXPECT_EQ(trace.attributes().value(QStringLiteral("status")), GetParam().expected);
}

// A family: man, zero-width joiner, woman, zero-width joiner, girl; five code points.
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
// A base emoji and its skin-tone modifier: two code points and four QChars, but one character for
// the cut.
const QString kThumbsUpMedium = QStringLiteral("\U0001F44D\U0001F3FD");
// Two regional indicators form one flag. 150 flags are 300 code points, and 100 flags, or 200 code
// points, must remain.
const QString kFlag = QStringLiteral("\U0001F1F8\U0001F1EC");

// The rows around the limit show that a character is kept whole or dropped whole. 99 x and a
// family make exactly 100 characters, so the family stays and only the y goes; after 100 x the
// family is the 101st and disappears entirely. A carriage return with its line feed counts as one.
INSTANTIATE_TEST_SUITE_P(Values, AttributeValueCut,
    ::testing::Values(CutCase { "short", "ready", "ready" },
        CutCase { "exactly100", repeated("x", 100), repeated("x", 100) },
        CutCase { "ascii101", repeated("x", 101), repeated("x", 100) },
        CutCase { "blanks", repeated(" ", 120), repeated(" ", 100) },
        CutCase { "zwjEmojiAsTheHundredth", repeated("x", 99) + kFamily + "y",
            repeated("x", 99) + kFamily },
        CutCase { "zwjEmojiAfterTheHundredth", repeated("x", 100) + kFamily, repeated("x", 100) },
        CutCase { "manyZwjEmoji", repeated(kFamily, 120), repeated(kFamily, 100) },
        CutCase { "skinToneEmoji", repeated(kThumbsUpMedium, 101), repeated(kThumbsUpMedium, 100) },
        CutCase { "flags", repeated(kFlag, 150), repeated(kFlag, 100) },
        CutCase { "combiningMarks", repeated(QStringLiteral("e\u0301"), 130),
            repeated(QStringLiteral("e\u0301"), 100) },
        CutCase { "lineBreakCrLfIsOne", repeated("\r\n", 101), repeated("\r\n", 100) }),
    [](const auto &info) { return std::string(info.param.what); });

} // namespace
