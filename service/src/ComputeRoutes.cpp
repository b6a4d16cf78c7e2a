// Statistics, two-point measurements and formulas over series that the
// request brings along, inline or as references to stored series.
#include "AnalysisTurn.h"
#include "Handlers.h"
#include "HttpMessage.h"
#include "RestEnvelope.h"
#include "SeriesStore.h"
#include "analysis/LocalAnalysisService.h"
#include "analysiscontract/ContractJson.h"
#include "formula/FormulaEngine.h"
#include "formula/FormulaMessages.h"
#include "servicecore/ServiceContext.h"

#include <algorithm>
#include <limits>

namespace {

// The series of a statistics or measurement request: the "series" member
// when it is an object, else the first input in name order. The inputs are
// resolved either way (a bad reference fails the request); errors are
// answered here. The caller holds the lock.
bool requestSeries(const QJsonObject& body, TServiceContext& context, TSeries& series, HttpResponse& response)
{
    QMap<QString, TSeries> inputs;
    if (!SeriesStore::resolveInputsOrReply(body, context, inputs, response))
        return false;
    const QJsonValue own = body.value(QStringLiteral("series"));
    if (own.isObject()) {
        if (!SeriesStore::refuseBadSeries(ContractJson::seriesJsonProblem(own.toObject()), response))
            return false;
        series = ContractJson::seriesFromJson(own.toObject());
        return true;
    }
    if (inputs.isEmpty()) {
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("缺少 series 或 inputs/inputs_ref"));
        return false;
    }
    series = inputs.first();
    return true;
}

// The number of samples a formula can be evaluated for, as the analysis
// service counts them: the shortest input, time stamps included where given.
int formulaSamples(const QMap<QString, TSeries>& inputs)
{
    if (inputs.isEmpty())
        return 0;
    int n = std::numeric_limits<int>::max();
    for (const TSeries& input : inputs) {
        n = std::min(n, input.values.size());
        if (!input.timeStampsMs.isEmpty())
            n = std::min(n, input.timeStampsMs.size());
    }
    return n;
}

} // namespace

void handlePostStats(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    QJsonObject body;
    if (!Rest::readBody(request, response, body))
        return;
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    TSeries series;
    if (!requestSeries(body, context, series, response))
        return;
    TTimeRange window;
    if (body.contains(QStringLiteral("range")))
        window = ContractJson::timeRangeFromJson(body.value(QStringLiteral("range")).toObject());
    Rest::sendOk(response, ContractJson::statsToJson(context.service->computeStats(series, window)));
}

void handlePostMeasurements(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    QJsonObject body;
    if (!Rest::readBody(request, response, body))
        return;
    if (!body.value(QStringLiteral("p1")).isObject() || !body.value(QStringLiteral("p2")).isObject()) {
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("缺少 p1/p2 测量点"));
        return;
    }
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    TSeries series;
    if (!requestSeries(body, context, series, response))
        return;
    const TPoint p1 = ContractJson::pointFromJson(body.value(QStringLiteral("p1")).toObject());
    const TPoint p2 = ContractJson::pointFromJson(body.value(QStringLiteral("p2")).toObject());
    Rest::sendOk(response, ContractJson::measurementToJson(context.service->computeMeasurement(series, p1, p2)));
}

void handlePostFormula(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    QJsonObject body;
    if (!Rest::readBody(request, response, body))
        return;
    const QString expression = body.value(QStringLiteral("expr")).toString();
    if (expression.isEmpty()) {
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("expr 不能为空"));
        return;
    }
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    QMap<QString, TSeries> inputs;
    if (!SeriesStore::resolveInputsOrReply(body, context, inputs, response))
        return;
    // A formula that cannot be evaluated is an error, not an empty result
    // that looks like one.
    if (formulaSamples(inputs) <= 0) {
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("formula 缺少可用的输入序列（inputs/inputs_ref 为空或无数据）"));
        return;
    }
    const QMap<QString, double> params = Rest::paramsOf(body);
    const QString badParameter = AnalysisParameters::firstNonFinite(params);
    if (!badParameter.isEmpty()) {
        Rest::sendError(response, Rest::INVALID_PARAM, AnalysisParameters::nonFiniteMessage(badParameter));
        return;
    }
    // A formula that fails whatever the inputs hold (it does not parse, or
    // names what is neither an input nor a parameter) is the client's
    // mistake, not a series of NaN.
    const QString error = FormulaEngine::structuralError(expression, inputs.keys() + params.keys());
    if (!error.isEmpty()) {
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("公式无法计算：%1").arg(FormulaMessages::toChinese(error)),
                        QStringLiteral("expr=%1").arg(expression));
        return;
    }
    LocalAnalysisService::RunEnd end = LocalAnalysisService::RunEnd::Finished;
    const TSeries result = context.service->computeFormula(expression, inputs, params, turn.bound(), &end);
    if (end != LocalAnalysisService::RunEnd::Finished) {
        turn.refuseInterrupted(end, response);
        return;
    }
    Rest::sendOk(response, ContractJson::seriesToJson(result));
}
