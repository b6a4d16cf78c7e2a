#pragma once

class ProgressWait;
class XcpMasterWrapper;

// A command waiting behind a Recorder or Power-on upload gets its answer only
// once the upload's frames are through: those frames are progress for its
// wait. Feeds `wait` a sign of progress each time the received share of such
// an upload grows, for as long as `wait` lives.
namespace uploadprogress {

void feed(XcpMasterWrapper* session, ProgressWait* wait);

} // namespace uploadprogress
