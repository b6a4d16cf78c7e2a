/*
 * Holds the built-in algorithm catalogue: a tree of categories for display, a definition with
 * parameters, inputs and outputs for an algorithm id, and a matcher that proposes a data channel
 * for an input. The id string is the link between them: the tree lists it, itemText() turns it
 * into a label and builtInDefinition() looks up the function that builds the definition. A listed
 * id need not have a built-in definition, so the returned bool decides. The tables are
 * function-local statics built on first use and only read afterwards, so the calls need no
 * particular order.
 */
#include "algorithms/AlgorithmCatalogue.h"

#include <QCoreApplication>

namespace AlgorithmCatalogue {

namespace {

// The context string is part of the key under which translations are stored, so changing it
// detaches these texts from their translations. Qt returns the source text itself when it finds no
// translation.
QString tr(const char* text) { return QCoreApplication::translate("AlgorithmApplyDialog", text); }

AlgorithmParameter parameter(const char* name, const char* label, const char* unit, double value, const char* group)
{
    AlgorithmParameter p;
    p.name = QString::fromUtf8(name);
    p.label = tr(label);
    p.unit = QString::fromUtf8(unit);
    // Default and current value start equal; the default is then there to compare with or go back
    // to after the value is edited.
    p.defaultValue = p.value = value;
    p.group = tr(group);
    return p;
}

AlgorithmInput input(const char* name, const char* label, const char* unit)
{
    AlgorithmInput in;
    in.name = QString::fromUtf8(name);
    in.label = tr(label);
    in.unit = QString::fromUtf8(unit);
    return in;
}

AlgorithmOutput output(const char* name, const char* label, const char* unit, bool enabled = true)
{
    // Filled by position, so the order here must follow the member order of AlgorithmOutput.
    return {QString::fromUtf8(name), tr(label), QString::fromUtf8(unit), enabled};
}

AlgorithmDefinition fluxObserver()
{
    AlgorithmDefinition d;
    d.description = tr("PMSM最小阶磁链观测器，用于估计d轴和q轴磁链、电角度、转矩等。");
    // Put in front of an output name, this gives the derived variable's name: "flux_obs_" and
    // "theta_e" make flux_obs_theta_e, the name quoted in the description of errorAnalysis().
    d.outputPrefix = QStringLiteral("flux_obs_");
    d.parameters = {parameter("Rs", "定子电阻", "Ω", 0.5, "电机参数"),
                    parameter("Ld", "d轴电感", "H", 0.005, "电机参数"),
                    parameter("Lq", "q轴电感", "H", 0.005, "电机参数"),
                    parameter("psi_f", "永磁体磁链", "Wb", 0.1, "电机参数"),
                    parameter("pole_pairs", "极对数", "", 4, "电机参数"),
                    parameter("K1", "增益K1", "", 100, "观测器增益"),
                    parameter("K2", "增益K2", "", 100, "观测器增益"),
                    parameter(SAMPLE_TIME_PARAMETER, "采样时间", "s", 0.0001, "采样设置")};
    d.inputs = {input("ud", "d轴电压", "V"), input("uq", "q轴电压", "V"), input("id", "d轴电流", "A"),
                input("iq", "q轴电流", "A"), input("omega_m", "机械角速度", "rad/s")};
    d.outputs = {output("flux_d", "d轴磁链", "Wb"),    output("flux_q", "q轴磁链", "Wb"),
                 output("theta_e", "电角度", "rad"),    output("omega_e", "电角速度", "rad/s"),
                 output("torque_est", "估计转矩", "Nm"), output("flux_magnitude", "磁链幅值", "Wb")};
    return d;
}

AlgorithmDefinition lowPassFilter()
{
    AlgorithmDefinition d;
    d.description = tr("低通滤波器，衰减高频信号，保留低频信号。");
    d.outputPrefix = QStringLiteral("filtered_");
    // Sampling is given here as a rate in Hz, while fluxObserver() takes a period in seconds: its
    // 0.0001 s would be 10000 Hz in this field.
    d.parameters = {parameter("cutoff_freq", "截止频率", "Hz", 100, "滤波器参数"),
                    parameter(SAMPLE_RATE_PARAMETER, "采样率", "Hz", 1000, "采样设置")};
    d.inputs = {input("input", "输入信号", "")};
    d.outputs = {output("output", "滤波输出", "")};
    return d;
}

AlgorithmDefinition basicStatistics()
{
    AlgorithmDefinition d;
    d.description = tr("基本统计分析，计算均值、标准差、最小值、最大值、RMS。"
                       "标准差为总体标准差（除以 n），通道统计面板的标准差为样本标准差（除以 n − 1）。");
    d.outputPrefix = QStringLiteral("stats_");
    // No parameters are assigned, so this definition leaves that list as it was constructed.
    d.inputs = {input("input", "输入信号", "")};
    d.outputs = {output("mean", "均值", ""), output("std_dev", "标准差(n)", ""), output("min", "最小值", ""),
                 output("max", "最大值", ""), output("rms", "RMS", "")};
    return d;
}

AlgorithmDefinition errorAnalysis()
{
    AlgorithmDefinition d;
    d.description = tr("误差计算与分析，支持角度误差(wrap到±180°)和一般误差(无wrap)。"
                       "estimated 可指向已注入波形的派生变量(如 flux_obs_theta_e)。");
    d.outputPrefix = QStringLiteral("err_");
    d.parameters = {parameter("threshold", "误差阈值", "", 0, "阈值设置")};
    d.inputs = {input("actual", "实测值", ""), input("estimated", "估算值", "")};
    // Only the last output passes false for enabled; the two before it take the default true.
    d.outputs = {output("theta_error", "角度误差(wrap)", "deg"), output("omega_error", "转速误差(无wrap)", ""),
                 output("error", "通用误差(无wrap)", "", false)};
    return d;
}

// Lower-case input names that pick a group, and the channel names tried for it.
struct AliasGroup {
    // Compared with the lower-cased input name, so a key containing a capital could not match.
    QStringList keys;
    // Listed by preference and in their usual spelling; matchInputChannel() lower-cases them
    // itself for its second pass.
    QStringList candidates;
};

const QList<AliasGroup>& aliasGroups()
{
    static const QList<AliasGroup> groups = {
        {{"phasecurrenta", "ia", "i_a", "phase_a_current", "current_a"},
         {"phaseCurrentA", "ia", "Ia", "i_a", "phase_a_current", "current_a"}},
        {{"phasecurrentb", "ib", "i_b", "phase_b_current", "current_b"},
         {"phaseCurrentB", "ib", "Ib", "i_b", "phase_b_current", "current_b"}},
        {{"phasecurrentc", "ic", "i_c", "phase_c_current", "current_c"},
         {"phaseCurrentC", "ic", "Ic", "i_c", "phase_c_current", "current_c"}},
        {{"busvoltage", "udc", "u_dc", "vbus", "dc_bus"}, {"busVoltage", "udc", "Udc", "u_dc", "vbus", "dc_bus"}},
        {{"speed", "omega", "n", "rpm", "rotor_speed"}, {"speed", "omega", "n", "rpm", "rotor_speed"}},
        {{"dutycyclea", "dutya", "duty_a", "duty", "dutycycle"}, {"dutyCycleA", "dutyA", "duty_a", "duty", "dutyCycle"}},
    };
    return groups;
}

// Only the channel is lower-cased here, so the caller must pass lowerName already in lower case.
// The result keeps the channel's own spelling, and the first of several channels differing only by
// case wins.
QString firstCaseInsensitive(const QString& lowerName, const QStringList& channels)
{
    for (const QString& channel : channels)
        if (channel.toLower() == lowerName) return channel;
    return QString();
}

} // namespace

const QList<Category>& categories()
{
    // The tree keeps the untranslated source texts. Translation happens in itemText() at each
    // call, so a language change does not leave old labels in this static.
    static const QList<Category> tree = {
        {"电机控制", {{"PMSM磁链观测器", "pmsm_flux_observer"}, {"转矩计算器", "torque_calculator"}}},
        {"滤波器",
         {{"低通滤波器", "low_pass_filter"}, {"高通滤波器", "high_pass_filter"}, {"带通滤波器", "band_pass_filter"}}},
        {"频谱分析", {{"FFT分析", "fft_analysis"}}},
        {"统计分析", {{"基本统计", "basic_statistics"}}},
        {"误差分析", {{"误差计算", "error_analysis"}}},
    };
    return tree;
}

bool builtInDefinition(const QString& id, AlgorithmDefinition* definition)
{
    using Maker = AlgorithmDefinition (*)();
    // The ids must equal those in categories() letter for letter, since the lookup is an exact
    // comparison.
    static const QList<QPair<QString, Maker>> makers = {{QStringLiteral("pmsm_flux_observer"), &fluxObserver},
                                                        {QStringLiteral("low_pass_filter"), &lowPassFilter},
                                                        {QStringLiteral("basic_statistics"), &basicStatistics},
                                                        {QStringLiteral("error_analysis"), &errorAnalysis}};
    for (const auto& maker : makers) {
        if (maker.first != id) continue;
        // A null definition is allowed and turns the call into a plain test of whether the id is
        // known.
        if (definition) {
            *definition = maker.second();
            // The makers do not set the id, and the assignment above replaces the whole object, so
            // the id has to be written after it.
            definition->id = id;
        }
        return true;
    }
    return false;
}

// Searches the tree, not the makers, so it also labels ids for which builtInDefinition() returns
// false. An unknown id gives an empty string.
QString itemText(const QString& id)
{
    for (const Category& category : categories())
        for (const Item& item : category.items)
            if (id == QLatin1String(item.id)) return tr(item.text);
    return QString();
}

// Tries the exact name, then the same letters in any case, then the aliases. For input "speed" and
// the single channel "RPM" the first two steps fail, the speed group is picked by its key, and its
// candidate "rpm" matches without regard to case, so "RPM" is returned. An empty result means no
// match.
QString matchInputChannel(const QString& inputName, const QStringList& channels)
{
    if (inputName.isEmpty() || channels.isEmpty()) return QString();
    if (channels.contains(inputName)) return inputName;
    const QString lower = inputName.toLower();
    const QString sameLetters = firstCaseInsensitive(lower, channels);
    if (!sameLetters.isEmpty()) return sameLetters;
    for (const AliasGroup& group : aliasGroups()) {
        if (!group.keys.contains(lower)) continue;
        // An exact spelling of any candidate beats a looser match of an earlier one. Input
        // "current_a" with channels "PHASECURRENTA" and "Ia" gives "Ia", although phaseCurrentA
        // stands first in the list.
        for (const QString& candidate : group.candidates)
            if (channels.contains(candidate)) return candidate;
        for (const QString& candidate : group.candidates) {
            const QString found = firstCaseInsensitive(candidate.toLower(), channels);
            if (!found.isEmpty()) return found;
        }
        // The first group holding the key decides; later groups are not tried once its candidates
        // have failed.
        return QString();
    }
    return QString();
}

} // namespace AlgorithmCatalogue
