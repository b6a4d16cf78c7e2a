#pragma once

// How the service's freed memory goes back to the system. The allocator
// (glibc's) gives the worker threads pools of their own and by default
// learns from the large blocks freed: after one is freed, blocks up to its
// size come from the pools instead of the system, and a pool keeps up to
// twice that much free memory at its end. After a few analyses of millions
// of samples the resident size was then several times what the service
// held, although the pools were trimmed after each request. The trim is
// needed as well: without it the pools keep the free room between blocks
// still in use.
namespace FreeMemory {

// At start-up, before any request: large blocks always come from the
// system and go back to it when freed, and a pool keeps little free memory
// at its end.
void configure();

// After a request that made or dropped data: the free memory left inside
// every pool goes back to the system too.
void giveBack();

} // namespace FreeMemory
