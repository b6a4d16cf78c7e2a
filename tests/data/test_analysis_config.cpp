// The analysis configuration of a data set (analyses, annotations, channel
// view settings, its JSON document and side file) and the flat annotation
// list of a waveform view with its stream form.
#include "DataTestSupport.h"
#include "WriterProcess.h"
#include "data/AnalysisConfig.h"
#include "data/DataAnnotation.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace datatest;

namespace {

// fromJson turns malformed text into a null document, whose object is empty. A typo in a raw
// literal therefore does not fail here but hands an empty object to the configuration.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

} // namespace

TEST(AnalysisConfigTest, ANewConfigurationHoldsTheCurrentDefaultAnalysis)
{
    AnalysisConfig config;
    ASSERT_EQ(config.analysisCount(), 1);
    const AnalysisEntry* entry = config.currentAnalysis();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->id, QStringLiteral("default"));
    EXPECT_EQ(entry->name, QStringLiteral("默认分析"));
    EXPECT_TRUE(entry->isDefault);
    EXPECT_FALSE(config.isDirty());
    EXPECT_EQ(config.analysisNames(), QStringList{QStringLiteral("默认分析")});
    // Look-ups by an unknown name do not fail: a channel without settings gets the blue fallback,
    // and an unknown annotation comes back as a record with an empty id, which is how a caller
    // tells that it is missing.
    EXPECT_EQ(config.getChannelConfig(QStringLiteral("none")).color, QColor(Qt::blue));
    EXPECT_TRUE(config.getAnnotationPoint(QStringLiteral("ann_1")).id.isEmpty());
}

// Ids are a prefix and a number. Points and segments count separately, the counters belong to the
// configuration and not to one analysis, and reading a document raises them past the highest
// number found in it.
TEST(AnalysisConfigTest, IdsCountPerKindAcrossAnalysesAndMoveOnlyUpward)
{
    AnalysisConfig config;
    QSignalSpy dirty(&config, &AnalysisConfig::dirtyChanged);
    EXPECT_EQ(config.addAnnotationPoint(1, QStringLiteral("a"), Qt::red), QStringLiteral("ann_1"));
    EXPECT_EQ(config.addAnnotationSegment(QStringLiteral("s"), 0, 1, QRectF(), {}, 5), QStringLiteral("seg_1"));
    // Two additions but one signal: the first made the configuration dirty, the second found it
    // dirty already.
    EXPECT_EQ(dirty.count(), 1) << "only the clean-to-dirty change is announced";
    const QString other = config.createAnalysis(QStringLiteral("第二"), true);
    EXPECT_EQ(other.size(), 8);
    // The new analysis is current and still has no points, yet its first point gets number 2,
    // because ann_1 is taken in the default analysis.
    EXPECT_EQ(config.addAnnotationPoint(2, QStringLiteral("b"), Qt::red), QStringLiteral("ann_2"));

    // The highest point number is 7, so the next is ann_8, whatever the order in the list. "mark"
    // and "ann_x" carry no number and do not count. The segment seg_2 leads to seg_3.
    config.fromJson(parse(R"({"analyses":[{"id":"x","annotationPoints":[{"id":"ann_7"},{"id":"ann_3"},{"id":"mark"},{"id":"ann_x"}],
        "annotationSegments":[{"id":"seg_2"}]}]})"));
    EXPECT_EQ(config.currentAnalysisId(), QStringLiteral("x")) << "without a current id the first analysis is current";
    EXPECT_EQ(config.addAnnotationPoint(3, QString(), Qt::red), QStringLiteral("ann_8"));
    EXPECT_EQ(config.addAnnotationSegment(QString(), 0, 1, QRectF(), {}, 0), QStringLiteral("seg_3"));
    // 2147483647 is the largest 32-bit int, so there is no next number to move to and the counter
    // stays where it is.
    config.fromJson(parse(R"({"analyses":[{"id":"y","annotationPoints":[{"id":"ann_2"},{"id":"ann_2147483647"}]}]})"));
    EXPECT_EQ(config.addAnnotationPoint(3, QString(), Qt::red), QStringLiteral("ann_2147483647")) << "saturates, no overflow";
    config.clear();
    EXPECT_EQ(config.addAnnotationPoint(4, QString(), Qt::red), QStringLiteral("ann_1"));
}

TEST(AnalysisConfigTest, AnalysesAreCreatedSwitchedRenamedAndDeleted)
{
    AnalysisConfig config;
    // Both spies are set before the first change, so their counts cover the whole test, including
    // the calls that are refused.
    QSignalSpy current(&config, &AnalysisConfig::currentAnalysisChanged);
    QSignalSpy deleted(&config, &AnalysisConfig::analysisDeleted);
    const QString id = config.createAnalysis(QStringLiteral("B"), true);
    EXPECT_EQ(config.currentAnalysisId(), id);
    EXPECT_EQ(current.count(), 0) << "making the new analysis current is not announced";
    EXPECT_TRUE(config.setCurrentAnalysis(id));
    EXPECT_EQ(current.count(), 1) << "choosing the current one again still is";
    EXPECT_FALSE(config.setCurrentAnalysis(QStringLiteral("nope")));
    // An empty name is accepted and stored as it is. An analysis is found by its id, so nothing
    // depends on the name being filled or unique.
    EXPECT_TRUE(config.renameAnalysis(id, QString()));
    EXPECT_EQ(config.findAnalysis(id)->name, QString());

    LogCapture log;
    EXPECT_FALSE(config.deleteAnalysis(QStringLiteral("default")));
    EXPECT_TRUE(log.contains(QStringLiteral("[AnalysisConfig] Cannot delete default analysis")));
    // Both handlers write into one list, since two separate spies could count the signals but not
    // tell which came first. They are connected just before the deletion, so the list holds
    // nothing from the earlier switches.
    QList<QString> order;
    QObject::connect(&config, &AnalysisConfig::currentAnalysisChanged, [&](const QString& v) { order << QStringLiteral("current:") + v; });
    QObject::connect(&config, &AnalysisConfig::analysisDeleted, [&](const QString& v) { order << QStringLiteral("deleted:") + v; });
    // The deleted analysis is the current one. The configuration goes back to "default" and says
    // so first, so a listener told of the deletion already knows the new current analysis.
    EXPECT_TRUE(config.deleteAnalysis(id));
    EXPECT_EQ(order, (QList<QString>{QStringLiteral("current:default"), QStringLiteral("deleted:") + id}));
    EXPECT_EQ(config.currentAnalysisId(), QStringLiteral("default"));
    // One, not two: the refused deletion of the default analysis sent no signal.
    EXPECT_EQ(deleted.count(), 1);
}

TEST(AnalysisConfigTest, AnnotationsAndChannelSettingsOfTheCurrentAnalysis)
{
    AnalysisConfig config;
    // The clock is read before anything is added and serves as a lower bound, as the exact stamp
    // cannot be known in advance.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString point = config.addAnnotationPoint(12.5, QStringLiteral("峰值"), QColor(1, 2, 3));
    EXPECT_GE(config.getAnnotationPoint(point).createdAt, before);
    // The analysis takes over the very stamp of its new point. Reading the clock once for each
    // could give values a millisecond apart.
    EXPECT_EQ(config.currentAnalysis()->updatedAt, config.getAnnotationPoint(point).createdAt);
    QSignalSpy updated(&config, &AnalysisConfig::annotationPointUpdated);
    EXPECT_TRUE(config.updateAnnotationPoint(point, QStringLiteral("新")));
    // The signal carries the point itself, and it must be the changed one: the first argument of
    // the first emission already has the new description.
    EXPECT_EQ(updated.first().first().value<AnnotationPoint>().description, QStringLiteral("新"));
    EXPECT_FALSE(config.updateAnnotationPoint(QStringLiteral("ann_99"), QString()));

    // A base time other than zero is kept and also becomes the change time of the analysis, here
    // 1234. The next call passes 0, which stands for the present time.
    const QString withBase = config.addAnnotationSegment(QStringLiteral("段"), 1, 2, QRectF(1, -1, 1, 2), {QStringLiteral("a")}, 1234);
    EXPECT_EQ(config.currentAnalysis()->updatedAt, 1234);
    const QString now = config.addAnnotationSegment(QStringLiteral("段2"), 1, 2, QRectF(), {}, 0);
    EXPECT_GE(config.getAnnotationSegment(now).baseTime, before);
    // A segment is changed by taking a copy, editing it and handing the whole record back under
    // its id. Fields not meant to change must therefore come from the copy.
    AnnotationSegment renamed = config.getAnnotationSegment(withBase);
    renamed.name = QStringLiteral("改名");
    EXPECT_TRUE(config.updateAnnotationSegment(withBase, renamed));
    EXPECT_EQ(config.getAnnotationSegment(withBase).name, QStringLiteral("改名"));
    EXPECT_TRUE(config.removeAnnotationSegment(now));
    EXPECT_EQ(config.annotationSegmentCount(), 1);

    QSignalSpy channel(&config, &AnalysisConfig::channelConfigChanged);
    config.setChannelConfig(QStringLiteral("x"), ChannelViewConfig{false, Qt::green});
    EXPECT_EQ(channel.count(), 1);
    // Setting all channels replaces the former map, so "x" is gone afterwards, and it does not
    // send the signal for single channels: the count stays at 1.
    config.setAllChannelConfigs({{QStringLiteral("y"), ChannelViewConfig{true, Qt::red}}});
    EXPECT_EQ(channel.count(), 1);
    EXPECT_EQ(config.getAllChannelConfigs().keys(), QStringList{QStringLiteral("y")});

    // A current id that names no analysis: nothing is added.
    config.fromJson(parse(R"({"analyses":[{"id":"a"}],"currentAnalysisId":"ghost"})"));
    // An id that is present but wrong is kept as read, unlike a missing one, for which the first
    // analysis is taken. From here on there is no current analysis, and additions answer with an
    // empty id.
    EXPECT_EQ(config.currentAnalysisId(), QStringLiteral("ghost"));
    EXPECT_TRUE(config.addAnnotationPoint(1, QString(), Qt::red).isEmpty());
    LogCapture log;
    EXPECT_TRUE(config.addAnnotationSegment(QString(), 0, 1, QRectF(), {}, 0).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("[AnalysisConfig::addAnnotationSegment] currentAnalysis() returned nullptr")));
    EXPECT_EQ(config.annotationPointCount(), 0);
}

TEST(AnalysisConfigTest, JsonDocumentWrittenAndReadIncludingOlderKeys)
{
    AnalysisConfig config;
    config.setSourceDataId(QStringLiteral("{id}"));
    config.addAnnotationPoint(1.25, QStringLiteral("p"), QColor(QStringLiteral("#FF8000")));
    config.addAnnotationSegment(QStringLiteral("s"), 1, 3, QRectF(1, 2, 3, 4), {QStringLiteral("c1"), QStringLiteral("c2")}, 77);
    config.setChannelConfig(QStringLiteral("c1"), ChannelViewConfig{false, Qt::green});
    const QJsonObject json = config.toJson();
    EXPECT_EQ(json.value(QStringLiteral("version")).toInt(), 1);
    EXPECT_FALSE(json.contains(QStringLiteral("configReference")));
    const QJsonObject analysis = json.value(QStringLiteral("analyses")).toArray().first().toObject();
    // Each list is written twice, under its present and its older key. The two copies must stay
    // equal, or a reader of the older key would see other annotations than a reader of the present
    // one.
    EXPECT_EQ(analysis.value(QStringLiteral("annotations")), analysis.value(QStringLiteral("annotationPoints")));
    EXPECT_EQ(analysis.value(QStringLiteral("events")), analysis.value(QStringLiteral("annotationSegments")));
    EXPECT_EQ(analysis.value(QStringLiteral("annotationPoints")).toArray().first().toObject().value(QStringLiteral("color")).toString(),
              QStringLiteral("#ff8000"));

    AnalysisConfig back;
    // Watches dirtyChanged alone. Reading fills the configuration without marking it as changed,
    // or a document just opened would already seem to need saving.
    QSignalSpy anySignal(&back, &AnalysisConfig::dirtyChanged);
    ASSERT_TRUE(back.fromJson(json));
    EXPECT_EQ(anySignal.count(), 0);
    EXPECT_FALSE(back.isDirty());
    // Writing the copy again and comparing the whole array covers every field the document
    // carries, without naming them one by one.
    EXPECT_EQ(back.toJson().value(QStringLiteral("analyses")), json.value(QStringLiteral("analyses")));
    EXPECT_EQ(back.getAnnotationSegment(QStringLiteral("seg_1")).viewRect, QRectF(1, 2, 3, 4));

    // Documents of earlier versions and of the wrong shape.
    back.fromJson(parse(R"({"analyses":[{"id":"o","annotationPoints":[],"annotations":[{"id":"ann_1","createdAt":"1700"}],
        "events":[{"id":"seg_1","eventRect":{"x":5,"width":2}}],"channelConfigs":{"k":7}}, 5]})"));
    ASSERT_EQ(back.analysisCount(), 2) << "a non-object element still makes an analysis";
    // annotationPoints is present in this document but empty, and the point is still found under
    // annotations: an empty list does not hide the older key.
    const AnnotationPoint old = back.getAnnotationPoint(QStringLiteral("ann_1"));
    EXPECT_EQ(old.createdAt, 1700) << "a numeric string reads as its number";
    EXPECT_FALSE(old.color.isValid());
    // The point had no colour, which reads as an invalid QColor. The name of such a colour is
    // "#000000", so after one more round trip the point would be black and valid.
    EXPECT_EQ(back.toJson().value(QStringLiteral("analyses")).toArray().first().toObject()
                  .value(QStringLiteral("annotationPoints")).toArray().first().toObject().value(QStringLiteral("color")).toString(),
              QStringLiteral("#000000"));
    // The rectangle came under the older key eventRect with just x and width; the parts that are
    // absent read as 0.
    EXPECT_EQ(back.getAnnotationSegment(QStringLiteral("seg_1")).viewRect, QRectF(5, 0, 2, 0));
    // The entry for "k" is the number 7 and not an object, so it falls back to the default
    // settings, which show the channel.
    EXPECT_TRUE(back.getChannelConfig(QStringLiteral("k")).visible);
    // A document without analyses still leaves the default one, so there is something to be
    // current.
    back.fromJson(parse(R"({"analyses":[]})"));
    EXPECT_EQ(back.currentAnalysisId(), QStringLiteral("default"));
    EXPECT_EQ(back.analysisCount(), 1);
}

TEST(AnalysisConfigTest, SideFileIsWrittenSafelyAndReadBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The data suffix is matched without regard to case and replaced. Any other file name gets
    // .json added to it, so run.csv and run.xcpdata do not share a side file.
    EXPECT_EQ(AnalysisConfig::configFilePathForData(QStringLiteral("D:/m/run.XCPDATA")), QStringLiteral("D:/m/run.json"));
    EXPECT_EQ(AnalysisConfig::configFilePathForData(QStringLiteral("run.csv")), QStringLiteral("run.csv.json"));
    const QString data = dir.filePath(QStringLiteral("run.xcpdata"));
    const QString side = dir.filePath(QStringLiteral("run.json"));

    LogCapture log;
    // The caller owns the returned object, hence the unique_ptr. Without a side file it is a
    // default configuration that already knows its path, which is why save() further down needs no
    // argument.
    std::unique_ptr<AnalysisConfig> fresh(AnalysisConfig::loadForData(data));
    EXPECT_TRUE(log.contains(QStringLiteral("[AnalysisConfig] No config file found, using default")));
    EXPECT_EQ(fresh->configFilePath(), side);
    EXPECT_FALSE(fresh->exists());
    fresh->addAnnotationPoint(3, QStringLiteral("侧文件"), Qt::red);
    ASSERT_TRUE(fresh->save());
    EXPECT_FALSE(fresh->isDirty());
    EXPECT_TRUE(AnalysisConfig::hasConfigFile(data));
    EXPECT_TRUE(readAll(side).contains("\n    \"analyses\"")) << "indented JSON";

    std::unique_ptr<AnalysisConfig> loaded(AnalysisConfig::loadForData(data));
    EXPECT_EQ(loaded->getAllAnnotationPoints().value(0).description, QStringLiteral("侧文件"));

    loaded->setReadOnly(true);
    const QByteArray before = readAll(side);
    // Read-only also refuses a save to an explicit path, and the comparison of the bytes shows
    // that nothing was touched before the refusal.
    EXPECT_FALSE(loaded->save(side));
    EXPECT_TRUE(log.contains(QStringLiteral("[AnalysisConfig] Cannot save: config is read-only")));
    EXPECT_EQ(readAll(side), before);
    AnalysisConfig nowhere;
    EXPECT_FALSE(nowhere.save());
    EXPECT_TRUE(log.contains(QStringLiteral("[AnalysisConfig] Cannot save: no file path set")));

    // A failed write is reported and leaves the old side file as it was.
    for (const char* limit : {"0", "200"}) {
        // The writer runs as a process of its own, with the limit as its last argument. Exit code
        // 1 means that it noticed the failed write; the same call with a large limit returns 0.
        EXPECT_EQ(runWriter({QStringLiteral("side-once"), side, QStringLiteral("2"), QString::fromLatin1(limit)}), 1);
        EXPECT_EQ(readAll(side), before);
    }
    EXPECT_EQ(runWriter({QStringLiteral("side-once"), side, QStringLiteral("2"), QStringLiteral("10000000")}), 0);
    // The 300 points come from the writer that succeeded. Being read-only stops saving but not
    // loading, and the load replaces the one point held before.
    ASSERT_TRUE(loaded->load(side));
    EXPECT_EQ(loaded->annotationPointCount(), 300);

    ASSERT_TRUE(writeAll(side, "{ damaged"));
    AnalysisConfig repaired;
    EXPECT_TRUE(repaired.load(side)) << "a damaged side file is put back from its backup";

    const QString garbage = dir.filePath(QStringLiteral("g.json"));
    ASSERT_TRUE(writeAll(garbage, "not json"));
    AnalysisConfig unchanged;
    // The second analysis makes a failed load visible: had it reset the configuration to its
    // default, the count would be 1 and not 2.
    unchanged.createAnalysis(QStringLiteral("keep"), false);
    EXPECT_FALSE(unchanged.load(garbage));
    EXPECT_TRUE(log.contains(QStringLiteral("[AnalysisConfig] JSON parse error")));
    EXPECT_EQ(unchanged.analysisCount(), 2);
    EXPECT_FALSE(unchanged.load(dir.filePath(QStringLiteral("none.json"))));
    EXPECT_TRUE(log.contains(QStringLiteral("[AnalysisConfig] Cannot open file")));
}

// ---- the flat annotation list ----------------------------------------------------------

TEST(DataAnnotationTest, IdsNearestMarkAndClearing)
{
    DataAnnotation list;
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.addAnnotation(96, QString(), Qt::red), QStringLiteral("ann_1"));
    EXPECT_EQ(list.addAnnotation(104, QString(), Qt::red), QStringLiteral("ann_2"));
    // Both marks lie 4 away from 100. A later mark must be strictly nearer to take over, and the
    // distance must be strictly below the tolerance, so tolerance 0 misses even an exact hit.
    EXPECT_EQ(list.findAnnotationNearTime(100, 5), QStringLiteral("ann_1")) << "equal distance: the first wins";
    EXPECT_EQ(list.findAnnotationNearTime(100, 4), QString()) << "a distance equal to the tolerance is not enough";
    EXPECT_EQ(list.findAnnotationNearTime(96, 0), QString());

    // A given id moves the counter too: after ann_41 comes ann_42. "note" has no number and ann_1
    // is lower, so neither changes it.
    list.addAnnotationWithId(QStringLiteral("ann_41"), 1, QString(), Qt::red);
    EXPECT_EQ(list.addAnnotation(2, QString(), Qt::red), QStringLiteral("ann_42"));
    list.addAnnotationWithId(QStringLiteral("note"), 3, QString(), Qt::red);
    // Duplicate ids are accepted. Look-up, change and removal act on the first match, so the
    // second record shows once the first is removed.
    list.addAnnotationWithId(QStringLiteral("ann_1"), 4, QStringLiteral("dup"), Qt::red);
    EXPECT_EQ(list.addAnnotation(5, QString(), Qt::red), QStringLiteral("ann_43"));
    EXPECT_EQ(list.getAnnotation(QStringLiteral("ann_1")).time, 96.0) << "look-ups take the first";
    EXPECT_TRUE(list.updateAnnotationDescription(QStringLiteral("ann_1"), QStringLiteral("first")));
    EXPECT_TRUE(list.removeAnnotation(QStringLiteral("ann_1")));
    EXPECT_EQ(list.getAnnotation(QStringLiteral("ann_1")).description, QStringLiteral("dup"));
    // The distance to a NaN time is NaN, and comparisons with it are false, so such a mark is not
    // found even with a huge tolerance.
    list.addAnnotationWithId(QStringLiteral("ann_nan"), qQNaN(), QString(), Qt::red);
    EXPECT_NE(list.findAnnotationNearTime(0, 1e300), QStringLiteral("ann_nan"));

    DataAnnotation empty;
    QSignalSpy cleared(&empty, &DataAnnotation::annotationsCleared);
    empty.addAnnotationWithId(QStringLiteral("ann_9"), 1, QString(), Qt::red);
    empty.clearAnnotations();
    // Clearing an empty list still sends the signal. Clearing also resets the counter, so the next
    // id is ann_1 and not ann_10.
    empty.clearAnnotations();
    EXPECT_EQ(cleared.count(), 2);
    EXPECT_EQ(empty.addAnnotation(1, QString(), Qt::red), QStringLiteral("ann_1"));
}

TEST(DataAnnotationTest, StreamFormByteForByteAndDamagedStreams)
{
    DataAnnotation list;
    EXPECT_EQ(list.addAnnotation(1.5, QStringLiteral("a"), QColor(255, 0, 0)), QStringLiteral("ann_1"));
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QDataStream out(&buffer);
        // The encoding of QDataStream depends on its version, so writer and reader are set to the
        // same one; otherwise the byte comparison could change with the Qt in use.
        out.setVersion(QDataStream::Qt_5_13);
        list.serialize(out);
    }
    // The creation time comes from the clock, so the expected bytes take it from the list. The
    // order checked is count, then id, time, description, colour and creation time.
    const qint64 created = list.getAllAnnotations().first().createdAt;
    EXPECT_EQ(bytes.toHex(), ByteWriter().i32(1).str(QStringLiteral("ann_1")).f64(1.5).str(QStringLiteral("a")).rgb(255, 0, 0).i64(created)
                                 .bytes.toHex());

    auto record = [](ByteWriter& w, const QString& id, double time) {
        w.str(id).f64(time).str(QStringLiteral("d")).rgb(0, 0, 255).i64(5);
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        bool ok;
        QStringList ids;
        QString nextId;
    };
    // The count is 4, but just the first record is kept: an empty id, a negative time and a NaN
    // time are refused. The next id is ann_6, so the dropped ann_9 does not raise the counter.
    ByteWriter refused;
    refused.i32(4);
    record(refused, QStringLiteral("ann_5"), 1);
    record(refused, QString(), 2);
    record(refused, QStringLiteral("ann_9"), -1);
    record(refused, QStringLiteral("ann_7"), qQNaN());
    // Five records are announced, two are whole and the third stops after its id. The whole ones
    // stay in the list although reading reports failure, and the half-read ann_3 leaves its number
    // free.
    ByteWriter cut;
    cut.i32(5);
    record(cut, QStringLiteral("ann_1"), 1);
    record(cut, QStringLiteral("ann_2"), 2);
    cut.str(QStringLiteral("ann_3"));
    const Case cases[] = {
        {"empty list", ByteWriter().i32(0).bytes, true, {}, QStringLiteral("ann_1")},
        {"refused records are dropped", refused.bytes, true, {QStringLiteral("ann_5")}, QStringLiteral("ann_6")},
        {"a stream that ends inside the third record", cut.bytes, false, {QStringLiteral("ann_1"), QStringLiteral("ann_2")},
         QStringLiteral("ann_3")},
        {"a negative count", ByteWriter().i32(-3).bytes, false, {}, QStringLiteral("ann_1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataAnnotation read;
        QSignalSpy added(&read, &DataAnnotation::annotationAdded);
        QDataStream in(c.bytes);
        in.setVersion(QDataStream::Qt_5_13);
        EXPECT_EQ(read.deserialize(in), c.ok);
        QStringList ids;
        for (const Annotation& a : read.getAllAnnotations())
            ids << a.id;
        EXPECT_EQ(ids, c.ids);
        // Reading a stream does not announce the marks one by one, so a view has to fetch the list
        // itself afterwards.
        EXPECT_EQ(added.count(), 0);
        EXPECT_EQ(read.generateId(), c.nextId);
    }
}
