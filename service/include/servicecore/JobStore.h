#pragma once

#include "analysiscontract/AnalysisContract.h"

#include <QString>

struct TJobRecord;
struct TServiceContext;

// The finished jobs the service keeps for later polls, bounded by count and
// by what their results hold in memory.
namespace JobStore {

// What a job record holds in memory, as the allocator hands it out: every
// block it owns (the room of each container, not only what is used; texts;
// the nodes of maps and of lists of values) with the allocator's header and
// rounding (16 bytes, 32 at least, as glibc on a 64-bit system). Data that
// several of its outputs share is counted once.
qint64 heldBytes(const TJobRecord& job);

// Gives a result's containers no more room than their content needs (a
// list of values grown by appending holds up to twice its size).
void compact(TAlgorithmResult& result);

// Keeps a finished job, compacted: the oldest go (with their reply files)
// while more than MAX_JOBS jobs or more than the bytes bound are kept. False,
// with nothing kept or dropped, for a job that passes the bytes bound by
// itself. `bytes` gets what it holds.
bool keep(TServiceContext& context, TJobRecord job, qint64* bytes);

// The owner of a job's reply files (ReplyFiles).
QString replyOwner(const QString& jobId);

} // namespace JobStore
