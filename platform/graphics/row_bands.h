// Whole-picture work split into bands of rows run on a few threads, for
// drawing that must keep up with an animation. Every row is drawn by exactly
// one thread and depends on no other, so a picture is the same however the
// bands fall.
#pragma once

#include <functional>

namespace plat {

// Calls Fn(From, To) for bands of at most Band rows covering Begin..End-1,
// on the calling thread and up to three helpers, and returns once every band
// is done. Work below MinRows rows (or two bands), a second caller while the
// helpers are busy and a machine of one core get one call Fn(Begin, End) on
// the calling thread instead.
void ForEachRowBand(int Begin, int End, int Band, int MinRows, const std::function<void(int From, int To)>& Fn);

} // namespace plat
