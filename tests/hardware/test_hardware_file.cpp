// The ".hwcfg" file: what is written (against a golden file), what a reader
// makes of unknown, missing and wrongly typed keys, and that a failed read
// changes nothing.
#include "GoldenFile.h"
#include "foundation/ConfigBackup.h"
#include "hardware/HardwareComponent.h"
#include "hardware/HardwareConfig.h"
#include "hardware/HardwareParameter.h"
#include "hardware/KeyVariableGroup.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// HARDWARE_GOLDEN_DIR must be a string literal supplied by the build, as it is joined to the file
// name at compile time. The golden file is also the starting point of TolerantReading, so editing
// it affects both tests.
const QString GOLDEN = QStringLiteral(HARDWARE_GOLDEN_DIR "/inverter.hwcfg");

// The ASSERT leaves only this helper when the file can't be opened; the calling test carries on.
// The file is closed on return, so the text is on disk before the caller loads it.
void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// An unreadable file gives empty bytes, which parse to an empty JSON object, so the problem
// surfaces in the caller's comparisons.
QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The worked example: an inverter with one fixed and one dynamic parameter
// and a group naming the fixed one, all ids fixed.
std::unique_ptr<HardwareConfig> inverterExample()
{
    // The fixed ids keep the written file the same from run to run, apart from its two time
    // stamps. Components, parameters and the group are created with new and handed to their
    // parents, and the caller owns the configuration.
    auto config = std::make_unique<HardwareConfig>();
    config->setId("5f0c2a8e-1b7d-4c1e-9a55-0d3c6b2f7e10");
    config->setName("逆变器 A");
    config->setHardwareType(HardwareType::Inverter);
    auto* component = new HardwareComponent;
    component->setId("0a1b2c3d-0000-4000-8000-000000000001");
    component->setName("功率级");
    auto* fixed = new HardwareParameter;
    fixed->setId("0a1b2c3d-0000-4000-8000-000000000002");
    fixed->setName("母线电压");
    fixed->setPhysicalName("Udc");
    fixed->setDataType("double");
    fixed->setUnit("V");
    // Given as text, so it is written as the JSON string "48.0" and keeps its trailing zero.
    fixed->setValue(QString("48.0"));
    auto* dynamic = new HardwareParameter;
    dynamic->setId("0a1b2c3d-0000-4000-8000-000000000003");
    dynamic->setName("相电流");
    dynamic->setPhysicalName("Ia");
    dynamic->setParameterType(HardwareParameterType::Dynamic);
    dynamic->setDataType("float");
    dynamic->setElfVariable("g_motor.iabc.a");
    dynamic->setAssociatedElf("/fw/motor.elf");
    component->addParameter(fixed);
    component->addParameter(dynamic);
    config->addComponent(component);
    auto* group = new KeyVariableGroup(config.get());
    group->setId("{0a1b2c3d-0000-4000-8000-000000000004}");
    group->setName("电源");
    // Groups refer to parameters by physical name, not by id.
    group->setParameterRefs({"Udc"});
    config->addKeyVariableGroup(group);
    return config;
}

TEST(HardwareFileTest, WritesTheGoldenFile)
{
    QTemporaryDir dir;
    auto config = inverterExample();
    const QString path = dir.filePath("nested/folder/inverter.hwcfg");
    ASSERT_TRUE(config->save(path, userfile::Leave::newFile()).ok()) << "saving creates the missing folders";
    const QJsonObject json = QJsonDocument::fromJson(readText(path)).object();
    // updatedAt is compared after the save and in the file's own format, to the second and without
    // a zone.
    EXPECT_EQ(json.value("updatedAt").toString(), config->updatedAt().toString("yyyy-MM-ddTHH:mm:ss"));
    // Builds one replacement: the exact text of a key with its current time, paired with the same
    // key and a placeholder. Including the key keeps the two stamps apart even when both hold the
    // same second.
    const auto stamp = [&](const char* key, const char* placeholder) {
        return qMakePair(QString("\"%1\": \"%2\"").arg(key, json.value(key).toString()),
                         QString("\"%1\": \"%2\"").arg(key, placeholder));
    };
    EXPECT_TRUE(testsupport::matchesGolden(path, GOLDEN, {stamp("createdAt", "@CREATED@"), stamp("updatedAt", "@UPDATED@")}));
}

TEST(HardwareFileTest, ReadsBackEveryField)
{
    QTemporaryDir dir;
    auto original = inverterExample();
    // These setters fill fields that the worked example leaves unset, so that the round trip
    // covers them too.
    original->setAssociatedElf("/fw/motor.elf");
    original->setAssociatedA2L("/fw/motor.a2l");
    original->setDescription("第二块板");
    original->components().first()->parameters().first()->setOrder(3);
    original->components().first()->parameters().first()->setDescription("额定");
    const QString path = dir.filePath("a.hwcfg");
    ASSERT_TRUE(original->save(path, userfile::Leave::newFile()).ok());

    HardwareConfig copy;
    ASSERT_TRUE(copy.load(path));
    // Comparing the JSON of both covers each field that is written, and nested objects with it.
    EXPECT_EQ(copy.toJson(), original->toJson());
    // Qt::ISODate drops the milliseconds, which the file does not keep either.
    EXPECT_EQ(copy.createdAt().toString(Qt::ISODate), original->createdAt().toString(Qt::ISODate));
    const HardwareParameter* dynamic = copy.getParameterByPhysicalName("Ia");
    ASSERT_NE(dynamic, nullptr);
    EXPECT_FALSE(dynamic->value().isValid()) << "a dynamic parameter stores no value";
    EXPECT_EQ(dynamic->associatedElf(), "/fw/motor.elf");
    // The group must belong to the configuration that loaded it, not to the one that was saved.
    EXPECT_EQ(copy.getKeyVariableGroupByName("电源")->parent(), &copy);

    // Reloading in place replaces what was there.
    ASSERT_TRUE(copy.load(path));
    // A reader that appended instead of replacing would show 2 here.
    EXPECT_EQ(copy.componentCount(), 1);
    EXPECT_EQ(copy.keyVariableGroupCount(), 1);
}

TEST(HardwareFileTest, ValueKindsOfFixedParameters)
{
    // Each row gives the value set, the JSON written and the value read back. The integer 4
    // returns as the double 4.0 because JSON has a single number type. An unset value is written
    // as an explicit null: a missing key would read as Undefined and fail the comparison.
    const struct {
        QVariant value;
        QJsonValue written;
        QVariant readBack;
    } cases[] = {
        {QVariant(QString("1.5")), QJsonValue("1.5"), QVariant(QString("1.5"))},
        {QVariant(4), QJsonValue(4), QVariant(4.0)},
        {QVariant(true), QJsonValue(true), QVariant(true)},
        {QVariant(), QJsonValue(QJsonValue::Null), QVariant()},
    };
    for (const auto& c : cases) {
        HardwareParameter p;
        p.setValue(c.value);
        const QJsonObject json = p.toJson();
        EXPECT_EQ(json.value("value"), c.written) << c.value.toString().toStdString();
        EXPECT_FALSE(json.contains("elfVariable"));
        // fromJson returns a new object that the caller has to delete.
        std::unique_ptr<HardwareParameter> back(HardwareParameter::fromJson(json));
        // A JSON null may come back as a variant that is valid but null, so both tests are needed
        // to decide whether there is a value.
        EXPECT_EQ(back->value().isValid() && !back->value().isNull(), c.readBack.isValid());
        if (c.readBack.isValid()) {
            EXPECT_EQ(back->value(), c.readBack);
        }
    }
    // The parameter type decides which key is written: a dynamic one leaves out its value even
    // though 2 was set, and names its ELF variable instead.
    HardwareParameter dynamic;
    dynamic.setParameterType(HardwareParameterType::Dynamic);
    dynamic.setValue(2);
    EXPECT_FALSE(dynamic.toJson().contains("value"));
    EXPECT_TRUE(dynamic.toJson().contains("elfVariable"));
}

// A reader that meets keys it does not know, keys that are missing and
// values of the wrong kind takes the defaults and never fails.
TEST(HardwareFileTest, TolerantReading)
{
    // Qt's JSON objects and arrays are copied by value. Each changed element therefore has to be
    // put back into its parent, from the parameter up to the root, or the edit would be lost.
    QTemporaryDir dir;
    QJsonObject golden = QJsonDocument::fromJson(readText(GOLDEN)).object();
    golden.insert("futureKey", QJsonObject{{"x", 1}});
    // The type is given here as a name, which the reader does not accept: it falls back to Custom,
    // and the parameter's "Dynamic" below falls back to Fixed.
    golden.insert("type", "Inverter");
    golden.insert("createdAt", "not a time");
    golden.remove("id");
    QJsonArray components = golden.value("components").toArray();
    QJsonObject component = components.at(0).toObject();
    QJsonArray parameters = component.value("parameters").toArray();
    QJsonObject fixed = parameters.at(0).toObject();
    fixed.insert("type", "Dynamic");
    // 2.5 is not a whole number, so the order is read as 0.
    fixed.insert("order", 2.5);
    fixed.insert("unknown", true);
    parameters.replace(0, fixed);
    // A bare number in place of an object is read like an empty object and gives a parameter with
    // default fields.
    parameters.append(42);
    component.insert("parameters", parameters);
    components.replace(0, component);
    golden.insert("components", components);
    QJsonArray groups = golden.value("keyVariableGroups").toArray();
    QJsonObject group = groups.at(0).toObject();
    group.remove("id");
    groups.replace(0, group);
    golden.insert("keyVariableGroups", groups);
    const QString path = dir.filePath("tolerant.hwcfg");
    writeText(path, QJsonDocument(golden).toJson());

    HardwareConfig config;
    ASSERT_TRUE(config.load(path));
    // 36 characters are a UUID without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(config.id().size(), 36) << "a missing id is made new";
    EXPECT_EQ(config.hardwareType(), HardwareType::Custom);
    EXPECT_FALSE(config.createdAt().isValid());
    // An invalid time is written as an empty string, so the unreadable text does not survive a
    // save.
    EXPECT_EQ(config.toJson().value("createdAt").toString(), "");
    ASSERT_EQ(config.componentCount(), 1);
    const QList<HardwareParameter*> read = config.components().first()->parameters();
    ASSERT_EQ(read.size(), 3) << "a non-object element still gives a parameter";
    EXPECT_EQ(read[0]->parameterType(), HardwareParameterType::Fixed);
    EXPECT_EQ(read[0]->order(), 0);
    // The wrongly typed neighbours do not cost the parameter its value.
    EXPECT_EQ(read[0]->value(), QVariant(QString("48.0")));
    EXPECT_EQ(read[2]->id().size(), 36);
    EXPECT_TRUE(config.keyVariableGroups().first()->id().isEmpty()) << "a group's id is never invented";

    // A top-level array is an empty configuration.
    const QString arrayPath = dir.filePath("array.hwcfg");
    writeText(arrayPath, "[1, 2]");
    HardwareConfig fromArray;
    // Taken before the load, because a missing createdAt keeps the time the object already had,
    // while the unreadable one above made it invalid.
    const QDateTime created = fromArray.createdAt();
    ASSERT_TRUE(fromArray.load(arrayPath));
    EXPECT_EQ(fromArray.hardwareType(), HardwareType::Custom);
    EXPECT_EQ(fromArray.createdAt(), created);
}

TEST(HardwareFileTest, AFailedReadChangesNothingAndABackupRestores)
{
    QTemporaryDir dir;
    auto config = inverterExample();
    const QString path = dir.filePath("inverter.hwcfg");
    ASSERT_TRUE(config->save(path, userfile::Leave::newFile()).ok());
    const QString description = config->description();
    config->setDescription(QStringLiteral("changed"));
    ASSERT_TRUE(config->save(path, userfile::Leave::confirmed()).ok()) << "the second save leaves the first as the backup";
    // Puts the object back to the description that the backup holds before its state is recorded.
    config->setDescription(description);
    const QJsonObject before = config->toJson();

    // The main file is damaged here, but its backup stays intact. The broken file written next
    // never had a backup, so loading it has to fail.
    writeText(path, "{ \"name\": \"broken\", ");
    const QString broken = dir.filePath("broken.hwcfg");
    writeText(broken, "{ \"name\": ");
    EXPECT_FALSE(config->load(broken));
    // A reader that cleared or filled the object before parsing had succeeded would differ here.
    EXPECT_EQ(config->toJson(), before);
    EXPECT_FALSE(config->load(dir.filePath("missing.hwcfg")));
    EXPECT_EQ(config->toJson(), before);

    HardwareConfig restored;
    // This is the same damaged path, so name and component can only have come from the first save.
    ASSERT_TRUE(restored.load(path)) << "the damaged file comes back from its backup";
    EXPECT_EQ(restored.name(), "逆变器 A");
    EXPECT_EQ(restored.componentCount(), 1);
}

} // namespace
