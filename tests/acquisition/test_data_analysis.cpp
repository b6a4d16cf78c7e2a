// Data-analysis configurations: the record's JSON form against a golden
// file, the manager's operations with their log lines and signals, the check
// that keeps updateConfig from losing a configuration, and export and import
// through real files.
#include "AcquisitionTestSupport.h"

#include "acquisition/DataAnalysisConfig.h"

#include <QDir>
#include <functional>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>


using namespace acqtest;

namespace {

// Reads one golden file and compares what is written back with a second one. The two differ
// because entries the load drops cannot come back, so neither file can stand in for the other.
TEST(DataAnalysisConfig, ProjectFormMatchesGoldenAndReadsBack)
{
    const QJsonObject expected = golden("data_analysis_configs.json");
    // Stops here if the golden object is empty, since each later check would then fail without
    // pointing to the cause.
    ASSERT_FALSE(expected.isEmpty());
    LogCapture log;
    DataAnalysisConfigManager m;
    EXPECT_TRUE(m.fromJson(expected));
    // The file also holds four entries that are not kept: no id, neither
    // algorithm nor data sets, and a comparison whose data sets all lack a path.
    EXPECT_TRUE(log.contains("DataAnalysisConfigManager loaded 2 configs from JSON"));
    // Asserted rather than expected because the next line indexes the list.
    ASSERT_EQ(m.allConfigs().size(), 2);
    const DataAnalysisConfig algo = m.allConfigs()[0];
    EXPECT_EQ(algo.algorithmId, "flux_observer");
    EXPECT_EQ(algo.parameters.value("Rs"), 0.025);
    // "bad" and "odd" read as 0.0 and false, while "Rs" and "theta" in the same maps keep their
    // values, so one unusable entry does not spoil its neighbours.
    EXPECT_EQ(algo.parameters.value("bad"), 0.0);
    EXPECT_EQ(algo.outputs.value("theta"), true);
    EXPECT_EQ(algo.outputs.value("odd"), false);
    EXPECT_EQ(algo.createdAt, QDateTime(QDate(2024, 3, 1), QTime(8, 30, 0)));
    // value(0) yields a default record when the list is empty, so a failed load ends at the size
    // assertion below instead of at an index out of range.
    const DataAnalysisConfig cmp = m.allComparisonConfigs().value(0);
    ASSERT_EQ(cmp.comparisonDatasets.size(), 2); // the one without a path is dropped
    EXPECT_EQ(cmp.comparisonDatasets[1].projectName, "P2");
    EXPECT_EQ(cmp.comparisonDatasets[1].dataId, "{run-3}");
    // The data set's dataId is optional: the second one names a run, the first is kept without it.
    EXPECT_TRUE(cmp.comparisonDatasets[0].dataId.isEmpty());
    // The empty string stays an element of the filter; reading does not strip blanks from the
    // list.
    EXPECT_EQ(cmp.comparisonChannelFilter, (QStringList{"iq", ""}));

    // Written back: the kept entries, each key as the record's form writes it.
    const QJsonArray configs = m.toJson().value("configs").toArray();
    const QJsonArray expectedConfigs = golden("data_analysis_configs_written.json").value("configs").toArray();
    // Compared as standard strings so that a mismatch is printed as readable text. Both arrays are
    // wrapped under the same key, which leaves only their contents to differ.
    EXPECT_EQ(compact({{"c", configs}}).toStdString(), compact({{"c", expectedConfigs}}).toStdString());
    // A second manager loads what the first wrote and must write the same again, so saving
    // repeatedly never changes a project.
    DataAnalysisConfigManager again;
    again.fromJson(m.toJson());
    EXPECT_EQ(again.toJson(), m.toJson());
    // A configuration without data sets is written without the comparison keys, not with empty
    // ones.
    EXPECT_FALSE(configs[0].toObject().contains("comparisonDatasets"));
    EXPECT_FALSE(configs[0].toObject().contains("comparisonDisplayMode"));
}

// One manager runs through the whole life of its configurations. The steps build on each other
// through the ids a and c, so moving one changes the counts and records that later steps expect.
TEST(DataAnalysisConfig, CreateRenameUpdateDelete)
{
    LogCapture log;
    DataAnalysisConfigManager m;
    QSignalSpy created(&m, &DataAnalysisConfigManager::configCreated);
    QSignalSpy updated(&m, &DataAnalysisConfigManager::configUpdated);
    QSignalSpy renamed(&m, &DataAnalysisConfigManager::configRenamed);
    QSignalSpy deleted(&m, &DataAnalysisConfigManager::configDeleted);

    // With name and algorithm both empty only the name is reported. The count of 1 in the loop
    // shows that checking stops at the first failure.
    const struct {
        const char* name;
        const char* algorithm;
        const char* warning;
    } refusedCreates[] = {
        {"", "", "Cannot create config: name is empty"},
        {"", "x", "Cannot create config: name is empty"},
        {"n", "", "Cannot create config: algorithmId is empty"},
    };
    for (const auto& r : refusedCreates) {
        log.lines.clear();
        EXPECT_TRUE(m.createConfig(r.name, r.algorithm).isEmpty());
        EXPECT_EQ(log.count("Cannot create config"), 1);
        EXPECT_TRUE(log.contains(r.warning));
    }
    // Comparisons are refused for an empty name or for an empty list of data sets. A missing
    // algorithm is no reason, as the creations further down show.
    EXPECT_TRUE(m.createComparisonConfig("", {{"a", "/a", "project"}}, {}, "").isEmpty());
    EXPECT_TRUE(m.createComparisonConfig("c", {}, {}, "").isEmpty());
    EXPECT_TRUE(log.contains("Cannot create comparison config: datasets is empty"));
    // None of the five refused calls above may announce a configuration.
    EXPECT_EQ(created.count(), 0);

    const QString a = m.createConfig("Flux", "flux_observer");
    // 36 characters is the length of a UUID written without braces: 32 hex digits and 4 hyphens.
    ASSERT_EQ(a.size(), 36);
    EXPECT_TRUE(log.contains(QString("DataAnalysisConfig created: id=%1, name=Flux, algorithm=flux_observer").arg(a)));
    // The last argument is the display mode. Left empty it becomes "overlay", while "side" on the
    // next creation is stored as given.
    const QString c = m.createComparisonConfig("Cmp", {{"run1", "/data/run1.xcpdata", "project"}}, {}, "");
    EXPECT_EQ(m.getConfig(c).comparisonDisplayMode, "overlay");
    EXPECT_EQ(m.getConfig(m.createComparisonConfig("Cmp2", {{"r", "/r", "external"}}, {}, "side")).comparisonDisplayMode,
              "side");
    EXPECT_EQ(created.count(), 3);
    EXPECT_EQ(m.allComparisonConfigs().size(), 2);
    // An unknown id yields a blank record and no error, so a caller has to test for the empty id.
    const DataAnalysisConfig blank = m.getConfig("missing");
    EXPECT_TRUE(blank.id.isEmpty());
    EXPECT_FALSE(blank.createdAt.isValid());

    // Renaming checks the name first.
    log.lines.clear();
    // The id is unknown as well, yet a single line about the name is logged.
    EXPECT_FALSE(m.renameConfig("missing", ""));
    EXPECT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.contains("Cannot rename config: new name is empty"));
    EXPECT_FALSE(m.renameConfig("missing", "x"));
    EXPECT_TRUE(log.contains("Cannot rename config: id not found: missing"));
    EXPECT_TRUE(m.renameConfig(a, "Flux 2"));
    EXPECT_EQ(renamed.count(), 1);

    // updateConfig keeps id and creation time, takes the rest.
    const QDateTime created0 = m.getConfig(a).createdAt;
    // The copy gets a foreign id and creation time on purpose. Both must be ignored, while
    // parameters and outputPrefix are taken over.
    DataAnalysisConfig replacement = m.getConfig(a);
    replacement.id = "other";
    replacement.createdAt = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
    replacement.parameters = {{"Ls", 0.001}};
    replacement.outputPrefix = "fo_";
    EXPECT_TRUE(m.updateConfig(a, replacement));
    EXPECT_EQ(m.getConfig(a).id, a);
    EXPECT_EQ(m.getConfig(a).createdAt, created0);
    EXPECT_EQ(m.getConfig(a).outputPrefix, "fo_");
    // Greater or equal, because creation and update can fall within the same clock step.
    EXPECT_GE(m.getConfig(a).lastModified, created0);

    // A record that the next load would drop is refused and changes nothing.
    DataAnalysisConfig emptied = replacement;
    // The record has no data sets, so clearing the algorithm leaves it with nothing to analyse.
    emptied.algorithmId.clear();
    // Cleared so that the zero below speaks only for the refused call, not for the accepted update
    // before it.
    updated.clear();
    log.lines.clear();
    EXPECT_FALSE(m.updateConfig(a, emptied));
    EXPECT_EQ(m.getConfig(a).algorithmId, "flux_observer");
    EXPECT_EQ(updated.count(), 0);
    EXPECT_TRUE(log.contains("[WARNING]"));
    // Turning it into a comparison is a configuration the load keeps.
    emptied.comparisonDatasets = {{"r", "/r", "project"}};
    EXPECT_TRUE(m.updateConfig(a, emptied));
    // Loading the JSON form into a fresh manager proves that the accepted record really survives,
    // which is the reason for the check in updateConfig.
    DataAnalysisConfigManager reloaded;
    reloaded.fromJson(m.toJson());
    EXPECT_TRUE(reloaded.hasConfig(a));
    // The replacement itself is acceptable; only the unknown id makes this call fail.
    EXPECT_FALSE(m.updateConfig("missing", replacement));

    // The single-field updates.
    updated.clear();
    // Eight setters, each called once on a known id, give exactly eight signals. Six of them go to
    // a, which by now holds an algorithm and a data set, or c, which must keep at least one data
    // set.
    EXPECT_TRUE(m.updateOutputPrefix(a, "p"));
    EXPECT_TRUE(m.updateAlgorithmId(a, "clark"));
    EXPECT_TRUE(m.updateParameters(a, {{"k", 2}}));
    EXPECT_TRUE(m.updateInputMappings(a, {{"ia", "g_ia"}}));
    EXPECT_TRUE(m.updateOutputs(a, {{"alpha", true}}));
    EXPECT_TRUE(m.updateComparisonDisplayMode(c, "diff"));
    EXPECT_TRUE(m.updateComparisonChannelFilter(c, {"iq"}));
    EXPECT_TRUE(m.updateComparisonDatasets(c, {{"x", "/x", "external"}}));
    EXPECT_EQ(updated.count(), 8);
    log.lines.clear();
    // With an unknown id this setter fails silently, while the display mode setter below logs a
    // warning. The return value is the one sign common to both.
    EXPECT_FALSE(m.updateOutputPrefix("missing", "p"));
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_FALSE(m.updateComparisonDisplayMode("missing", "x"));
    EXPECT_TRUE(log.contains("Cannot update comparison display mode: id not found: missing"));

    EXPECT_TRUE(m.deleteConfig(c));
    // The second deletion finds nothing: it returns false, logs a warning and sends no further
    // signal.
    EXPECT_FALSE(m.deleteConfig(c));
    EXPECT_TRUE(log.contains(QString("Cannot delete config: id not found: %1").arg(c)));
    EXPECT_EQ(deleted.count(), 1);
    // The configuration a was created first, so removing a later one leaves it at index 0.
    EXPECT_EQ(m.findIndex(a), 0);
}

// The single-field updates that would empty a configuration are refused as
// updateConfig refuses them: the record survives the round trip of a load.
TEST(DataAnalysisConfig, SingleFieldUpdatesNeverEmptyAConfiguration)
{
    LogCapture log;
    DataAnalysisConfigManager m;
    const QString algo = m.createConfig("Flux", "flux_observer");
    const QString cmp = m.createComparisonConfig("Runs", {{"r", "/r.xcpdata", "project"}}, {}, "");
    QSignalSpy updated(&m, &DataAnalysisConfigManager::configUpdated);
    // Each lambda captures by reference and runs inside this test, while the manager and ids still
    // exist. The id column tells the loop which record to compare.
    const struct {
        const char* what;
        QString id;
        std::function<bool()> update;
    } rows[] = {
        {"algorithm emptied", algo, [&] { return m.updateAlgorithmId(algo, ""); }},
        {"data sets emptied", cmp, [&] { return m.updateComparisonDatasets(cmp, {}); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The whole JSON form is kept, not just the field under test, so a refused call that
        // touched anything else written there would show.
        const DataAnalysisConfig before = m.getConfig(row.id);
        log.lines.clear();
        EXPECT_FALSE(row.update());
        EXPECT_TRUE(log.contains(
            QString("Cannot update config: algorithmId and comparisonDatasets are empty: %1").arg(row.id)));
        EXPECT_EQ(m.getConfig(row.id).toJson(), before.toJson()) << "nothing changed";
    }
    EXPECT_EQ(updated.count(), 0);
    DataAnalysisConfigManager reloaded;
    reloaded.fromJson(m.toJson());
    EXPECT_TRUE(reloaded.hasConfig(algo));
    EXPECT_TRUE(reloaded.hasConfig(cmp));

    // A comparison that gains an algorithm may lose its data sets.
    EXPECT_TRUE(m.updateAlgorithmId(cmp, "clark"));
    // The order matters: dropping the data sets before an algorithm is set is the very call
    // refused above.
    EXPECT_TRUE(m.updateComparisonDatasets(cmp, {}));
    EXPECT_EQ(updated.count(), 2);
}

TEST(DataAnalysisConfig, ExportAndImport)
{
    // The folder and everything written into it disappear with this object, so the test leaves no
    // files behind.
    QTemporaryDir dir;
    LogCapture log;
    DataAnalysisConfigManager m;
    const QString a = m.createConfig("Flux", "flux_observer");
    m.updateParameters(a, {{"Rs", 0.5}});
    const QString path = dir.filePath("flux.json");
    log.lines.clear();
    // Both id and path are unusable. The id is checked first, and only one line is logged.
    EXPECT_FALSE(m.exportConfigToFile("missing", "", userfile::Leave::confirmed()));
    EXPECT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.contains("Cannot export config: id not found: missing"));
    EXPECT_FALSE(m.exportConfigToFile(a, "", userfile::Leave::confirmed()));
    EXPECT_TRUE(log.contains("Cannot export config: file path is empty"));
    userfile::Result unwritten;
    // The parent folder does not exist, so nothing can be written. The result filled in here must
    // describe the problem in the same words as the log line.
    EXPECT_FALSE(m.exportConfigToFile(a, dir.filePath("no/folder/x.json"), userfile::Leave::confirmed(), &unwritten));
    EXPECT_TRUE(log.contains("Cannot export config: " + unwritten.describe()));
    // Asserted because the rest of the test reads this file.
    ASSERT_TRUE(m.exportConfigToFile(a, path, userfile::Leave::confirmed()));
    EXPECT_TRUE(log.contains(QString("DataAnalysisConfig exported: id=%1 -> %2").arg(a, path)));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject exported = QJsonDocument::fromJson(file.readAll()).object();
    // Closed so that the same QFile object can be opened again at the end of the test.
    file.close();
    EXPECT_EQ(exported.value("type").toString(), "kelta_data_analysis_config");
    EXPECT_EQ(exported.value("version").toString(), "1.0");
    EXPECT_EQ(exported.value("config").toObject().value("id").toString(), a);

    // An import gets a new id instead of the one in the file, so it can sit beside the original it
    // was exported from.
    const QString imported = m.importConfigFromFile(path);
    ASSERT_EQ(imported.size(), 36);
    EXPECT_NE(imported, a);
    EXPECT_EQ(m.getConfig(imported).name, "Flux");
    EXPECT_EQ(m.getConfig(imported).parameters.value("Rs"), 0.5);

    // The file is closed when f goes out of scope, so its content is complete before the returned
    // path is used.
    auto write = [&](const QString& name, const QJsonObject& content) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(content).toJson());
        return f.fileName();
    };
    QFile garbled(dir.filePath("garbled.json"));
    garbled.open(QIODevice::WriteOnly);
    garbled.write("{ nope");
    garbled.close();
    // A comparison that is acceptable in itself. In the refused table only the type is wrong about
    // it, and with the right type it is imported further down.
    const QJsonObject comparison{{"id", "x"}, {"name", "C"},
                                 {"comparisonDatasets", QJsonArray{QJsonObject{{"name", "r"}, {"filePath", "/r"}}}}};
    // The type text is compared with its letter case. The last row has an algorithm but no id, so
    // an algorithm alone is not enough.
    const struct {
        QString path;
        const char* warning;
    } refused[] = {
        {"", "Cannot import config: file path is empty"},
        {dir.filePath("missing.json"), "Cannot import config: cannot open file:"},
        {garbled.fileName(), "Cannot import config: invalid JSON in"},
        {write("type.json", {{"type", "KELTA_DATA_ANALYSIS_CONFIG"}, {"config", comparison}}),
         "Cannot import config: type mismatch (expected 'kelta_data_analysis_config', got 'KELTA_DATA_ANALYSIS_CONFIG')"},
        {write("noid.json", {{"type", "kelta_data_analysis_config"}, {"config", QJsonObject{{"algorithmId", "a"}}}}),
         "Cannot import config: config is invalid (id or algorithmId empty)"},
    };
    for (const auto& r : refused) {
        log.lines.clear();
        EXPECT_TRUE(m.importConfigFromFile(r.path).isEmpty()) << r.path.toStdString();
        EXPECT_TRUE(log.contains(r.warning)) << r.warning;
    }
    // Still the original and its first import: no refused file left anything behind.
    EXPECT_EQ(m.allConfigs().size(), 2);
    // A comparison without an algorithm is accepted.
    EXPECT_FALSE(m.importConfigFromFile(write("cmp.json", {{"type", "kelta_data_analysis_config"}, {"config", comparison}}))
                     .isEmpty());

    // A write that fails after the open is reported, and the old export stays.
    m.updateOutputPrefix(a, QString(200000, 'p'));
    // The prefix of 200000 characters cannot fit under the limit of 4096, so the write has to fail
    // even though the target folder and file are usable.
    const bool ok = withFileSizeLimit(4096, [&] { return m.exportConfigToFile(a, path, userfile::Leave::confirmed()); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("Cannot export config: " + userfile::problemText(userfile::Problem::TooLarge)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The content equals the export read earlier, without the long prefix, so the failed write did
    // not cut or replace the file.
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object(), exported);
}

} // namespace
