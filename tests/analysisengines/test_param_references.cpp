// Hardware parameter references over a real temporary hardware library, and
// their live values from the real data bus.
#include "TestSupport.h"
#include "analysisengines/ParamResolver.h"
#include "analysisengines/ParamValueProvider.h"
#include "data/DataService.h"
#include "formula/FormulaEngine.h"
#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareConfigManager.h"
#include "hardware/HardwareParameter.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Resolves textual references of the form ${config.component.parameter} against a hardware library
// built afresh for each test, and follows dynamic parameters on the data bus. The fixture holds
// one motor with a fixed parameter and two dynamic ones. The resolver turns a reference into the
// stored number or into the name of the variable that carries the value; the provider relies on it
// to match published samples by project and variable. Attach the library to the resolver, and the
// resolver to the provider, before asking for values: the tests also check the error given when
// that step is left out.
class ParamTest : public ::testing::Test {
protected:
    QTemporaryDir workspace;
    QTemporaryDir templates;
    // Declared after the two directories, because its constructor takes templates.path() and
    // members are built in declaration order. It is also destroyed before they are removed.
    HardwareConfigManager library{templates.path()};
    ParamResolver resolver;

    void SetUp() override
    {
        library.setWorkspacePath(workspace.path());
        HardwareConfig* motor = library.createConfig(QStringLiteral("Motor A"), HardwareType::Motor);
        ASSERT_NE(motor, nullptr) << qPrintable(library.lastError());
        auto* stator = new HardwareComponent(motor);
        stator->setId(QStringLiteral("c1"));
        stator->setName(QStringLiteral("Stator"));
        motor->addComponent(stator);
        // Named to be narrowly missed: the reference "stator1" must not find "Stator 1", so a
        // space in a name counts.
        auto* other = new HardwareComponent(motor);
        other->setId(QStringLiteral("c2"));
        other->setName(QStringLiteral("Stator 1"));
        motor->addComponent(other);
        addParameter(stator, "p1", "Phase resistance", "Rs", HardwareParameterType::Fixed, 0.42, QString());
        addParameter(stator, "p2", "Speed", "omega", HardwareParameterType::Dynamic, 0, QStringLiteral("g_motor.speedRpm"));
        // Shares its variable with p2, so one published sample has to update two references.
        addParameter(stator, "p3", "Speed copy", "omega2", HardwareParameterType::Dynamic, 0, QStringLiteral("g_motor.speedRpm"));
        resolver.setHardwareConfigManager(&library);
    }
    static void addParameter(HardwareComponent* component, const char* id, const char* name, const char* physical,
                             HardwareParameterType type, double value, const QString& elf)
    {
        auto* p = new HardwareParameter(component);
        p->setId(QString::fromLatin1(id));
        p->setName(QString::fromLatin1(name));
        p->setPhysicalName(QString::fromLatin1(physical));
        p->setParameterType(type);
        p->setValue(value);
        p->setElfVariable(elf);
        component->addParameter(p);
    }
};

TEST_F(ParamTest, ReferencesResolveAsTheLibraryNamesThem)
{
    struct Case {
        const char* reference;
        QVariant value;
        const char* error;
    };
    // Config and component names match in any letter case. A parameter is found by physical name
    // in exact case ("Rs" but not "rs"), by name in any case, or by id. A dynamic parameter
    // resolves to its variable name, not to its value of 0.
    const Case cases[] = {
        {"${Motor A.Stator.Rs}", 0.42, ""},
        {"${motor a.STATOR.Rs}", 0.42, ""},
        {"${Motor A.Stator.phase resistance}", 0.42, ""},
        {"${Motor A.Stator.p1}", 0.42, ""},
        {"${Motor A.Stator.rs}", QVariant(), "Parameter not found: \"rs\" in component \"Stator\""},
        {"${Motor A.stator1.Rs}", QVariant(), "Component not found: \"stator1\" in config \"Motor A\""},
        {"${Motor B.Stator.Rs}", QVariant(), "Config not found: \"Motor B\""},
        {"${Motor A.Stator.omega}", QStringLiteral("g_motor.speedRpm"), ""},
        {"${motor.Rs}", QVariant(), "Invalid reference format: \"${motor.Rs}\""},
        {"Motor A.Stator.Rs", QVariant(), "Invalid reference format: \"Motor A.Stator.Rs\""},
        {"", QVariant(), "Invalid reference format: \"\""},
    };
    QSignalSpy errors(&resolver, &ParamResolver::resolveError);
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        const QVariant v = resolver.resolve(QString::fromUtf8(c.reference));
        EXPECT_EQ(v, c.value);
        // Checked after successes too, so an error must not linger: the omega reference follows
        // three failing ones and still expects an empty text.
        EXPECT_EQ(resolver.lastError(), QString::fromUtf8(c.error));
        failures += QByteArray(c.error).isEmpty() ? 0 : 1;
    }
    // One signal per failed reference and none for a success: 6 of the 11 cases fail.
    EXPECT_EQ(errors.size(), failures);
    // Only the first two dots separate parts, so the rest, "c.d", stays whole as the parameter
    // name.
    EXPECT_EQ(ParamResolver::parseReference("${a.b.c.d}").parameterName, QStringLiteral("c.d"));
    EXPECT_EQ(resolver.resolveElfVariable("${Motor A.Stator.Rs}"), QString());
    EXPECT_EQ(resolver.lastError(), QStringLiteral("Parameter \"Rs\" is not a dynamic parameter"));

    ParamResolver unattached;
    unattached.resolve("${Motor A.Stator.Rs}");
    EXPECT_EQ(unattached.lastError(), QStringLiteral("HardwareConfigManager not set"));

    // A formula engine takes fixed parameters through the resolver.
    FormulaEngine engine;
    engine.setParamResolver(&resolver);
    EXPECT_DOUBLE_EQ(engine.evaluate("2 * ${Motor A.Stator.Rs}"), 0.84);
}

TEST_F(ParamTest, LiveValuesFromTheDataBus)
{
    ParamValueProvider provider;
    QSignalSpy changed(&provider, &ParamValueProvider::valueChanged);
    QSignalSpy together(&provider, &ParamValueProvider::valuesChanged);
    QSignalSpy errors(&provider, &ParamValueProvider::errorOccurred);

    // Asked before a resolver is set, which gives an invalid value and one error signal.
    EXPECT_FALSE(provider.getValue("${Motor A.Stator.omega}").isValid());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0).at(1).toString(), QStringLiteral("ParamResolver not set"));

    provider.setParamResolver(&resolver);
    provider.setDataService(DataService::instance());
    provider.setProjectName("P1");
    EXPECT_FALSE(provider.getValue("${Motor A.Stator.omega}").isValid()); // mapped, no value yet
    // Both references are asked for before anything is published, so that both are known to the
    // provider when the sample arrives. A missing value is not an error, hence the count stays at
    // 1.
    EXPECT_FALSE(provider.getValue("${Motor A.Stator.omega2}").isValid());
    EXPECT_EQ(errors.size(), 1);

    DataService::instance()->publishData("P2", "g_motor.speedRpm", 1.0, 99.0); // another project
    DataService::instance()->publishData("P1", "g_motor.other", 1.0, 98.0);    // another variable
    DataService::instance()->publishData("P1", "g_motor.speedRpm", 2.0, 1500.0);
    ASSERT_TRUE(testsupport::waitFor([&] { return changed.size() >= 2; }));
    // Delivers whatever is still queued, so that a surplus signal, such as one for the other
    // project or variable, would show in the exact counts below.
    ASSERT_TRUE(testsupport::deliverQueued());
    EXPECT_EQ(changed.size(), 2);
    // Two single signals, one for each reference, but one joint signal for the sample they share.
    EXPECT_EQ(together.size(), 1);
    EXPECT_EQ(provider.getValue("${Motor A.Stator.omega}").toDouble(), 1500.0);
    provider.refresh();
    // After a refresh the 1500 received earlier is no longer handed out.
    EXPECT_FALSE(provider.getValue("${Motor A.Stator.omega}").isValid());

    struct Mode {
        ParamValueProvider::UpdateMode mode;
        int interval;
    };
    for (const Mode m : {Mode{ParamValueProvider::Normal, 100}, Mode{ParamValueProvider::Fast, 50},
                         Mode{ParamValueProvider::Slow, 10000}}) {
        provider.setUpdateMode(m.mode);
        EXPECT_EQ(provider.timerInterval(), m.interval);
    }
    provider.registerParameter("${Motor A.Stator.omega}");
    // A repeated registration does not add up: the single unregister below is enough to stop the
    // updates.
    provider.registerParameter("${Motor A.Stator.omega}");
    EXPECT_TRUE(provider.isUpdating());
    provider.unregisterParameter("${Motor A.Stator.omega}");
    EXPECT_FALSE(provider.isUpdating());
}

} // namespace
