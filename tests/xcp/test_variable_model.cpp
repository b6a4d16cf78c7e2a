// Path texts, the measurable-variable registry and its life across an ELF
// reload, on real ELF files read through elfreader.
#include "xcp/GlobalVariableManager.h"
#include "ParsedElf.h"
#include "xcp/SuperVarManager.h"
#include "xcp/VariablePathParser.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using PE = VariablePathParser;

// Loads the first fixture ELF and indexes its globals anew for each test, so lookups by name and
// the addresses read from elf come from the same file.
class VariableModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry is one instance shared by all tests in the process, so variables left by an
        // earlier test would change signal counts and lookups here.
        SuperVarManager::instance()->clear();
        // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use elf and
        // index without checking the load again.
        ASSERT_TRUE(elf.ok()) << "elfreader error " << elf.error();
        index.buildGlobalVariableIndex(elf.path(), elf.info());
    }
    // TearDown runs before the fixture's members are destroyed, so the registry is emptied while
    // the index and ELF data its variables were built from still exist.
    void TearDown() override { SuperVarManager::instance()->clear(); }

    // Declared before index, so it is destroyed after it; the index is built from this object's
    // info.
    ParsedElf elf{FIXTURE_ELF_V1};
    GlobalVariableManager index;
};

TEST(VariablePathParserTest, SplitsPathTextsIntoSteps)
{
    struct Case {
        const char* path;
        const char* root;
        QList<QPair<int, QString>> steps; // type, name
    };
    // Malformed text yields fewer steps and no error: the empty step in "a..b" is dropped, the
    // unclosed "a[3" still counts as index 3, and the lone dash in "a-b" gives no step.
    const Case cases[] = {
        {"a.b->c[3].d", "a", {{PE::Member, "b"}, {PE::PointerMember, "c"}, {PE::ArrayIndex, "3"}, {PE::Member, "d"}}},
        {"a..b", "a", {{PE::Member, "b"}}},
        {"a[3", "a", {{PE::ArrayIndex, "3"}}},
        {"a-b", "a", {}},
        {"a", "a", {}},
        {"x.y", "a", {}}, // not starting with the root: parsing starts at the text's start
        {"a[200][x]", "a", {{PE::ArrayIndex, "200"}, {PE::ArrayIndex, "x"}}},
    };
    for (const Case& c : cases) {
        const QList<PE::PathElement> steps = PE::parsePath(c.path, c.root);
        // Has to be an ASSERT, because the loop below indexes both lists with the same i.
        ASSERT_EQ(steps.size(), c.steps.size()) << c.path;
        for (int i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(int(steps[i].type), c.steps[i].first) << c.path;
            EXPECT_EQ(steps[i].name, c.steps[i].second) << c.path;
            // toInt gives 0 for text that is no number, so "[x]" carries index 0 just like "[0]".
            // Only the name still tells them apart. Steps that are no array index carry -1.
            if (steps[i].type == PE::ArrayIndex) EXPECT_EQ(steps[i].index, steps[i].name.toInt()) << c.path;
            else EXPECT_EQ(steps[i].index, -1) << c.path;
        }
    }
    // The root ends at the first separator of whichever kind, so "motor.ctrl->gains[3]" is cut at
    // the dot and "p->x.y" at the arrow.
    EXPECT_EQ(PE::rootName("motor.ctrl->gains[3]"), "motor");
    EXPECT_EQ(PE::rootName("arr[2].x"), "arr");
    EXPECT_EQ(PE::rootName("p->x.y"), "p");
}

TEST_F(VariableModelTest, PathTextsWalkBackToTheirNodesAndStaticAddresses)
{
    SuperVarManager* registry = SuperVarManager::instance();
    const quint32 ctrl = elf.global("g_ctrl")->addr;
    const quint32 bigArray = elf.global("g_bigArray")->addr;
    const quint32 matrix = elf.global("g_matrix")->addr;
    const quint32 word = elf.global("g_word")->addr;
    struct Case {
        const char* path;
        quint32 address; // 0: behind a pointer
        int size;
    };
    // Expected addresses are the global's address plus a byte offset. For g_matrix[3][7], with 8
    // two-byte elements per row, that is (3 * 8 + 7) * 2 = 62 bytes; for g_bigArray[199] it is 199
    // * 2 = 398.
    const Case cases[] = {
        {"g_ctrl", ctrl, 336},
        {"g_ctrl.a", ctrl, 4},
        {"g_ctrl.gains.ki", ctrl + 8, 4},
        {"g_ctrl.gains.limits[2]", ctrl + 16, 2},
        {"g_ctrl.big[299]", ctrl + 32 + 299, 1},
        {"g_bigArray[0]", bigArray, 2},
        {"g_bigArray[127]", bigArray + 254, 2},
        {"g_bigArray[128]", bigArray + 256, 2}, // elements past the named ones
        {"g_bigArray[199]", bigArray + 398, 2},
        {"g_matrix[3][7]", matrix + (3 * 8 + 7) * 2, 2},
        {"g_word.bytes[3]", word + 3, 1},
        {"g_pCtrl->gains.kp", 0, 4},
        {"g_ctrl.pGains->limits[1]", 0, 2},
    };
    for (const Case& c : cases) {
        // The index is asked for the root name alone; rebuildVarNodePath then walks the remaining
        // steps down from that node.
        _TVarNode* root = index.getVariableNode(elf.path(), PE::rootName(c.path));
        ASSERT_NE(root, nullptr) << c.path;
        const QList<_TVarNode*> chain = registry->rebuildVarNodePath(c.path, root);
        ASSERT_FALSE(chain.isEmpty()) << c.path;
        // Round trip: the id built from the chain must equal the text it was parsed from, since
        // that text is what identifies a variable.
        EXPECT_EQ(registry->buildVarId(chain), c.path);
        EXPECT_EQ(int(chain.last()->size), c.size) << c.path;
        // A chain that crosses a pointer gives 0, as its target is known only from the pointer's
        // value at run time. The size is still known from the type.
        EXPECT_EQ(registry->calcStaticAddr(chain), c.address) << c.path;
    }
}

TEST_F(VariableModelTest, PathTextsThatNameNothingGiveAnEmptyChain)
{
    SuperVarManager* registry = SuperVarManager::instance();
    // Array indexes are checked by text as well as range: "007" converts to 7, which is within
    // g_bigArray, yet it names no element. 200 and limits[3] are each one past the last element.
    for (const char* path : {"g_ctrl.nothere", "g_bigArray[200]", "g_bigArray[007]", "g_bigArray[x]",
                             "g_ctrl.gains.limits[3]", "g_counter.x"}) {
        _TVarNode* root = index.getVariableNode(elf.path(), PE::rootName(path));
        // The root has to be found, so that the empty chain below is caused by the later steps and
        // not by a missing global.
        ASSERT_NE(root, nullptr) << path;
        EXPECT_TRUE(registry->rebuildVarNodePath(path, root).isEmpty()) << path;
    }
    EXPECT_TRUE(registry->rebuildVarNodePath("g_ctrl", nullptr).isEmpty());
}

TEST_F(VariableModelTest, RegistryKeepsOneVariablePerLeafAndReportsPointerPaths)
{
    SuperVarManager* registry = SuperVarManager::instance();
    // Connected before the first registration, so the count checked further down covers every
    // variable added up to that point.
    QSignalSpy added(registry, &SuperVarManager::varAdded);

    SuperVarNode* kp = registry->ensureVarRegistered("g_ctrl.gains.kp", elf.path(), &index, "P");
    ASSERT_NE(kp, nullptr);
    EXPECT_TRUE(kp->isDerived);
    EXPECT_EQ(kp->parentVarId, "g_ctrl");
    EXPECT_TRUE(registry->getRegisteredVarIds("P").contains("g_ctrl.gains.kp"));
    EXPECT_FALSE(registry->isVarInProject("g_ctrl.gains.kp", "P")) << "derived variables are registered, not assigned";
    // Registering the same node path again returns the existing variable, even under another id as
    // in the next call, and emits no second varAdded.
    EXPECT_EQ(registry->addSuperVariable(kp->nodePath, elf.path()), kp);
    EXPECT_EQ(registry->addSuperVariable("another id", kp->nodePath, elf.path()), kp);
    EXPECT_EQ(added.count(), 1);

    SuperVarNode* counter = registry->ensureVarRegistered("g_counter", elf.path(), &index, "P");
    ASSERT_NE(counter, nullptr);
    EXPECT_TRUE(registry->isVarInProject("g_counter", "P"));
    // Must be checked before the pointer path is registered: that variable has no static address
    // and turns the answer to true for the whole project.
    EXPECT_FALSE(registry->hasPendingAddresses("P"));

    SuperVarNode* behindPointer = registry->ensureVarRegistered("g_pCtrl->gains.ki", elf.path(), &index, "P");
    ASSERT_NE(behindPointer, nullptr);
    EXPECT_EQ(behindPointer->xcpItem.address, 0u);
    EXPECT_TRUE(behindPointer->isPointerPath());
    EXPECT_FALSE(kp->isPointerPath());
    EXPECT_TRUE(registry->hasPendingAddresses("P"));
    // The address comes back as hex text with a 0x prefix and no padding; kp lies 4 bytes into
    // g_ctrl.
    EXPECT_EQ(registry->resolveStaticAddress("g_ctrl.gains.kp", elf.path(), &index),
              QString("0x%1").arg(elf.global("g_ctrl")->addr + 4, 0, 16));
    // QString() compares equal to any empty string, so this accepts null and empty results alike.
    EXPECT_EQ(registry->resolveStaticAddress("g_pCtrl->gains.ki", elf.path(), &index), QString());

    // Two ways to fail, both returning null: here the root is unknown to the index, in the next
    // call the root exists but the member does not.
    EXPECT_EQ(registry->ensureVarRegistered("g_nothing", elf.path(), &index, "P"), nullptr);
    EXPECT_EQ(registry->ensureVarRegistered("g_ctrl.gains.nothing", elf.path(), &index, "P"), nullptr);
    EXPECT_EQ(registry->getVarByNode(counter->leafNode), counter);
}

TEST_F(VariableModelTest, BaseTypesDecideHowMeasuredBytesAreRead)
{
    SuperVarManager* registry = SuperVarManager::instance();
    struct Case {
        const char* path;
        ValueEncoding encoding;
        bool complex;
    };
    // Structs, unions and whole arrays have no single value to decode; they are expected to report
    // Unsigned together with the complex flag, so the encoding alone does not show that a variable
    // is readable as a number.
    const Case cases[] = {
        {"g_counter", ValueEncoding::Unsigned, false},         // typedef of an unsigned 16-bit type
        {"g_signed", ValueEncoding::Signed, false},
        {"g_float", ValueEncoding::Float, false},
        {"g_double", ValueEncoding::Float, false},
        {"g_ctrl.gains.limits[0]", ValueEncoding::Signed, false},
        {"g_ctrl.big[1]", ValueEncoding::Unsigned, false},
        {"g_ctrl", ValueEncoding::Unsigned, true},
        {"g_word", ValueEncoding::Unsigned, true},
        {"g_bigArray", ValueEncoding::Unsigned, true},
    };
    for (const Case& c : cases) {
        SuperVarNode* var = registry->ensureVarRegistered(c.path, elf.path(), &index);
        ASSERT_NE(var, nullptr) << c.path;
        EXPECT_EQ(int(var->encoding), int(c.encoding)) << c.path << " base " << var->getBaseTypeName().toStdString();
        EXPECT_EQ(var->isComplex(), c.complex) << c.path;
    }
    EXPECT_TRUE(registry->getVar("g_counter")->getBaseTypeName().contains("unsigned"));
    EXPECT_EQ(registry->getVar("g_ctrl")->getBaseTypeName(), "Ctrl_t");

    // The protocol thread's view follows the registry.
    const auto formats = VariableFormatTable::current();
    // The table is fetched after the registrations above, so it has to contain them already.
    ASSERT_TRUE(formats->contains("g_signed"));
    EXPECT_EQ(formats->value("g_signed").size, 4);
    EXPECT_EQ(int(formats->value("g_signed").encoding), int(ValueEncoding::Signed));
}

// A reload goes through mark-invalid, restore and remove-unrestored in this
// order: surviving variables keep their identity, projects and settings and
// get their new addresses; variables the new build lacks go.
TEST(RegistryReloadTest, VariablesSurviveAnElfReloadByTheirPathText)
{
    // This test does not use the fixture, so it has to empty the shared registry itself, here and
    // again at its end.
    SuperVarManager* registry = SuperVarManager::instance();
    registry->clear();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The build is swapped under one unchanged path, because the registry calls below find their
    // variables by ELF file.
    const QString path = dir.filePath("app.elf");
    ASSERT_TRUE(QFile::copy(FIXTURE_ELF_V1, path));

    // Held by pointer so that the old ELF can be released in the middle of the test, before its
    // file is replaced.
    auto oldElf = std::make_unique<ParsedElf>(path);
    ASSERT_TRUE(oldElf->ok());
    GlobalVariableManager index;
    index.buildGlobalVariableIndex(path, oldElf->info());

    // g_signed is registered under the file name alone, as projects store it.
    const QStringList survivors = {"g_ctrl.gains.kp", "g_bigArray[150]", "g_counter", "g_double", "g_signed"};
    const QStringList lost = {"g_ctrl.gains.ki", "g_float"};
    QMap<QString, SuperVarNode*> before;
    for (const QString& id : survivors + lost) {
        before[id] = registry->ensureVarRegistered(id, id == "g_signed" ? QString("app.elf") : path, &index, "P");
        ASSERT_NE(before[id], nullptr) << id.toStdString();
    }
    IqFormatConfig iq;
    iq.enabled = true;
    iq.qFormat = 8;
    ASSERT_TRUE(registry->setIqFormat("g_counter", iq));
    // Copied as a value: the reload updates the same variable object in place, so reading it later
    // would give the new address.
    const quint32 oldCounterAddress = before["g_counter"]->xcpItem.address;

    // The spies start after the registrations, so they record signals from the reload alone.
    QSignalSpy resolved(registry, &SuperVarManager::addressResolved);
    QSignalSpy removed(registry, &SuperVarManager::varRemoved);

    // All 7 variables are counted, including g_signed, which was registered with the bare file
    // name while the call passes the full path.
    EXPECT_EQ(registry->markVarsInvalidForElfFile(path), survivors.size() + lost.size());
    for (SuperVarNode* var : before) {
        EXPECT_FALSE(var->isValid);
        // Node pointers have to be dropped before clearFileIndex discards the old index, or they
        // would dangle. The variable objects themselves stay alive, as the reads through before
        // show.
        EXPECT_EQ(var->leafNode, nullptr);
        EXPECT_TRUE(var->nodePath.isEmpty());
    }
    EXPECT_EQ(before["g_counter"]->xcpItem.address, oldCounterAddress) << "the address stays while invalid";
    index.clearFileIndex(path);
    oldElf.reset();

    // QFile::copy does not overwrite an existing file, so the old build has to be removed first.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(FIXTURE_ELF_V2, path));
    ParsedElf newElf(path);
    ASSERT_TRUE(newElf.ok());
    index.buildGlobalVariableIndex(path, newElf.info());

    // Restoring matches 5 of the 7 variables and removes none; the other two stay registered until
    // removeUnrestoredVarsForElfFile drops them.
    EXPECT_EQ(registry->restoreVarsForElfFile(path, newElf.info()), survivors.size());
    EXPECT_EQ(resolved.count(), survivors.size());
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(registry->removeUnrestoredVarsForElfFile(path), lost.size());

    QStringList removedIds;
    for (const QList<QVariant>& args : removed) removedIds << args.at(0).toString();
    // Sorted so that the comparison does not depend on the order in which variables are removed.
    removedIds.sort();
    EXPECT_EQ(removedIds, QStringList({"g_ctrl.gains.ki", "g_float"}));
    for (const QString& id : lost) {
        // Looked up by id, since the pointers kept in before must not be followed for variables
        // that have been removed.
        EXPECT_EQ(registry->getVar(id), nullptr);
        EXPECT_FALSE(registry->getRegisteredVarIds("P").contains(id));
        EXPECT_FALSE(registry->getProjectVarIds("P").contains(id));
    }
    for (const QString& id : survivors) {
        SuperVarNode* var = registry->getVar(id);
        EXPECT_EQ(var, before[id]) << "same variable object for " << id.toStdString();
        ASSERT_TRUE(var->isValid);
        _TVarNode* root = index.getVariableNode(path, VariablePathParser::rootName(id));
        // Worked out afresh from the new index, so the address stored by the restore is checked
        // against a separate walk of the same path.
        const quint32 expected = registry->calcStaticAddr(registry->rebuildVarNodePath(id, root));
        EXPECT_NE(expected, 0u);
        EXPECT_EQ(var->xcpItem.address, expected) << id.toStdString();
        bool reported = false;
        // Signals may arrive in any order, so all are searched for one that carries both this id
        // and its new address.
        for (const QList<QVariant>& args : resolved)
            reported |= args.at(0).toString() == id && args.at(1).toUInt() == expected;
        EXPECT_TRUE(reported) << id.toStdString();
    }
    EXPECT_NE(registry->getVar("g_counter")->xcpItem.address, oldCounterAddress) << "the new build moved it";
    EXPECT_TRUE(registry->isVarInProject("g_counter", "P"));
    EXPECT_TRUE(registry->getRegisteredVarIds("P").contains("g_bigArray[150]"));
    EXPECT_EQ(registry->getVar("g_counter")->iqFormat, iq);
    EXPECT_TRUE(VariableFormatTable::current()->value("g_counter").iqFormat.enabled);
    // Gone from the registry, but a list still measuring it reads it as before.
    EXPECT_EQ(VariableFormatTable::current()->value("g_float").encoding, ValueEncoding::Float);

    // Removing a file's variables leaves their formats in the table, as the next check shows;
    // clear() is what empties it.
    EXPECT_EQ(registry->removeVarsForElfFile(path), survivors.size());
    EXPECT_TRUE(VariableFormatTable::current()->value("g_counter").iqFormat.enabled);
    registry->clear();
    EXPECT_TRUE(VariableFormatTable::current()->isEmpty());
}

} // namespace
