// Routines on the player's per-file state: the seek request, closing one
// stream and the whole file, the read loop's tests, the interrupt callback,
// the picture rectangle, and the filter-graph helpers.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/ff_base.h"
#include "engine/ff_lib_list.h"

namespace media {

struct TVideoState;
struct TPacketQueue;

// The read loop waits while a queue holds more than this many packets (and a
// second of them).
constexpr int MIN_FRAMES = 25;

// With an exact time (seconds of the streams), what decodes before it is
// dropped: the seek shows the picture of that time, not its key frame's.
void StreamSeek(TVideoState* is, int64_t pos, int64_t rel, engine::TSeekFlags flags, bool wait, double exact = NAN);
void StreamComponentClose(TVideoState* is, int stream_index);
// Must not run in the read thread.
void StreamClose(TVideoState* is);
// What StreamClose releases after the read thread has gone: the open
// streams, the input, the queues and the display's resources. For a state
// whose read thread never started.
void StreamRelease(TVideoState* is);
bool StreamHasEnoughPackets(AVStream* st, int stream_id, TPacketQueue* queue);
bool IsRealtime(AVFormatContext* ic);
// The interrupt callback of the player's input; opaque is the player.
int PlayerInterruptCallback(void* opaque);
void CalculateDisplayRect(SDL_Rect* rect, int scr_xleft, int scr_ytop, int scr_width, int scr_height, int pic_width,
                          int pic_height, AVRational pic_sar, double aspect);
int ConfigurePlayerFilterGraph(AVFilterGraph* graph, const char* filtergraph, AVFilterContext* source_ctx,
                               AVFilterContext* sink_ctx);
// Builds the graph backwards from the sink: the new filter feeds last_filter
// and becomes it.
bool InsertPlayerFilter(AVFilterGraph* graph, AVFilterContext*& last_filter, const char* name, const char* arg);

} // namespace media
