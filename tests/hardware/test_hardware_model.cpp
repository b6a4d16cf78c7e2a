// The hardware-configuration model: defaults, change signals and time
// stamps, ownership, lookups and key-variable groups.
#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareParameter.h"
#include "hardware/KeyVariableGroup.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The caller gets an object without a parent and hands it to a component. For "p1" the name
// becomes "p1 name", so a lookup by physical name cannot succeed by matching the display name.
HardwareParameter* parameter(const QString& physicalName, HardwareParameterType type)
{
    auto* p = new HardwareParameter;
    p->setName(physicalName + " name");
    p->setPhysicalName(physicalName);
    p->setParameterType(type);
    return p;
}

// Waits until the clock has moved on by a whole second, so that a new time
// stamp can be told from an old one.
void nextSecond()
{
    // Only whole seconds are compared, so a call takes up to about one second, polling every 20
    // ms.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    while (QDateTime::currentSecsSinceEpoch() == now) QThread::msleep(20);
}

TEST(HardwareModelTest, NewObjectsCarryFreshIdsAndDefaults)
{
    HardwareConfig config;
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters. Groups keep the
    // surrounding braces, which makes 38, so the two forms of id are not interchangeable as
    // strings.
    EXPECT_EQ(config.id().size(), 36);
    EXPECT_FALSE(config.id().contains('{'));
    EXPECT_EQ(config.hardwareType(), HardwareType::Custom);
    EXPECT_EQ(config.componentCount(), 0);
    EXPECT_EQ(config.keyVariableGroupCount(), 0);
    EXPECT_TRUE(config.createdAt().isValid());
    EXPECT_EQ(config.createdAt(), config.updatedAt());

    KeyVariableGroup group;
    EXPECT_EQ(group.id().size(), 38);
    EXPECT_TRUE(group.id().startsWith('{') && group.id().endsWith('}'));
    HardwareParameter p;
    EXPECT_EQ(p.id().size(), 36);
    EXPECT_EQ(p.parameterType(), HardwareParameterType::Fixed);
    // An invalid QVariant means that no value was set, which differs from an empty string or zero.
    EXPECT_FALSE(p.value().isValid());
    EXPECT_NE(HardwareParameter().id(), p.id());
}

TEST(HardwareModelTest, SettersSignalAndStampOnlyRealChanges)
{
    HardwareConfig config;
    // The first name is set before the spy is attached, so its signal is not counted.
    config.setName("Motor A");
    QSignalSpy changed(&config, &HardwareConfig::dataChanged);
    // Without this wait a wrongly renewed time stamp could equal the old one and the check would
    // pass unnoticed.
    nextSecond();
    const QDateTime before = config.updatedAt();
    config.setName("Motor A");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(config.updatedAt(), before);
    config.setName("Motor B");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_GT(config.updatedAt(), before);

    // A change inside a parameter stays inside it.
    auto* component = new HardwareComponent;
    HardwareParameter* p = parameter("Rs", HardwareParameterType::Fixed);
    component->addParameter(p);
    config.addComponent(component);
    nextSecond();
    // The stamp is read after the component was added, because adding it is a change to the
    // configuration itself.
    const QDateTime stamped = config.updatedAt();
    // Signals from building up the configuration are dropped, so the count below starts at zero.
    changed.clear();
    QSignalSpy parameterChanged(p, &HardwareParameter::dataChanged);
    p->setValue(QString("0.5"));
    // The second call sets an equal value and must stay silent: two calls, one signal.
    p->setValue(QString("0.5"));
    EXPECT_EQ(parameterChanged.count(), 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(config.updatedAt(), stamped);
}

TEST(HardwareModelTest, ComponentsAreOwnedOnceAndRemovedById)
{
    HardwareConfig config;
    QSignalSpy added(&config, &HardwareConfig::componentAdded);
    QSignalSpy removed(&config, &HardwareConfig::componentRemoved);
    auto* first = new HardwareComponent;
    first->setName("Inverter");
    config.addComponent(first);
    // Adding the same object again and adding null are both ignored: three calls leave one
    // component and one signal.
    config.addComponent(first);
    config.addComponent(nullptr);
    EXPECT_EQ(config.componentCount(), 1);
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(first->parent(), &config);

    auto* second = new HardwareComponent;
    second->setName("Inverter");
    config.addComponent(second);
    // Names need not be unique within a configuration; the lookup returns the component added
    // first.
    EXPECT_EQ(config.getComponentByName("Inverter"), first);

    nextSecond();
    const QDateTime before = config.updatedAt();
    config.removeComponent("no such id");
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(config.updatedAt(), before);
    // The id is copied first, since the component must not be used after its removal. The signal
    // carries this id, not the object.
    const QString id = first->id();
    config.removeComponent(id);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toString(), id);
    EXPECT_EQ(config.getComponent(id), nullptr);

    HardwareConfig empty;
    QSignalSpy emptyChanged(&empty, &HardwareConfig::dataChanged);
    // Unlike a setter given an equal value, clearing signals even when there was nothing to clear.
    empty.clearComponents();
    EXPECT_EQ(emptyChanged.count(), 1);
}

TEST(HardwareModelTest, LookupsAcrossComponentsAndGroups)
{
    HardwareConfig config;
    // The first component holds p1 (fixed) and p2 (dynamic), the second p3 (dynamic) and another
    // "p1" (fixed). The repeated physical name and the mixed types are what the lookups below have
    // to sort out.
    auto* a = new HardwareComponent;
    HardwareParameter* p1 = parameter("p1", HardwareParameterType::Fixed);
    HardwareParameter* p2 = parameter("p2", HardwareParameterType::Dynamic);
    a->addParameter(p1);
    a->addParameter(p2);
    auto* b = new HardwareComponent;
    HardwareParameter* p3 = parameter("p3", HardwareParameterType::Dynamic);
    HardwareParameter* p1Again = parameter("p1", HardwareParameterType::Fixed);
    b->addParameter(p3);
    b->addParameter(p1Again);
    config.addComponent(a);
    config.addComponent(b);

    // Results follow the order of the components and, inside each, the order in which parameters
    // were added.
    EXPECT_EQ(config.getDynamicParameters(), (QList<HardwareParameter*>{p2, p3}));
    EXPECT_EQ(a->getFixedParameters(), QList<HardwareParameter*>{p1});
    EXPECT_EQ(config.totalParameterCount(), 4);
    EXPECT_EQ(config.getParameterByPhysicalName("p1"), p1) << "the first component wins";
    EXPECT_EQ(config.getParametersByComponent(b->id()), (QList<HardwareParameter*>{p3, p1Again}));
    EXPECT_TRUE(config.getParametersByComponent("nothing").isEmpty());

    auto* group = new KeyVariableGroup(&config);
    // A group stores physical names, not pointers, so it may name a parameter that does not exist.
    group->setParameterRefs({"p1", "missing", "p1"});
    config.addKeyVariableGroup(group);
    // Each reference is resolved by itself: "p1" gives the first component's p1 both times and
    // "missing" is skipped, so three references give two entries.
    EXPECT_EQ(config.getParametersFromKeyVariableGroup(group->id()), (QList<HardwareParameter*>{p1, p1}));
    EXPECT_TRUE(config.getParametersFromKeyVariableGroup("{none}").isEmpty());
    group->addParameterRef("p2");
    // Adding one reference at a time refuses duplicates, whereas setParameterRefs() keeps the list
    // as given, with "p1" in it twice.
    group->addParameterRef("p2");
    EXPECT_EQ(group->parameterRefs(), (QStringList{"p1", "missing", "p1", "p2"}));
    // Removal takes out every occurrence, so both "p1" entries go at once.
    group->removeParameterRef("p1");
    EXPECT_EQ(group->parameterRefs(), (QStringList{"missing", "p2"}));

    QSignalSpy parameterRemoved(a, &HardwareComponent::parameterRemoved);
    a->removeParameter(p2->id());
    EXPECT_EQ(parameterRemoved.count(), 1);
    // The configuration finds the parameters through its components at the time of the call, so a
    // removal made directly on a component shows here at once.
    EXPECT_EQ(config.getDynamicParameters(), QList<HardwareParameter*>{p3});
}

TEST(HardwareModelTest, TypeTextsAreExactAndUnknownOnesAreCustom)
{
    // Matching is case-sensitive: "motor" gives Motor, but "Motor" falls back to Custom, as do the
    // empty string and unknown words.
    const struct {
        const char* text;
        HardwareType type;
    } cases[] = {{"motor", HardwareType::Motor},   {"inverter", HardwareType::Inverter},
                 {"board", HardwareType::Board},   {"robot", HardwareType::Robot},
                 {"medical", HardwareType::Medical}, {"custom", HardwareType::Custom},
                 {"Motor", HardwareType::Custom},  {"", HardwareType::Custom},
                 {"pump", HardwareType::Custom}};
    for (const auto& c : cases) EXPECT_EQ(HardwareConfig::hardwareTypeFromString(c.text), c.type) << c.text;
    // The number 7 cast to the type is written as "custom", which the table above reads back as
    // Custom.
    EXPECT_EQ(hardwareTypeToString(HardwareType(7)), "custom");
    EXPECT_EQ(hardwareTypeToString(HardwareType::Inverter), "inverter");
}

} // namespace
