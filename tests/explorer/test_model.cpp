// The explorer's building blocks without a workspace: node kinds and roles,
// variable items and their pointer roles, the tree data provider, and the two
// drag payloads (round trip, foreign bytes, the view's own drag and drop).
#include "ExplorerTestSupport.h"

#include "explorer/DraggableTreeView.h"
#include "explorer/NodeTypeHelper.h"
#include "explorer/VariableDragPayload.h"
#include "explorer/VariableItemHelper.h"
#include "explorer/WorkspaceTreeDataProvider.h"
#include "elfreader/elfreader.h"
#include "xcp/SuperVarManager.h"

#include <QDataStream>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <memory>

using namespace explorertest;

namespace {

// Kinds are tested by number because items may hold them as plain integers, so the numbers
// themselves have to stay stable.
TEST(NodeKinds, NamesPredicatesAndIcons)
{
    struct Case {
        int value;
        const char* name;
    };
    // The list mixes known numbers with gaps and both ends, 0 and 46. A number without a name must
    // give "Unknown" instead of failing.
    const Case cases[] = {{1, "Workspace"},   {3, "Project"},      {6, "ElfVariablesGroup"}, {8, "ObservationVariable"},
                          {13, "Unknown"},    {14, "Unknown"},     {18, "Unknown"},          {22, "Unknown"},
                          {34, "ElfFile"},    {35, "ElfVariable"}, {41, "SerialDevice"},     {43, "HardwareConfig"},
                          {44, "Unknown"},    {45, "Unknown"},     {0, "Unknown"},           {46, "Unknown"}};
    for (const Case& c : cases) EXPECT_EQ(NodeTypeHelper::typeToString(NodeType(c.value)), c.name) << c.value;

    EXPECT_EQ(NodeTypeHelper::iconPath(NodeType::A2LFile), ":/res/files.png");
    EXPECT_EQ(NodeTypeHelper::iconPath(NodeType::TriggerGroupNode), ":/res/files.png");
    EXPECT_EQ(NodeTypeHelper::iconPath(NodeType::ObservationVariable), ":/res/var-watch.png");
    EXPECT_EQ(NodeTypeHelper::iconPath(NodeType::RecorderConfigInstance), ":/res/recorder-config.png");

    // An item that was given no kind counts as None, and so does a null pointer. Callers can thus
    // ask about whatever item they get without checking it first.
    QStandardItem plain("plain");
    EXPECT_EQ(NodeTypeHelper::getNodeType(&plain), NodeType::None);
    EXPECT_TRUE(NodeTypeHelper::isType(&plain, NodeType::None));
    EXPECT_FALSE(NodeTypeHelper::isVariable(&plain) || NodeTypeHelper::isProject(&plain)
                 || NodeTypeHelper::isAnyVariableGroup(&plain) || NodeTypeHelper::isDataNode(&plain));
    EXPECT_EQ(NodeTypeHelper::getNodeType(nullptr), NodeType::None);

    // No model takes over this item, so the unique_ptr has to delete it.
    std::unique_ptr<QStandardItem> variable(NodeTypeHelper::createNode("v", NodeType::ObservationVariable));
    EXPECT_TRUE(NodeTypeHelper::isVariable(variable.get()));
    // The two predicates are compared with each other, so the test demands that they agree for
    // this item without fixing the answer.
    EXPECT_EQ(NodeTypeHelper::isObservationVariable(variable.get()), NodeTypeHelper::isStateVariable(variable.get()));

    // A kind stored as a plain number reads back; anything else is no kind.
    plain.setData(34, ItemRole::Kind);
    EXPECT_EQ(NodeTypeHelper::getNodeType(&plain), NodeType::ElfFile);
    // An integer alone is not enough: 18 belongs to no kind, so it reads back as None, while 34
    // above gave ElfFile.
    plain.setData(18, ItemRole::Kind);
    EXPECT_EQ(NodeTypeHelper::getNodeType(&plain), NodeType::None);
    plain.setData("project", ItemRole::Kind);
    EXPECT_EQ(NodeTypeHelper::getNodeType(&plain), NodeType::None);

    // Serial device items carry no kind, so the kind test never finds them.
    QStandardItem device("COM3");
    device.setData(true, ItemRole::DeviceFlag);
    EXPECT_FALSE(NodeTypeHelper::isSerialDevice(&device));
}

TEST(VariableItems, AddressTextsAreNormalised)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // The prefix decides the base: "0X1F" is hexadecimal, "017" is octal (8 + 7 = 15, so f), and
    // "1234" is decimal (4d2). Results are padded to eight digits. What does not parse that way,
    // such as "2000ABCD" without a prefix, a bare "0x" or a value beyond 32 bits, comes back
    // unchanged.
    const Case cases[] = {{"0X1F", "0x0000001f"},         {"017", "0x0000000f"},  {"536870912", "0x20000000"},
                          {"2000ABCD", "2000ABCD"},       {"", ""},               {"abc", "abc"},
                          {"1234", "0x000004d2"},         {"0x1A2B", "0x00001a2b"}, {"0x", "0x"},
                          {"0x123456789", "0x123456789"}};
    for (const Case& c : cases) EXPECT_EQ(VariableItemHelper::normalizeAddress(c.in), c.out) << c.in;

    std::unique_ptr<QStandardItem> item(VariableItemHelper::createVariableItem(
        QVariantMap{{"name", "g_a"}, {"address", "1234"}, {"isComplex", true}, {"size", 8}}, NodeType::ElfVariable,
        nullptr));
    EXPECT_EQ(item->text(), "g_a") << "no path: the name";
    EXPECT_EQ(item->data(ItemRole::Path).toString(), "g_a");
    EXPECT_EQ(item->data(ItemRole::Address).toString(), "0x000004d2");
    // A complex variable gets one placeholder row at once. A tree view offers to expand just the
    // items that have rows, so its members can be loaded later.
    ASSERT_EQ(item->rowCount(), 1);
    EXPECT_EQ(item->child(0)->text(), "加载中...");
    // An unset role differs from a stored null pointer: it gives an invalid variant.
    EXPECT_EQ(item->data(ItemRole::VarNode), QVariant()) << "no node: role left empty";
    // The cast gives the null a type, so that the overload for nodes is the one called.
    EXPECT_EQ(VariableItemHelper::createVariableItem(static_cast<_TVarNode*>(nullptr), "f.elf", NodeType::ElfVariable),
              nullptr);

    _TVarNode node{};
    // The node has no name, so the item's text is made from the address in hexadecimal.
    node.addr = 0x2000abcd;
    std::unique_ptr<QStandardItem> fromNode(VariableItemHelper::createVariableItem(&node, "f.elf", NodeType::ElfVariable));
    EXPECT_EQ(fromNode->text(), "var_2000abcd");
    // The item stores the bare address of the node. The node is declared before the item and
    // therefore outlives it.
    EXPECT_EQ(VariableItemHelper::getVarNodePtr(fromNode.get()), &node);
    VariableItemHelper::setVarNodePtr(fromNode.get(), nullptr);
    EXPECT_EQ(VariableItemHelper::getVarNodePtr(fromNode.get()), &node) << "a null pointer changes nothing";
}

// A registered variable that the registry frees is never answered from an
// item that still holds its pointer.
TEST(VariableItems, ARegisteredVariableIsAnsweredOnlyWhileTheRegistryHoldsIt)
{
    // The registry is shared by the whole process, so variables left by other tests are removed
    // first.
    SuperVarManager* registry = SuperVarManager::instance();
    registry->clear();
    _TVarNode node{};
    node.name = "g_value";
    node.size = 4;
    node.addr = 0x1000;
    SuperVarNode* var = registry->addSuperVariable("g_value", {&node}, "/fw/a.elf");
    ASSERT_NE(var, nullptr);
    QStandardItem item("g_value");
    VariableItemHelper::setSuperVarNodePtr(&item, var);
    EXPECT_EQ(VariableItemHelper::getSuperVarNodePtr(&item), var);

    ASSERT_EQ(registry->removeVarsForElfFile("/fw/a.elf"), 1);
    // The item still stores the old pointer. The getter must ask the registry about it before
    // handing it out, because reading through it would touch freed memory.
    EXPECT_EQ(VariableItemHelper::getSuperVarNodePtr(&item), nullptr) << "freed: never handed out";

    _TVarNode other{};
    other.name = "g_value";
    other.size = 2;
    SuperVarNode* again = registry->addSuperVariable("g_value", {&other}, "/fw/a.elf");
    ASSERT_NE(again, nullptr);
    // The new variable may be placed at the address of the freed one. The stale pointer then
    // equals a valid one, so null is expected just when the addresses differ.
    if (again != var) {
        EXPECT_EQ(VariableItemHelper::getSuperVarNodePtr(&item), nullptr);
    }
    VariableItemHelper::setSuperVarNodePtr(&item, again);
    EXPECT_EQ(VariableItemHelper::getSuperVarNodePtr(&item), again);
    VariableItemHelper::clearSuperVarNodePtr(&item);
    EXPECT_EQ(VariableItemHelper::getSuperVarNodePtr(&item), nullptr);
    // The registry was given the addresses of nodes on this test's stack, so it is emptied before
    // they go out of scope.
    registry->clear();
}

// Writes the notifications down as text in the order they arrive, so that a single list comparison
// covers their number, order and arguments.
class Listener : public ITreeDataListener {
public:
    void onDataChanged(const QString& id, NodeType type) override { events << QString("changed %1 %2").arg(id).arg(int(type)); }
    void onNodeAdded(const QString& parentId, NodeType, const TreeNodeData& node) override
    {
        // Passing both ids to one arg() call replaces them in a single pass, so a "%2" inside the
        // first id would stay as it is.
        events << QString("added %1 %2").arg(parentId, node.id);
    }
    void onNodeRemoved(const QString& id, NodeType) override { events << "removed " + id; }
    QStringList events;
};

TEST(TreeDataProvider, RegistryOfElfFiles)
{
    WorkspaceTreeDataProvider provider;
    Listener listener;
    // Adding the same listener twice and adding null must both do no harm. A double registration
    // would show each event twice in the list at the end.
    provider.addListener(&listener);
    provider.addListener(&listener);
    provider.addListener(nullptr);

    TreeNodeData file;
    file.id = "/fw/a.elf";
    file.name = "a.elf";
    file.type = NodeType::ElfFile;
    EXPECT_TRUE(provider.addChild("elf_files", NodeType::ElfFilesRoot, file));
    TreeNodeData found = provider.findNode("/fw/a.elf", NodeType::ElfFile);
    EXPECT_EQ(found.name, "a.elf");
    // The test did not set this value; the provider fills it in from the id.
    EXPECT_EQ(found.data.value("fullPath").toString(), "/fw/a.elf");
    QVariant business = provider.getBusinessData("/fw/a.elf", NodeType::ElfFile);
    // The variant has three answers: a valid one holding null means registered but not parsed, one
    // with a pointer means parsed, and an invalid one means the file is unknown.
    ASSERT_EQ(business.userType(), int(QMetaType::VoidStar));
    EXPECT_EQ(business.value<void*>(), nullptr) << "registered, not parsed";
    EXPECT_FALSE(provider.getBusinessData("/fw/none.elf", NodeType::ElfFile).isValid());

    _TDwarfInfo info{};
    // For a file already known this fills in the parse result. Listeners get a change of the
    // resources node, not a second "added". The provider hands back the same address, so info must
    // outlive these calls.
    provider.addElfFile("/fw/a.elf", nullptr, &info);
    EXPECT_EQ(provider.getBusinessData("/fw/a.elf", NodeType::ElfFile).value<void*>(), &info);
    EXPECT_EQ(provider.findNode("/fw/a.elf", NodeType::ElfFile).name, "a.elf");

    TreeNodeData variable;
    variable.id = "g_x";
    variable.type = NodeType::ElfVariable;
    provider.addChild("/fw/a.elf", NodeType::ElfFile, variable);
    EXPECT_EQ(provider.getChildren("/fw/a.elf", NodeType::ElfFile).size(), 1);
    EXPECT_TRUE(provider.addChild("/fw/none.elf", NodeType::ElfFile, variable)) << "stored nowhere, still true";
    // Adding the file again starts its entry afresh: the child g_x and the parse result are both
    // gone afterwards.
    EXPECT_TRUE(provider.addChild("elf_files", NodeType::ElfFilesRoot, file));
    EXPECT_TRUE(provider.getChildren("/fw/a.elf", NodeType::ElfFile).isEmpty()) << "a second add replaces the entry";
    EXPECT_EQ(provider.getBusinessData("/fw/a.elf", NodeType::ElfFile).value<void*>(), nullptr);

    EXPECT_FALSE(provider.removeNode("Motor", NodeType::Project));
    // Removing an unknown ELF file also returns true and is announced, so the result does not tell
    // whether the file existed. Projects cannot be removed this way, which gives false and no
    // event.
    EXPECT_TRUE(provider.removeNode("/fw/none.elf", NodeType::ElfFile));
    EXPECT_TRUE(provider.removeNode("/fw/a.elf", NodeType::ElfFile));
    EXPECT_TRUE(provider.findNode("/fw/a.elf", NodeType::ElfFile).isEmpty());
    EXPECT_TRUE(provider.findNode("Motor", NodeType::Project).isEmpty()) << "no workspace: no projects";
    EXPECT_TRUE(provider.getRootNodes().isEmpty());
    EXPECT_EQ(provider.getChildren("resources", NodeType::ResourceRoot).size(), 3);

    // Seven events remain. The refused removal of the project and the lookups leave no trace,
    // while adding under the unknown file was announced although it stored nothing.
    EXPECT_EQ(listener.events,
              QStringList({"added elf_files /fw/a.elf", "changed resources 2", "added /fw/a.elf g_x",
                           "added /fw/none.elf g_x", "added elf_files /fw/a.elf", "removed /fw/none.elf",
                           "removed /fw/a.elf"}))
        << "each listener once";
    // The listener is declared after the provider and is destroyed before it, so the provider must
    // let go of the bare pointer first.
    provider.removeListener(&listener);
}

// ---- the variable payload ----------------------------------------------------------------

QByteArray handMade(const std::function<void(QDataStream&)>& write)
{
    QByteArray bytes;
    // The stream writes straight into the array without buffering, so the bytes are complete on
    // return even though the stream is still open.
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    write(stream);
    return bytes;
}

TEST(VariablePayload, RoundTripsThroughMimeData)
{
    // The last entry is empty throughout and must survive as an entry, since nodes that are no
    // variables are sent this way.
    const QList<DraggedVariable> variables = {{"g_ctrl.gains.kp", "0x00601040", "float", "/fw/a.elf"},
                                              {"g_pCtrl->a", "", "int32_t", "/fw/a.elf"},
                                              {"", "", "", ""}};
    QMimeData mime;
    mime.setData(ExplorerMime::VARIABLES, VariableDragPayload::encode(variables));
    QList<DraggedVariable> decoded;
    ASSERT_TRUE(VariableDragPayload::decode(mime.data(ExplorerMime::VARIABLES), &decoded));
    EXPECT_EQ(decoded, variables);

    // The node field is an empty variant in the stream (a reader may take it as one).
    QDataStream stream(mime.data(ExplorerMime::VARIABLES));
    qint32 count = 0;
    QString path, address, type, file;
    QVariant node;
    // The order of reading is the format: the count, then path, address, type, node and file for
    // each variable. A changed order breaks every reader of the payload.
    stream >> count >> path >> address >> type >> node >> file;
    EXPECT_EQ(count, 3);
    EXPECT_EQ(path, "g_ctrl.gains.kp");
    EXPECT_FALSE(node.isValid());
    EXPECT_EQ(file, "/fw/a.elf");
}

TEST(VariablePayload, BytesFromElsewhereAreRefusedWhole)
{
    const DraggedVariable good{"g_a", "0x00001000", "int", "/fw/a.elf"};
    const QByteArray valid = VariableDragPayload::encode({good, good});
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Each case breaks one rule. The huge count must be refused before memory is set aside for it.
    // Trailing bytes fail because the payload has to be used up exactly. Text is stored as a byte
    // length followed by two-byte units, so 3 cannot be right; 0x7ffffffe is even and has to be
    // caught by the bytes that remain.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"count only", handMade([](QDataStream& s) { s << qint32(1); })},
        {"negative count", handMade([](QDataStream& s) { s << qint32(-1); })},
        {"huge count", handMade([&](QDataStream& s) { s << qint32(0x7fffffff) << QString("x"); })},
        {"truncated", valid.left(valid.size() - 3)},
        {"trailing bytes", valid + QByteArray("\x01", 1)},
        {"a pointer in the node field", handMade([](QDataStream& s) {
             // A variant is written by hand here as its type id, a null flag and the value, which
             // puts an arbitrary address where a reader might expect a pointer.
             s << qint32(1) << QString("g_a") << QString("0x1") << QString("int") << quint32(QMetaType::VoidStar)
               << qint8(0) << quint64(0xdeadbeef) << QString("/fw/a.elf");
         })},
        {"a text in the node field",
         handMade([](QDataStream& s) { s << qint32(1) << QString("g_a") << QString() << QString() << QVariant(QString("x")) << QString(); })},
        {"an odd text length", handMade([](QDataStream& s) { s << qint32(1) << quint32(3) << quint8(0) << quint8(1) << quint8(2); })},
        {"a text longer than the bytes", handMade([](QDataStream& s) { s << qint32(1) << quint32(0x7ffffffe); })},
    };
    for (const Case& c : cases) {
        // The list starts with one entry, so a decoder that cleared it or added to it before
        // failing would be noticed.
        QList<DraggedVariable> out{good};
        EXPECT_FALSE(VariableDragPayload::decode(c.bytes, &out)) << c.what;
        EXPECT_EQ(out.size(), 1) << c.what << ": untouched";
    }
    // Noise, and every prefix of a valid payload: refused or read, never a crash.
    QRandomGenerator random(21);
    for (int round = 0; round < 2000; ++round) {
        QByteArray noise(int(random.bounded(200)), Qt::Uninitialized);
        for (char& byte : noise) byte = char(random.bounded(256));
        // Half of the rounds start with a count of 1, big-endian as the stream writes it. Purely
        // random counts would mostly be refused at once and leave the reading of the fields
        // untested.
        if (round % 2 == 0 && noise.size() >= 4) noise.replace(0, 4, QByteArray::fromHex("00000001"));
        QList<DraggedVariable> out;
        // The result is ignored because noise may happen to be valid; the calls just have to
        // return.
        VariableDragPayload::decode(noise, &out);
    }
    // The loop stops one byte short of the full length, which would be valid. Passing null for the
    // output must be harmless when the bytes are refused.
    for (int length = 0; length < valid.size(); ++length) EXPECT_FALSE(VariableDragPayload::decode(valid.left(length), nullptr));
}

// ---- the view's own drags --------------------------------------------------------------------

class DragViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.setModel(&model);
        root = NodeTypeHelper::createNode("root", NodeType::VariablesRoot);
        model.appendRow(root);
        // The path gets ".x" added to differ from the item's text, so a payload that sent the text
        // by mistake would be caught.
        for (const char* name : {"g_a", "g_b"}) {
            QStandardItem* item = NodeTypeHelper::createNode(name, NodeType::ObservationVariable);
            VariableItemHelper::setVariableData(item, name, "int", "0x00001000", 4, "/fw/a.elf", false,
                                                QString(name) + ".x");
            root->appendRow(item);
        }
        target = NodeTypeHelper::createNode("target", NodeType::ObservationVariable);
        root->appendRow(target);
        view.resize(300, 300);
        // The view is shown and expanded so that the rows have real rectangles. Without them the
        // positions from visualRect() would be empty and the mouse events would miss.
        view.show();
        view.expandAll();
        // Just the item "target" accepts a drop, which lets a test tell a refusal by target from a
        // refusal by origin.
        view.setNodeTypeCheckCallback([](QStandardItem*, QStandardItem* t) { return t->text() == "target"; });
        // Counts the items handed over, not the calls: one drop of two nodes would add 2.
        view.setDragDataCallback([this](const QList<QStandardItem*>& items, QStandardItem*) { dropped += items.size(); });
    }

    // Declared before the view, so the view is destroyed first and does not outlive its model.
    QStandardItemModel model;
    DraggableTreeView view;
    QStandardItem* root = nullptr;
    QStandardItem* target = nullptr;
    int dropped = 0;
};

TEST_F(DragViewTest, ADragCarriesBothPayloadsAndNoPointer)
{
    view.selectionModel()->select(root->child(0)->index(), QItemSelectionModel::Select);
    view.selectionModel()->select(root->child(1)->index(), QItemSelectionModel::Select);
    // The root is no variable. It is added to the selection to show that the payload still holds
    // an entry for it, with an empty path.
    view.selectionModel()->select(root->index(), QItemSelectionModel::Select);
    // Press and move over a selected node: the view starts its drag.
    const QPoint start = view.visualRect(root->child(0)->index()).center();
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, start);
    for (int step = 1; step <= 2; ++step) { // the first move arms the drag, the next starts it
        // The moves end 20 and 40 pixels below the start, beyond Qt's default drag distance of 10.
        // The event has to report the left button as held, or it would count as plain hovering.
        QMouseEvent move(QEvent::MouseMove, start + QPoint(0, 20 * step), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
    }
    // The drag object is a child of the view, which is how the test gets at its data.
    const QList<QDrag*> drags = view.findChildren<QDrag*>();
    ASSERT_EQ(drags.size(), 1);
    const QMimeData* data = drags.first()->mimeData();
    ASSERT_TRUE(data->hasFormat(ExplorerMime::TREE_ITEMS));
    QList<DraggedVariable> variables;
    ASSERT_TRUE(VariableDragPayload::decode(data->data(ExplorerMime::VARIABLES), &variables));
    ASSERT_EQ(variables.size(), 3) << "every selected node, variable or not";
    QStringList paths;
    for (const DraggedVariable& v : variables) paths << v.path;
    // Sorted because the order of a selection is not fixed; the root's empty path then comes
    // first.
    paths.sort();
    EXPECT_EQ(paths, QStringList({"", "g_a.x", "g_b.x"}));
    // Ends the press, so that the view is not left with the button held down.
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, start);
}

TEST_F(DragViewTest, ATreePayloadFromAnotherSourceIsIgnored)
{
    view.selectionModel()->select(root->child(0)->index(), QItemSelectionModel::Select);
    // Built by the view itself, this payload is valid in form. A later refusal therefore cannot be
    // blamed on malformed bytes.
    const QByteArray payload = view.treeItemsPayload({root->child(0)->index(), root->child(1)->index()});
    // The same bytes name two nodes of this tree when the tree itself asks...
    EXPECT_EQ(view.itemsFromPayload(payload, target).size(), 2);
    // The two conditions are separate: the target must pass the callback, and the bytes must be
    // complete.
    EXPECT_TRUE(view.itemsFromPayload(payload, root).isEmpty()) << "the check refuses this target";
    EXPECT_TRUE(view.itemsFromPayload(payload.left(10), target).isEmpty());

    // ...but dropped from outside any drag of this view they name nothing.
    int dragged = 0;
    // The signal and the drop callback are counted apart, because either one could fire without
    // the other.
    QObject::connect(&view, &DraggableTreeView::itemsDragged, [&dragged] { ++dragged; });
    for (const QByteArray& bytes : {payload, QByteArray::fromHex("00000001000000000000000012345678deadbeef"),
                                    QByteArray("garbage")}) {
        QMimeData mime;
        mime.setData(ExplorerMime::TREE_ITEMS, bytes);
        const QPointF at = view.visualRect(target->index()).center();
        // The events aim at the centre of the one item that accepts drops, so neither position nor
        // target can explain a refusal. What is missing is a drag started by this view.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &enter);
        EXPECT_FALSE(enter.isAccepted());
        // The drop is sent although the enter event was refused. The view must turn it down by its
        // own check and not rely on the earlier answer.
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &drop);
        EXPECT_FALSE(drop.isAccepted());
    }
    EXPECT_EQ(dragged, 0);
    EXPECT_EQ(dropped, 0);
}

} // namespace
