#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One algorithm parameter as the algorithm dialog shows and edits it.
struct AlgorithmParameter {
    QString name;  // key in the configuration's "parameters"
    QString label; // text of the parameter table
    QString unit;
    double defaultValue = 0.0;
    double value = 0.0; // the current value: shown, edited and exported
    QString group;      // carried, neither shown nor exported
    double minimum = -1e18;
    double maximum = 1e18;
};

// One algorithm input and the data channel mapped to it.
struct AlgorithmInput {
    QString name;  // key in the configuration's "inputMappings"
    QString label; // text of the mapping table and of the missing-input message
    QString unit;
    QString mappedChannel; // empty: not mapped
    bool required = true;
};

// One algorithm output; its derived variable is named prefix + name.
struct AlgorithmOutput {
    QString name; // key in the configuration's "outputs"
    QString label;
    QString unit;
    bool enabled = true;
};

// What loading an algorithm puts into the dialog.
struct AlgorithmDefinition {
    QString id;
    QString description;
    QString outputPrefix;
    QList<AlgorithmParameter> parameters;
    QList<AlgorithmInput> inputs;
    QList<AlgorithmOutput> outputs;
};

// The built-in algorithms the dialog offers, compiled in: the categories of
// its tree and the definitions of the algorithms that have one. Texts a user
// reads are the source texts of the dialog's translations.
namespace AlgorithmCatalogue {

struct Item {
    const char* text;
    const char* id;
};
struct Category {
    const char* text;
    QList<Item> items;
};

// The tree's categories and items, in display order.
const QList<Category>& categories();

// The built-in definition of an id (case-sensitive); false for every id
// without one, which then loads an empty form.
bool builtInDefinition(const QString& id, AlgorithmDefinition* definition);

// The channel to map to an input of the adaptation plug-in: the same name,
// then the same name in another letter case, then a known alias of it
// (candidates tried in table order, first exactly, then in any letter case);
// empty when nothing fits.
QString matchInputChannel(const QString& inputName, const QStringList& channels);

// The tree text of an algorithm id; empty for an id the tree does not hold.
QString itemText(const QString& id);

// The parameters that say at what rate an algorithm's input was sampled:
// in samples per second, and as the time between two samples in seconds.
const char* const SAMPLE_RATE_PARAMETER = "sample_rate";
const char* const SAMPLE_TIME_PARAMETER = "sample_time";

// The hint shown when no algorithm with a definition is loaded.
const char* const NO_ALGORITHM_HINT = "请选择一个算法";
// Shown for a catalogued algorithm that has nothing to compute with yet (%1: its name).
const char* const NOT_COMPUTABLE_HINT = "“%1”暂无计算实现：没有可设置的参数、输入和输出，不能保存为配置。";

} // namespace AlgorithmCatalogue
