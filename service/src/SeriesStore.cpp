// The store of uploaded series, the resolution of a request's named inputs
// and the upload route.
#include "AnalysisTurn.h"
#include "SeriesStore.h"

#include "Handlers.h"
#include "HttpMessage.h"
#include "RestEnvelope.h"
#include "analysiscontract/ContractJson.h"
#include "servicecore/ServiceContext.h"

#include <QUuid>

namespace {

// Counts both arrays at the size of a double and nothing else: 1000 time stamps and 1000 values
// make 16000 bytes. store adds this figure on insertion and subtracts it on removal, so it must
// come out the same both times or the running total drifts.
qint64 bytesOf(const TSeries& series)
{
    return qint64(series.timeStampsMs.size() + series.values.size()) * qint64(sizeof(double));
}

} // namespace

namespace SeriesStore {

// seriesStore, seriesOrder and seriesBytes change together: each id in the order list has its
// series in the map and its size in the total. New ids go to the back and removal takes from the
// front. With a bound of 100 bytes and series of 60 and 30 held, storing one of 40 makes 130;
// dropping the 60 leaves 70 and the loop ends.
QString store(TServiceContext& context, const TSeries& series)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    context.seriesStore.insert(id, series);
    context.seriesOrder.append(id);
    context.seriesBytes += bytesOf(series);
    // The newest stays whatever it holds (one request body cannot come near
    // the bytes bound).
    while (context.seriesOrder.size() > 1 && (context.seriesOrder.size() > TServiceContext::MAX_STORED_SERIES ||
                                              context.seriesBytes > context.maxStoredSeriesBytes))
        context.seriesBytes -= bytesOf(context.seriesStore.take(context.seriesOrder.takeFirst()));
    return id;
}

// Inline series win, and "inputs_ref" is then not looked at. A body with neither object succeeds
// with an empty map, so a caller that needs inputs must check for that. After a failure the map
// may still hold the names resolved before the missing one.
bool resolveInputs(const QJsonObject& body, TServiceContext& context, QMap<QString, TSeries>& inputs, QString& error)
{
    inputs.clear();
    const QJsonValue inline_ = body.value(QStringLiteral("inputs"));
    if (inline_.isObject()) {
        inputs = ContractJson::seriesMapFromJson(inline_.toObject());
        return true;
    }
    const QJsonValue references = body.value(QStringLiteral("inputs_ref"));
    if (!references.isObject())
        return true;
    const QJsonObject named = references.toObject();
    for (auto it = named.constBegin(); it != named.constEnd(); ++it) {
        // A reference that is not a string reads as an empty id, which store never hands out, so
        // it is reported as missing.
        const auto stored = context.seriesStore.constFind(it.value().toString());
        if (stored == context.seriesStore.constEnd()) {
            error = QStringLiteral("inputs_ref 引用的 series 不存在: %1").arg(it.key());
            return false;
        }
        // The caller gets its own copy, which stays valid when the stored series is later dropped.
        inputs.insert(it.key(), *stored);
    }
    return true;
}

// Despite the name, true means nothing was refused. On false the reply is already filled and the
// caller must only return.
bool refuseBadSeries(const QString& problem, HttpResponse& response)
{
    if (problem.isEmpty())
        return true;
    Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("序列无效: %1").arg(problem));
    return false;
}

bool resolveInputsOrReply(const QJsonObject& body, TServiceContext& context, QMap<QString, TSeries>& inputs,
                          HttpResponse& response)
{
    // The raw JSON is checked before resolveInputs converts it, since that function reports no
    // problem with inline series. Its one failure is an unknown reference, hence the 404 below.
    const QJsonValue inline_ = body.value(QStringLiteral("inputs"));
    if (inline_.isObject() && !refuseBadSeries(ContractJson::seriesMapJsonProblem(inline_.toObject()), response))
        return false;
    QString error;
    if (resolveInputs(body, context, inputs, error))
        return true;
    Rest::sendError(response, Rest::DATASET_NOT_FOUND, error);
    return false;
}

} // namespace SeriesStore

void handlePostSeries(const HttpRequest& request, HttpResponse& response, TServiceContext& context)
{
    QJsonObject body;
    if (!Rest::readBody(request, response, body))
        return;
    // Taken after the body has been read, so no turn is held during that. It lasts until the
    // function returns and covers the check, the conversion and each store call.
    const AnalysisTurn turn(context, response);
    if (!turn)
        return;
    const QJsonValue single = body.value(QStringLiteral("series"));
    const QJsonValue map = body.value(QStringLiteral("series_map"));
    // The same precedence as the branches below, which must stay in step with it: "series" first,
    // then "series_map", else the body itself. A body with both objects has only its "series"
    // checked and stored.
    const QString problem = single.isObject() ? ContractJson::seriesJsonProblem(single.toObject())
                            : map.isObject()  ? ContractJson::seriesMapJsonProblem(map.toObject())
                                              : ContractJson::seriesJsonProblem(body);
    if (!SeriesStore::refuseBadSeries(problem, response))
        return;
    QJsonObject data;
    if (single.isObject()) {
        data.insert(QStringLiteral("series_id"), SeriesStore::store(context, ContractJson::seriesFromJson(single.toObject())));
    } else if (map.isObject()) {
        // Ids of series that the same upload has already pushed out again
        // would be useless: such a map is refused whole, before anything is
        // stored.
        const QJsonObject members = map.toObject();
        // A map of exactly the maximum size is accepted, and storing it pushes out each series
        // uploaded earlier.
        if (members.size() > TServiceContext::MAX_STORED_SERIES) {
            Rest::sendError(response, Rest::INVALID_PARAM,
                            QStringLiteral("series_map 成员过多（%1），最多 %2 个")
                                .arg(members.size())
                                .arg(TServiceContext::MAX_STORED_SERIES));
            return;
        }
        const QMap<QString, TSeries> series = ContractJson::seriesMapFromJson(members);
        QJsonObject ids;
        // QMap iterates in key order, so the members enter the store by name and the first names
        // are the first to be dropped later.
        for (auto it = series.cbegin(); it != series.cend(); ++it)
            ids.insert(it.key(), SeriesStore::store(context, it.value()));
        data.insert(QStringLiteral("series_ids"), ids);
    } else if (body.contains(QStringLiteral("time_stamps_ms")) || body.contains(QStringLiteral("values"))) {
        data.insert(QStringLiteral("series_id"), SeriesStore::store(context, ContractJson::seriesFromJson(body)));
    } else {
        Rest::sendError(response, Rest::INVALID_PARAM, QStringLiteral("body 须为 {series} / {series_map} / 序列对象"));
        return;
    }
    Rest::sendOk(response, data);
}
