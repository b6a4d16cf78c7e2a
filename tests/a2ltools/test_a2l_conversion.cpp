// Conversion methods and the live converter on the real data bus.
#include "TestSupport.h"
#include "a2l/A2LCompuMethodEngine.h"
#include "a2l/A2LDataConverter.h"
#include "data/DataService.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(A2LCompuMethods, KindsParametersAndTables)
{
    A2LCompuMethodEngine* e = A2LCompuMethodEngine::instance();
    // The engine is a single shared instance, so methods left by another test are removed first,
    // and this test clears its own at the end.
    e->clear();
    EXPECT_EQ(A2LCompuMethodEngine::parseType("Linear"), CompuMethodType::Linear);
    EXPECT_EQ(A2LCompuMethodEngine::parseType("COEFFS"), CompuMethodType::Unknown);
    // The text gives the offset first and then the factor: 3 * 10 + 2 = 32.
    e->parseCompuMethod("lin", "LINEAR", "2 3");
    EXPECT_DOUBLE_EQ(e->convertToPhysical("lin", 10), 32);
    // One parameter is too few for LINEAR, and the value then passes through unchanged.
    e->parseCompuMethod("lin1", "LINEAR", "7");
    EXPECT_DOUBLE_EQ(e->convertToPhysical("lin1", 10), 10);
    // Numerator coefficients come first, from the square down, then those of the denominator: (0 *
    // 9 + 2 * 3 + 1) / 1 = 7.
    e->parseCompuMethod("rat", "RAT_FUNC", "0 2 1 0 0 1");
    EXPECT_DOUBLE_EQ(e->convertToPhysical("rat", 3), 7);
    e->parseCompuMethod("rat5", "RAT_FUNC", "1 2 3 4 5");
    QSignalSpy errors(e, &A2LCompuMethodEngine::conversionError);
    EXPECT_DOUBLE_EQ(e->convertToPhysical("rat5", 5), 1);
    // A zero denominator gives 0 and a conversionError signal, whose second argument is the
    // reason.
    EXPECT_DOUBLE_EQ(e->convertToPhysical("rat5", 0), 0);
    EXPECT_EQ(errors.last().at(1).toString(), QStringLiteral("Division by zero in rational function"));
    // Tables are pairs of raw and physical value. The single 30 at the end of the next one has no
    // partner and adds no point.
    e->parseCompuMethod("ti", "TAB_INTP", "0 0 10 100 20 200");
    e->parseCompuMethod("tn", "tab_nointp", "0 0 10 100 20 200 30");
    struct Case {
        const char* method;
        double in, out;
    };
    // TAB_INTP interpolates, so 5 gives 50, and holds the end values outside the table. TAB_NOINTP
    // takes the nearest point, and a tie goes to the upper one: 4 gives 0, but 5 gives 100.
    for (const Case c : {Case{"ti", 5, 50}, Case{"ti", -5, 0}, Case{"ti", 25, 200}, Case{"tn", 4, 0}, Case{"tn", 5, 100},
                         Case{"tn", 7, 100}, Case{"tn", 12, 100}, Case{"tn", 16, 200}, Case{"tn", 25, 200}})
        EXPECT_DOUBLE_EQ(e->convertToPhysical(c.method, c.in), c.out) << c.method << " " << c.in;
    // The inverse interpolates too: 150 lies halfway between 100 and 200, so the raw value is
    // halfway between 10 and 20.
    EXPECT_DOUBLE_EQ(e->convertToRaw("ti", 150), 15);
    EXPECT_DOUBLE_EQ(e->convertToRaw("tn", 250), 250);
    EXPECT_EQ(e->getFormulaString("lin"), QStringLiteral("phys = 3 * raw + 2"));
    EXPECT_EQ(e->getFormulaString("ti"), QStringLiteral("Table interpolation (3 points)"));
    EXPECT_EQ(e->getFormulaString("none"), QStringLiteral("Unknown method"));
    EXPECT_DOUBLE_EQ(e->convertToPhysical("none", 4), 4);
    EXPECT_EQ(e->getCompuMethodType("none"), CompuMethodType::Unknown);
    e->clear();
}

TEST(A2LDataConverter, ConvertsAssignedVariablesAndPassesTheRestUnchanged)
{
    A2LCompuMethodEngine* e = A2LCompuMethodEngine::instance();
    CompuMethod m;
    m.name = QStringLiteral("cm_iq");
    m.type = CompuMethodType::Linear;
    // In the struct linearA is the factor and linearB the offset, the reverse of the order in the
    // LINEAR text above.
    m.linearA = 2;
    m.linearB = 1;
    e->registerCompuMethod(m);
    A2LDataConverter* converter = A2LDataConverter::instance();
    converter->initialize();
    converter->initialize(); // no second subscription
    converter->clearCompuMethods();
    // The spies are connected before anything is published, so they record the first packet too.
    QSignalSpy batches(converter, &A2LDataConverter::convertedBatchDataReceived);
    QSignalSpy bus(DataService::instance(), &DataService::batchDataReceived);
    QSignalSpy samples(converter, &A2LDataConverter::convertedDataReceived);

    DataPacket p;
    p.projectName = QStringLiteral("Motor");
    p.points = {{"ctrl.iq", 5.0, 10.0, 2.5}, {"ctrl.id", 5.0, 3.0, 0.75}};
    DataService::instance()->publishDataBatch(p);
    ASSERT_TRUE(testsupport::waitFor([&] { return batches.size() == 1; }));
    // With nothing assigned the packet goes on exactly as the bus gave it.
    const DataPacket unchanged = batches.at(0).at(0).value<DataPacket>();
    const DataPacket delivered = bus.at(0).at(0).value<DataPacket>();
    ASSERT_EQ(unchanged.points.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(unchanged.points[i].name, delivered.points[i].name);
        EXPECT_DOUBLE_EQ(unchanged.points[i].value, delivered.points[i].value);
        EXPECT_DOUBLE_EQ(unchanged.points[i].rawValue, delivered.points[i].rawValue);
    }

    // The assignment holds for one variable of one project, which is why the key joins both names.
    converter->setVariableCompuMethod("Motor", "ctrl.iq", "cm_iq");
    EXPECT_EQ(A2LDataConverter::makeKey("Motor", "ctrl.iq"), QStringLiteral("Motor::ctrl.iq"));
    DataService::instance()->publishDataBatch(p);
    ASSERT_TRUE(testsupport::waitFor([&] { return batches.size() == 2; }));
    const DataPacket converted = batches.at(1).at(0).value<DataPacket>();
    // 2 * 10 + 1 = 21. Only value is converted; rawValue stays as the bus delivered it.
    EXPECT_DOUBLE_EQ(converted.points[0].value, 21.0);
    EXPECT_DOUBLE_EQ(converted.points[0].rawValue, bus.at(1).at(0).value<DataPacket>().points[0].rawValue);
    EXPECT_DOUBLE_EQ(converted.points[1].value, 3.0);
    // Each point sends its own signal, so the last two belong to the second packet and the first
    // of them is ctrl.iq. Arguments 3 and 4 are the value before and after conversion.
    const auto sample = samples.at(samples.size() - 2);
    EXPECT_DOUBLE_EQ(sample.at(3).toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(sample.at(4).toDouble(), 21.0);
    // The converter is shared as well, so it is stopped and its assignments removed for later
    // tests.
    converter->shutdown();
    converter->clearCompuMethods();
}

} // namespace
